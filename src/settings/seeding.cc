#include "settings/seeding.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "ids/known_ids.h"
#include "platform/holders.h"
#include "platform/registry_keys.h"
#include "platform/registry_read.h"
#include "settings/features.h"

namespace vexlo {

namespace {

// Registry limits: a value name has at most 16,383 characters.
constexpr std::uint32_t kNameChars = 16384;
// The data buffer starts at this size and grows to what the registry reports.
constexpr std::uint32_t kFirstDataBytes = 1024;
// How often one value is read again when it grows between two reads.
constexpr int kReadAttempts = 4;
constexpr std::uint32_t kQuerySet = kKeyQueryValue | kKeySetValue;
constexpr std::uint32_t kQuerySetEnumerate = kQuerySet | kKeyEnumerateSubKeys;

Status SetDword(Hkey key, const char16_t* name, std::uint32_t value) {
  return CurrentPlatform().RegSetValueEx(
      key, name, kRegDword, reinterpret_cast<const std::uint8_t*>(&value), sizeof(value));
}

// True when the endpoint key holds a non-zero marker. A marker longer than
// four bytes cannot be read into the 4-byte buffer; it counts as set, so that
// a value another program stored there is never replaced.
bool MarkerSet(Hkey endpointKey) {
  std::uint32_t marker = 0;
  std::uint32_t size = sizeof(marker);
  const Status status = CurrentPlatform().RegQueryValueEx(
      endpointKey, kMarkerValueName, nullptr, reinterpret_cast<std::uint8_t*>(&marker), &size);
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

// The endpoint key's marker test: opened below `root` with `access`; an
// endpoint whose key cannot be opened needs seeding, and the key is created
// when `create` says so.
bool NeedsSeeding(Hkey root, const EndpointRecord& record, std::uint32_t access, bool create) {
  UniqueHkey endpointKey;
  if (OpenKey(root, record.endpointId.text.c_str(), access, &endpointKey) == kErrorSuccess) {
    return !MarkerSet(endpointKey.get());
  }
  if (create) {
    CreateKey(root, record.endpointId.text.c_str(), kKeyRead | kKeyWrite, &endpointKey);
  }
  return true;
}

// The settings key the locator names for an endpoint, bound as seeding binds
// it: with the endpoint's GUID rendered anew.
std::optional<std::u16string> SettingsKeyOf(const PassContext& pass, const GuidText& endpoint) {
  VexloUniversalAPOUtilities utilities;
  if (!utilities.Bind(pass, RenderGuid(kProductClsid), RenderGuid(endpoint.guid))) {
    return std::nullopt;
  }
  std::u16string path;
  if (!utilities.SettingsKeyPath(&path)) return std::nullopt;
  return path;
}

// The status of a failed read of the product property value; kErrorSuccess
// when it was read or is absent (*value is then 0).
Status ReadProductValue(const GuidText& endpoint, std::uint32_t* value) {
  *value = 0;
  UniqueHkey render;
  Status status = OpenKey(HkeyLocalMachine(), kRenderEndpointsPath, kKeyRead, &render);
  if (status != kErrorSuccess) return Absent(status) ? kErrorSuccess : status;
  std::u16string fxPath = endpoint.text.str();
  fxPath += u'\\';
  fxPath += kFxPropertiesSubkey;
  UniqueHkey fx;
  status = OpenKey(render.get(), fxPath.c_str(), kKeyQueryValue, &fx);
  if (status != kErrorSuccess) return Absent(status) ? kErrorSuccess : status;
  std::uint32_t read = 0;
  status = ReadDword(fx.get(), ProductPropertyName().text.c_str(), &read);
  if (status != kErrorSuccess) return NoProductValue(status) ? kErrorSuccess : status;
  *value = read;
  return kErrorSuccess;
}

// CopyMissingValues, telling the status of the first failure (kErrorSuccess
// when the copy is complete). A value named `skipped` (letters A-Z folded, as
// the registry compares names), when given, is not copied.
Status CopyMissing(Hkey destination, Hkey source, std::u16string_view skipped = {});

}  // namespace

bool InitializeEndpointSettings(const PassContext& pass, const EndpointList& list,
                                const SeedingVisitor& visit) {
  UniqueHkey root;
  if (OpenKey(HkeyLocalMachine(), kProductRootPath, kQuerySetEnumerate, &root) != kErrorSuccess) {
    return true;
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    const EndpointRecord& record = list[i];
    SeedingDecision decision;
    decision.index = i;
    if (record.hostKind == kHostKindIdtPlugin) {
      decision.verdict = SeedingVerdict::kSkippedIdtHost;
    } else if (!NeedsSeeding(root.get(), record, kQuerySet, true)) {
      decision.verdict = SeedingVerdict::kInitialised;
    } else {
      std::uint32_t value = 0;
      const Status read = ReadProductValue(record.endpointId, &value);
      SeedingResult result;
      decision.seeded = SeedEndpointSettings(pass, record.endpointId, value, read == kErrorSuccess,
                                             visit ? &result : nullptr);
      decision.settingsKey = std::move(result.settingsKey);
      decision.failure = read != kErrorSuccess ? read : result.failure;
    }
    if (visit) visit(record, decision);
  }
  return true;
}

void JudgeEndpointSettings(const PassContext& pass, const EndpointList& list,
                           const SeedingVisitor& visit) {
  UniqueHkey root;
  const bool haveRoot =
      OpenKey(HkeyLocalMachine(), kProductRootPath, kKeyQueryValue, &root) == kErrorSuccess;
  // The keys judged seeded so far, folded: the marker would stand there.
  std::vector<std::u16string> markedBefore;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const EndpointRecord& record = list[i];
    SeedingDecision decision;
    decision.index = i;
    if (record.hostKind == kHostKindIdtPlugin) {
      decision.verdict = SeedingVerdict::kSkippedIdtHost;
      visit(record, decision);
      continue;
    }
    // The marker test opens the identifier below the root; an empty one
    // opens the root itself.
    std::u16string endpointKey = kProductRootPath;
    if (!record.endpointId.text.empty()) {
      endpointKey += u'\\';
      endpointKey += record.endpointId.text;
    }
    const bool markedEarlier = std::find(markedBefore.begin(), markedBefore.end(),
                                         AsciiUpper(endpointKey)) != markedBefore.end();
    const bool needs =
        !markedEarlier && (!haveRoot || NeedsSeeding(root.get(), record, kKeyQueryValue, false));
    decision.verdict = needs ? SeedingVerdict::kWouldSeed : SeedingVerdict::kInitialised;
    decision.settingsKey = SettingsKeyOf(pass, record.endpointId);
    if (needs && decision.settingsKey) markedBefore.push_back(AsciiUpper(*decision.settingsKey));
    visit(record, decision);
  }
}

std::uint32_t ReadProductPropertyValue(const GuidText& endpoint) {
  std::uint32_t value = 0;
  ReadProductValue(endpoint, &value);
  return value;
}

bool ReadProductPropertyValue(const GuidText& endpoint, std::uint32_t* value) {
  return ReadProductValue(endpoint, value) == kErrorSuccess;
}

bool SeedEndpointSettings(const PassContext& pass, const GuidText& endpoint, std::uint32_t value,
                          bool valueRead, SeedingResult* result) {
  SeedingResult ignored;
  if (result == nullptr) result = &ignored;
  *result = SeedingResult{};
  VexloUniversalAPOUtilities utilities;
  if (!utilities.Bind(pass, RenderGuid(kProductClsid), RenderGuid(endpoint.guid))) return false;

  // The settings key stays open until the marker, which is written last and
  // only when everything before it was done.
  bool complete = valueRead;
  const auto fail = [&](Status status) {
    complete = false;
    if (result->failure == kErrorSuccess) result->failure = status;
  };
  UniqueHkey settings;
  std::u16string settingsPath;
  if (utilities.SettingsKeyPath(&settingsPath)) {
    result->settingsKey = settingsPath;
    UniqueHkey root;
    Status status = CreateKey(HkeyLocalMachine(), settingsPath.c_str(), kQuerySet, &settings);
    if (status == kErrorSuccess) {
      status = OpenKey(HkeyLocalMachine(), kProductRootPath, kKeyRead, &root);
    }
    if (status != kErrorSuccess) {
      settings.reset();
      fail(status);
    } else {
      // The marker is seeding's alone: a default of its name would mark the
      // endpoint before its feature keys are seeded, and a failure after
      // that would never be completed. Seeding writes it itself, last.
      const Status copied = CopyMissing(settings.get(), root.get(), kMarkerValueName);
      if (copied != kErrorSuccess) fail(copied);
      if (value != 0) {
        const Status written = SetDword(settings.get(), ProductPropertyName().text.c_str(), value);
        if (written != kErrorSuccess) fail(written);
      }
    }
  } else {
    complete = false;
  }

  for (const FeatureSeed& seed : kFeatureSeedList) {
    std::u16string featurePath;
    if (!utilities.FeatureKeyPath(&featurePath, seed.id)) continue;
    UniqueHkey feature;
    const Status created = CreateKey(HkeyLocalMachine(), featurePath.c_str(), kQuerySet, &feature);
    if (created != kErrorSuccess) {
      fail(created);
      continue;
    }
    UniqueHkey global;
    const Status opened =
        OpenKey(HkeyLocalMachine(), GlobalFeatureKeyPath(seed).c_str(), kKeyRead, &global);
    if (opened == kErrorSuccess) {
      const Status copied = CopyMissing(feature.get(), global.get());
      if (copied != kErrorSuccess) fail(copied);
    } else if (!Absent(opened)) {
      fail(opened);
    }
  }

  if (!complete || !settings) return false;
  const Status marked = SetDword(settings.get(), kMarkerValueName, kMarkerValue);
  if (marked != kErrorSuccess) fail(marked);
  return marked == kErrorSuccess;
}

bool CopyMissingValues(Hkey destination, Hkey source) {
  return CopyMissing(destination, source) == kErrorSuccess;
}

namespace {

Status CopyMissing(Hkey destination, Hkey source, std::u16string_view skipped) {
  Platform& platform = CurrentPlatform();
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
    if (!skipped.empty() && AsciiEqualFolded(std::u16string_view(name.get(), nameLength), skipped)) {
      continue;
    }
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
