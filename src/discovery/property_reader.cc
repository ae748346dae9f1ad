#include "discovery/enumeration.h"
#include "idt/idt_host.h"
#include "ids/known_ids.h"
#include "platform/registry_read.h"

namespace vexlo {

namespace {

// Effect-class values are braced GUIDs: 99 characters and the terminator is
// more than enough, anything longer is not a class.
constexpr std::uint32_t kClassBufferChars = 100;

// Reads one effect-class value of the endpoint's FxProperties key. The key is
// opened afresh for each value, in the 64-bit view (KEY_WOW64_64KEY): the
// endpoints are not in the 32-bit one.
GuidText ReadEffectClass(const std::u16string& fxPath, const PropertyKey& key) {
  GuidText result;
  UniqueHkey fx;
  if (CurrentPlatform().RegOpenKeyEx(HkeyLocalMachine(), fxPath.c_str(), 0,
                                     kKeyQueryValue | kKeyWow64_64Key, fx.put()) != kErrorSuccess) {
    return result;
  }
  const PropertyKeyText name =
      RenderPropertyKey(key.fmtid, static_cast<std::int32_t>(key.pid));
  char16_t buffer[kClassBufferChars] = {};
  std::uint32_t length = kClassBufferChars;
  if (ReadString(fx.get(), name.text.c_str(), buffer, &length) == kErrorSuccess) {
    // The platform's parsers read the buffer as a C string: up to its first 0.
    result.FromText(std::u16string_view(buffer));
  }
  return result;
}

}  // namespace

std::u16string FxPropertiesPath(const GuidText& endpoint) {
  // Built to its full length: the endpoint text has no limit of its own here.
  std::u16string path = kRenderEndpointsPath;
  path += u'\\';
  path += endpoint.text;
  path += u'\\';
  path += kFxPropertiesSubkey;
  return path;
}

bool ReadEndpointProperties(ComPtr<Device> device, EndpointRecord* record) {
  record->hostKind = kHostKindNotExamined;
  ComPtr<PropertyStore> store;
  if (Failed(device->OpenPropertyStore(kStgmRead, store.put()))) return false;

  record->includeFlag = 0;
  {
    UniquePropVariant include;
    if (Succeeded(store->GetValue(kPkeyIncludeFlag, include.put())) &&
        include->vt == kVtUi4) {
      record->includeFlag = include->ulVal;
    }
  }

  bool identified = false;
  UniquePropVariant id;
  if (Succeeded(store->GetValue(kPkeyEndpointGuid, id.put())) && id->vt == kVtLpwstr) {
    identified = true;
    if (record->device.get() != device.get()) record->device = device;
    record->endpointId.FromText(id->text);
    const std::u16string fxPath = FxPropertiesPath(record->endpointId);
    record->preMixClass = ReadEffectClass(fxPath, kPkeyFxPreMixClass);
    record->postMixClass = ReadEffectClass(fxPath, kPkeyFxPostMixClass);
  }
  id.reset();

  if (identified) DetectIdtHost(record);
  return identified;
}

}  // namespace vexlo
