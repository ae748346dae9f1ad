#pragma once

// Giving every listed endpoint its own settings, seeded from the product's
// defaults without replacing anything already there.

#include <cstdint>

#include "discovery/endpoint_record.h"
#include "ids/guid_text.h"
#include "platform/platform.h"

namespace vexlo {

// Seeds every record whose host kind is not the IDT plug-in and whose endpoint
// key holds no non-zero marker. Always true; every failure is skipped silently.
bool InitializeEndpointSettings(const EndpointList& list);

// The endpoint's product property (REG_DWORD in its FxProperties key), or 0.
std::uint32_t ReadProductPropertyValue(const GuidText& endpoint);

// Copies the root defaults, writes the marker and the product property value
// (when not 0) into the endpoint's settings key, then seeds its feature keys.
void SeedEndpointSettings(const GuidText& endpoint, std::uint32_t value);

// Copies each value of `source` that `destination` lacks (its query reports
// ERROR_FILE_NOT_FOUND; any other failure keeps the destination as it is), in
// the source's order, stopping at the first value whose name has 260
// characters or more or whose data exceeds 1024 bytes.
void CopyMissingValues(Hkey destination, Hkey source);

}  // namespace vexlo
