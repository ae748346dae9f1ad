#include "endpoints_report.h"

#include <algorithm>

#include "discovery/enumeration.h"
#include "ids/guid_text.h"
#include "ids/known_ids.h"
#include "platform/holders.h"
#include "settings/features.h"

namespace vexlo::tool {

namespace {

std::u16string LastComponent(const std::u16string& path) {
  const std::size_t slash = path.rfind(u'\\');
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

std::optional<std::uint32_t> DeviceState(const EmulatedMachine& machine,
                                         const std::u16string& keyPath) {
  const std::optional<RegValueImage> v = machine.Value(keyPath, u"DeviceState");
  if (!v || v->type != kRegDword || v->data.size() != 4) return std::nullopt;
  return static_cast<std::uint32_t>(v->data[0]) | (static_cast<std::uint32_t>(v->data[1]) << 8) |
         (static_cast<std::uint32_t>(v->data[2]) << 16) |
         (static_cast<std::uint32_t>(v->data[3]) << 24);
}

// Where seeding would put the endpoint's settings: the same binding as
// SeedEndpointSettings makes, with the endpoint's GUID rendered anew.
std::optional<std::u16string> SettingsKeyFor(const GuidText& endpointId) {
  VexloUniversalAPOUtilities utilities;
  if (!utilities.Bind(RenderGuid(kProductClsid), RenderGuid(endpointId.guid))) {
    return std::nullopt;
  }
  std::u16string path;
  if (!utilities.SettingsKeyPath(&path)) return std::nullopt;
  return path;
}

// The codes of the contract for what the reader found, in its order.
std::vector<const char*> WhyCodes(const EndpointRow& row, const ComPtr<Device>& device) {
  if (!row.identified) {
    // The reader does not say which step failed: its property store, or
    // the identifier in it.
    ComPtr<PropertyStore> store;
    if (Failed(device->OpenPropertyStore(kStgmRead, store.put()))) return {"store-unreadable"};
    return {"no-identifier"};
  }
  std::vector<const char*> why;
  if (row.endpointId.text.empty()) why.push_back("identifier-not-guid");
  const std::size_t reasons = why.size();
  if (row.preMixClass.guid == kProductClsid) why.push_back("product-pre-mix");
  if (row.postMixClass.guid == kProductClsid) why.push_back("product-post-mix");
  if (row.includeFlag != 0) why.push_back("include-flag");
  if (row.hostKind == kHostKindIdtPlugin) why.push_back("idt-host");
  if (why.size() == reasons) why.push_back("no-product");
  return why;
}

// Whether the endpoint key holds a marker that stops seeding, judged as the
// seeding step judges it: a value the 4-byte read cannot hold counts as set,
// else its bytes as a little-endian number must not be 0.
bool MarkerSet(const EmulatedMachine& machine, const std::u16string& endpointKey) {
  const std::optional<RegValueImage> v = machine.Value(endpointKey, kMarkerValueName);
  if (!v) return false;
  if (v->data.size() > 4) return true;
  std::uint32_t marker = 0;
  for (std::size_t i = 0; i < v->data.size(); ++i) marker |= std::uint32_t{v->data[i]} << (8 * i);
  return marker != 0;
}

EndpointRow ReadRow(EmulatedMachine& machine, const ComPtr<Device>& device,
                    const std::u16string& keyPath) {
  EndpointRow row;
  row.key = LastComponent(keyPath);
  row.state = DeviceState(machine, keyPath);
  EndpointRecord record;
  row.identified = ReadEndpointProperties(device, &record);
  row.endpointId = record.endpointId;
  row.preMixClass = record.preMixClass;
  row.postMixClass = record.postMixClass;
  row.includeFlag = record.includeFlag;
  row.hostKind = record.hostKind;
  row.listed = row.identified && SelectedByPass(record, RenderGuid(kGuidNull));
  row.why = WhyCodes(row, device);
  if (row.listed && row.hostKind == kHostKindNotHosted) {
    row.settingsKey = SettingsKeyFor(record.endpointId);
  }
  return row;
}

// What initialise does with each listed endpoint, in list order: an earlier
// endpoint seeded into the key a later one checks for its marker (the same
// identifier twice) leaves that one initialised.
void JudgeSeeding(const EmulatedMachine& machine, std::vector<EndpointRow>* rows) {
  std::vector<std::u16string> markedBefore;  // folded keys seeding writes a marker to
  for (EndpointRow& row : *rows) {
    if (!row.listed) continue;
    if (row.hostKind == kHostKindIdtPlugin) {
      row.seeding = "skipped-idt-host";
      continue;
    }
    // The pass opens the identifier below the root; an empty one opens the
    // root itself.
    std::u16string endpointKey = kProductRootPath;
    if (!row.endpointId.text.empty()) {
      endpointKey += u'\\';
      endpointKey += row.endpointId.text;
    }
    const std::u16string folded = AsciiUpper(endpointKey);
    if (MarkerSet(machine, endpointKey) ||
        std::find(markedBefore.begin(), markedBefore.end(), folded) != markedBefore.end()) {
      row.seeding = "initialised";
      continue;
    }
    row.seeding = "would-seed";
    if (row.settingsKey) markedBefore.push_back(AsciiUpper(*row.settingsKey));
  }
}

HResult ReadRows(EmulatedMachine& machine, std::vector<EndpointRow>* rows) {
  ComPtr<DeviceEnumerator> enumerator;
  HResult status = machine.CoCreateInstance(kClsidMMDeviceEnumerator, nullptr, kClsctxAll,
                                            kIidIMMDeviceEnumerator, enumerator.put_void());
  if (Failed(status)) return status;
  ComPtr<DeviceCollection> devices;
  status = enumerator->EnumAudioEndpoints(kERender, kDeviceStateMaskAll, devices.put());
  if (Failed(status)) return status;
  std::uint32_t count = 0;
  status = devices->GetCount(&count);
  if (Failed(status)) return status;
  for (std::uint32_t i = 0; i < count; ++i) {
    ComPtr<Device> device;
    status = devices->Item(i, device.put());
    if (Failed(status)) break;
    rows->push_back(ReadRow(machine, device, machine.DeviceKeyPath(device.get()).value_or(u"")));
  }
  JudgeSeeding(machine, rows);
  return status;
}

}  // namespace

EndpointReport ReadEndpointReport(EmulatedMachine& machine) {
  EndpointReport report;
  SelectedApoClass() = RenderGuid(kProductClsid);
  const HResult com = machine.CoInitialize();
  report.status = ReadRows(machine, &report.rows);
  if (Succeeded(com)) machine.CoUninitialize();
  return report;
}

}  // namespace vexlo::tool
