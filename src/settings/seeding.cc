#include "settings/seeding.h"

#include "ids/known_ids.h"
#include "platform/holders.h"
#include "platform/registry_read.h"
#include "settings/features.h"

namespace vexlo {

namespace {

constexpr std::uint32_t kNameChars = 260;
constexpr std::uint32_t kDataBytes = 1024;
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

void SetDword(Hkey key, const char16_t* name, std::uint32_t value) {
  CurrentPlatform().RegSetValueEx(key, name, kRegDword, reinterpret_cast<const std::uint8_t*>(&value),
                                  sizeof(value));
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
      SeedEndpointSettings(record.endpointId, ReadProductPropertyValue(record.endpointId));
    }
  }
  return true;
}

std::uint32_t ReadProductPropertyValue(const GuidText& endpoint) {
  UniqueHkey render;
  if (OpenKey(HkeyLocalMachine(), kRenderEndpointsPath, kKeyRead, &render) != kErrorSuccess) {
    return 0;
  }
  std::u16string fxPath = endpoint.text;
  fxPath += u'\\';
  fxPath += kFxPropertiesSubkey;
  UniqueHkey fx;
  if (OpenKey(render.get(), fxPath.c_str(), kKeyQueryValue, &fx) != kErrorSuccess) return 0;
  const PropertyKeyText name = RenderPropertyKey(
      kPkeyProductProperty.fmtid, static_cast<std::int32_t>(kPkeyProductProperty.pid));
  std::uint32_t value = 0;
  if (ReadDword(fx.get(), name.text.c_str(), &value) != kErrorSuccess) return 0;
  return value;
}

void SeedEndpointSettings(const GuidText& endpoint, std::uint32_t value) {
  VexloUniversalAPOUtilities utilities;
  if (!utilities.Bind(RenderGuid(kProductClsid), RenderGuid(endpoint.guid))) return;

  std::u16string settingsPath;
  if (utilities.SettingsKeyPath(&settingsPath)) {
    UniqueHkey settings;
    UniqueHkey root;
    if (CreateKey(HkeyLocalMachine(), settingsPath.c_str(), kQuerySet, &settings) ==
            kErrorSuccess &&
        OpenKey(HkeyLocalMachine(), kProductRootPath, kKeyRead, &root) == kErrorSuccess) {
      CopyMissingValues(settings.get(), root.get());
      SetDword(settings.get(), kMarkerValueName, kMarkerValue);
      if (value != 0) {
        const PropertyKeyText name = RenderPropertyKey(
            kPkeyProductProperty.fmtid, static_cast<std::int32_t>(kPkeyProductProperty.pid));
        SetDword(settings.get(), name.text.c_str(), value);
      }
    }
  }

  for (const FeatureSeed& seed : kFeatureSeedList) {
    std::u16string featurePath;
    if (!utilities.FeatureKeyPath(&featurePath, seed.id)) continue;
    UniqueHkey feature;
    if (CreateKey(HkeyLocalMachine(), featurePath.c_str(), kQuerySet, &feature) != kErrorSuccess) {
      continue;
    }
    UniqueHkey global;
    if (OpenKey(HkeyLocalMachine(), seed.globalKeyPath, kKeyRead, &global) == kErrorSuccess) {
      CopyMissingValues(feature.get(), global.get());
    }
  }
}

void CopyMissingValues(Hkey destination, Hkey source) {
  Platform& platform = CurrentPlatform();
  char16_t name[kNameChars];
  std::uint8_t data[kDataBytes];
  std::uint8_t probe[kDataBytes];
  for (std::uint32_t index = 0;; ++index) {
    std::uint32_t nameLength = kNameChars;
    std::uint32_t dataSize = kDataBytes;
    std::uint32_t type = kRegNone;
    if (platform.RegEnumValue(source, index, name, &nameLength, &type, data, &dataSize) !=
        kErrorSuccess) {
      return;
    }
    std::uint32_t probeSize = kDataBytes;
    const Status probed = platform.RegQueryValueEx(destination, name, nullptr, probe, &probeSize);
    // Only a value the destination does not hold is written. A probe that
    // fails otherwise (too small for the value, out of resources, denied)
    // says nothing about absence, and writing then would replace what
    // another program stored there.
    if (probed != kErrorFileNotFound) continue;
    platform.RegSetValueEx(destination, name, type, data, dataSize);
  }
}

}  // namespace vexlo
