/*
 * Gives wrappers a complete Platform to start from, so that one can change a single call without
 * writing out the rest. Each method hands its arguments unchanged to the wrapped platform and
 * returns that platform's result as it is. Handles, descriptors and COM objects therefore belong
 * to the wrapped platform and go back to it through the matching close or free call. The wrapper
 * keeps no state besides the reference.
 */
#pragma once

// A Platform that passes every call to another one. A wrapper derives from it
// and overrides only the calls it changes.

#include "platform/platform.h"

namespace vexlo {

// The methods call the wrapped platform directly, not each other, so overriding one does not alter
// what the others do.
class ForwardingPlatform : public Platform {
 public:
  // Takes no ownership: the wrapped platform must outlive this object. Wrappers can be stacked,
  // since inner may itself be one.
  explicit ForwardingPlatform(Platform& inner) : inner_(inner) {}
  ~ForwardingPlatform() override = default;
  ForwardingPlatform(const ForwardingPlatform&) = delete;
  ForwardingPlatform& operator=(const ForwardingPlatform&) = delete;

  Status RegOpenKeyEx(Hkey key, const char16_t* subKey, std::uint32_t options, std::uint32_t access,
                      Hkey* result) override {
    return inner_.RegOpenKeyEx(key, subKey, options, access, result);
  }
  Status RegCreateKeyEx(Hkey key, const char16_t* subKey, std::uint32_t reserved,
                        const char16_t* keyClass, std::uint32_t options, std::uint32_t access,
                        const void* securityAttributes, Hkey* result,
                        std::uint32_t* disposition) override {
    return inner_.RegCreateKeyEx(key, subKey, reserved, keyClass, options, access,
                                 securityAttributes, result, disposition);
  }
  // The handle must be one the wrapped platform knows; a wrapper that hands out handles of its own
  // has to override this and the other calls that take a key.
  Status RegCloseKey(Hkey key) override { return inner_.RegCloseKey(key); }
  Status RegQueryValueEx(Hkey key, const char16_t* valueName, std::uint32_t* type,
                         std::uint8_t* data, std::uint32_t* dataSize) override {
    return inner_.RegQueryValueEx(key, valueName, type, data, dataSize);
  }
  Status RegSetValueEx(Hkey key, const char16_t* valueName, std::uint32_t type,
                       const std::uint8_t* data, std::uint32_t dataSize) override {
    return inner_.RegSetValueEx(key, valueName, type, data, dataSize);
  }
  Status RegEnumValue(Hkey key, std::uint32_t index, char16_t* valueName,
                      std::uint32_t* valueNameLength, std::uint32_t* type, std::uint8_t* data,
                      std::uint32_t* dataSize) override {
    return inner_.RegEnumValue(key, index, valueName, valueNameLength, type, data, dataSize);
  }
  Status RegEnumKeyEx(Hkey key, std::uint32_t index, char16_t* name, std::uint32_t* nameLength,
                      FileTime* lastWriteTime) override {
    return inner_.RegEnumKeyEx(key, index, name, nameLength, lastWriteTime);
  }
  Status RegDeleteValue(Hkey key, const char16_t* valueName) override {
    return inner_.RegDeleteValue(key, valueName);
  }
  Status NtDeleteKey(Hkey key) override { return inner_.NtDeleteKey(key); }
  Status NtQueryKeyName(Hkey key, std::u16string* name) override {
    return inner_.NtQueryKeyName(key, name);
  }
  bool ConvertStringSecurityDescriptorToSecurityDescriptor(
      const char16_t* sddl, std::uint32_t revision, SecurityDescriptor* descriptor) override {
    return inner_.ConvertStringSecurityDescriptorToSecurityDescriptor(sddl, revision, descriptor);
  }
  Status RegSetKeySecurity(Hkey key, std::uint32_t information,
                           SecurityDescriptor descriptor) override {
    return inner_.RegSetKeySecurity(key, information, descriptor);
  }
  // Frees on the platform that made the descriptor in the conversion call above.
  void LocalFree(SecurityDescriptor descriptor) override { inner_.LocalFree(descriptor); }
  Status GetKeySecuritySddl(Hkey key, std::uint32_t information, std::u16string* sddl) override {
    return inner_.GetKeySecuritySddl(key, information, sddl);
  }
  // The last error lives in the wrapped platform, so an override that fails by itself must set it
  // there for GetLastError to report it.
  void SetLastError(std::uint32_t code) override { inner_.SetLastError(code); }
  std::uint32_t GetLastError() override { return inner_.GetLastError(); }
  HResult CoInitialize() override { return inner_.CoInitialize(); }
  HResult CoInitializeEx(std::uint32_t flags) override { return inner_.CoInitializeEx(flags); }
  void CoUninitialize() override { inner_.CoUninitialize(); }
  // The object comes straight from the wrapped platform, so later calls on it bypass this class.
  HResult CoCreateInstance(const Guid& clsid, Unknown* outer, std::uint32_t context,
                           const Guid& iid, void** object) override {
    return inner_.CoCreateInstance(clsid, outer, context, iid, object);
  }

 protected:
  // Lets an override reach the wrapped platform for the part of the work it does not change.
  Platform& inner() const { return inner_; }

 private:
  Platform& inner_;
};

}  // namespace vexlo
