#include "discovery/enumeration.h"

namespace vexlo {

GuidText& SelectedApoClass() {
  static GuidText selected;
  return selected;
}

namespace {

bool Selected(const EndpointRecord& r, const GuidText& effective, const GuidText& filter) {
  if (r.preMixClass.guid == effective.guid) return true;
  if (r.postMixClass.guid == effective.guid) return true;
  if (!effective.IsSet()) return true;
  if (r.includeFlag != 0 && !filter.IsSet()) return true;
  if (r.hostKind == kHostKindIdtPlugin && !filter.IsSet()) return true;
  return false;
}

}  // namespace

bool SelectedByPass(const EndpointRecord& record, const GuidText& filter) {
  return Selected(record, filter.IsSet() ? filter : SelectedApoClass(), filter);
}

GuidText EndpointGuidOfDeviceId(std::u16string_view id) {
  // The GUID holds no dot, so it is whatever follows the last one; an ID
  // without a dot before its GUID names no endpoint.
  GuidText result;
  const std::size_t dot = id.rfind(u'.');
  if (dot != std::u16string_view::npos) result.FromText(id.substr(dot + 1));
  return result;
}

HResult EnumerateEndpoints(GuidText filter, bool allStates, EndpointList* list,
                           const DeviceVisitor& visit) {
  const GuidText effective = filter.IsSet() ? filter : SelectedApoClass();

  Platform& platform = CurrentPlatform();
  ComPtr<DeviceEnumerator> enumerator;
  HResult status = platform.CoCreateInstance(kClsidMMDeviceEnumerator, nullptr, kClsctxAll,
                                             kIidIMMDeviceEnumerator, enumerator.put_void());
  if (Failed(status)) return status;

  ComPtr<DeviceCollection> devices;
  status = enumerator->EnumAudioEndpoints(
      kERender, allStates ? kDeviceStateMaskAll : kDeviceStateActive, devices.put());
  if (Failed(status)) return status;

  std::uint32_t count = 0;
  status = devices->GetCount(&count);
  if (Failed(status)) return status;
  list->reserve(list->size() + count);

  for (std::uint32_t i = 0; i < count && !Failed(status); ++i) {
    ComPtr<Device> device;
    status = devices->Item(i, device.put());
    if (Failed(status)) break;
    EndpointRecord record;
    const bool identified = ReadEndpointProperties(device, &record);
    const EndpointRecord* read = &record;
    if (identified && Selected(record, effective, filter)) {
      // The texts move; the device is copied all the same, so the list takes
      // its own reference.
      list->push_back(EndpointRecord{std::move(record.preMixClass), std::move(record.postMixClass),
                                     std::move(record.endpointId), record.device, record.hostKind,
                                     record.includeFlag});
      read = &list->back();
    }
    if (visit) visit(*device.get(), *read, identified);
  }
  return status;
}

}  // namespace vexlo
