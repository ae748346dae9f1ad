#include "entry/passes.h"

#include <algorithm>
#include <vector>

#include "discovery/enumeration.h"
#include "ids/known_ids.h"
#include "platform/holders.h"
#include "settings/seeding.h"

namespace vexlo {

namespace {

constexpr std::uint32_t kCleanupAccess = kDelete | kKeyCreateSubKey | kKeyEnumerateSubKeys;
constexpr std::uint32_t kKeyNameChars = 260;


}  // namespace

const std::u16string& ProductRootSddl() {
  static const std::u16string sddl =
      u"D:AI(A;CI;CCDCLCSWRPRC;;;WD)(A;ID;KR;;;BU)(A;CIIOID;GR;;;BU)(A;ID;KA;;;BA)"
      u"(A;CIIOID;GA;;;BA)(A;ID;KA;;;SY)(A;CIIOID;GA;;;SY)(A;CIIOID;GA;;;CO)";
  return sddl;
}

bool CreateProductRootKey() {
  Platform& platform = CurrentPlatform();
  UniqueHkey root;
  std::uint32_t disposition = 0;
  Status result = platform.RegCreateKeyEx(HkeyLocalMachine(), kProductRootPath, 0, nullptr, 0,
                                          kWriteDac, nullptr, root.put(), &disposition);
  if (result == kErrorSuccess) {
    UniqueSecurityDescriptor descriptor;
    if (platform.ConvertStringSecurityDescriptorToSecurityDescriptor(
            ProductRootSddl().c_str(), kSddlRevision1, descriptor.put())) {
      result = platform.RegSetKeySecurity(root.get(), kDaclSecurityInformation, descriptor.get());
    } else {
      // The root without its access list is not ready: users could not write
      // their settings. Report the conversion's error instead of success.
      result = static_cast<Status>(platform.GetLastError());
      if (result == kErrorSuccess) result = kErrorInvalidParameter;
    }
  } else if (result == kErrorAccessDenied && disposition == kRegOpenedExistingKey) {
    // The key exists and its access list is not ours to change.
    result = kErrorSuccess;
  }
  if (result != kErrorSuccess) platform.SetLastError(static_cast<std::uint32_t>(result));
  return result == kErrorSuccess;
}

bool InitializePass() {
  EndpointList list;
  SelectedApoClass() = RenderGuid(kProductClsid);
  const HResult status = EnumerateEndpoints(RenderGuid(kGuidNull), true, &list);
  if (Failed(status)) {
    CurrentPlatform().SetLastError(static_cast<std::uint32_t>(status));
    return false;
  }
  InitializeEndpointSettings(list);
  return true;
}

HResult CleanupPassStatus() {
  Platform& platform = CurrentPlatform();
  EndpointList list;
  SelectedApoClass() = RenderGuid(kGuidNull);
  const HResult status = EnumerateEndpoints(RenderGuid(kGuidNull), true, &list);
  if (Failed(status)) {
    platform.SetLastError(static_cast<std::uint32_t>(status));
    return status;
  }

  UniqueHkey root;
  if (platform.RegOpenKeyEx(HkeyLocalMachine(), kProductRootPath, 0, kCleanupAccess,
                            root.put()) != kErrorSuccess) {
    return kSOk;
  }

  // Collect every candidate before deleting, so deletions cannot shift the
  // enumeration indices.
  std::vector<std::u16string> candidates;
  for (std::uint32_t index = 0;; ++index) {
    char16_t name[kKeyNameChars];
    std::uint32_t length = kKeyNameChars;
    FileTime lastWrite;
    if (platform.RegEnumKeyEx(root.get(), index, name, &length, &lastWrite) != kErrorSuccess) {
      break;
    }
    if (length > 0 && name[0] == u'{') candidates.emplace_back(name, length);
  }

  // Key names match identifier texts after folding A-Z to a-z and nothing
  // else; each text is folded once.
  std::vector<std::u16string> known;
  known.reserve(list.size());
  for (const EndpointRecord& record : list) known.push_back(AsciiLower(record.endpointId.text));
  for (const std::u16string& name : candidates) {
    const std::u16string folded = AsciiLower(name);
    const bool isKnown = std::find(known.begin(), known.end(), folded) != known.end();
    if (!isKnown) platform.RegDeleteTree(root.get(), name.c_str());
  }
  return kSOk;
}

int CleanupPass() {
  CleanupPassStatus();
  return 1;
}

int InitializeEndpoints() {
  if (!CreateProductRootKey()) return 0;
  return InitializePass() ? 1 : 0;
}

}  // namespace vexlo
