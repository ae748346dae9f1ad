/*
 * Runs the contract tests on the real Win32 platform, and reaches through ntdll the names that
 * NUL-terminated calls cannot express. A counted-name method wraps its name with Counted, calls
 * the native function that Nt looked up, and turns the NTSTATUS into a Win32 error, so tests
 * compare the same kind of status on every backend. The methods work on the handles they are given
 * and ignore the paths. Handles and objects are not counted, and no endpoints are made.
 */
#include <windows.h>
#include <winternl.h>

#include <cstdlib>
#include <string>

#include "backend.h"
#include "platform/win32/win32_platform.h"

namespace vexlo::contract {

namespace {

// The ntdll calls that take counted names.
struct Nt {
  using NtCreateKeyFn = NTSTATUS(NTAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*, ULONG,
                                         UNICODE_STRING*, ULONG, ULONG*);
  using NtOpenKeyFn = NTSTATUS(NTAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*);
  using NtSetValueKeyFn = NTSTATUS(NTAPI*)(HANDLE, UNICODE_STRING*, ULONG, ULONG, void*, ULONG);
  using NtDeleteKeyFn = NTSTATUS(NTAPI*)(HANDLE);
  using ToDosErrorFn = ULONG(NTAPI*)(NTSTATUS);
  NtCreateKeyFn createKey;
  NtOpenKeyFn openKey;
  NtSetValueKeyFn setValueKey;
  NtDeleteKeyFn deleteKey;
  ToDosErrorFn toDosError;

  static const Nt& Get() {
    // A function-local static is initialised once, even with several threads calling, so the
    // lookups are done on first use and shared from then on.
    static const Nt nt = [] {
      const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
      const auto find = [&](const char* name) {
        void* f = reinterpret_cast<void*>(GetProcAddress(ntdll, name));
        if (f == nullptr) std::abort();  // every Windows and Wine has these
        return f;
      };
      return Nt{reinterpret_cast<NtCreateKeyFn>(find("NtCreateKey")),
                reinterpret_cast<NtOpenKeyFn>(find("NtOpenKey")),
                reinterpret_cast<NtSetValueKeyFn>(find("NtSetValueKey")),
                reinterpret_cast<NtDeleteKeyFn>(find("NtDeleteKey")),
                reinterpret_cast<ToDosErrorFn>(find("RtlNtStatusToDosError"))};
    }();
    return nt;
  }
  Status ToStatus(NTSTATUS status) const {
    // Only zero is taken as success here; other values go through ntdll's own mapping. For
    // example, STATUS_OBJECT_NAME_NOT_FOUND becomes ERROR_FILE_NOT_FOUND (2).
    return status == 0 ? ERROR_SUCCESS : static_cast<Status>(toDosError(status));
  }
};

// The result borrows the characters of name, which must outlive it. Lengths are in bytes without a
// terminator, so a name of 3 units gives 6. The field has 16 bits, which limits a name to 32767
// units.
UNICODE_STRING Counted(std::u16string_view name) {
  UNICODE_STRING counted;
  counted.Buffer = const_cast<wchar_t*>(reinterpret_cast<const wchar_t*>(name.data()));
  counted.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  counted.MaximumLength = counted.Length;
  return counted;
}

// Opens, or with `create` creates, the subkey `name` of `parent` by its
// counted name, in the parent's view.
Status OpenCounted(Hkey parent, std::u16string_view name, ACCESS_MASK access, bool create,
                   HANDLE* key) {
  const Nt& nt = Nt::Get();
  UNICODE_STRING counted = Counted(name);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &counted, OBJ_CASE_INSENSITIVE,
                             reinterpret_cast<HANDLE>(parent), nullptr);
  *key = nullptr;
  // The parent handle is the root of the lookup, so name is relative to it. KEY_WOW64_64KEY keeps
  // a 32-bit process from being redirected to the 32-bit branch. Creating a key that exists opens
  // it and succeeds; with no disposition requested, the caller cannot tell the two apart.
  const NTSTATUS status =
      create ? nt.createKey(key, access | KEY_WOW64_64KEY, &attributes, 0, nullptr, 0, nullptr)
             : nt.openKey(key, access | KEY_WOW64_64KEY, &attributes);
  return nt.ToStatus(status);
}

class Win32TestBackend final : public Backend {
 public:
  Platform& platform() override { return platform_; }
  bool emulated() const override { return false; }
  bool wine() const override { return RunningUnderWine(); }
  std::optional<std::size_t> OpenHandleCount() const override { return std::nullopt; }
  std::optional<std::size_t> LiveObjectCount() const override { return std::nullopt; }
  std::vector<KnownEndpoint> PrepareEndpoints() override { return {}; }
  Status CreateKeyCounted(Hkey parent, std::u16string_view, std::u16string_view name) override {
    HANDLE key = nullptr;
    const Status status = OpenCounted(parent, name, KEY_ALL_ACCESS, true, &key);
    // The key outlives its handle; only the handle is given back. It is still null when the call
    // failed.
    if (key != nullptr) CloseHandle(key);
    return status;
  }
  Status SetDwordCounted(Hkey key, std::u16string_view, std::u16string_view name,
                         std::uint32_t value) override {
    const Nt& nt = Nt::Get();
    UNICODE_STRING counted = Counted(name);
    return nt.ToStatus(nt.setValueKey(reinterpret_cast<HANDLE>(key), &counted, 0, REG_DWORD, &value,
                                      sizeof value));
  }
  Status DeleteKeyCounted(Hkey parent, std::u16string_view, std::u16string_view name) override {
    HANDLE key = nullptr;
    // NtDeleteKey needs a handle with DELETE access, so that is all the open asks for. A name that
    // does not exist fails here, with no handle to close.
    Status status = OpenCounted(parent, name, DELETE, false, &key);
    if (status != ERROR_SUCCESS) return status;
    const Nt& nt = Nt::Get();
    status = nt.ToStatus(nt.deleteKey(key));
    // Closed whether or not the delete worked, and after its status was taken.
    CloseHandle(key);
    return status;
  }
  Status DeleteTree(Hkey key, const char16_t* subKey) override {
    // wchar_t has 16 bits on Windows, so the char16_t text can be passed on as it is, null
    // included.
    return static_cast<Status>(
        ::RegDeleteTreeW(reinterpret_cast<HKEY>(key), reinterpret_cast<const wchar_t*>(subKey)));
  }
  std::vector<emulated::Caller> Callers() const override { return {HostCaller()}; }
  void PlayCaller(emulated::Caller caller) override {
    if (caller != HostCaller()) std::abort();  // a process cannot change its bitness
  }

 private:
  Win32Platform platform_;
};

}  // namespace

BackendInfo Win32Backend() {
  return {"Win32", [] { return std::unique_ptr<Backend>(new Win32TestBackend()); }};
}

}  // namespace vexlo::contract
