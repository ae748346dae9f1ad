#include "discovery/enumeration.h"
#include "ids/known_ids.h"
#include "idt/idt_host.h"
#include "platform/registry_keys.h"
#include "platform/registry_read.h"

namespace vexlo {

namespace {

// Effect-class values are braced GUIDs: 99 characters and the terminator is
// more than enough, anything longer is not a class.
constexpr std::uint32_t kClassBufferChars = 100;

// Reads one effect-class value of the endpoint's FxProperties key, open in
// `fx` (null when it could not be opened: no class).
GuidText ReadEffectClass(Platform& platform, Hkey fx, const PropertyKeyText& name) {
  GuidText result;
  if (fx == nullptr) return result;
  char16_t buffer[kClassBufferChars];  // only what the query wrote is read
  std::uint32_t length = kClassBufferChars;
  if (ReadString(platform, fx, name.text.c_str(), buffer, &length) == kErrorSuccess) {
    // The platform's parsers read the buffer as a C string: up to its first 0.
    result.FromText(std::u16string_view(buffer));
  }
  return result;
}

// The value names of the two effect classes, rendered once: they are
// constants.
const PropertyKeyText& PreMixClassName() {
  static const PropertyKeyText name = RenderPropertyKey(kPkeyFxPreMixClass);
  return name;
}

const PropertyKeyText& PostMixClassName() {
  static const PropertyKeyText name = RenderPropertyKey(kPkeyFxPostMixClass);
  return name;
}

void DetectIdtHost(Platform& platform, EndpointRecord* record, const std::u16string& fxPath) {
  record->hostKind = HostedByIdtPlugin(platform, record->device.get(), fxPath, record->preMixClass,
                                       record->postMixClass)
                         ? kHostKindIdtPlugin
                         : kHostKindNotHosted;
}

}  // namespace

void DetectIdtHost(Platform& platform, EndpointRecord* record) {
  DetectIdtHost(platform, record, FxPropertiesPath(record->endpointId.text));
}

bool ReadEndpointProperties(Platform& platform, ComPtr<Device> device, EndpointRecord* record,
                            ReadOutcome* outcome, IdtDetectionKeys* idtKeys) {
  ReadOutcome ignored;
  if (outcome == nullptr) outcome = &ignored;
  record->hostKind = kHostKindNotExamined;
  ComPtr<PropertyStore> store;
  if (Failed(device->OpenPropertyStore(kStgmRead, store.put()))) {
    *outcome = ReadOutcome::kStoreUnreadable;
    return false;
  }

  record->includeFlag = 0;
  {
    UniquePropVariant include;
    if (Succeeded(store->GetValue(kPkeyIncludeFlag, include.put())) && include->vt == kVtUi4) {
      record->includeFlag = include->ulVal;
    }
  }

  bool identified = false;
  UniquePropVariant id;
  if (Succeeded(store->GetValue(kPkeyEndpointGuid, id.put())) && id->vt == kVtLpwstr) {
    identified = true;
    if (record->device.get() != device.get()) record->device = device;
    record->endpointId.FromText(id->text);
    // One open of the endpoint's FxProperties key serves both classes and
    // the detection's name.
    const std::u16string fxPath = FxPropertiesPath(record->endpointId.text);
    UniqueHkey fx(platform);
    if (OpenKey(HkeyLocalMachine(), fxPath.c_str(), kKeyQueryValue, &fx) != kErrorSuccess) {
      fx.reset();
    }
    record->preMixClass = ReadEffectClass(platform, fx.get(), PreMixClassName());
    record->postMixClass = ReadEffectClass(platform, fx.get(), PostMixClassName());
    id.reset();
    IdtDetectionKeys ownKeys(platform);
    record->hostKind =
        HostedByIdtPlugin(idtKeys != nullptr ? *idtKeys : ownKeys, record->device.get(), fx.get(),
                          record->preMixClass, record->postMixClass)
            ? kHostKindIdtPlugin
            : kHostKindNotHosted;
  }
  *outcome = identified ? ReadOutcome::kIdentified : ReadOutcome::kNoIdentifier;
  return identified;
}

}  // namespace vexlo
