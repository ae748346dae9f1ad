#include "entry/passes.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "discovery/enumeration.h"
#include "ids/known_ids.h"
#include "platform/holders.h"
#include "platform/registry_keys.h"
#include "platform/safe_keys.h"
#include "settings/product_root.h"
#include "settings/seeding.h"

namespace vexlo {

namespace {

// The keys are opened and created in the 64-bit view (registry_keys.h).
// The root gets its access list through a handle of that right alone, and
// query rights for the link test.
constexpr std::uint32_t kRootAccess = kWriteDac;
// Deletions go through the root opened in the 64-bit view, each key below it
// opened as itself (DeleteTreeNoLinks), never by a path. The root's subkeys
// are enumerated (and OpenProductRoot adds query rights for its link test);
// DELETE and create-subkey are asked besides, as they always were, so that a
// caller without those rights on the root (a standard user) deletes nothing.
constexpr std::uint32_t kCleanupAccess = kDelete | kKeyCreateSubKey | kKeyEnumerateSubKeys;

}  // namespace

const std::u16string& ProductRootSddl() {
  static const std::u16string sddl =
      u"D:AI(A;CI;CCDCLCSWRPRC;;;WD)(A;ID;KR;;;BU)(A;CIIOID;GR;;;BU)(A;ID;KA;;;BA)"
      u"(A;CIIOID;GA;;;BA)(A;ID;KA;;;SY)(A;CIIOID;GA;;;SY)(A;CIIOID;GA;;;CO)";
  return sddl;
}

namespace {

// CreateProductRootKey's work: its status, the last-error value left alone.
Status PrepareProductRoot(Platform& platform) {
  // The parent is the administrators' and the system's (below SOFTWARE, with
  // no access list of ours): created as any key is, with the right the
  // root's create below it needs. The root is created below it as itself, so
  // that a link there is opened as the link and refused, and the disposition
  // is that of the root alone.
  UniqueHkey parent(platform);
  Status result = CreateKey(HkeyLocalMachine(), kProductRootParentPath, kKeyCreateSubKey, &parent);
  UniqueHkey root(platform);
  // Set only by a call that reports one: a failed create may report none.
  std::uint32_t disposition = 0;
  if (result == kErrorSuccess) {
    result = platform.RegCreateKeyEx(parent.get(), kProductRootName, 0, nullptr, kRegOptionOpenLink,
                                     kRootAccess | kKeyQueryValue | kKeyWow64_64Key, nullptr,
                                     root.put(), &disposition);
    if (result == kErrorAccessDenied && disposition == kRegOpenedExistingKey) {
      // The key exists and its access list is not ours to change.
      result = kErrorSuccess;
    }
  }
  parent.reset();
  // A key this call created is no link.
  if (root && disposition != kRegCreatedNewKey) {
    bool link = false;
    result = QueryLink(platform, root.get(), &link);
    if (result == kErrorSuccess && link) result = kErrorStoppedOnSymlink;
  }
  if (root && result == kErrorSuccess) {
    UniqueSecurityDescriptor descriptor(platform);
    if (platform.ConvertStringSecurityDescriptorToSecurityDescriptor(
            ProductRootSddl().c_str(), kSddlRevision1, descriptor.put())) {
      result = platform.RegSetKeySecurity(root.get(), kDaclSecurityInformation, descriptor.get());
    } else {
      // The root without its access list is not ready: users could not write
      // their settings. Report the conversion's error instead of success.
      result = static_cast<Status>(platform.GetLastError());
      if (result == kErrorSuccess) result = kErrorInvalidParameter;
    }
  }
  return result;
}

}  // namespace

bool CreateProductRootKey(Platform& platform) {
  const Status result = PrepareProductRoot(platform);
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
GuidText InitializeSelection() { return RenderGuid(kProductClsid); }
GuidText CleanupSelection() { return RenderGuid(kGuidNull); }

// The names of the subkeys of MMDevices\Audio\Render, folded as cleanup
// compares names, read whole into `buffer` (kAnyNameChars units). The key is
// the administrators' and the audio service's: opened as any key is, for
// enumeration alone. kErrorSuccess once the enumeration reached its end,
// else the status of the open or of the enumeration that failed.
Status ReadRenderSubkeys(Platform& platform, char16_t* buffer,
                         std::unordered_set<std::u16string>* names) {
  UniqueHkey render(platform);
  Status status = OpenKey(HkeyLocalMachine(), kRenderEndpointsPath, kKeyEnumerateSubKeys, &render);
  if (status != kErrorSuccess) return status;
  for (std::uint32_t index = 0;; ++index) {
    std::uint32_t length = kAnyNameChars;
    FileTime lastWrite;
    status = platform.RegEnumKeyEx(render.get(), index, buffer, &length, &lastWrite);
    if (status == kErrorNoMoreItems) return kErrorSuccess;
    if (status != kErrorSuccess) return status;
    names->insert(AsciiLower(std::u16string_view(buffer, length)));
  }
}

SeedingVisitor SeedingTo(PassObserver* observer) {
  if (observer == nullptr) return nullptr;
  return [observer](const EndpointRecord& record, const SeedingDecision& decision) {
    observer->OnSeeding(record, decision);
  };
}

}  // namespace

bool InitializePass(Platform& platform, PassObserver* observer) {
  PassContext pass(platform, InitializeSelection());
  EndpointList list;
  const HResult status =
      EnumerateEndpoints(pass, RenderGuid(kGuidNull), true, &list, DevicesTo(observer));
  if (Failed(status)) {
    platform.SetLastError(static_cast<std::uint32_t>(status));
    return false;
  }
  InitializeEndpointSettings(pass, list, SeedingTo(observer));
  return true;
}

HResult CleanupPassStatus(Platform& platform, PassObserver* observer) {
  // Every listed device, in any state, ties the keys named by the identifier
  // text of its record and by the GUID that ends its ID string to itself.
  // Key names match those texts after folding A-Z to a-z and nothing else;
  // each text is folded once. The first device to name a key ties it.
  struct Tie {
    std::size_t device;
    CleanupTie by;
  };
  std::unordered_map<std::u16string, Tie> known;
  std::size_t devices = 0;  // told so far
  HResult untied = kSOk;    // the first device tied to nothing, if any
  const DeviceVisitor tie = [&](Device& device, const DeviceReading& reading) {
    if (observer != nullptr) observer->OnDevice(device, reading);
    const std::size_t index = devices++;
    bool tied = false;
    if (reading.identified() && !reading.record.endpointId.text.empty()) {
      known.emplace(AsciiLower(reading.record.endpointId.text),
                    Tie{index, CleanupTie::kIdentifier});
      tied = true;
    }
    std::u16string id;
    HResult status = device.GetId(&id);
    if (Succeeded(status)) {
      const GuidText endpoint = EndpointGuidOfDeviceId(id);
      if (!endpoint.text.empty()) {
        known.emplace(AsciiLower(endpoint.text), Tie{index, CleanupTie::kDeviceId});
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
  const PassContext pass(platform, CleanupSelection());
  HResult status = EnumerateEndpoints(pass, RenderGuid(kGuidNull), true, &list, tie);
  // A device the platform lists but that cannot be tied to a key may own any
  // of them: nothing is deleted this time.
  if (!Failed(status) && Failed(untied)) status = untied;
  if (Failed(status)) {
    platform.SetLastError(static_cast<std::uint32_t>(status));
    return status;
  }

  // What the machine knows besides what this session's enumerator lists: a
  // key that names a Render subkey stays. When that cannot be read, no key
  // can be told stale.
  const std::unique_ptr<char16_t[]> name(new char16_t[kAnyNameChars]);
  std::unordered_set<std::u16string> inRender;
  const Status render = ReadRenderSubkeys(platform, name.get(), &inRender);
  if (render != kErrorSuccess) {
    status = HResultFromWin32(render);
    if (observer != nullptr) observer->OnRenderUnreadable(status);
    platform.SetLastError(static_cast<std::uint32_t>(status));
    return status;
  }

  // The root opened as itself: a root that is a link is not enumerated.
  UniqueHkey root(platform);
  if (OpenProductRoot(kCleanupAccess, &root) != kErrorSuccess) return kSOk;

  // Collect every candidate before deleting, so deletions cannot shift the
  // enumeration indices. An observer is told of the other subkeys too, in
  // their place. Names are read whole, in a buffer that sees any name.
  enum class Kind { kOther, kCandidate, kWithNul, kTooLong };
  struct Subkey {
    std::u16string name;
    Kind kind;
  };
  std::vector<Subkey> subkeys;
  for (std::uint32_t index = 0;; ++index) {
    std::uint32_t length = kAnyNameChars;
    FileTime lastWrite;
    if (platform.RegEnumKeyEx(root.get(), index, name.get(), &length, &lastWrite) !=
        kErrorSuccess) {
      break;
    }
    const std::u16string_view read(name.get(), length);
    Kind kind = !read.empty() && read[0] == u'{' ? Kind::kCandidate : Kind::kOther;
    if (HoldsNul(read)) {
      kind = Kind::kWithNul;
    } else if (read.size() > kMaxKeyNameChars) {
      kind = Kind::kTooLong;
    }
    if (kind == Kind::kCandidate || observer != nullptr)
      subkeys.push_back({std::u16string(read), kind});
  }

  for (const Subkey& subkey : subkeys) {
    CleanupKeyDecision decision{
        subkey.name, CleanupVerdict::kKeptNotEndpointKey, kErrorSuccess, {}};
    if (subkey.kind == Kind::kWithNul) {
      decision.verdict = CleanupVerdict::kKeptNameWithNul;
    } else if (subkey.kind == Kind::kTooLong) {
      decision.verdict = CleanupVerdict::kKeptNameTooLong;
    } else if (const auto tied = subkey.kind == Kind::kCandidate
                                     ? known.find(AsciiLower(subkey.name))
                                     : known.end();
               tied != known.end()) {
      decision.verdict = CleanupVerdict::kKeptTied;
      decision.tiedDevice = tied->second.device;
      decision.tiedBy = tied->second.by;
    } else if (subkey.kind == Kind::kCandidate && inRender.count(AsciiLower(subkey.name)) != 0) {
      decision.verdict = CleanupVerdict::kKeptInRender;
    } else if (subkey.kind == Kind::kCandidate) {
      TreeDeletion deletion;
      decision.status = DeleteTreeNoLinks(platform, root.get(), subkey.name, &deletion);
      decision.verdict = decision.status == kErrorSuccess ? CleanupVerdict::kDeleted
                                                          : CleanupVerdict::kDeleteFailed;
      decision.links = std::move(deletion.links);
    }
    if (observer != nullptr) observer->OnCleanupKey(decision);
  }
  return kSOk;
}

int CleanupPass(Platform& platform) {
  CleanupPassStatus(platform);
  return 1;
}

int InitializeEndpoints(Platform& platform, PassObserver* observer) {
  const Status root = PrepareProductRoot(platform);
  if (observer != nullptr) observer->OnProductRoot(root);
  if (root != kErrorSuccess) {
    platform.SetLastError(static_cast<std::uint32_t>(root));
    return 0;
  }
  return InitializePass(platform, observer) ? 1 : 0;
}

}  // namespace vexlo
