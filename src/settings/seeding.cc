#include "settings/seeding.h"

#include <array>
#include <memory>
#include <optional>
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
  std::u16string name;          // its full name, as the walk checked it
  std::optional<LinkMet> link;  // the endpoint key is a link: refused
};

// The endpoint key's marker test: the key opened as itself below `root`
// with the rights seeding uses it with; an endpoint whose key cannot be
// opened needs seeding, and the key is created. A key that is a link is
// refused and named (the endpoint then needs seeding, which fails).
MarkerTest TestMarker(Platform& platform, Hkey root, std::u16string_view rootName,
                      const EndpointRecord& record) {
  MarkerTest test(platform);
  LinkMet met;
  const KeyNames names{rootName, &test.name};
  Status status = OpenKeyNoLinks(platform, root, kProductRootPath, record.endpointId.text,
                                 kSettingsAccess, &test.key, &met, names);
  if (status == kErrorSuccess) {
    test.needsSeeding = !MarkerSet(platform, test.key.get());
    return test;
  }
  if (status != kErrorStoppedOnSymlink) {
    status = CreateKeyNoLinks(platform, root, kProductRootPath, record.endpointId.text,
                              kSettingsAccess, &test.key, nullptr, &met, names);
  }
  if (status == kErrorStoppedOnSymlink) test.link = std::move(met);
  return test;
}

// The status of a failed read of the product property value; kErrorSuccess
// when it was read or is absent (*value is then 0).
Status ReadProductValue(Platform& platform, const GuidText& endpoint, std::uint32_t* value) {
  *value = 0;
  // The administrators' and the audio service's: opened by its path, as any
  // key is.
  const std::u16string fxPath = FxPropertiesPath(endpoint.text);
  UniqueHkey fx(platform);
  Status status = OpenKey(HkeyLocalMachine(), fxPath.c_str(), kKeyQueryValue, &fx);
  if (status != kErrorSuccess) return Absent(status) ? kErrorSuccess : status;
  std::uint32_t read = 0;
  status = ReadDword(platform, fx.get(), ProductPropertyName().text.c_str(), &read);
  if (status != kErrorSuccess) return NoProductValue(status) ? kErrorSuccess : status;
  *value = read;
  return kErrorSuccess;
}

// The values of a key that seeding copies, read once: every value in the
// key's order but one named `skipped` (letters A-Z folded, as the registry
// compares names), when given, and those whose name holds a NUL (counted).
struct ValueCopy {
  std::u16string name;
  std::uint32_t type = kRegNone;
  std::vector<std::uint8_t> data;
};
struct KeyValues {
  std::vector<ValueCopy> values;
  std::size_t withNul = 0;
  // kErrorSuccess when the enumeration reached the end of the values, else
  // the status it ended with: the values after that were not read.
  Status read = kErrorSuccess;
};
void ReadValues(Platform& platform, Hkey source, std::u16string_view skipped, KeyValues* out);

// Writes each value of `source` that `destination` lacks (CopyMissingValues'
// rule). The status of the first failure: a probe or a write, else the
// source's read; kErrorSuccess when the copy is complete.
Status CopyMissing(Platform& platform, Hkey destination, const KeyValues& source);

// What a pass seeds every endpoint from: the product root, open, and its
// defaults and global feature keys, each read once for the pass when the
// first endpoint needs it. Nothing seeding writes is read from them (an
// endpoint's keys are below its own endpoint or plug-in key). A global
// feature key is reached as itself below the root and link-tested once; one
// that is a link, or absent, stays so for the pass. A read that failed
// otherwise (the open of a feature key, or an enumeration that ended with an
// error) serves the endpoint that made it and is not kept: the next endpoint
// reads again, so a transient failure costs one endpoint, as it would if
// every endpoint read its own.
class SeedingSources {
 public:
  SeedingSources(Platform& platform, Hkey root) : platform_(platform), root_(root) {
    // Every walk below the root checks its keys against the root's name;
    // without it (the query failed) each walk queries it.
    if (platform_.NtQueryKeyName(root_, &rootName_) != kErrorSuccess) rootName_.clear();
  }
  Hkey root() const { return root_; }
  const std::u16string& rootName() const { return rootName_; }

  // The root's defaults, the marker's name passed over (seeding writes the
  // marker itself, last).
  const KeyValues& Defaults(KeyValues* unkept) {
    if (defaults_) return *defaults_;
    ReadValues(platform_, root_, kMarkerValueName, unkept);
    if (unkept->read != kErrorSuccess) return *unkept;
    defaults_ = std::move(*unkept);
    return *defaults_;
  }

  // A global feature key: its values; or, in `opened`, why there are none
  // (ERROR_FILE_NOT_FOUND for an absent key, kErrorStoppedOnSymlink with
  // `link` for a link).
  struct Feature {
    Status opened = kErrorSuccess;
    LinkMet link;
    KeyValues values;
  };
  const Feature& GlobalFeature(std::size_t index, Feature* unkept) {
    if (features_[index]) return *features_[index];
    *unkept = Feature{};
    UniqueHkey global(platform_);
    unkept->opened =
        OpenKeyNoLinks(platform_, root_, kProductRootPath, kFeatureSeedList[index].name, kKeyRead,
                       &global, &unkept->link, KeyNames{rootName_});
    if (unkept->opened == kErrorSuccess) ReadValues(platform_, global.get(), {}, &unkept->values);
    const bool settled = unkept->opened == kErrorSuccess || Absent(unkept->opened) ||
                         unkept->opened == kErrorStoppedOnSymlink;
    if (!settled || unkept->values.read != kErrorSuccess) return *unkept;
    features_[index] = std::move(*unkept);
    return *features_[index];
  }

 private:
  Platform& platform_;
  Hkey root_;
  std::u16string rootName_;
  std::optional<KeyValues> defaults_;
  std::array<std::optional<Feature>, kFeatureSeedList.size()> features_;
};

// Where the walks to an endpoint's settings keys start: the product root
// (for its endpoint key) or the IDT key (for its plug-in key), neither of
// them a link, and the settings key's path below that.
struct SettingsBase {
  explicit SettingsBase(Platform& platform) : owned(platform) {}
  Hkey key = nullptr;
  std::u16string_view path;  // below HKEY_LOCAL_MACHINE
  std::u16string_view name;  // its full name, when known (the root's)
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
void FindSettingsBase(Platform& platform, const SeedingSources& sources,
                      const std::u16string& settingsPath, std::uint32_t access,
                      SettingsBase* base) {
  if (StartsWithFolded(settingsPath, kProductRootPath)) {
    base->key = sources.root();
    base->path = kProductRootPath;
    base->name = sources.rootName();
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

// Seeds an endpoint from `sources` (the product root known to be no link)
// and, when the marker test holds it, its endpoint key (`endpointKey`,
// opened as itself with query and set rights, and its full name
// `endpointName`; null otherwise).
bool Seed(PassContext& pass, SeedingSources& sources, Hkey endpointKey,
          std::u16string_view endpointName, const GuidText& endpoint, std::uint32_t value,
          bool valueRead, SeedingResult* result) {
  Platform& platform = pass.platform();
  const Hkey root = sources.root();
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
  FindSettingsBase(platform, sources, settingsPath, kKeyCreateSubKey, &base);
  Hkey settings = nullptr;
  std::u16string settingsName;  // as its walk checked it, for the walks below it
  UniqueHkey ownedSettings(platform);
  Status status = base.status;
  LinkMet met;
  if (status == kErrorSuccess && endpointKey != nullptr && base.key == root) {
    settings = endpointKey;  // the marker test's key: the same one
    settingsName = endpointName;
  } else if (status == kErrorSuccess) {
    status = CreateKeyNoLinks(platform, base.key, base.path, base.below, kSettingsAccess,
                              &ownedSettings, nullptr, &met, KeyNames{base.name, &settingsName});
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
    KeyValues unkept;
    const KeyValues& defaults = sources.Defaults(&unkept);
    result->valuesWithNul += defaults.withNul;
    const Status copied = CopyMissing(platform, settings, defaults);
    if (copied != kErrorSuccess) fail(copied);
    if (value != 0) {
      const Status written =
          SetDword(platform, settings, ProductPropertyName().text.c_str(), value);
      if (written != kErrorSuccess) fail(written);
    }
  }

  for (std::size_t i = 0; i < kFeatureSeedList.size(); ++i) {
    const FeatureSeed& seed = kFeatureSeedList[i];
    std::u16string featurePath;
    if (!utilities.FeatureKeyPath(&featurePath, seed.id)) continue;
    UniqueHkey feature(platform);
    // Below the settings key; when that could not be had, walked from the
    // base again, as a create of the whole path would.
    Status created = base.status;
    if (settings != nullptr) {
      created = CreateKeyNoLinks(platform, settings, settingsPath, seed.name, kQuerySet, &feature,
                                 nullptr, &met, KeyNames{settingsName});
    } else if (created == kErrorSuccess) {
      created = CreateKeyNoLinks(platform, base.key, base.path, base.below + u'\\' + seed.name,
                                 kQuerySet, &feature, nullptr, &met, KeyNames{base.name});
    }
    if (created != kErrorSuccess) {
      failOnLink(created, &met);
      continue;
    }
    SeedingSources::Feature unkept;
    const SeedingSources::Feature& global = sources.GlobalFeature(i, &unkept);
    if (global.opened == kErrorSuccess) {
      result->valuesWithNul += global.values.withNul;
      const Status copied = CopyMissing(platform, feature.get(), global.values);
      if (copied != kErrorSuccess) fail(copied);
    } else if (!Absent(global.opened)) {
      // A global feature key that is a link holds no defaults of ours, and
      // what its target holds is not copied: the endpoint's feature settings
      // stay incomplete, so it is not marked.
      LinkMet link = global.link;
      failOnLink(global.opened, &link);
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
  std::optional<SeedingSources> sources;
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
    if (!sources) sources.emplace(platform, root.get());
    MarkerTest test = TestMarker(platform, root.get(), sources->rootName(), record);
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
      decision.seeded = Seed(pass, *sources, test.key.get(), test.name, record.endpointId, value,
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
  SeedingSources sources(pass.platform(), root.get());
  return Seed(pass, sources, nullptr, {}, endpoint, value, valueRead, result);
}

bool CopyMissingValues(Platform& platform, Hkey destination, Hkey source) {
  KeyValues values;
  ReadValues(platform, source, {}, &values);
  return CopyMissing(platform, destination, values) == kErrorSuccess;
}

namespace {

void ReadValues(Platform& platform, Hkey source, std::u16string_view skipped, KeyValues* out) {
  *out = KeyValues{};
  // Not zeroed: 32 KiB for every key read, and only a name the platform
  // returned is read.
  const std::unique_ptr<char16_t[]> name(new char16_t[kNameChars]);
  std::vector<std::uint8_t> data(kFirstDataBytes);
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
    if (status == kErrorNoMoreItems) return;
    // Any other failure ends the read: the values after it stay uncopied
    // this time, and the caller does not count the seeding as done.
    if (status != kErrorSuccess) {
      out->read = status;
      return;
    }
    const std::u16string_view enumerated(name.get(), nameLength);
    // The calls that write take the name up to its first NUL: such a name
    // would be taken as another one.
    if (HoldsNul(enumerated)) {
      ++out->withNul;
      continue;
    }
    if (!skipped.empty() && AsciiEqualFolded(enumerated, skipped)) continue;
    out->values.push_back(
        ValueCopy{std::u16string(enumerated), type,
                  std::vector<std::uint8_t>(data.begin(), data.begin() + dataSize)});
  }
}

Status CopyMissing(Platform& platform, Hkey destination, const KeyValues& source) {
  Status failure = kErrorSuccess;  // the first one
  for (const ValueCopy& value : source.values) {
    // Only a value the destination does not hold is written; the probe reads
    // no data, so a held value of any size counts. A probe that fails
    // otherwise (out of resources, denied) says nothing about absence, and
    // writing then could replace what another program stored there.
    const Status probed =
        platform.RegQueryValueEx(destination, value.name.c_str(), nullptr, nullptr, nullptr);
    if (probed == kErrorSuccess) continue;
    if (probed != kErrorFileNotFound) {
      if (failure == kErrorSuccess) failure = probed;
      continue;
    }
    const Status written =
        platform.RegSetValueEx(destination, value.name.c_str(), value.type, value.data.data(),
                               static_cast<std::uint32_t>(value.data.size()));
    if (written != kErrorSuccess && failure == kErrorSuccess) failure = written;
  }
  return failure != kErrorSuccess ? failure : source.read;
}

}  // namespace
}  // namespace vexlo
