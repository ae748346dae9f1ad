// Plants below HKEY_LOCAL_MACHINE (the 64-bit view, also from a 32-bit
// program on a 64-bit machine) what a standard user may make where the
// product root lets anyone create keys, and shows keys as themselves:
//
//   plant_key link PATH TARGET          PATH made a registry link to TARGET,
//                                       an NT path (\Registry\Machine\...)
//   plant_key nul-key PARENT HEAD TAIL  the key PARENT\"HEAD<NUL>TAIL"
//   plant_key nul-value PATH HEAD TAIL DWORD
//                                       the REG_DWORD "HEAD<NUL>TAIL" (hex
//                                       data) in PATH
//   plant_key dump PATH...              each tree, after a line "== PATH",
//                                       every key opened as itself:
//                                       "[SUBPATH]" or "[SUBPATH] link TARGET"
//                                       (a link's target is not entered), then
//                                       its values as "NAME" TYPE HEX; a NUL
//                                       in a name shows as \0; "missing" when
//                                       PATH is not there
//   plant_key remove PATH               deletes the tree at PATH without
//                                       following a link: a link goes as the
//                                       link key; names holding a NUL too
//
// A name holding a NUL cannot pass through the Win32 calls, which take
// terminated names; the native calls take counted ones. Exit status 0 when
// done, 1 with the failing call on standard error, 2 for a usage error.

#include <windows.h>
//
#include <winternl.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// ntdll's registry calls, as documented; looked up at run time.
using NtCreateKeyFn = LONG(NTAPI*)(HANDLE* key, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes,
                                   ULONG titleIndex, UNICODE_STRING* keyClass, ULONG options,
                                   ULONG* disposition);
using NtOpenKeyFn = LONG(NTAPI*)(HANDLE* key, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes);
using NtSetValueKeyFn = LONG(NTAPI*)(HANDLE key, UNICODE_STRING* name, ULONG titleIndex, ULONG type,
                                     void* data, ULONG size);
using NtDeleteKeyFn = LONG(NTAPI*)(HANDLE key);

template <typename Fn>
Fn Ntdll(const char* name) {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto fn = reinterpret_cast<Fn>(
      reinterpret_cast<void*>(ntdll == nullptr ? nullptr : GetProcAddress(ntdll, name)));
  if (fn == nullptr) {
    std::fprintf(stderr, "GetProcAddress %s: %lu\n", name, GetLastError());
    ExitProcess(1);
  }
  return fn;
}

// Ends the program when a call failed.
void Check(const char* call, LONG status) {
  if (status == 0) return;
  std::fprintf(stderr, "%s: 0x%08lX\n", call, static_cast<unsigned long>(status));
  ExitProcess(1);
}

class Key {
 public:
  Key() = default;
  explicit Key(HKEY key) : key_(key) {}
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  HKEY get() const { return key_; }
  HKEY* put() { return &key_; }

 private:
  HKEY key_ = nullptr;
};

UNICODE_STRING Counted(const std::wstring& text) {
  UNICODE_STRING counted;
  counted.Buffer = const_cast<wchar_t*>(text.data());
  counted.Length = static_cast<USHORT>(text.size() * sizeof(wchar_t));
  counted.MaximumLength = counted.Length;
  return counted;
}

std::wstring NulName(const wchar_t* head, const wchar_t* tail) {
  std::wstring name = head;
  name += L'\0';
  name += tail;
  return name;
}

constexpr REGSAM kView = KEY_WOW64_64KEY;
constexpr REGSAM kWalk = DELETE | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS;

// PATH below HKEY_LOCAL_MACHINE, its last component opened as itself; the
// status of RegOpenKeyExW.
LONG OpenAsItself(const wchar_t* path, REGSAM access, Key* key) {
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, REG_OPTION_OPEN_LINK, access | kView, key->put());
}

// A subkey by its counted name, opened as itself.
LONG OpenChild(HKEY parent, const std::wstring& name, REGSAM access, Key* key) {
  static const auto open = Ntdll<NtOpenKeyFn>("NtOpenKey");
  UNICODE_STRING counted = Counted(name);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &counted, OBJ_CASE_INSENSITIVE | OBJ_OPENLINK, parent,
                             nullptr);
  HANDLE handle = nullptr;
  const LONG status = open(&handle, access, &attributes);
  if (status == 0) *key->put() = static_cast<HKEY>(handle);
  return status;
}

// The target of a key opened as itself when it is a link; false for a key
// that is none.
bool LinkTarget(HKEY key, std::wstring* target) {
  DWORD type = REG_NONE;
  DWORD size = 0;
  if (RegQueryValueExW(key, L"SymbolicLinkValue", nullptr, &type, nullptr, &size) !=
          ERROR_SUCCESS ||
      type != REG_LINK) {
    return false;
  }
  std::vector<wchar_t> data(size / sizeof(wchar_t) + 1);
  Check("RegQueryValueExW SymbolicLinkValue",
        RegQueryValueExW(key, L"SymbolicLinkValue", nullptr, &type,
                         reinterpret_cast<BYTE*>(data.data()), &size));
  target->assign(data.data(), size / sizeof(wchar_t));
  return true;
}

std::wstring Shown(const wchar_t* name, DWORD length) {
  std::wstring shown;
  for (DWORD i = 0; i < length; ++i) {
    if (name[i] == L'\0') {
      shown += L"\\0";
    } else {
      shown += name[i];
    }
  }
  return shown;
}

// The subkey names of a key, counted, as they are now.
std::vector<std::wstring> SubkeyNames(HKEY key) {
  std::vector<std::wstring> names;
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD length = 256;
    const LONG status =
        RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) return names;
    Check("RegEnumKeyExW", status);
    names.emplace_back(name, length);
  }
}

void Dump(HKEY key, const std::wstring& path) {
  std::wstring target;
  if (LinkTarget(key, &target)) {
    std::printf("[%ls] link %ls\n", path.c_str(), target.c_str());
    return;
  }
  std::printf("[%ls]\n", path.c_str());
  for (DWORD index = 0;; ++index) {
    std::vector<wchar_t> name(16384);
    DWORD length = static_cast<DWORD>(name.size());
    DWORD type = REG_NONE;
    DWORD size = 0;
    LONG status = RegEnumValueW(key, index, name.data(), &length, nullptr, &type, nullptr, &size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    Check("RegEnumValueW", status);
    std::vector<BYTE> data(size);
    length = static_cast<DWORD>(name.size());
    status = RegEnumValueW(key, index, name.data(), &length, nullptr, &type, data.data(), &size);
    Check("RegEnumValueW", status);
    std::printf("\"%ls\" %lu ", Shown(name.data(), length).c_str(), type);
    for (DWORD i = 0; i < size; ++i) std::printf("%02x", data[i]);
    std::printf("\n");
  }
  for (const std::wstring& child : SubkeyNames(key)) {
    Key sub;
    Check("NtOpenKey", OpenChild(key, child, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS, &sub));
    const std::wstring shown = Shown(child.data(), static_cast<DWORD>(child.size()));
    Dump(sub.get(), path.empty() ? shown : path + L"\\" + shown);
  }
}

// Deletes the key the handle stands for and, unless it is a link, every key
// below it first.
void Remove(HKEY key) {
  static const auto remove = Ntdll<NtDeleteKeyFn>("NtDeleteKey");
  std::wstring target;
  if (!LinkTarget(key, &target)) {
    for (const std::wstring& child : SubkeyNames(key)) {
      Key sub;
      Check("NtOpenKey", OpenChild(key, child, kWalk, &sub));
      Remove(sub.get());
    }
  }
  Check("NtDeleteKey", remove(key));
}

int Usage() {
  std::fprintf(stderr,
               "usage: plant_key link PATH TARGET | nul-key PARENT HEAD TAIL |\n"
               "       nul-value PATH HEAD TAIL DWORD | dump PATH... | remove PATH\n");
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return Usage();
  const std::wstring command = argv[1];
  const wchar_t* path = argv[2];

  if (command == L"link" && argc == 4) {
    Key link;
    DWORD disposition = 0;
    Check("RegCreateKeyExW REG_OPTION_CREATE_LINK",
          RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_CREATE_LINK,
                          KEY_ALL_ACCESS | KEY_CREATE_LINK | kView, nullptr, link.put(),
                          &disposition));
    if (disposition != REG_CREATED_NEW_KEY) {
      std::fprintf(stderr, "%ls is there already\n", path);
      return 1;
    }
    // The target without a terminator, as the registry keeps it.
    const DWORD size = static_cast<DWORD>(std::wcslen(argv[3]) * sizeof(wchar_t));
    Check("RegSetValueExW SymbolicLinkValue",
          RegSetValueExW(link.get(), L"SymbolicLinkValue", 0, REG_LINK,
                         reinterpret_cast<const BYTE*>(argv[3]), size));
    return 0;
  }

  if (command == L"nul-key" && argc == 5) {
    static const auto create = Ntdll<NtCreateKeyFn>("NtCreateKey");
    Key parent;
    Check("RegOpenKeyExW", OpenAsItself(path, KEY_CREATE_SUB_KEY, &parent));
    const std::wstring name = NulName(argv[3], argv[4]);
    UNICODE_STRING counted = Counted(name);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &counted, OBJ_CASE_INSENSITIVE, parent.get(), nullptr);
    HANDLE key = nullptr;
    ULONG disposition = 0;
    Check("NtCreateKey", create(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr,
                                REG_OPTION_NON_VOLATILE, &disposition));
    RegCloseKey(static_cast<HKEY>(key));
    return 0;
  }

  if (command == L"nul-value" && argc == 6) {
    static const auto set = Ntdll<NtSetValueKeyFn>("NtSetValueKey");
    Key key;
    Check("RegOpenKeyExW", OpenAsItself(path, KEY_SET_VALUE, &key));
    const std::wstring name = NulName(argv[3], argv[4]);
    UNICODE_STRING counted = Counted(name);
    DWORD data = std::wcstoul(argv[5], nullptr, 16);
    Check("NtSetValueKey", set(key.get(), &counted, 0, REG_DWORD, &data, sizeof data));
    return 0;
  }

  if (command == L"dump") {
    for (int i = 2; i < argc; ++i) {
      std::printf("== %ls\n", argv[i]);
      Key key;
      const LONG status = OpenAsItself(argv[i], KEY_READ, &key);
      if (status == ERROR_FILE_NOT_FOUND) {
        std::printf("missing\n");
        continue;
      }
      Check("RegOpenKeyExW", status);
      Dump(key.get(), L"");
    }
    return 0;
  }

  if (command == L"remove" && argc == 3) {
    Key key;
    const LONG status = OpenAsItself(path, kWalk, &key);
    if (status == ERROR_FILE_NOT_FOUND) return 0;
    Check("RegOpenKeyExW", status);
    Remove(key.get());
    return 0;
  }
  return Usage();
}
