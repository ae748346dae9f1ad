#include "entry/passes.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "discovery/enumeration.h"
#include "ids/known_ids.h"
#include "platform/holders.h"
#include "platform/registry_keys.h"
#include "settings/seeding.h"

namespace vexlo {

namespace {

// The keys are opened and created in the 64-bit view (registry_keys.h).
constexpr std::uint32_t kRootAccess = kWriteDac;
// Deletions go through the root opened in the 64-bit view, never by a path
// from HKEY_LOCAL_MACHINE, which a 32-bit caller's RegDeleteTree (it takes
// no access) would resolve in its own view.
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
  Status result = CreateKey(HkeyLocalMachine(), kProductRootPath, kRootAccess, &root, &disposition);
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

namespace {

DeviceVisitor DevicesTo(PassObserver* observer) {
  if (observer == nullptr) return nullptr;
  return [observer](Device& device, const DeviceReading& reading) {
    observer->OnDevice(device, reading);
  };
}

// The initialise pass selects the endpoints that carry the product; the
// cleanup pass every endpoint that could be read.
PassContext InitializeSelection() { return PassContext{RenderGuid(kProductClsid)}; }
PassContext CleanupSelection() { return PassContext{RenderGuid(kGuidNull)}; }

SeedingVisitor SeedingTo(PassObserver* observer) {
  if (observer == nullptr) return nullptr;
  return [observer](const EndpointRecord& record, const SeedingDecision& decision) {
    observer->OnSeeding(record, decision);
  };
}

}  // namespace

bool InitializePass(PassObserver* observer) {
  const PassContext pass = InitializeSelection();
  EndpointList list;
  const HResult status =
      EnumerateEndpoints(pass, RenderGuid(kGuidNull), true, &list, DevicesTo(observer));
  if (Failed(status)) {
    CurrentPlatform().SetLastError(static_cast<std::uint32_t>(status));
    return false;
  }
  InitializeEndpointSettings(pass, list, SeedingTo(observer));
  return true;
}

HResult JudgeInitializePass(PassObserver& observer) {
  const PassContext pass = InitializeSelection();
  EndpointList list;
  const HResult status =
      EnumerateEndpoints(pass, RenderGuid(kGuidNull), true, &list, DevicesTo(&observer));
  JudgeEndpointSettings(pass, list, SeedingTo(&observer));
  return status;
}

HResult CleanupPassStatus(PassObserver* observer) {
  Platform& platform = CurrentPlatform();
  // Every listed device, in any state, ties the keys named by the identifier
  // text of its record and by the GUID that ends its ID string to itself.
  // Key names match those texts after folding A-Z to a-z and nothing else;
  // each text is folded once.
  std::unordered_set<std::u16string> known;
  HResult untied = kSOk;  // the first device tied to nothing, if any
  const DeviceVisitor tie = [&](Device& device, const DeviceReading& reading) {
    if (observer != nullptr) observer->OnDevice(device, reading);
    bool tied = false;
    if (reading.identified() && !reading.record.endpointId.text.empty()) {
      known.insert(AsciiLower(reading.record.endpointId.text));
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
    if (tied) return;
    if (!Failed(untied)) untied = status;
    if (observer != nullptr) observer->OnUntiedDevice(device, reading, status);
  };

  EndpointList list;
  HResult status = EnumerateEndpoints(CleanupSelection(), RenderGuid(kGuidNull), true, &list, tie);
  // A device the platform lists but that cannot be tied to a key may own any
  // of them: nothing is deleted this time.
  if (!Failed(status) && Failed(untied)) status = untied;
  if (Failed(status)) {
    platform.SetLastError(static_cast<std::uint32_t>(status));
    return status;
  }

  UniqueHkey root;
  if (OpenKey(HkeyLocalMachine(), kProductRootPath, kCleanupAccess, &root) != kErrorSuccess) {
    return kSOk;
  }

  // Collect every candidate before deleting, so deletions cannot shift the
  // enumeration indices. An observer is told of the other subkeys too, in
  // their place.
  struct Subkey {
    std::u16string name;
    bool candidate;
  };
  std::vector<Subkey> subkeys;
  for (std::uint32_t index = 0;; ++index) {
    char16_t name[kKeyNameChars];
    std::uint32_t length = kKeyNameChars;
    FileTime lastWrite;
    if (platform.RegEnumKeyEx(root.get(), index, name, &length, &lastWrite) != kErrorSuccess) {
      break;
    }
    const bool candidate = length > 0 && name[0] == u'{';
    if (candidate || observer != nullptr)
      subkeys.push_back({std::u16string(name, length), candidate});
  }

  for (const Subkey& subkey : subkeys) {
    CleanupKeyDecision decision{subkey.name, CleanupVerdict::kKeptNotEndpointKey, kErrorSuccess};
    if (subkey.candidate && known.count(AsciiLower(subkey.name)) != 0) {
      decision.verdict = CleanupVerdict::kKeptTied;
    } else if (subkey.candidate) {
      decision.status = platform.RegDeleteTree(root.get(), subkey.name.c_str());
      decision.verdict = decision.status == kErrorSuccess ? CleanupVerdict::kDeleted
                                                          : CleanupVerdict::kDeleteFailed;
    }
    if (observer != nullptr) observer->OnCleanupKey(decision);
  }
  return kSOk;
}

int CleanupPass() {
  CleanupPassStatus();
  return 1;
}

int InitializeEndpoints(PassObserver* observer) {
  if (!CreateProductRootKey()) return 0;
  return InitializePass(observer) ? 1 : 0;
}

}  // namespace vexlo
