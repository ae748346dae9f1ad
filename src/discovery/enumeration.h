#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "discovery/endpoint_record.h"
#include "ids/guid_text.h"
#include "idt/idt_host.h"
#include "platform/platform.h"

namespace vexlo {

class PassContext;

// How the reader ended with one device.
enum class ReadOutcome {
  kIdentified,       // the identifier property was read as text
  kStoreUnreadable,  // the property store could not be opened
  kNoIdentifier,     // the identifier property is missing or not text
};

// Why an enumeration lists an identified endpoint: the rules of the selection
// that hold for it, as bits. None: not listed.
using SelectionReasons = std::uint32_t;
inline constexpr SelectionReasons kSelectedByPreMix =
    0x1;  // its pre-mix class is the class selected by
inline constexpr SelectionReasons kSelectedByPostMix = 0x2;  // its post-mix class is
inline constexpr SelectionReasons kSelectedAny = 0x4;        // the class selected by is GUID_NULL
inline constexpr SelectionReasons kSelectedByIncludeFlag = 0x8;  // GUID_NULL filter only
inline constexpr SelectionReasons kSelectedByIdtHost = 0x10;     // GUID_NULL filter only

// What the enumeration made of one device: the record as read (for a listed
// device, the one in the list), how the reader ended, and why it is listed.
struct DeviceReading {
  const EndpointRecord& record;
  ReadOutcome outcome;
  SelectionReasons reasons;  // 0 for a device that was not identified
  bool identified() const { return outcome == ReadOutcome::kIdentified; }
  bool listed() const { return reasons != 0; }
};

// Told of every device the collection hands out, once the reader is done with
// it and before the device is released. The device is lent for the call only.
using DeviceVisitor = std::function<void(Device& device, const DeviceReading& reading)>;

// One pass: the platform it runs on, what it selects its endpoints by, and
// the list of the active endpoints its IDT plug-in lookups search. Each pass
// makes its own and hands it to every call it makes, the nested lookups of
// seeding included, so passes that run at the same time on other threads
// (or on other platforms) do not see each other's selection or list. One
// object per pass, used on that pass's thread only.
class PassContext {
 public:
  // `selectedClass`: the effect class endpoints are selected by when the
  // filter is GUID_NULL: the product's class in the initialise pass,
  // GUID_NULL (every endpoint that could be read) in the cleanup pass.
  PassContext(Platform& platform, GuidText selectedClass)
      : platform_(platform), selectedClass_(std::move(selectedClass)) {}
  PassContext(const PassContext&) = delete;
  PassContext& operator=(const PassContext&) = delete;

  // Every registry, COM and device call of the pass goes through it.
  Platform& platform() const { return platform_; }
  const GuidText& selectedClass() const { return selectedClass_; }

  // The active endpoints the pass's plug-in lookups search, selected as the
  // pass selects its own endpoints (GUID_NULL filter: its class, include
  // flags and IDT host state). Enumerated when the first lookup needs them
  // and kept while this object lives, so a pass that seeds N endpoints
  // enumerates them once, not twice for each. The enumeration reads the
  // endpoints' classes, identifiers, include flags and the IDT keys, none of
  // which seeding writes: on a machine whose devices do not change while the
  // pass runs, the kept list is the one every lookup would enumerate afresh.
  //
  // A list whose enumeration failed (the enumerator, the listing, the count
  // or an Item) is searched by the lookup that made it, with whatever it
  // holds, and not kept: it is left in *unkept (cleared first), which the
  // caller searches and drops, and the next lookup enumerates again, so a
  // transient failure costs that one lookup, not the rest of the pass.
  //
  // The kept records hold their device references until this object goes.
  const EndpointList& ActiveEndpoints(EndpointList* unkept);

  // The IDT APO class of `side` the pass's plug-in lookups search for
  // (ReadIdtApoClsid), read by the first lookup that needs it and kept while
  // this object lives; seeding writes none of the IDT class values. A read
  // that failed otherwise than by a missing key or value, or a link, serves
  // the lookup that made it and is not kept, as a failed list is not.
  bool IdtClass(IdtSide side, GuidText* cls);

 private:
  Platform& platform_;
  GuidText selectedClass_;
  std::optional<EndpointList> activeKept_;
  std::optional<GuidText> idtClassKept_[2];
};

// Lists the render endpoints (every state when allStates, else active only)
// through the pass's platform, reads each one and appends those selected to `list` in collection
// order. A filter of GUID_NULL selects by pass.selectedClass() and also takes endpoints with a
// non-zero include flag or hosted by the IDT APO with the product's plug-in. Returns the status of
// the last platform call, negative on failure; records appended before a failing Item stay in the
// list. `visit`, when given, sees every device Item returned, selected or not.
HResult EnumerateEndpoints(const PassContext& pass, GuidText filter, bool allStates,
                           EndpointList* list, const DeviceVisitor& visit = nullptr);

// The endpoint GUID that ends a device's ID string ("{0.0.0.00000000}." and a
// braced GUID, digits in either case); GUID_NULL with empty text when the ID
// does not end so.
GuidText EndpointGuidOfDeviceId(std::u16string_view id);

// The rules of the selection EnumerateEndpoints applies with `filter` that
// hold for a record the reader identified; the one copy of those rules.
SelectionReasons SelectionReasonsFor(const PassContext& pass, const EndpointRecord& record,
                                     const GuidText& filter);

// Whether EnumerateEndpoints with `filter` lists a record that
// ReadEndpointProperties identified.
bool SelectedByPass(const PassContext& pass, const EndpointRecord& record, const GuidText& filter);

// Fills a default record from a device, reading the registry through
// `platform` (the one that handed out the device). Takes over the caller's reference on
// `device` and releases it on every path. True when the endpoint's identifier
// could be read; only then is the IDT host detection run. `outcome`, when
// given, says which step ended the reading.
// `idtKeys`, when given, are the IDT keys the detections of one
// enumeration share (IdtDetectionKeys; through `platform`).
bool ReadEndpointProperties(Platform& platform, ComPtr<Device> device, EndpointRecord* record,
                            ReadOutcome* outcome = nullptr, IdtDetectionKeys* idtKeys = nullptr);

// Sets record->hostKind to kHostKindIdtPlugin when the endpoint's effect is
// the IDT APO with the product's plug-in present (HostedByIdtPlugin, from
// record->device and the classes and FxProperties key of
// record->endpointId), else to kHostKindNotHosted. Changes nothing else.
void DetectIdtHost(Platform& platform, EndpointRecord* record);

}  // namespace vexlo
