// The live machine read from this computer's registry. Every key is opened
// as itself (REG_OPTION_OPEN_LINK; OBJ_OPENLINK for a name the Win32 calls
// cannot pass), relative to its parent's handle, in the 64-bit view, and
// with read rights alone: the rights are a compile-time set that holds no
// right to write (see OpenAsItself).

// windows.h comes before the headers that need its types.
// clang-format off
#include <windows.h>
#include <winternl.h>
// clang-format on

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "live_machine.h"
#include "platform/constants.h"
#include "tools/hive/security_descriptor.h"
#include "tools/regtext/reg_text.h"

namespace vexlo::tool {

namespace {

// What the copy may ask of a key: read its values, list its subkeys, read
// its access list. KEY_READ is exactly READ_CONTROL, KEY_QUERY_VALUE,
// KEY_ENUMERATE_SUB_KEYS and KEY_NOTIFY.
constexpr REGSAM kReadRights = KEY_READ;
// Every right that changes a key or its security, or that could grant one.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE |
                                WRITE_DAC | WRITE_OWNER | ACCESS_SYSTEM_SECURITY | MAXIMUM_ALLOWED |
                                GENERIC_WRITE | GENERIC_ALL;
static_assert((kReadRights & kWriteRights) == 0, "the read rights hold no right to write");

// The ways a key is opened, best first: everything the copy reads; its
// values and subkeys without its access list; its access list alone.
constexpr REGSAM kWhole = KEY_READ;
constexpr REGSAM kContentOnly = KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS;
constexpr REGSAM kAccessListOnly = READ_CONTROL;

using NtOpenKeyFn = LONG(NTAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*);
using RtlNtStatusToDosErrorFn = ULONG(NTAPI*)(LONG);

// Opens `name` below `parent` as itself, never following a registry link,
// with `rights` (of the read rights only) in the 64-bit view. A name that
// holds a NUL, which the Win32 calls would cut short, goes to the native
// open as a counted name.
template <REGSAM rights>
LONG OpenAsItself(HKEY parent, const std::u16string& name, HKEY* out) {
  static_assert((rights & ~kReadRights) == 0, "keys are opened for reading only");
  const REGSAM access = rights | KEY_WOW64_64KEY;
  *out = nullptr;
  if (name.find(u'\0') == std::u16string::npos) {
    return RegOpenKeyExW(parent, reinterpret_cast<const wchar_t*>(name.c_str()),
                         REG_OPTION_OPEN_LINK, access, out);
  }
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto open = reinterpret_cast<NtOpenKeyFn>(
      reinterpret_cast<void*>(ntdll == nullptr ? nullptr : GetProcAddress(ntdll, "NtOpenKey")));
  const auto toDos = reinterpret_cast<RtlNtStatusToDosErrorFn>(reinterpret_cast<void*>(
      ntdll == nullptr ? nullptr : GetProcAddress(ntdll, "RtlNtStatusToDosError")));
  if (open == nullptr || toDos == nullptr) return ERROR_PROC_NOT_FOUND;
  if (name.size() > 0x7FFF) return ERROR_INVALID_PARAMETER;
  UNICODE_STRING counted;
  counted.Buffer = const_cast<wchar_t*>(reinterpret_cast<const wchar_t*>(name.data()));
  counted.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  counted.MaximumLength = counted.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &counted, OBJ_CASE_INSENSITIVE | OBJ_OPENLINK,
                             reinterpret_cast<HANDLE>(parent), nullptr);
  HANDLE handle = nullptr;
  const LONG status = open(&handle, access, &attributes);
  if (status != 0) return static_cast<LONG>(toDos(status));
  *out = reinterpret_cast<HKEY>(handle);
  return ERROR_SUCCESS;
}

// Closes the key it holds.
class KeyHandle {
 public:
  KeyHandle() = default;
  ~KeyHandle() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  KeyHandle(const KeyHandle&) = delete;
  KeyHandle& operator=(const KeyHandle&) = delete;
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

bool IsLinkValue(const RegValueImage& v) {
  return v.type == kRegLink && RegistryNameEqual(v.name, kSymbolicLinkValueName);
}

class Copier {
 public:
  Copier(EmulatedMachine* machine, LiveReadResult* result) : machine_(machine), result_(result) {}

  // A tree below HKEY_LOCAL_MACHINE; a tree that is not there copies nothing.
  void CopyTree(const std::u16string& path) {
    std::size_t levels = 1;
    for (char16_t c : path) levels += c == u'\\' ? 1 : 0;
    CopyKey(HKEY_LOCAL_MACHINE, path, path, levels);
    Flush();
  }

 private:
  // Opens and copies one key, then its subkeys (a link's are not entered).
  void CopyKey(HKEY parent, const std::u16string& name, const std::u16string& path,
               std::size_t levels) {
    KeyHandle key;
    bool content = true;
    bool accessList = true;
    LONG status = OpenAsItself<kWhole>(parent, name, key.out());
    if (status == ERROR_FILE_NOT_FOUND) return;  // not there (or gone since it was listed)
    if (status != ERROR_SUCCESS) {
      const LONG whole = status;
      status = OpenAsItself<kContentOnly>(parent, name, key.out());
      if (status == ERROR_SUCCESS) {
        accessList = false;
        Unreadable(path, LiveUnreadable::What::kAccessList, whole);
      } else {
        status = OpenAsItself<kAccessListOnly>(parent, name, key.out());
        content = false;
        if (status == ERROR_SUCCESS) {
          Unreadable(path, LiveUnreadable::What::kContent, whole);
        } else {
          accessList = false;
          Unreadable(path, LiveUnreadable::What::kKey, whole);
        }
      }
    }
    ++result_->keys;

    RegEdit create;
    create.kind = RegEdit::Kind::kCreateKey;
    create.path = path;
    if (accessList) ReadAccessList(key.get(), path, &create);
    std::vector<RegValueImage> values;
    std::vector<std::u16string> subkeys;
    if (content) {
      ReadValues(key.get(), path, &values);
      for (const RegValueImage& v : values) create.link = create.link || IsLinkValue(v);
      if (!create.link) ReadSubkeyNames(key.get(), path, &subkeys);
    }
    edits_.push_back(std::move(create));
    for (RegValueImage& v : values) {
      RegEdit set;
      set.kind = RegEdit::Kind::kSetValue;
      set.path = path;
      set.value = std::move(v);
      edits_.push_back(std::move(set));
    }
    if (edits_.size() >= kBatch) Flush();
    // Deeper than the registry allows is not stored; nothing to follow.
    if (levels >= kMaxKeyDepth) return;
    for (const std::u16string& subkey : subkeys) {
      CopyKey(key.get(), subkey, path + u'\\' + subkey, levels + 1);
    }
  }

  void ReadAccessList(HKEY key, const std::u16string& path, RegEdit* create) {
    std::vector<std::uint8_t> buffer(512);
    const SECURITY_INFORMATION what =
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    for (;;) {
      DWORD size = static_cast<DWORD>(buffer.size());
      const LONG status = RegGetKeySecurity(key, what, buffer.data(), &size);
      if (status == ERROR_INSUFFICIENT_BUFFER && size > buffer.size()) {
        buffer.resize(size);
        continue;
      }
      if (status != ERROR_SUCCESS) {
        Unreadable(path, LiveUnreadable::What::kAccessList, status);
        return;
      }
      DescriptorText text;
      std::string reason;
      if (!SecurityDescriptorToSddl(buffer.data(), size, &text, &reason)) {
        Unreadable(path, LiveUnreadable::What::kAccessList, ERROR_INVALID_SECURITY_DESCR);
        return;
      }
      result_->entriesLeftOut += text.entriesLeftOut;
      create->sddl = std::move(text.sddl);
      return;
    }
  }

  void ReadValues(HKEY key, const std::u16string& path, std::vector<RegValueImage>* values) {
    DWORD maxName = 0;
    DWORD maxData = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         &maxName, &maxData, nullptr, nullptr) != ERROR_SUCCESS) {
      maxName = 256;
      maxData = 4096;
    }
    std::vector<wchar_t> name(maxName + 2);
    std::vector<std::uint8_t> data(maxData + 2);
    int grown = 0;
    for (DWORD index = 0;;) {
      DWORD nameLength = static_cast<DWORD>(name.size());
      DWORD dataSize = static_cast<DWORD>(data.size());
      DWORD type = 0;
      const LONG status = RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type,
                                        data.data(), &dataSize);
      if (status == ERROR_NO_MORE_ITEMS) return;
      if (status == ERROR_MORE_DATA && ++grown < 16) {
        // A value grew since the key was asked, or the name did not fit.
        name.resize(name.size() * 2 > 32770 ? 32770 : name.size() * 2);
        data.resize(dataSize > data.size() ? dataSize : data.size() * 2);
        continue;
      }
      if (status != ERROR_SUCCESS) {
        Unreadable(path, LiveUnreadable::What::kContent, static_cast<std::uint32_t>(status));
        return;
      }
      RegValueImage v;
      v.name.assign(reinterpret_cast<const char16_t*>(name.data()), nameLength);
      v.type = type;
      v.data.assign(data.begin(), data.begin() + dataSize);
      values->push_back(std::move(v));
      ++index;
      grown = 0;
    }
  }

  void ReadSubkeyNames(HKEY key, const std::u16string& path, std::vector<std::u16string>* names) {
    std::vector<wchar_t> name(512);
    for (DWORD index = 0;;) {
      DWORD length = static_cast<DWORD>(name.size());
      const LONG status =
          RegEnumKeyExW(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
      if (status == ERROR_NO_MORE_ITEMS) return;
      if (status == ERROR_MORE_DATA && name.size() < 32768) {
        name.resize(name.size() * 4);
        continue;
      }
      if (status != ERROR_SUCCESS) {
        Unreadable(path, LiveUnreadable::What::kContent, static_cast<std::uint32_t>(status));
        return;
      }
      names->emplace_back(reinterpret_cast<const char16_t*>(name.data()), length);
      ++index;
    }
  }

  void Unreadable(const std::u16string& path, LiveUnreadable::What what, LONG error) {
    result_->unreadable.push_back({path, what, static_cast<std::uint32_t>(error)});
  }

  // Keys the copy creates get the descriptor read for them, or, where none
  // could be read, the one they would inherit, as reg import creates them:
  // what a .reg snapshot of the same keys gives when read back.
  void Flush() {
    if (edits_.empty()) return;
    machine_->Import(std::move(edits_));
    edits_.clear();
  }

  static constexpr std::size_t kBatch = 4096;
  EmulatedMachine* machine_;
  LiveReadResult* result_;
  std::vector<RegEdit> edits_;
};

}  // namespace

bool LiveMachineSupported() { return true; }

LiveReadResult ReadLiveMachine(EmulatedMachine* machine) {
  LiveReadResult result;
  result.supported = true;
  Copier copier(machine, &result);
  for (const char16_t* tree : kLiveTrees) copier.CopyTree(tree);
  return result;
}

}  // namespace vexlo::tool
