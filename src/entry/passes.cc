#include "entry/passes.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "discovery/enumeration.h"
#include "ids/known_ids.h"
#include "platform/holders.h"
#include "settings/seeding.h"

namespace vexlo {

namespace {

// Every key below HKEY_LOCAL_MACHINE is opened in the 64-bit view
// (KEY_WOW64_64KEY): the audio engine that reads the settings is a 64-bit
// process, and the x86 build, loaded by a 32-bit program on 64-bit Windows,
// must reach the same keys as the x64 one. 32-bit Windows ignores the flag.
constexpr std::uint32_t kRootAccess = kWriteDac | kKeyWow64_64Key;
// Deletions go through the root opened this way, never by a path from
// HKEY_LOCAL_MACHINE, which a 32-bit caller's RegDeleteTree would resolve in
// its own view.
constexpr std::uint32_t kCleanupAccess =
    kDelete | kKeyCreateSubKey | kKeyEnumerateSubKeys | kKeyWow64_64Key;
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
                                          kRootAccess, nullptr, root.put(), &disposition);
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
  // Every listed device, in any state, ties the keys named by the identifier
  // text of its record and by the GUID that ends its ID string to itself.
  // Key names match those texts after folding A-Z to a-z and nothing else;
  // each text is folded once.
  std::unordered_set<std::u16string> known;
  HResult untied = kSOk;  // the first device tied to nothing, if any
  const DeviceVisitor tie = [&](Device& device, const EndpointRecord& record, bool identified) {
    bool tied = false;
    if (identified && !record.endpointId.text.empty()) {
      known.insert(AsciiLower(record.endpointId.text));
      tied = true;
    }
    std::u16string id;
    HResult status = device.GetId(&id);
    if (Succeeded(status)) {
      const GuidText endpoint = EndpointGuidOfDeviceId(id);
      if (!endpoint.text.empty()) {
        known.insert(AsciiLower(endpoint.text));
        tied = true;
      } else {
        status = HResultFromWin32(kErrorInvalidData);
      }
    }
    if (!tied && !Failed(untied)) untied = status;
  };

  EndpointList list;
  SelectedApoClass() = RenderGuid(kGuidNull);
  HResult status = EnumerateEndpoints(RenderGuid(kGuidNull), true, &list, tie);
  // A device the platform lists but that cannot be tied to a key may own any
  // of them: nothing is deleted this time.
  if (!Failed(status) && Failed(untied)) status = untied;
  if (Failed(status)) {
    platform.SetLastError(static_cast<std::uint32_t>(status));
    return status;
  }

  UniqueHkey root;
  if (platform.RegOpenKeyEx(HkeyLocalMachine(), kProductRootPath, 0, kCleanupAccess, root.put()) !=
      kErrorSuccess) {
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

  for (const std::u16string& name : candidates) {
    if (known.count(AsciiLower(name)) == 0) platform.RegDeleteTree(root.get(), name.c_str());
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
