#pragma once

// Giving every listed endpoint its own settings, seeded from the product's
// defaults without replacing anything already there.

#include <cstdint>

#include "discovery/endpoint_record.h"
#include "ids/guid_text.h"
#include "platform/platform.h"

namespace vexlo {

// Seeds every record whose host kind is not the IDT plug-in and whose endpoint
// key holds no non-zero marker. Always true; every failure is skipped silently
// (a seeding that failed leaves the endpoint unmarked for the next pass).
bool InitializeEndpointSettings(const EndpointList& list);

// The endpoint's product property (REG_DWORD in its FxProperties key), or 0.
std::uint32_t ReadProductPropertyValue(const GuidText& endpoint);
// The same into *value (0 when there is none); false when the registry failed
// otherwise than by a missing key or value or a value that is not a 4-byte
// REG_DWORD.
bool ReadProductPropertyValue(const GuidText& endpoint, std::uint32_t* value);

// Copies the root defaults and writes the product property value (when not 0)
// into the endpoint's settings key, seeds its feature keys, and writes the
// marker last, only when all of that succeeded and `valueRead` says the
// product property value was read (a missing global feature key is no
// failure). True when the marker was written.
bool SeedEndpointSettings(const GuidText& endpoint, std::uint32_t value, bool valueRead = true);

// Copies each value of `source` that `destination` lacks (its query reports
// ERROR_FILE_NOT_FOUND; a held value of any size is kept, and any other
// failure of the query keeps the destination as it is), in the source's
// order, whatever the length of its name and the size of its data, until the
// end of the values. True when every value was looked at and every copy was
// written; false when the enumeration ended with another error (a value that
// keeps growing between reads included), a query failed otherwise than by
// absence, or a write failed.
bool CopyMissingValues(Hkey destination, Hkey source);

}  // namespace vexlo
