#pragma once

#include <functional>
#include <string_view>

#include "discovery/endpoint_record.h"
#include "ids/guid_text.h"
#include "platform/platform.h"

namespace vexlo {

// The effect class the running pass selects endpoints by. Default (GUID_NULL)
// once loaded; each pass sets it before it enumerates and leaves it so.
GuidText& SelectedApoClass();

// Told of every device the collection hands out, once the reader is done with
// it and before the device is released: the record as read, and whether the
// reader identified the endpoint. The device is lent for the call only.
using DeviceVisitor =
    std::function<void(Device& device, const EndpointRecord& record, bool identified)>;

// Lists the render endpoints (every state when allStates, else active only),
// reads each one and appends those selected to `list` in collection order.
// A filter of GUID_NULL selects by SelectedApoClass() and also takes endpoints
// with a non-zero include flag or hosted by the IDT APO with the product's
// plug-in. Returns the status of the last platform call, negative on failure;
// records appended before a failing Item stay in the list. `visit`, when
// given, sees every device Item returned, selected or not.
HResult EnumerateEndpoints(GuidText filter, bool allStates, EndpointList* list,
                           const DeviceVisitor& visit = nullptr);

// The endpoint GUID that ends a device's ID string ("{0.0.0.00000000}." and a
// braced GUID, digits in either case); GUID_NULL with empty text when the ID
// does not end so.
GuidText EndpointGuidOfDeviceId(std::u16string_view id);

// Whether EnumerateEndpoints with `filter` lists a record that
// ReadEndpointProperties identified (the rule it applies to every record).
bool SelectedByPass(const EndpointRecord& record, const GuidText& filter);

// Fills a default record from a device. Takes over the caller's reference on
// `device` and releases it on every path. True when the endpoint's identifier
// could be read; only then is the IDT host detection run.
bool ReadEndpointProperties(ComPtr<Device> device, EndpointRecord* record);

// "SOFTWARE\...\MMDevices\Audio\Render\" + endpoint text + "\FxProperties".
std::u16string FxPropertiesPath(const GuidText& endpoint);

}  // namespace vexlo
