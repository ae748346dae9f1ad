/*
 * Carries out the Platform calls on Windows, mostly by casting the arguments to their Win32 types
 * and passing them straight on. Creating a key with kRegOptionOpenLink, deleting a key by handle
 * and reading a key's name go through ntdll pointers instead, and these are checked for null
 * before use. Key names and security descriptors are read into buffers that grow until the data
 * fits. COM objects leave as counted wrappers: the enumerator yields a collection, the collection
 * devices, a device its property store. Each wrapper owns its own real reference, so a child may
 * outlive its parent.
 */
#include "platform/win32/win32_platform.h"

#include <mmdeviceapi.h>
#include <objbase.h>
#include <propidl.h>
#include <propsys.h>
#include <sddl.h>
#include <windows.h>
#include <winternl.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <new>
#include <vector>

// The Windows headers map these names to their W functions; here they must
// stay the Platform method names.
#undef RegOpenKeyEx
#undef RegCreateKeyEx
#undef RegQueryValueEx
#undef RegSetValueEx
#undef RegEnumValue
#undef RegEnumKeyEx
#undef RegDeleteValue
#undef ConvertStringSecurityDescriptorToSecurityDescriptor

namespace vexlo {

namespace {

// The ToWide casts below reinterpret text in place, and lengths are passed on as unit counts, so
// both types need the same width.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t must be UTF-16 on Windows");
// ToGuid copies the bytes as they are, so a difference in size would cut off or overrun the
// identifier.
static_assert(sizeof(Guid) == sizeof(GUID), "Guid and GUID must have one layout");
// RegEnumKeyEx lets the system write straight into the caller's FileTime.
static_assert(sizeof(FileTime) == sizeof(FILETIME), "FileTime and FILETIME must have one layout");

// Only the type changes: no handle is duplicated, so an Hkey and its HKEY are one handle and are
// closed once.
HKEY ToHkey(Hkey key) { return reinterpret_cast<HKEY>(key); }
Hkey FromHkey(HKEY key) { return reinterpret_cast<Hkey>(key); }
const wchar_t* ToWide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
wchar_t* ToWide(char16_t* text) { return reinterpret_cast<wchar_t*>(text); }
// DWORD is an unsigned long, a distinct type from std::uint32_t though equally wide on Windows, so
// pointers need the cast while plain values convert by themselves.
DWORD* ToDword(std::uint32_t* value) { return reinterpret_cast<DWORD*>(value); }

// The few ntdll calls the registry functions lack: creating a key with the
// NT create's OBJ_OPENLINK, deleting a key through its handle. ntdll has no
// import library in every toolchain; they are looked up once.
struct Ntdll {
  using NtCreateKeyFn = NTSTATUS(NTAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*, ULONG,
                                         UNICODE_STRING*, ULONG, ULONG*);
  using NtOpenKeyFn = NTSTATUS(NTAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*);
  using NtDeleteKeyFn = NTSTATUS(NTAPI*)(HANDLE);
  // NtQueryKey; its information class is taken as a plain number.
  using NtQueryKeyFn = NTSTATUS(NTAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);
  using RtlNtStatusToDosErrorFn = ULONG(NTAPI*)(NTSTATUS);

  NtCreateKeyFn createKey = nullptr;
  NtOpenKeyFn openKey = nullptr;
  NtDeleteKeyFn deleteKey = nullptr;
  NtQueryKeyFn queryKey = nullptr;
  RtlNtStatusToDosErrorFn toDosError = nullptr;

  static const Ntdll& Get() {
    // A local static is initialized once even when threads race here. A pointer that was not found
    // stays null, and the callers test those they need.
    static const Ntdll ntdll = [] {
      Ntdll n;
      // This call adds no reference to the module, so there is nothing to free; ntdll stays mapped
      // for the life of the process.
      const HMODULE module = ::GetModuleHandleW(L"ntdll.dll");
      if (module == nullptr) return n;
      const auto find = [&](const char* name) {
        return reinterpret_cast<void*>(::GetProcAddress(module, name));
      };
      n.createKey = reinterpret_cast<NtCreateKeyFn>(find("NtCreateKey"));
      n.openKey = reinterpret_cast<NtOpenKeyFn>(find("NtOpenKey"));
      n.deleteKey = reinterpret_cast<NtDeleteKeyFn>(find("NtDeleteKey"));
      n.queryKey = reinterpret_cast<NtQueryKeyFn>(find("NtQueryKey"));
      n.toDosError = reinterpret_cast<RtlNtStatusToDosErrorFn>(find("RtlNtStatusToDosError"));
      return n;
    }();
    return ntdll;
  }

  Status ToStatus(NTSTATUS status) const {
    return status == 0 ? kErrorSuccess : static_cast<Status>(toDosError(status));
  }
};

// A counted name over text that the caller keeps alive; false when it is too
// long for one.
bool CountedName(const wchar_t* text, std::size_t length, UNICODE_STRING* name) {
  // The length field is a 16-bit byte count: 0x7FFF units make 65534 bytes, which fits, while
  // 0x8000 units would make 65536 and wrap to 0.
  if (length > 0x7FFF) return false;
  name->Buffer = const_cast<wchar_t*>(text);
  name->Length = static_cast<USHORT>(length * sizeof(wchar_t));
  // Both sizes leave out the terminator, because a counted name is read by its length alone.
  name->MaximumLength = name->Length;
  return true;
}

// RegCreateKeyEx of one component with OBJ_OPENLINK: an existing link is
// opened as itself. The NT call knows no predefined keys: below
// HKEY_LOCAL_MACHINE it is given a real handle to \Registry\Machine.
Status CreateKeyOpeningLinks(HKEY parent, const wchar_t* name, std::uint32_t reserved,
                             const wchar_t* keyClass, std::uint32_t options, REGSAM access,
                             const SECURITY_ATTRIBUTES* security, HKEY* result,
                             DWORD* disposition) {
  if (reserved != 0) return ERROR_INVALID_PARAMETER;
  const std::size_t length = name == nullptr ? 0 : std::wcslen(name);
  // One component only: NtCreateKey does not create missing keys in the middle of a path as
  // RegCreateKeyEx does. A null name counts as empty and is refused too.
  if (length == 0 || std::wcschr(name, L'\\') != nullptr) return ERROR_INVALID_PARAMETER;
  const Ntdll& nt = Ntdll::Get();
  // Tested before any handle is opened, so this return has nothing to close.
  if (nt.createKey == nullptr || nt.openKey == nullptr || nt.toDosError == nullptr) {
    return ERROR_PROC_NOT_FOUND;
  }
  UNICODE_STRING ntName;
  UNICODE_STRING ntClass;
  if (!CountedName(name, length, &ntName)) return ERROR_INVALID_PARAMETER;
  const std::size_t classLength = keyClass == nullptr ? 0 : std::wcslen(keyClass);
  // A null class passes with length 0 and a null buffer; the create call below then gets no class
  // at all.
  if (!CountedName(keyClass, classLength, &ntClass)) return ERROR_INVALID_PARAMETER;

  HANDLE machine = nullptr;
  // An ordinary open key is already a kernel handle and serves as the root directly.
  HANDLE root = reinterpret_cast<HANDLE>(parent);
  if (parent == HKEY_LOCAL_MACHINE) {
    UNICODE_STRING machineName;
    static const wchar_t kMachine[] = L"\\Registry\\Machine";
    CountedName(kMachine, std::wcslen(kMachine), &machineName);
    OBJECT_ATTRIBUTES attributes;
    // The name is absolute, so this open needs no root handle.
    InitializeObjectAttributes(&attributes, &machineName, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    const NTSTATUS opened = nt.openKey(&machine, KEY_QUERY_VALUE, &attributes);
    if (opened != 0) return nt.ToStatus(opened);
    root = machine;
  }
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &ntName, OBJ_CASE_INSENSITIVE | OBJ_OPENLINK, root,
                             security != nullptr ? security->lpSecurityDescriptor : nullptr);
  HANDLE created = nullptr;
  ULONG how = 0;
  // The option that asks for OBJ_OPENLINK is ours; the NT call gets the rest.
  const NTSTATUS status =
      nt.createKey(&created, access, &attributes, 0, classLength != 0 ? &ntClass : nullptr,
                   options & ~static_cast<std::uint32_t>(REG_OPTION_OPEN_LINK), &how);
  // The root is needed only while the create call resolves the name. Closing it before the status
  // is tested covers success and failure alike.
  if (machine != nullptr) ::CloseHandle(machine);
  // *result and *disposition stay untouched on failure; RegCreateKeyEx sets its own result to null
  // then.
  if (status != 0) return nt.ToStatus(status);
  *result = reinterpret_cast<HKEY>(created);
  // The NT call reports the same numbers as the Win32 one: 1 for a new key, 2 for one that
  // existed.
  if (disposition != nullptr) *disposition = how;
  return ERROR_SUCCESS;
}

// Copies bytes rather than casting the reference, which would read one struct type through
// another.
GUID ToGuid(const Guid& guid) {
  GUID result;
  static_assert(sizeof(result) == sizeof(guid), "layout");
  std::memcpy(&result, &guid, sizeof(result));
  return result;
}

// Turns a real PROPVARIANT into ours. Only the types the library reads carry
// a payload; for every other type only the tag is kept.
void CopyPropVariant(const PROPVARIANT& from, PropVariant* to) {
  // Only the tag and the matching payload are written, so the caller must pass a cleared value;
  // otherwise an old text could remain beside a new tag.
  to->vt = from.vt;
  switch (from.vt) {
    case VT_UI4:
      to->ulVal = from.ulVal;
      break;
    // Text and blob are copied in full, so the real value can be cleared straight afterwards. A
    // null text pointer adds nothing.
    case VT_LPWSTR:
      if (from.pwszVal != nullptr) {
        to->text.assign(reinterpret_cast<const char16_t*>(from.pwszVal));
      }
      break;
    case VT_BLOB:
      // A blob needs both a pointer and a size; with either missing, nothing is assigned.
      if (from.blob.pBlobData != nullptr && from.blob.cbSize != 0) {
        to->blob.assign(from.blob.pBlobData, from.blob.pBlobData + from.blob.cbSize);
      }
      break;
    default:
      break;
  }
}

// Base of the wrappers around real interfaces: holds one real reference and
// counts its own references; the last Release drops the real one.
template <typename Ours, typename Real>
class Wrapper : public Ours {
 public:
  // Takes over the caller's real reference without adding one; the destructor gives back exactly
  // that one.
  explicit Wrapper(Real* real) : real_(real) {}
  Wrapper(const Wrapper&) = delete;
  Wrapper& operator=(const Wrapper&) = delete;

  std::uint32_t AddRef() override {
    return static_cast<std::uint32_t>(InterlockedIncrement(&refs_));
  }
  // The count is returned from a local because the object, refs_ included, may already be gone
  // after the delete. The interlocked decrement lets only one thread see 0.
  std::uint32_t Release() override {
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return static_cast<std::uint32_t>(left);
  }

 protected:
  ~Wrapper() override { real_->Release(); }
  Real* real() const { return real_; }

 private:
  Real* real_;
  // Starts at 1 for whoever receives the new wrapper, so Wrap hands it out without an AddRef.
  LONG refs_ = 1;
};

// Wraps a real reference the caller owns. On allocation failure the real
// reference is released and *out stays null.
template <typename W, typename Ours, typename Real>
HResult Wrap(Real* real, Ours** out) {
  // Without nothrow a failed allocation would throw past the HRESULT interface, and the real
  // reference would leak.
  W* wrapper = new (std::nothrow) W(real);
  if (wrapper == nullptr) {
    real->Release();
    return kEOutOfMemory;
  }
  *out = wrapper;
  return kSOk;
}

// Reads properties through a temporary real PROPVARIANT, so memory owned by the system never
// reaches the caller.
class Win32PropertyStore final : public Wrapper<PropertyStore, IPropertyStore> {
 public:
  using Wrapper::Wrapper;

  HResult GetValue(const PropertyKey& key, PropVariant* value) override {
    if (value == nullptr) return kEPointer;
    // The namespace qualifiers matter: this clears our struct, while the global function of the
    // same name below clears the system's.
    vexlo::PropVariantClear(value);
    PROPERTYKEY realKey;
    realKey.fmtid = ToGuid(key.fmtid);
    realKey.pid = key.pid;
    PROPVARIANT realValue;
    // An initialized value is empty, so the clear at the end is harmless even when the read fails
    // without writing anything.
    PropVariantInit(&realValue);
    const HRESULT hr = real()->GetValue(realKey, &realValue);
    if (SUCCEEDED(hr)) CopyPropVariant(realValue, value);
    ::PropVariantClear(&realValue);
    return hr;
  }
};

// Pairs each real out parameter with ours: the real pointer is received in a local and reaches the
// caller only once it is wrapped.
class Win32Device final : public Wrapper<Device, IMMDevice> {
 public:
  using Wrapper::Wrapper;

  HResult OpenPropertyStore(std::uint32_t access, PropertyStore** store) override {
    if (store == nullptr) return kEPointer;
    *store = nullptr;
    IPropertyStore* realStore = nullptr;
    const HRESULT hr = real()->OpenPropertyStore(access, &realStore);
    if (FAILED(hr)) return hr;
    // Success with a null pointer must stop here, since a wrapper around null would crash in its
    // destructor at the latest.
    if (realStore == nullptr) return kEPointer;
    const HResult wrapped = Wrap<Win32PropertyStore>(realStore, store);
    // A failed wrap overrides the real result; otherwise hr is returned as it came, keeping any
    // success code other than S_OK.
    return Failed(wrapped) ? wrapped : hr;
  }

  HResult GetId(std::u16string* id) override {
    if (id == nullptr) return kEPointer;
    id->clear();
    LPWSTR realId = nullptr;
    const HRESULT hr = real()->GetId(&realId);
    // Assigning from a null pointer would be undefined, so this case is reported as an error.
    if (SUCCEEDED(hr) && realId == nullptr) return kEPointer;
    if (SUCCEEDED(hr)) id->assign(reinterpret_cast<const char16_t*>(realId));
    // The system allocates the identifier for the caller, so it is freed once copied.
    // CoTaskMemFree accepts null, which covers the failed call.
    CoTaskMemFree(realId);
    return hr;
  }
};

class Win32DeviceCollection final : public Wrapper<DeviceCollection, IMMDeviceCollection> {
 public:
  using Wrapper::Wrapper;

  HResult GetCount(std::uint32_t* count) override {
    if (count == nullptr) return kEPointer;
    UINT realCount = 0;
    // A failure also yields a count of 0, so a loop over the collection then does nothing.
    const HRESULT hr = real()->GetCount(&realCount);
    *count = SUCCEEDED(hr) ? realCount : 0;
    return hr;
  }

  HResult Item(std::uint32_t index, Device** device) override {
    if (device == nullptr) return kEPointer;
    *device = nullptr;
    IMMDevice* realDevice = nullptr;
    // The index is not checked here; the real collection decides whether it is in range and its
    // error is passed on.
    const HRESULT hr = real()->Item(index, &realDevice);
    if (FAILED(hr)) return hr;
    if (realDevice == nullptr) return kEPointer;
    const HResult wrapped = Wrap<Win32Device>(realDevice, device);
    return Failed(wrapped) ? wrapped : hr;
  }
};

class Win32DeviceEnumerator final : public Wrapper<DeviceEnumerator, IMMDeviceEnumerator> {
 public:
  using Wrapper::Wrapper;

  // dataFlow must carry an EDataFlow number, as the cast does not check it: 0 is render, 1
  // capture, 2 both. stateMask goes through unchanged.
  HResult EnumAudioEndpoints(std::uint32_t dataFlow, std::uint32_t stateMask,
                             DeviceCollection** devices) override {
    if (devices == nullptr) return kEPointer;
    *devices = nullptr;
    IMMDeviceCollection* realDevices = nullptr;
    const HRESULT hr =
        real()->EnumAudioEndpoints(static_cast<EDataFlow>(dataFlow), stateMask, &realDevices);
    if (FAILED(hr)) return hr;
    if (realDevices == nullptr) return kEPointer;
    const HResult wrapped = Wrap<Win32DeviceCollection>(realDevices, devices);
    return Failed(wrapped) ? wrapped : hr;
  }
};

}  // namespace

Status Win32Platform::RegOpenKeyEx(Hkey key, const char16_t* subKey, std::uint32_t options,
                                   std::uint32_t access, Hkey* result) {
  HKEY opened = nullptr;
  // A null result is passed on as null, leaving it to the Win32 function to judge.
  const LONG status = ::RegOpenKeyExW(ToHkey(key), ToWide(subKey), options, access,
                                      result != nullptr ? &opened : nullptr);
  // A failed open leaves null rather than an old handle that the caller might close by mistake.
  if (result != nullptr) *result = status == ERROR_SUCCESS ? FromHkey(opened) : nullptr;
  return status;
}

Status Win32Platform::RegCreateKeyEx(Hkey key, const char16_t* subKey, std::uint32_t reserved,
                                     const char16_t* keyClass, std::uint32_t options,
                                     std::uint32_t access, const void* securityAttributes,
                                     Hkey* result, std::uint32_t* disposition) {
  HKEY created = nullptr;
  // Only this option takes the ntdll path, which is stricter: one name component, and a result
  // pointer is required.
  if ((options & kRegOptionOpenLink) != 0) {
    // CreateKeyOpeningLinks writes its result without a test and a handle nobody receives could
    // not be closed, so this is refused before a key is created.
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    const Status status =
        CreateKeyOpeningLinks(ToHkey(key), ToWide(subKey), reserved, ToWide(keyClass), options,
                              access, static_cast<const SECURITY_ATTRIBUTES*>(securityAttributes),
                              &created, reinterpret_cast<DWORD*>(disposition));
    *result = status == ERROR_SUCCESS ? FromHkey(created) : nullptr;
    return status;
  }
  // The casts drop const only because the Win32 signature lacks it on the class name and the
  // attributes.
  const LONG status = ::RegCreateKeyExW(
      ToHkey(key), ToWide(subKey), reserved, const_cast<wchar_t*>(ToWide(keyClass)), options,
      access, static_cast<SECURITY_ATTRIBUTES*>(const_cast<void*>(securityAttributes)),
      result != nullptr ? &created : nullptr, ToDword(disposition));
  if (result != nullptr) *result = status == ERROR_SUCCESS ? FromHkey(created) : nullptr;
  return status;
}

// The leading :: is essential in these forwarders: without it the name would find the method
// itself, not the Win32 function.
Status Win32Platform::RegCloseKey(Hkey key) { return ::RegCloseKey(ToHkey(key)); }

// Sizes are in bytes. With null data, *dataSize receives the size needed; when a buffer is too
// small, ERROR_MORE_DATA comes back with that size. Stored strings may lack a terminator, so
// callers must not rely on one.
Status Win32Platform::RegQueryValueEx(Hkey key, const char16_t* valueName, std::uint32_t* type,
                                      std::uint8_t* data, std::uint32_t* dataSize) {
  return ::RegQueryValueExW(ToHkey(key), ToWide(valueName), nullptr, ToDword(type), data,
                            ToDword(dataSize));
}

// dataSize counts bytes, not characters, and for strings includes the terminator: a two-letter
// text takes 6.
Status Win32Platform::RegSetValueEx(Hkey key, const char16_t* valueName, std::uint32_t type,
                                    const std::uint8_t* data, std::uint32_t dataSize) {
  return ::RegSetValueExW(ToHkey(key), ToWide(valueName), 0, type, data, dataSize);
}

// *valueNameLength counts characters: on entry the room including the terminator, on return the
// length without it. Both it and *dataSize are overwritten, so a loop must set them again before
// each call.
Status Win32Platform::RegEnumValue(Hkey key, std::uint32_t index, char16_t* valueName,
                                   std::uint32_t* valueNameLength, std::uint32_t* type,
                                   std::uint8_t* data, std::uint32_t* dataSize) {
  return ::RegEnumValueW(ToHkey(key), index, ToWide(valueName), ToDword(valueNameLength), nullptr,
                         ToDword(type), data, ToDword(dataSize));
}

// *nameLength follows the same in and out rule as in RegEnumValue. ERROR_NO_MORE_ITEMS marks the
// end of the list; subkeys created or deleted meanwhile can shift the indexes.
Status Win32Platform::RegEnumKeyEx(Hkey key, std::uint32_t index, char16_t* name,
                                   std::uint32_t* nameLength, FileTime* lastWriteTime) {
  return ::RegEnumKeyExW(ToHkey(key), index, ToWide(name), ToDword(nameLength), nullptr, nullptr,
                         nullptr, reinterpret_cast<FILETIME*>(lastWriteTime));
}

Status Win32Platform::RegDeleteValue(Hkey key, const char16_t* valueName) {
  return ::RegDeleteValueW(ToHkey(key), ToWide(valueName));
}

// Works on the key the handle stands for, so a link opened as itself is deleted and its target is
// left alone. The handle needs DELETE access and must still be closed afterwards.
Status Win32Platform::NtDeleteKey(Hkey key) {
  const Ntdll& nt = Ntdll::Get();
  if (nt.deleteKey == nullptr || nt.toDosError == nullptr) return ERROR_PROC_NOT_FOUND;
  return nt.ToStatus(nt.deleteKey(reinterpret_cast<HANDLE>(ToHkey(key))));
}

// Yields the full NT path, which starts with \REGISTRY rather than with a predefined key's name.
// *name is empty after any failure.
Status Win32Platform::NtQueryKeyName(Hkey key, std::u16string* name) {
  if (name == nullptr) return kErrorInvalidParameter;
  name->clear();
  const Ntdll& nt = Ntdll::Get();
  if (nt.queryKey == nullptr || nt.toDosError == nullptr) return ERROR_PROC_NOT_FOUND;
  // KeyNameInformation: a 32-bit byte count, then the name's UTF-16 units.
  constexpr ULONG kKeyNameInformation = 3;
  // Room for the 4-byte count and 254 UTF-16 units, so shorter names need just one call.
  std::vector<std::uint8_t> buffer(512);
  for (;;) {
    ULONG needed = 0;
    const NTSTATUS status = nt.queryKey(reinterpret_cast<HANDLE>(ToHkey(key)), kKeyNameInformation,
                                        buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
    // STATUS_BUFFER_OVERFLOW, STATUS_BUFFER_TOO_SMALL: asked again with the size it needs.
    if ((status == static_cast<NTSTATUS>(0x80000005L) ||
         status == static_cast<NTSTATUS>(0xC0000023L)) &&
        needed > buffer.size()) {
      // Reached only when the size asked for exceeds the present one, so the buffer grows on each
      // repeat and the loop cannot spin at one size.
      buffer.resize(needed);
      continue;
    }
    // Also catches a size status that asks for no more room than there already is.
    if (status != 0) return nt.ToStatus(status);
    break;
  }
  ULONG bytes = 0;
  // Copied out because the byte buffer holds no ULONG object that could be read through a cast.
  std::memcpy(&bytes, buffer.data(), sizeof(bytes));
  // The buffer never shrinks below 512 bytes, so the subtraction cannot wrap; a count that runs
  // past the data is refused before the copy.
  if (bytes > buffer.size() - sizeof(bytes)) return ERROR_INVALID_DATA;
  // The count is in bytes: \REGISTRY\MACHINE reports 34 and gives 17 units. An odd last byte would
  // be dropped, and a count of 0 leaves the name empty.
  name->resize(bytes / 2);
  std::memcpy(&(*name)[0], buffer.data() + sizeof(bytes), (bytes / 2) * 2);
  return kErrorSuccess;
}

// The system allocates the descriptor, and the caller gives it back through this class's
// LocalFree. On false the reason is in the thread's last error, so it must be read before other
// calls change it.
bool Win32Platform::ConvertStringSecurityDescriptorToSecurityDescriptor(
    const char16_t* sddl, std::uint32_t revision, SecurityDescriptor* descriptor) {
  PSECURITY_DESCRIPTOR converted = nullptr;
  const BOOL ok = ::ConvertStringSecurityDescriptorToSecurityDescriptorW(
      ToWide(sddl), revision, descriptor != nullptr ? &converted : nullptr, nullptr);
  if (descriptor != nullptr) {
    *descriptor = ok ? static_cast<SecurityDescriptor>(converted) : nullptr;
  }
  return ok != FALSE;
}

// information selects which parts of the descriptor are applied, such as owner or DACL. The
// descriptor is only read and stays the caller's.
Status Win32Platform::RegSetKeySecurity(Hkey key, std::uint32_t information,
                                        SecurityDescriptor descriptor) {
  return ::RegSetKeySecurity(ToHkey(key), information,
                             static_cast<PSECURITY_DESCRIPTOR>(descriptor));
}

void Win32Platform::LocalFree(SecurityDescriptor descriptor) {
  if (descriptor != nullptr) ::LocalFree(static_cast<HLOCAL>(descriptor));
}

// Reads the binary descriptor first, then converts it to text. The same information flags go to
// both calls, so the text covers the parts that were asked for.
Status Win32Platform::GetKeySecuritySddl(Hkey key, std::uint32_t information,
                                         std::u16string* sddl) {
  if (sddl == nullptr) return kErrorInvalidParameter;
  sddl->clear();
  std::vector<std::uint8_t> buffer(256);
  for (;;) {
    // Set afresh on each turn, because the call overwrites it with the size it needs.
    DWORD size = static_cast<DWORD>(buffer.size());
    const LONG status = ::RegGetKeySecurity(ToHkey(key), information, buffer.data(), &size);
    if (status == ERROR_SUCCESS) break;
    // Another try is made only if it brings a larger buffer; without the size test, an unchanged
    // answer would loop forever.
    if (status != ERROR_INSUFFICIENT_BUFFER || size <= buffer.size()) return status;
    buffer.resize(size);
  }
  wchar_t* text = nullptr;
  if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(buffer.data(), SDDL_REVISION_1,
                                                              information, &text, nullptr)) {
    // Read at once, before another call can replace the thread's last error.
    return static_cast<Status>(::GetLastError());
  }
  // The system allocated the text, so it is copied first and then freed.
  sddl->assign(reinterpret_cast<const char16_t*>(text));
  ::LocalFree(text);
  return kErrorSuccess;
}

void Win32Platform::SetLastError(std::uint32_t code) { ::SetLastError(code); }

std::uint32_t Win32Platform::GetLastError() { return ::GetLastError(); }

// Joins a single-threaded apartment. S_FALSE, for a thread already initialized, is a success as
// well and needs its own CoUninitialize.
HResult Win32Platform::CoInitialize() { return ::CoInitialize(nullptr); }

// A thread already in the other apartment kind gets RPC_E_CHANGED_MODE; that failure must not be
// matched by a CoUninitialize.
HResult Win32Platform::CoInitializeEx(std::uint32_t flags) {
  return ::CoInitializeEx(nullptr, flags);
}

void Win32Platform::CoUninitialize() { ::CoUninitialize(); }

HResult Win32Platform::CoCreateInstance(const Guid& clsid, Unknown* outer, std::uint32_t context,
                                        const Guid& iid, void** object) {
  if (object == nullptr) return kEPointer;
  *object = nullptr;
  // Our objects are no real IUnknown, so none can be an outer object.
  if (outer != nullptr) return kClassENoAggregation;
  // Only the device enumerator has a wrapper, so other classes and interfaces are turned away with
  // COM's own codes before the system is asked.
  if (clsid != kClsidMMDeviceEnumerator) return kRegdbEClassNotReg;
  if (iid != kIidIMMDeviceEnumerator) return kENoInterface;
  IMMDeviceEnumerator* real = nullptr;
  const GUID realClsid = ToGuid(clsid);
  const GUID realIid = ToGuid(iid);
  const HRESULT hr =
      ::CoCreateInstance(realClsid, nullptr, context, realIid, reinterpret_cast<void**>(&real));
  if (FAILED(hr)) return hr;
  if (real == nullptr) return kEPointer;
  // Typed as DeviceEnumerator so that the void pointer handed out holds that interface's address,
  // the one a caller gets back by casting to it.
  DeviceEnumerator* wrapped = nullptr;
  const HResult status = Wrap<Win32DeviceEnumerator>(real, &wrapped);
  if (Failed(status)) return status;
  *object = wrapped;
  return hr;
}

}  // namespace vexlo
