#pragma once

// A Platform that passes every call on and notes each registry call made
// through a handle that lacks a right the call's documentation asks of it:
// KEY_QUERY_VALUE for RegQueryValueEx and RegEnumValue, KEY_SET_VALUE for
// RegSetValueEx and RegDeleteValue, KEY_ENUMERATE_SUB_KEYS for RegEnumKeyEx,
// KEY_CREATE_SUB_KEY for the key RegCreateKeyEx is given, DELETE for
// NtDeleteKey, WRITE_DAC (WRITE_OWNER) for RegSetKeySecurity of a DACL (an
// owner or group), READ_CONTROL for reading a key's security.
//
// A backend does not always refuse such a call: Windows checks a create
// below a handle against the key's security descriptor, not the handle's
// mask. The audit holds the caller to what the documentation asks all the
// same, on any backend.
//
// It knows the rights of the handles it handed out (the access asked for,
// generic rights mapped as for registry keys); wrap it around the backend,
// below any other wrapper. HKEY_LOCAL_MACHINE, which the system opens with
// what the caller may do, is not audited, and neither is a call through a
// handle it did not hand out (noted as such).

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/forwarding_platform.h"

namespace vexlo::test {

class RightsAudit final : public ForwardingPlatform {
 public:
  struct Lapse {
    std::string operation;
    std::u16string path;      // the handle's key below HKLM, as opened
    std::uint32_t had = 0;    // the handle's rights
    std::uint32_t needs = 0;  // what the call asks of it
  };

  explicit RightsAudit(Platform& inner) : ForwardingPlatform(inner) {}

  std::vector<Lapse> lapses() const;
  // One line per lapse, for a test's message.
  std::string Describe() const;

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
  Status RegSetKeySecurity(Hkey key, std::uint32_t information,
                           SecurityDescriptor descriptor) override;
  Status GetKeySecuritySddl(Hkey key, std::uint32_t information, std::u16string* sddl) override;

 private:
  struct Opened {
    std::uint32_t access = 0;
    std::u16string path;
  };
  void Check(const char* operation, Hkey key, std::uint32_t needs);
  void Handed(Hkey parent, const char16_t* subKey, std::uint32_t access, Hkey key);

  mutable std::mutex mu_;
  std::map<Hkey, Opened> handles_;
  std::vector<Lapse> lapses_;
};

}  // namespace vexlo::test
