#include "settings/seeding.h"

#include <memory>
#include <vector>

#include "ids/known_ids.h"
#include "platform/holders.h"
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

// Every key is opened and created in the 64-bit view (KEY_WOW64_64KEY), where
// the 64-bit audio engine reads it, whichever build of the library runs.
Status CreateKey(Hkey parent, const char16_t* path, std::uint32_t access, UniqueHkey* key) {
  std::uint32_t disposition = 0;
  return CurrentPlatform().RegCreateKeyEx(parent, path, 0, nullptr, 0, access | kKeyWow64_64Key,
                                          nullptr, key->put(), &disposition);
}

Status OpenKey(Hkey parent, const char16_t* path, std::uint32_t access, UniqueHkey* key) {
  return CurrentPlatform().RegOpenKeyEx(parent, path, 0, access | kKeyWow64_64Key, key->put());
}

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

}  // namespace

bool InitializeEndpointSettings(const EndpointList& list) {
  UniqueHkey root;
  if (OpenKey(HkeyLocalMachine(), kProductRootPath, kQuerySetEnumerate, &root) != kErrorSuccess) {
    return true;
  }
  for (const EndpointRecord& record : list) {
    if (record.hostKind == kHostKindIdtPlugin) continue;
    UniqueHkey endpointKey;
    bool needsSeeding = true;
    if (OpenKey(root.get(), record.endpointId.text.c_str(), kQuerySet, &endpointKey) ==
        kErrorSuccess) {
      needsSeeding = !MarkerSet(endpointKey.get());
    } else {
      CreateKey(root.get(), record.endpointId.text.c_str(), kKeyRead | kKeyWrite, &endpointKey);
    }
    if (needsSeeding) {
      std::uint32_t value = 0;
      const bool valueRead = ReadProductPropertyValue(record.endpointId, &value);
      SeedEndpointSettings(record.endpointId, value, valueRead);
    }
  }
  return true;
}

std::uint32_t ReadProductPropertyValue(const GuidText& endpoint) {
  std::uint32_t value = 0;
  ReadProductPropertyValue(endpoint, &value);
  return value;
}

bool ReadProductPropertyValue(const GuidText& endpoint, std::uint32_t* value) {
  *value = 0;
  UniqueHkey render;
  Status status = OpenKey(HkeyLocalMachine(), kRenderEndpointsPath, kKeyRead, &render);
  if (status != kErrorSuccess) return Absent(status);
  std::u16string fxPath = endpoint.text.str();
  fxPath += u'\\';
  fxPath += kFxPropertiesSubkey;
  UniqueHkey fx;
  status = OpenKey(render.get(), fxPath.c_str(), kKeyQueryValue, &fx);
  if (status != kErrorSuccess) return Absent(status);
  std::uint32_t read = 0;
  status = ReadDword(fx.get(), ProductPropertyName().text.c_str(), &read);
  if (status != kErrorSuccess) return NoProductValue(status);
  *value = read;
  return true;
}

bool SeedEndpointSettings(const GuidText& endpoint, std::uint32_t value, bool valueRead) {
  VexloUniversalAPOUtilities utilities;
  if (!utilities.Bind(RenderGuid(kProductClsid), RenderGuid(endpoint.guid))) return false;

  // The settings key stays open until the marker, which is written last and
  // only when everything before it was done.
  bool complete = valueRead;
  UniqueHkey settings;
  std::u16string settingsPath;
  if (utilities.SettingsKeyPath(&settingsPath)) {
    UniqueHkey root;
    if (CreateKey(HkeyLocalMachine(), settingsPath.c_str(), kQuerySet, &settings) !=
            kErrorSuccess ||
        OpenKey(HkeyLocalMachine(), kProductRootPath, kKeyRead, &root) != kErrorSuccess) {
      settings.reset();
      complete = false;
    } else {
      complete = CopyMissingValues(settings.get(), root.get()) && complete;
      if (value != 0) {
        const Status written = SetDword(settings.get(), ProductPropertyName().text.c_str(), value);
        complete = written == kErrorSuccess && complete;
      }
    }
  } else {
    complete = false;
  }

  for (const FeatureSeed& seed : kFeatureSeedList) {
    std::u16string featurePath;
    if (!utilities.FeatureKeyPath(&featurePath, seed.id)) continue;
    UniqueHkey feature;
    if (CreateKey(HkeyLocalMachine(), featurePath.c_str(), kQuerySet, &feature) != kErrorSuccess) {
      complete = false;
      continue;
    }
    UniqueHkey global;
    const Status opened = OpenKey(HkeyLocalMachine(), seed.globalKeyPath, kKeyRead, &global);
    if (opened == kErrorSuccess) {
      complete = CopyMissingValues(feature.get(), global.get()) && complete;
    } else if (!Absent(opened)) {
      complete = false;
    }
  }

  if (!complete || !settings) return false;
  return SetDword(settings.get(), kMarkerValueName, kMarkerValue) == kErrorSuccess;
}

bool CopyMissingValues(Hkey destination, Hkey source) {
  Platform& platform = CurrentPlatform();
  // Not zeroed: 32 KiB for every key copied, and only a name the platform
  // returned is read.
  const std::unique_ptr<char16_t[]> name(new char16_t[kNameChars]);
  std::vector<std::uint8_t> data(kFirstDataBytes);
  bool complete = true;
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
    if (status == kErrorNoMoreItems) return complete;
    // Any other failure ends the copy: the values after it stay uncopied
    // this time, and the caller does not count the seeding as done.
    if (status != kErrorSuccess) return false;
    // Only a value the destination does not hold is written; the probe reads
    // no data, so a held value of any size counts. A probe that fails
    // otherwise (out of resources, denied) says nothing about absence, and
    // writing then could replace what another program stored there.
    const Status probed =
        platform.RegQueryValueEx(destination, name.get(), nullptr, nullptr, nullptr);
    if (probed == kErrorSuccess) continue;
    if (probed != kErrorFileNotFound) {
      complete = false;
      continue;
    }
    if (platform.RegSetValueEx(destination, name.get(), type, data.data(), dataSize) !=
        kErrorSuccess) {
      complete = false;
    }
  }
}

}  // namespace vexlo
