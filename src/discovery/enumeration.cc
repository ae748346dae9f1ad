#include "discovery/enumeration.h"

#include <utility>

namespace vexlo {

namespace {

// Only GUIDs are compared; a record's class of GUID_NULL matches a GUID_NULL
// selection, which lists everything anyway.
SelectionReasons Reasons(const EndpointRecord& r, const GuidText& effective,
                         const GuidText& filter) {
  SelectionReasons reasons = 0;
  if (!effective.IsSet()) {
    reasons |= kSelectedAny;
  } else {
    if (r.preMixClass.guid == effective.guid) reasons |= kSelectedByPreMix;
    if (r.postMixClass.guid == effective.guid) reasons |= kSelectedByPostMix;
  }
  if (!filter.IsSet()) {
    if (r.includeFlag != 0) reasons |= kSelectedByIncludeFlag;
    if (r.hostKind == kHostKindIdtPlugin) reasons |= kSelectedByIdtHost;
  }
  return reasons;
}

}  // namespace

SelectionReasons SelectionReasonsFor(const PassContext& pass, const EndpointRecord& record,
                                     const GuidText& filter) {
  return Reasons(record, filter.IsSet() ? filter : pass.selectedClass(), filter);
}

bool SelectedByPass(const PassContext& pass, const EndpointRecord& record, const GuidText& filter) {
  return SelectionReasonsFor(pass, record, filter) != 0;
}

const EndpointList& PassContext::ActiveEndpoints(EndpointList* unkept) {
  if (activeKept_) return *activeKept_;
  unkept->clear();
  // A failed enumeration leaves an empty or partial list: searched once.
  if (Failed(EnumerateEndpoints(*this, GuidText{}, false, unkept))) return *unkept;
  activeKept_ = std::move(*unkept);
  unkept->clear();
  return *activeKept_;
}

bool PassContext::IdtClass(IdtSide side, GuidText* cls) {
  std::optional<GuidText>& kept = idtClassKept_[side == IdtSide::kLfx ? 0 : 1];
  if (kept) {
    *cls = *kept;
    return cls->IsSet();
  }
  bool settled = false;
  const bool set = ReadIdtApoClsid(platform_, side, cls, &settled);
  if (settled) kept = *cls;
  return set;
}

GuidText EndpointGuidOfDeviceId(std::u16string_view id) {
  // The GUID holds no dot, so it is whatever follows the last one; an ID
  // without a dot before its GUID names no endpoint.
  GuidText result;
  const std::size_t dot = id.rfind(u'.');
  if (dot != std::u16string_view::npos) result.FromText(id.substr(dot + 1));
  return result;
}

HResult EnumerateEndpoints(const PassContext& pass, GuidText filter, bool allStates,
                           EndpointList* list, const DeviceVisitor& visit) {
  const GuidText effective = filter.IsSet() ? filter : pass.selectedClass();

  Platform& platform = pass.platform();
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

  // The IDT keys every detection of this enumeration reads, opened once; a
  // detection that met a failure of theirs that may pass leaves the next
  // one to open them afresh.
  std::optional<IdtDetectionKeys> idtKeys;
  for (std::uint32_t i = 0; i < count && !Failed(status); ++i) {
    ComPtr<Device> device;
    status = devices->Item(i, device.put());
    if (Failed(status)) break;
    EndpointRecord record;
    ReadOutcome outcome = ReadOutcome::kNoIdentifier;
    if (!idtKeys) idtKeys.emplace(platform);
    const bool identified = ReadEndpointProperties(platform, device, &record, &outcome, &*idtKeys);
    if (!idtKeys->Settled()) idtKeys.reset();
    const EndpointRecord* read = &record;
    const SelectionReasons reasons = identified ? Reasons(record, effective, filter) : 0;
    if (reasons != 0) {
      // The texts move; the device is copied all the same, so the list takes
      // its own reference.
      list->push_back(EndpointRecord{std::move(record.preMixClass), std::move(record.postMixClass),
                                     std::move(record.endpointId), record.device, record.hostKind,
                                     record.includeFlag});
      read = &list->back();
    }
    if (visit) visit(*device.get(), DeviceReading{*read, outcome, reasons});
  }
  return status;
}

}  // namespace vexlo
