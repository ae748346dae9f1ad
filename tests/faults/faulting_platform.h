#pragma once

// A Platform that forwards every call to another one and can make one chosen
// call fail instead. It wraps any backend, the Win32 one included, so the
// fault sweep runs the same way on the emulated machine and on a real
// registry, COM runtime and device enumerator.
//
// Besides failing a call it keeps what the sweep checks afterwards: a log of
// the calls made through it (named as the emulated machine names them, see
// EmulatedMachine::Call), the key handles it handed out and not yet closed,
// and the objects (enumerators, collections, devices, property stores and
// security descriptors) handed out and not yet released or freed. Device
// objects are handed out as wrappers of the inner ones, so their methods go
// through here too; a reference the caller forgets keeps its wrapper alive.
//
// For one thread at a time, as the passes run.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vexlo::faults {

class FaultingPlatform final : public Platform {
 public:
  struct Call {
    std::string operation;
    // A registry call: the key's path below HKEY_LOCAL_MACHINE as the caller
    // spelled it, with "|value name" for value calls. A device call: empty,
    // or "|property key" for GetValue.
    std::u16string path;
    // RegOpenKeyEx and RegCreateKeyEx: the access asked for; 0 otherwise.
    std::uint32_t access = 0;
  };

  explicit FaultingPlatform(Platform& inner);
  ~FaultingPlatform() override;
  FaultingPlatform(const FaultingPlatform&) = delete;
  FaultingPlatform& operator=(const FaultingPlatform&) = delete;

  // The nth call (1-based, counted from now) of `operation` fails with
  // `status` and does nothing else: a Win32 code for registry and security
  // calls (a failing ConvertStringSecurityDescriptor returns false with the
  // last error set to it), an HRESULT for COM and device calls. One fault at
  // a time; a new one replaces the old.
  void FailNth(std::string operation, std::uint64_t nth, std::int32_t status);
  void ClearFault();

  const std::vector<Call>& Calls() const { return calls_; }
  std::size_t OpenHandleCount() const { return keys_.size(); }
  std::size_t LiveObjectCount() const { return liveObjects_ + descriptors_; }

  Status RegOpenKeyEx(Hkey key, const char16_t* subKey, std::uint32_t options, std::uint32_t access,
                      Hkey* result) override;
  Status RegCreateKeyEx(Hkey key, const char16_t* subKey, std::uint32_t reserved,
                        const char16_t* keyClass, std::uint32_t options, std::uint32_t access,
                        const void* securityAttributes, Hkey* result,
                        std::uint32_t* disposition) override;
  Status RegCloseKey(Hkey key) override;
  Status RegQueryValueEx(Hkey key, const char16_t* valueName, std::uint32_t* type,
                         std::uint8_t* data, std::uint32_t* dataSize) override;
  Status RegSetValueEx(Hkey key, const char16_t* valueName, std::uint32_t type,
                       const std::uint8_t* data, std::uint32_t dataSize) override;
  Status RegEnumValue(Hkey key, std::uint32_t index, char16_t* valueName,
                      std::uint32_t* valueNameLength, std::uint32_t* type, std::uint8_t* data,
                      std::uint32_t* dataSize) override;
  Status RegEnumKeyEx(Hkey key, std::uint32_t index, char16_t* name, std::uint32_t* nameLength,
                      FileTime* lastWriteTime) override;
  Status RegDeleteTree(Hkey key, const char16_t* subKey) override;

  bool ConvertStringSecurityDescriptorToSecurityDescriptor(const char16_t* sddl,
                                                           std::uint32_t revision,
                                                           SecurityDescriptor* descriptor) override;
  Status RegSetKeySecurity(Hkey key, std::uint32_t information,
                           SecurityDescriptor descriptor) override;
  void LocalFree(SecurityDescriptor descriptor) override;
  Status GetKeySecuritySddl(Hkey key, std::uint32_t information, std::u16string* sddl) override;

  void SetLastError(std::uint32_t code) override;
  std::uint32_t GetLastError() override;

  HResult CoInitialize() override;
  HResult CoInitializeEx(std::uint32_t flags) override;
  void CoUninitialize() override;
  HResult CoCreateInstance(const Guid& clsid, Unknown* outer, std::uint32_t context,
                           const Guid& iid, void** object) override;

  // Used by the device wrappers.
  bool Enter(const char* operation, std::u16string path, std::int32_t* status);
  void Record(const char* operation, std::u16string path = {});
  void ObjectMade() { ++liveObjects_; }
  void ObjectGone() { --liveObjects_; }

 private:
  std::u16string PathOf(Hkey key) const;
  std::u16string Below(Hkey key, const char16_t* subKey) const;
  static std::u16string ValuePath(const std::u16string& keyPath, const char16_t* valueName);

  Platform& inner_;
  std::vector<Call> calls_;
  std::string faultOperation_;
  std::uint64_t faultNth_ = 0;
  std::uint64_t faultMatches_ = 0;
  std::int32_t faultStatus_ = 0;
  std::map<Hkey, std::u16string> keys_;  // handed out, not yet closed
  std::size_t liveObjects_ = 0;
  std::size_t descriptors_ = 0;
};

}  // namespace vexlo::faults
