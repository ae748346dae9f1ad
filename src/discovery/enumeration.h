#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "discovery/endpoint_record.h"
#include "ids/guid_text.h"
#include "platform/platform.h"

namespace vexlo {

// What one pass selects its endpoints by. Each pass makes its own and hands
// it to every enumeration it makes, the nested IDT plug-in lookups of
// seeding included, so passes that run at the same time on other threads do
// not see each other's selection.
struct PassContext {
  // The effect class endpoints are selected by when the filter is GUID_NULL:
  // the product's class in the initialise pass, GUID_NULL (every endpoint
  // that could be read) in the cleanup pass.
  GuidText selectedClass;
};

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

// Lists the render endpoints (every state when allStates, else active only),
// reads each one and appends those selected to `list` in collection order.
// A filter of GUID_NULL selects by pass.selectedClass and also takes endpoints
// with a non-zero include flag or hosted by the IDT APO with the product's
// plug-in. Returns the status of the last platform call, negative on failure;
// records appended before a failing Item stay in the list. `visit`, when
// given, sees every device Item returned, selected or not.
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

// Fills a default record from a device. Takes over the caller's reference on
// `device` and releases it on every path. True when the endpoint's identifier
// could be read; only then is the IDT host detection run. `outcome`, when
// given, says which step ended the reading.
bool ReadEndpointProperties(ComPtr<Device> device, EndpointRecord* record,
                            ReadOutcome* outcome = nullptr);

// Sets record->hostKind to kHostKindIdtPlugin when the endpoint's effect is
// the IDT APO with the product's plug-in present (HostedByIdtPlugin, from
// record->device and the classes and FxProperties key of
// record->endpointId), else to kHostKindNotHosted. Changes nothing else.
void DetectIdtHost(EndpointRecord* record);

}  // namespace vexlo
