#include "settings/seeding.h"

#include <memory>
#include <vector>

#include "ids/known_ids.h"
#include "idt/idt_host.h"
#include "platform/holders.h"
#include "platform/registry_keys.h"
#include "platform/registry_read.h"
#include "platform/safe_keys.h"
#include "settings/features.h"
#include "settings/plugin_lookup.h"
#include "settings/product_root.h"

namespace vexlo {

namespace {

// Registry limits: a value name has at most 16,383 characters.
constexpr std::uint32_t kNameChars = 16384;
// The data buffer starts at this size and grows to what the registry reports.
constexpr std::uint32_t kFirstDataBytes = 1024;
// How often one value is read again when it grows between two reads.
constexpr int kReadAttempts = 4;
// The rights of each key seeding goes through, as the calls made through
// it document them: a key whose values are read (and its link test) needs
// query, one written set, one a key is created below create-subkey.
constexpr std::uint32_t kQuerySet = kKeyQueryValue | kKeySetValue;
// The product root: its defaults read, endpoint keys created below it.
constexpr std::uint32_t kRootAccess = kKeyQueryValue | kKeyCreateSubKey;
// An endpoint's settings key: read, written, feature keys created below it.
constexpr std::uint32_t kSettingsAccess = kQuerySet | kKeyCreateSubKey;

Status SetDword(Platform& platform, Hkey key, const char16_t* name, std::uint32_t value) {
  return platform.RegSetValueEx(key, name, kRegDword, reinterpret_cast<const std::uint8_t*>(&value),
                                sizeof(value));
}

// True when the endpoint key holds a non-zero marker. A marker longer than
// four bytes cannot be read into the 4-byte buffer; it counts as set, so that
// a value another program stored there is never replaced.
bool MarkerSet(Platform& platform, Hkey endpointKey) {
  std::uint32_t marker = 0;
  std::uint32_t size = sizeof(marker);
  const Status status = platform.RegQueryValueEx(endpointKey, kMarkerValueName, nullptr,
                                                 reinterpret_cast<std::uint8_t*>(&marker), &size);
  if (status == kErrorMoreData) return true;
  return marker != 0;
}

// The value name of the product's endpoint property, read from FxProperties
// and written to the settings key; rendered once, it is a constant.
const PropertyKeyText& ProductPropertyName() {
  static const PropertyKeyText name = RenderPropertyKey(kPkeyProductProperty);
  return name;
}

// Statuses of a read that show the thing read is not there (or, for the
// product property value, not a 4-byte REG_DWORD), as opposed to a failure
// of the registry.
bool Absent(Status status) { return status == kErrorFileNotFound; }
bool NoProductValue(Status status) {
  return Absent(status) || status == kErrorMoreData || status == kErrorInvalidData;
}

// What the marker test found in an endpoint's key below the root.
struct MarkerTest {
  explicit MarkerTest(Platform& platform) : key(platform) {}
  bool needsSeeding = true;
  UniqueHkey key;               // the endpoint key, opened as itself, when it could be had
  std::optional<LinkMet> link;  // the endpoint key is a link: refused
};

// The endpoint key's marker test: the key opened as itself below `root`
// with the rights seeding uses it with; an endpoint whose key cannot be
// opened needs seeding, and the key is created. A key that is a link is
// refused and named (the endpoint then needs seeding, which fails).
MarkerTest TestMarker(Platform& platform, Hkey root, const EndpointRecord& record) {
  MarkerTest test(platform);
  LinkMet met;
  Status status = OpenKeyNoLinks(platform, root, kProductRootPath, record.endpointId.text,
                                 kSettingsAccess, &test.key, &met);
  if (status == kErrorSuccess) {
    test.needsSeeding = !MarkerSet(platform, test.key.get());
    return test;
  }
  if (status != kErrorStoppedOnSymlink) {
    status = CreateKeyNoLinks(platform, root, kProductRootPath, record.endpointId.text,
                              kSettingsAccess, &test.key, nullptr, &met);
  }
  if (status == kErrorStoppedOnSymlink) test.link = std::move(met);
  return test;
}

// The status of a failed read of the product property value; kErrorSuccess
// when it was read or is absent (*value is then 0).
Status ReadProductValue(Platform& platform, const GuidText& endpoint, std::uint32_t* value) {
  *value = 0;
  UniqueHkey render(platform);
  Status status = OpenKey(HkeyLocalMachine(), kRenderEndpointsPath, kKeyRead, &render);
  if (status != kErrorSuccess) return Absent(status) ? kErrorSuccess : status;
  std::u16string fxPath = endpoint.text.str();
  fxPath += u'\\';
  fxPath += kFxPropertiesSubkey;
  UniqueHkey fx(platform);
  status = OpenKey(render.get(), fxPath.c_str(), kKeyQueryValue, &fx);
  if (status != kErrorSuccess) return Absent(status) ? kErrorSuccess : status;
  std::uint32_t read = 0;
  status = ReadDword(platform, fx.get(), ProductPropertyName().text.c_str(), &read);
  if (status != kErrorSuccess) return NoProductValue(status) ? kErrorSuccess : status;
  *value = read;
  return kErrorSuccess;
}

// CopyMissingValues, telling the status of the first failure (kErrorSuccess
// when the copy is complete). A value named `skipped` (letters A-Z folded, as
// the registry compares names), when given, is not copied; nor is a value
// whose name holds a NUL, counted in *withNul when given.
Status CopyMissing(Platform& platform, Hkey destination, Hkey source,
                   std::u16string_view skipped = {}, std::size_t* withNul = nullptr);

// Where the walks to an endpoint's settings keys start: the product root
// (for its endpoint key) or the IDT key (for its plug-in key), neither of
// them a link, and the settings key's path below that.
struct SettingsBase {
  explicit SettingsBase(Platform& platform) : owned(platform) {}
  Hkey key = nullptr;
  std::u16string_view path;  // below HKEY_LOCAL_MACHINE
  std::u16string below;
  UniqueHkey owned;  // the IDT key, opened for this endpoint
  Status status = kErrorSuccess;
};

bool StartsWithFolded(std::u16string_view text, std::u16string_view prefix) {
  return text.size() > prefix.size() && text[prefix.size()] == u'\\' &&
         AsciiEqualFolded(text.substr(0, prefix.size()), prefix);
}

// The base of `settingsPath`, which the settings locator named: below the
// product root (`root`) or below the IDT key, which is opened with `access`
// (and query rights).
void FindSettingsBase(Platform& platform, Hkey root, const std::u16string& settingsPath,
                      std::uint32_t access, SettingsBase* base) {
  if (StartsWithFolded(settingsPath, kProductRootPath)) {
    base->key = root;
    base->path = kProductRootPath;
  } else if (StartsWithFolded(settingsPath, kIdtRootPath)) {
    // Administrators' and the system's: opened as any key is.
    base->status =
        platform.RegOpenKeyEx(HkeyLocalMachine(), kIdtRootPath, 0,
                              access | kKeyQueryValue | kKeyWow64_64Key, base->owned.put());
    base->key = base->owned.get();
    base->path = kIdtRootPath;
  } else {
    base->status = kErrorFileNotFound;  // the locator names no other place
    return;
  }
  base->below = settingsPath.substr(base->path.size() + 1);
}

// Seeds an endpoint with the product root open (`root`, known to be no link)
// and, when the marker test holds it, its endpoint key (`endpointKey`,
// opened as itself with query and set rights; null otherwise).
bool Seed(PassContext& pass, Hkey root, Hkey endpointKey, const GuidText& endpoint,
          std::uint32_t value, bool valueRead, SeedingResult* result) {
  Platform& platform = pass.platform();
  VexloUniversalAPOUtilities utilities;
  if (!utilities.Bind(pass, RenderGuid(kProductClsid), RenderGuid(endpoint.guid))) return false;

  // The settings key stays open until the marker, which is written last and
  // only when everything before it was done.
  bool complete = valueRead;
  const auto fail = [&](Status status) {
    complete = false;
    if (result->failure == kErrorSuccess) result->failure = status;
  };
  const auto failOnLink = [&](Status status, LinkMet* met) {
    fail(status);
    if (status == kErrorStoppedOnSymlink && !result->link) result->link = std::move(*met);
  };
  if (utilities.linkMet()) {
    // The plug-in key lies behind a link: the settings have no place.
    LinkMet met = *utilities.linkMet();
    failOnLink(kErrorStoppedOnSymlink, &met);
    return false;
  }

  std::u16string settingsPath;
  if (!utilities.SettingsKeyPath(&settingsPath)) return false;
  result->settingsKey = settingsPath;
  // Keys are created below the IDT key.
  SettingsBase base(platform);
  FindSettingsBase(platform, root, settingsPath, kKeyCreateSubKey, &base);
  Hkey settings = nullptr;
  UniqueHkey ownedSettings(platform);
  Status status = base.status;
  LinkMet met;
  if (status == kErrorSuccess && endpointKey != nullptr && base.key == root) {
    settings = endpointKey;  // the marker test's key: the same one
  } else if (status == kErrorSuccess) {
    status = CreateKeyNoLinks(platform, base.key, base.path, base.below, kSettingsAccess,
                              &ownedSettings, nullptr, &met);
    settings = ownedSettings.get();
  }
  if (status != kErrorSuccess) {
    failOnLink(status, &met);
    // Nothing is written below a link.
    if (status == kErrorStoppedOnSymlink) return false;
  } else {
    // The marker is seeding's alone: a default of its name would mark the
    // endpoint before its feature keys are seeded, and a failure after that
    // would never be completed. Seeding writes it itself, last.
    const Status copied =
        CopyMissing(platform, settings, root, kMarkerValueName, &result->valuesWithNul);
    if (copied != kErrorSuccess) fail(copied);
    if (value != 0) {
      const Status written =
          SetDword(platform, settings, ProductPropertyName().text.c_str(), value);
      if (written != kErrorSuccess) fail(written);
    }
  }

  for (const FeatureSeed& seed : kFeatureSeedList) {
    std::u16string featurePath;
    if (!utilities.FeatureKeyPath(&featurePath, seed.id)) continue;
    UniqueHkey feature(platform);
    // Below the settings key; when that could not be had, walked from the
    // base again, as a create of the whole path would.
    Status created = base.status;
    if (settings != nullptr) {
      created = CreateKeyNoLinks(platform, settings, settingsPath, seed.name, kQuerySet, &feature,
                                 nullptr, &met);
    } else if (created == kErrorSuccess) {
      created = CreateKeyNoLinks(platform, base.key, base.path, base.below + u'\\' + seed.name,
                                 kQuerySet, &feature, nullptr, &met);
    }
    if (created != kErrorSuccess) {
      failOnLink(created, &met);
      continue;
    }
    UniqueHkey global(platform);
    const Status opened =
        OpenKeyNoLinks(platform, root, kProductRootPath, seed.name, kKeyRead, &global, &met);
    if (opened == kErrorSuccess) {
      const Status copied =
          CopyMissing(platform, feature.get(), global.get(), {}, &result->valuesWithNul);
      if (copied != kErrorSuccess) fail(copied);
    } else if (!Absent(opened)) {
      // A global feature key that is a link holds no defaults of ours, and
      // what its target holds is not copied: the endpoint's feature settings
      // stay incomplete, so it is not marked.
      failOnLink(opened, &met);
    }
  }

  if (!complete || settings == nullptr) return false;
  const Status marked = SetDword(platform, settings, kMarkerValueName, kMarkerValue);
  if (marked != kErrorSuccess) fail(marked);
  return marked == kErrorSuccess;
}

// The settings key the locator names for an endpoint that is not seeded
// because its endpoint key is a link: where its settings would go.
std::optional<std::u16string> UnseededSettingsKey(PassContext& pass, const GuidText& endpoint) {
  VexloUniversalAPOUtilities utilities;
  std::u16string path;
  if (!utilities.Bind(pass, RenderGuid(kProductClsid), RenderGuid(endpoint.guid)) ||
      !utilities.SettingsKeyPath(&path)) {
    return std::nullopt;
  }
  return path;
}

// The endpoint key whose marker an initialised endpoint holds, spelled as the
// settings locator spells it (the GUID rendered anew); none for an endpoint
// whose identifier is no GUID, or GUID_NULL, for which it names none.
std::optional<std::u16string> MarkedKeyPath(const GuidText& endpoint) {
  if (!endpoint.IsSet()) return std::nullopt;
  return std::u16string(kProductRootPath) + u'\\' + RenderGuid(endpoint.guid).text.str();
}

}  // namespace

bool InitializeEndpointSettings(PassContext& pass, const EndpointList& list,
                                const SeedingVisitor& visit) {
  Platform& platform = pass.platform();
  UniqueHkey root(platform);
  LinkMet rootLink;
  const Status opened = OpenProductRoot(kRootAccess, &root, &rootLink);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const EndpointRecord& record = list[i];
    SeedingDecision decision;
    decision.index = i;
    if (record.hostKind == kHostKindIdtPlugin) {
      decision.verdict = SeedingVerdict::kSkippedIdtHost;
      if (visit) visit(record, decision);
      continue;
    }
    if (opened != kErrorSuccess) {
      // Nothing is seeded without the root, and no marker is read.
      decision.verdict = SeedingVerdict::kRootUnopened;
      decision.failure = opened;
      if (opened == kErrorStoppedOnSymlink) decision.link = rootLink;
      if (visit) visit(record, decision);
      continue;
    }
    // The endpoint key stays open while the endpoint is seeded.
    MarkerTest test = TestMarker(platform, root.get(), record);
    if (test.link) {
      // Not read as settings, not written into: its seeding fails.
      decision.failure = kErrorStoppedOnSymlink;
      decision.link = std::move(test.link);
      decision.settingsKey = UnseededSettingsKey(pass, record.endpointId);
    } else if (!test.needsSeeding) {
      decision.verdict = SeedingVerdict::kInitialised;
      decision.settingsKey = MarkedKeyPath(record.endpointId);
    } else {
      std::uint32_t value = 0;
      const Status read = ReadProductValue(platform, record.endpointId, &value);
      SeedingResult result;
      decision.seeded = Seed(pass, root.get(), test.key.get(), record.endpointId, value,
                             read == kErrorSuccess, &result);
      decision.settingsKey = std::move(result.settingsKey);
      decision.failure = read != kErrorSuccess ? read : result.failure;
      decision.link = std::move(result.link);
      decision.valuesWithNul = result.valuesWithNul;
    }
    if (visit) visit(record, decision);
  }
  return true;
}

std::uint32_t ReadProductPropertyValue(Platform& platform, const GuidText& endpoint) {
  std::uint32_t value = 0;
  ReadProductValue(platform, endpoint, &value);
  return value;
}

bool ReadProductPropertyValue(Platform& platform, const GuidText& endpoint, std::uint32_t* value) {
  return ReadProductValue(platform, endpoint, value) == kErrorSuccess;
}

bool SeedEndpointSettings(PassContext& pass, const GuidText& endpoint, std::uint32_t value,
                          bool valueRead, SeedingResult* result) {
  SeedingResult ignored;
  if (result == nullptr) result = &ignored;
  *result = SeedingResult{};
  UniqueHkey root(pass.platform());
  LinkMet met;
  const Status opened = OpenProductRoot(kRootAccess, &root, &met);
  if (opened != kErrorSuccess) {
    result->failure = opened;
    if (opened == kErrorStoppedOnSymlink) result->link = std::move(met);
    return false;
  }
  return Seed(pass, root.get(), nullptr, endpoint, value, valueRead, result);
}

bool CopyMissingValues(Platform& platform, Hkey destination, Hkey source) {
  return CopyMissing(platform, destination, source) == kErrorSuccess;
}

namespace {

Status CopyMissing(Platform& platform, Hkey destination, Hkey source, std::u16string_view skipped,
                   std::size_t* withNul) {
  // Not zeroed: 32 KiB for every key copied, and only a name the platform
  // returned is read.
  const std::unique_ptr<char16_t[]> name(new char16_t[kNameChars]);
  std::vector<std::uint8_t> data(kFirstDataBytes);
  Status failure = kErrorSuccess;  // the first one
  for (std::uint32_t index = 0;; ++index) {
    std::uint32_t nameLength = 0;
    std::uint32_t dataSize = 0;
    std::uint32_t type = kRegNone;
    Status status = kErrorMoreData;
    // A value that grows between two reads reports its new size each time;
    // after a few attempts it counts as a failure.
    for (int attempt = 0; attempt < kReadAttempts && status == kErrorMoreData; ++attempt) {
      nameLength = kNameChars;
      dataSize = static_cast<std::uint32_t>(data.size());
      status = platform.RegEnumValue(source, index, name.get(), &nameLength, &type, data.data(),
                                     &dataSize);
      if (status == kErrorMoreData && dataSize > data.size()) data.resize(dataSize);
    }
    if (status == kErrorNoMoreItems) return failure;
    // Any other failure ends the copy: the values after it stay uncopied
    // this time, and the caller does not count the seeding as done.
    if (status != kErrorSuccess) return failure != kErrorSuccess ? failure : status;
    const std::u16string_view enumerated(name.get(), nameLength);
    // The calls below take the name up to its first NUL: such a name would
    // be taken as another one.
    if (HoldsNul(enumerated)) {
      if (withNul != nullptr) ++*withNul;
      continue;
    }
    if (!skipped.empty() && AsciiEqualFolded(enumerated, skipped)) continue;
    // Only a value the destination does not hold is written; the probe reads
    // no data, so a held value of any size counts. A probe that fails
    // otherwise (out of resources, denied) says nothing about absence, and
    // writing then could replace what another program stored there.
    const Status probed =
        platform.RegQueryValueEx(destination, name.get(), nullptr, nullptr, nullptr);
    if (probed == kErrorSuccess) continue;
    if (probed != kErrorFileNotFound) {
      if (failure == kErrorSuccess) failure = probed;
      continue;
    }
    const Status written =
        platform.RegSetValueEx(destination, name.get(), type, data.data(), dataSize);
    if (written != kErrorSuccess && failure == kErrorSuccess) failure = written;
  }
}

}  // namespace
}  // namespace vexlo
