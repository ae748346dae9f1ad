#pragma once

// The seam between the logic and the operating system. Every registry, COM,
// device and last-error call of the library goes through a Platform, with the
// signatures and status codes of the Win32 functions it stands for. The Win32
// backend forwards to advapi32, ole32 and the device API; the emulated machine
// implements the same contract in memory.

#include <cstdint>
#include <string>
#include <vector>

#include "ids/guid.h"
#include "platform/constants.h"

namespace vexlo {

// A registry key handle. Predefined keys have the same values as on Windows.
struct HkeyTag;
using Hkey = HkeyTag*;
inline Hkey PredefinedKey(std::int32_t value) {
  return reinterpret_cast<Hkey>(static_cast<std::intptr_t>(value));
}
inline Hkey HkeyLocalMachine() { return PredefinedKey(static_cast<std::int32_t>(0x80000002u)); }

// An opaque self-relative security descriptor obtained from SDDL; freed with
// Platform::LocalFree.
struct SecurityDescriptorTag;
using SecurityDescriptor = SecurityDescriptorTag*;

struct FileTime {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
};

// The part of a PROPVARIANT the library looks at. `vt` is the type tag as the
// platform reported it; the payload fields are filled for VT_UI4 (ulVal),
// VT_LPWSTR (text, up to its terminating 0) and VT_BLOB (blob).
struct PropVariant {
  std::uint16_t vt = kVtEmpty;
  std::uint32_t ulVal = 0;
  std::u16string text;
  std::vector<std::uint8_t> blob;
};
void PropVariantClear(PropVariant* value);

// COM-style reference-counted objects. Release of the last reference destroys
// the object. Every pointer an out parameter hands over carries one reference.
class Unknown {
 public:
  virtual std::uint32_t AddRef() = 0;
  virtual std::uint32_t Release() = 0;

 protected:
  virtual ~Unknown() = default;
};

class PropertyStore : public Unknown {
 public:
  // Fills *value (cleared first). S_OK when the property exists; a success
  // status with VT_EMPTY when the store does not hold it.
  virtual HResult GetValue(const PropertyKey& key, PropVariant* value) = 0;
};

class Device : public Unknown {
 public:
  virtual HResult OpenPropertyStore(std::uint32_t access, PropertyStore** store) = 0;
  // The device's endpoint ID string (IMMDevice::GetId): for a render endpoint
  // "{0.0.0.00000000}." followed by the endpoint's braced GUID. *id is
  // cleared first and filled on success only.
  virtual HResult GetId(std::u16string* id) = 0;
};

class DeviceCollection : public Unknown {
 public:
  virtual HResult GetCount(std::uint32_t* count) = 0;
  virtual HResult Item(std::uint32_t index, Device** device) = 0;
};

class DeviceEnumerator : public Unknown {
 public:
  virtual HResult EnumAudioEndpoints(std::uint32_t dataFlow, std::uint32_t stateMask,
                                     DeviceCollection** devices) = 0;
};

// CLSID_MMDeviceEnumerator and IID_IMMDeviceEnumerator.
inline constexpr Guid kClsidMMDeviceEnumerator{
    0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
inline constexpr Guid kIidIMMDeviceEnumerator{
    0xA95664D2, 0x9614, 0x4F35, {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};

class Platform {
 public:
  virtual ~Platform() = default;

  // Registry (advapi32). Names are NUL-terminated UTF-16; a null subKey or
  // valueName means the empty name. Sizes are in bytes, name lengths in
  // characters, as in the W functions.
  //
  // Registry links: a key created with kRegOptionCreateLink whose value
  // "SymbolicLinkValue" (REG_LINK, an NT path such as
  // \Registry\Machine\Software\X, no terminator) names its target. A path
  // that crosses a link reaches the target; a link whose target does not
  // exist is not found. With kRegOptionOpenLink the last component of the
  // path, and only the last, is opened as itself when it is a link.
  virtual Status RegOpenKeyEx(Hkey key, const char16_t* subKey, std::uint32_t options,
                              std::uint32_t access, Hkey* result) = 0;
  // options: kRegOptionCreateLink makes a new key a link (its target is set
  // afterwards through the handle); kRegOptionOpenLink takes a subKey of one
  // component and, when that names a link, opens the link key itself instead
  // of creating or opening below its target (the NT create with
  // OBJ_OPENLINK: RegCreateKeyExW has no such option). Without it a link is
  // followed as by RegOpenKeyEx.
  virtual Status RegCreateKeyEx(Hkey key, const char16_t* subKey, std::uint32_t reserved,
                                const char16_t* keyClass, std::uint32_t options,
                                std::uint32_t access, const void* securityAttributes, Hkey* result,
                                std::uint32_t* disposition) = 0;
  virtual Status RegCloseKey(Hkey key) = 0;
  virtual Status RegQueryValueEx(Hkey key, const char16_t* valueName, std::uint32_t* type,
                                 std::uint8_t* data, std::uint32_t* dataSize) = 0;
  virtual Status RegSetValueEx(Hkey key, const char16_t* valueName, std::uint32_t type,
                               const std::uint8_t* data, std::uint32_t dataSize) = 0;
  virtual Status RegEnumValue(Hkey key, std::uint32_t index, char16_t* valueName,
                              std::uint32_t* valueNameLength, std::uint32_t* type,
                              std::uint8_t* data, std::uint32_t* dataSize) = 0;
  virtual Status RegEnumKeyEx(Hkey key, std::uint32_t index, char16_t* name,
                              std::uint32_t* nameLength, FileTime* lastWriteTime) = 0;
  virtual Status RegDeleteValue(Hkey key, const char16_t* valueName) = 0;
  // Deletes the key the handle stands for (NtDeleteKey, its status as a
  // Win32 code). The handle must have DELETE. A key that has subkeys stays
  // (ERROR_ACCESS_DENIED); a link opened as itself goes as the link, and its
  // target keeps every key and value. Handles still open on the key report
  // ERROR_KEY_DELETED. The library deletes keys only through this call, and
  // the seam has no delete by name: RegDeleteKeyEx and RegDeleteTree follow
  // a link to its target.
  virtual Status NtDeleteKey(Hkey key) = 0;
  // The full name of the key the handle stands for (NtQueryKey with
  // KeyNameInformation): "\REGISTRY\MACHINE\..." as the registry spells it,
  // where the key really is (a key reached through a link is named by its
  // place in the target's tree). Needs no right on the handle.
  virtual Status NtQueryKeyName(Hkey key, std::u16string* name) = 0;

  // Security (advapi32, kernel32).
  virtual bool ConvertStringSecurityDescriptorToSecurityDescriptor(
      const char16_t* sddl, std::uint32_t revision, SecurityDescriptor* descriptor) = 0;
  virtual Status RegSetKeySecurity(Hkey key, std::uint32_t information,
                                   SecurityDescriptor descriptor) = 0;
  virtual void LocalFree(SecurityDescriptor descriptor) = 0;
  // Reads a key's security back as SDDL text (RegGetKeySecurity followed by
  // ConvertSecurityDescriptorToStringSecurityDescriptor). Not used by the
  // library; tests and the host tool use it to show what was applied.
  virtual Status GetKeySecuritySddl(Hkey key, std::uint32_t information, std::u16string* sddl) = 0;

  // Thread state (kernel32).
  virtual void SetLastError(std::uint32_t code) = 0;
  virtual std::uint32_t GetLastError() = 0;

  // COM (ole32).
  virtual HResult CoInitialize() = 0;
  // Not used by the library; tests use it to put a thread in a
  // multithreaded apartment (kCoinitMultithreaded).
  virtual HResult CoInitializeEx(std::uint32_t flags) = 0;
  virtual void CoUninitialize() = 0;
  // Only CLSID_MMDeviceEnumerator with IID_IMMDeviceEnumerator is served;
  // *object then receives a DeviceEnumerator*.
  virtual HResult CoCreateInstance(const Guid& clsid, Unknown* outer, std::uint32_t context,
                                   const Guid& iid, void** object) = 0;
};

// The backend a build runs on: the Win32 backend in a Windows build, the
// process's emulated machine elsewhere (chosen by file in the build). Only
// the exports and the custom actions, which take no platform, reach for it;
// every other caller hands the library the platform it is to use, and each
// layer and holder uses the one it was given.
Platform& DefaultPlatform();

}  // namespace vexlo
