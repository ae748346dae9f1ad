#pragma once

// The Platform over the real Win32 API: advapi32 for the registry and key
// security, kernel32 for the last error, ole32 and the multimedia device API
// for COM and the endpoints. Each call forwards to the function of the same
// name and returns its status unchanged; RegCreateKeyEx with
// kRegOptionOpenLink, which RegCreateKeyExW lacks, and NtDeleteKey go to
// ntdll (their NTSTATUS as a Win32 code). This header deliberately does not
// include <windows.h>: its A/W macros would rename the Platform methods.

#include "platform/platform.h"

namespace vexlo {

class Win32Platform final : public Platform {
 public:
  Win32Platform() = default;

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
  Status RegDeleteValue(Hkey key, const char16_t* valueName) override;
  Status NtDeleteKey(Hkey key) override;
  Status NtQueryKeyName(Hkey key, std::u16string* name) override;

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
};

}  // namespace vexlo
