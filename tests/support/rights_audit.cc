/*
 * Keeps a table of the registry handles it hands out, with each one's rights and path, and
 * compares later calls against it. A successful open or create reaches Handed, which fills the
 * table. The other overrides that need a right of the handle call Check first and then forward,
 * and RegCloseKey drops the entry. A lapse is only noted, so the caller still gets the backend's
 * own result. mu_ guards both the table and the lapses and is not held during a forwarded call.
 */
#include "support/rights_audit.h"

#include <cstdio>

#include "ids/utf.h"

namespace vexlo::test {

namespace {

// The registry keys' generic mapping; MAXIMUM_ALLOWED counts as everything
// (what it gets is the backend's to say).
std::uint32_t MapKeyRights(std::uint32_t access) {
  // Generic bits, kMaximumAllowed and the WOW64 view flags are not rights a call can need, so they
  // are stripped before the mapping. Specific bits such as kDelete stay as asked.
  std::uint32_t mapped = access & ~(kGenericRead | kGenericWrite | kGenericExecute | kGenericAll |
                                    kMaximumAllowed | kKeyWow64_64Key | kKeyWow64_32Key);
  // Generic execute maps like generic read because KEY_EXECUTE equals KEY_READ for registry keys.
  if ((access & (kGenericRead | kGenericExecute)) != 0) mapped |= kKeyRead;
  if ((access & kGenericWrite) != 0) mapped |= kKeyWrite;
  if ((access & (kGenericAll | kMaximumAllowed)) != 0) mapped |= kKeyAllAccess;
  return mapped;
}

std::u16string Joined(std::u16string path, const char16_t* subKey) {
  // An empty or null subkey opens the parent key itself again, so the path stays the parent's.
  if (subKey == nullptr || *subKey == u'\0') return path;
  // A path directly below HKEY_LOCAL_MACHINE starts empty and gets no leading backslash: "" and
  // "SOFTWARE" give "SOFTWARE", then "IDT" gives "SOFTWARE\IDT".
  if (!path.empty()) path.push_back(u'\\');
  path.append(subKey);
  return path;
}

}  // namespace

std::vector<RightsAudit::Lapse> RightsAudit::lapses() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lapses_;
}

std::string RightsAudit::Describe() const {
  std::string out;
  // Iterates over the copy from lapses() and takes no lock here: mu_ is not recursive, so holding
  // it across that call would deadlock.
  for (const Lapse& l : lapses()) {
    // The longest text is 34 characters plus the terminator, with eight hex digits for each
    // number.
    char rights[64];
    std::snprintf(rights, sizeof rights, " with 0x%X, needs 0x%X", static_cast<unsigned>(l.had),
                  static_cast<unsigned>(l.needs));
    out += l.operation + " through " + Utf8(l.path) + rights + "\n";
  }
  return out;
}

void RightsAudit::Check(const char* operation, Hkey key, std::uint32_t needs) {
  if (key == HkeyLocalMachine()) return;
  std::lock_guard<std::mutex> lock(mu_);
  const auto found = handles_.find(key);
  if (found == handles_.end()) {
    lapses_.push_back({operation, u"(a handle the audit did not hand out)", 0, needs});
    return;
  }
  // Every needed bit must be present, not just one. A handle opened with kGenericRead has no
  // kKeySetValue, so a RegSetValueEx through it is noted.
  if ((found->second.access & needs) != needs) {
    lapses_.push_back({operation, found->second.path, found->second.access, needs});
  }
}

void RightsAudit::Handed(Hkey parent, const char16_t* subKey, std::uint32_t access, Hkey key) {
  std::lock_guard<std::mutex> lock(mu_);
  std::u16string path;
  if (parent != HkeyLocalMachine()) {
    const auto found = handles_.find(parent);
    if (found != handles_.end()) path = found->second.path;
  }
  // Assignment replaces an entry left under the same handle value, since the system may reuse
  // values.
  handles_[key] = Opened{MapKeyRights(access), Joined(std::move(path), subKey)};
}

Status RightsAudit::RegOpenKeyEx(Hkey key, const char16_t* subKey, std::uint32_t options,
                                 std::uint32_t access, Hkey* result) {
  const Status status = ForwardingPlatform::RegOpenKeyEx(key, subKey, options, access, result);
  // Recorded only on success, when *result holds a real handle. The rights are those asked for
  // here, not those of the parent.
  if (status == kErrorSuccess && result != nullptr) Handed(key, subKey, access, *result);
  return status;
}

Status RightsAudit::RegCreateKeyEx(Hkey key, const char16_t* subKey, std::uint32_t reserved,
                                   const char16_t* keyClass, std::uint32_t options,
                                   std::uint32_t access, const void* securityAttributes,
                                   Hkey* result, std::uint32_t* disposition) {
  // Checked before the outcome is known, so the right is asked even when the key already exists
  // and is merely opened.
  Check("RegCreateKeyEx", key, kKeyCreateSubKey);
  const Status status = ForwardingPlatform::RegCreateKeyEx(
      key, subKey, reserved, keyClass, options, access, securityAttributes, result, disposition);
  if (status == kErrorSuccess && result != nullptr) Handed(key, subKey, access, *result);
  return status;
}

Status RightsAudit::RegCloseKey(Hkey key) {
  {
    // Erased before the backend closes the handle: afterwards another thread could be handed the
    // same value, and a late erase would remove its new entry.
    std::lock_guard<std::mutex> lock(mu_);
    handles_.erase(key);
  }
  return ForwardingPlatform::RegCloseKey(key);
}

Status RightsAudit::RegQueryValueEx(Hkey key, const char16_t* valueName, std::uint32_t* type,
                                    std::uint8_t* data, std::uint32_t* dataSize) {
  Check("RegQueryValueEx", key, kKeyQueryValue);
  return ForwardingPlatform::RegQueryValueEx(key, valueName, type, data, dataSize);
}

Status RightsAudit::RegSetValueEx(Hkey key, const char16_t* valueName, std::uint32_t type,
                                  const std::uint8_t* data, std::uint32_t dataSize) {
  Check("RegSetValueEx", key, kKeySetValue);
  return ForwardingPlatform::RegSetValueEx(key, valueName, type, data, dataSize);
}

Status RightsAudit::RegEnumValue(Hkey key, std::uint32_t index, char16_t* valueName,
                                 std::uint32_t* valueNameLength, std::uint32_t* type,
                                 std::uint8_t* data, std::uint32_t* dataSize) {
  Check("RegEnumValue", key, kKeyQueryValue);
  return ForwardingPlatform::RegEnumValue(key, index, valueName, valueNameLength, type, data,
                                          dataSize);
}

Status RightsAudit::RegEnumKeyEx(Hkey key, std::uint32_t index, char16_t* name,
                                 std::uint32_t* nameLength, FileTime* lastWriteTime) {
  // Each call is checked on its own, so a loop over indexes through a weak handle notes one lapse
  // per index.
  Check("RegEnumKeyEx", key, kKeyEnumerateSubKeys);
  return ForwardingPlatform::RegEnumKeyEx(key, index, name, nameLength, lastWriteTime);
}

Status RightsAudit::RegDeleteValue(Hkey key, const char16_t* valueName) {
  Check("RegDeleteValue", key, kKeySetValue);
  return ForwardingPlatform::RegDeleteValue(key, valueName);
}

Status RightsAudit::NtDeleteKey(Hkey key) {
  Check("NtDeleteKey", key, kDelete);
  return ForwardingPlatform::NtDeleteKey(key);
}

Status RightsAudit::RegSetKeySecurity(Hkey key, std::uint32_t information,
                                      SecurityDescriptor descriptor) {
  // The needs are collected first, so setting a DACL and an owner together gives at most one
  // lapse, naming both rights.
  std::uint32_t needs = 0;
  if ((information & kDaclSecurityInformation) != 0) needs |= kWriteDac;
  if ((information & (kOwnerSecurityInformation | kGroupSecurityInformation)) != 0) {
    needs |= kWriteOwner;
  }
  Check("RegSetKeySecurity", key, needs);
  return ForwardingPlatform::RegSetKeySecurity(key, information, descriptor);
}

Status RightsAudit::GetKeySecuritySddl(Hkey key, std::uint32_t information, std::u16string* sddl) {
  Check("GetKeySecuritySddl", key, kReadControl);
  return ForwardingPlatform::GetKeySecuritySddl(key, information, sddl);
}

}  // namespace vexlo::test
