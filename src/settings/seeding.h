#pragma once

// Giving every listed endpoint its own settings, seeded from the product's
// defaults without replacing anything already there.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "discovery/endpoint_record.h"
#include "discovery/enumeration.h"
#include "ids/guid_text.h"
#include "platform/platform.h"
#include "platform/safe_keys.h"

namespace vexlo {

// What the seeding step decides for one listed endpoint.
enum class SeedingVerdict {
  kWouldSeed,       // no marker in its endpoint key: it is seeded
  kInitialised,     // its endpoint key holds a non-zero marker: left alone
  kSkippedIdtHost,  // host kind 1: never seeded
  // The product root could not be opened for seeding (`failure` says why):
  // no endpoint of the loop is seeded, and no marker is read.
  kRootUnopened,
};

struct SeedingDecision {
  std::size_t index = 0;  // the record's place in the list
  SeedingVerdict verdict = SeedingVerdict::kWouldSeed;
  // The key its settings go to (below HKEY_LOCAL_MACHINE): for kWouldSeed
  // as the settings locator names it (also where the endpoint key is a link
  // and nothing is written), none when it names none (an endpoint of
  // GUID_NULL: seeding then writes nothing, or one whose plug-in lookup met
  // a link); for kInitialised the endpoint key whose marker was found.
  std::optional<std::u16string> settingsKey;
  // For kWouldSeed: whether the marker was written, and if not, the status
  // of the first call that failed (kErrorSuccess when none did: no settings
  // key could be named). For kRootUnopened: the status of the root's open.
  bool seeded = false;
  Status failure = kErrorSuccess;
  // For kWouldSeed: the first registry link met on the endpoint's way to its
  // settings (its endpoint key, its IDT plug-in key or a key above that, one
  // of its feature keys) or in place of a global feature key it is seeded
  // from. Nothing is written through a link or read from its target, and
  // the endpoint is not marked: its seeding fails with
  // kErrorStoppedOnSymlink (`failure`) until the link is gone. For
  // kRootUnopened: the root itself, when it is a link.
  std::optional<LinkMet> link;
  // For kWouldSeed: the values of the product root and of the global feature
  // keys that were not copied because their name holds a NUL. No Win32 call
  // can name such a value, so no program reads it as a setting, and its
  // cut-short name is another value's (a root value
  // "VexloEndpointIsInitialized\0x" would be copied as the marker): it is
  // passed over, and does not keep the marker from being written.
  std::size_t valuesWithNul = 0;
};

// Told of every record of the list, in list order, once its seeding step is
// done.
using SeedingVisitor = std::function<void(const EndpointRecord&, const SeedingDecision&)>;

// Seeds every record whose host kind is not the IDT plug-in and whose endpoint
// key holds no non-zero marker. Always true; every failure is skipped silently
// (a seeding that failed leaves the endpoint unmarked for the next pass), but
// `visit` is told of each record. When the product root cannot be opened,
// nothing is seeded and each record is told so (kRootUnopened; an IDT host's
// kSkippedIdtHost). Every call goes through the pass's platform; the IDT plug-in
// lookups of the loop search the pass's one list of the active endpoints,
// made by the first of them (PassContext::ActiveEndpoints).
bool InitializeEndpointSettings(PassContext& pass, const EndpointList& list,
                                const SeedingVisitor& visit = nullptr);

// The endpoint's product property (REG_DWORD in its FxProperties key), or 0.
std::uint32_t ReadProductPropertyValue(Platform& platform, const GuidText& endpoint);
// The same into *value (0 when there is none); false when the registry failed
// otherwise than by a missing key or value or a value that is not a 4-byte
// REG_DWORD.
bool ReadProductPropertyValue(Platform& platform, const GuidText& endpoint, std::uint32_t* value);

// How one seeding went, for a caller that wants more than the marker.
struct SeedingResult {
  std::optional<std::u16string> settingsKey;  // none: none could be named
  Status failure = kErrorSuccess;             // the first failing call's status
  std::optional<LinkMet> link;                // as in SeedingDecision
  std::size_t valuesWithNul = 0;              // as in SeedingDecision
};

// Copies the root defaults (all but one named like the marker, and those
// whose name holds a NUL) and writes the product property value (when not 0)
// into the endpoint's settings key, seeds its feature keys, and writes the
// marker last, only when all of that succeeded and `valueRead` says the
// product property value was read (a missing global feature key is no
// failure). True when the marker was written. The IDT plug-in lookup of the
// settings locator searches the pass's list of the active endpoints. `result`, when given,
// says where the settings went and what failed first.
//
// Every key is reached link-safely (safe_keys.h): the product root opened as
// itself and refused when it is a link, the keys below it and below the IDT
// key one component at a time; a link met there is told in `result` and
// nothing is written through it.
bool SeedEndpointSettings(PassContext& pass, const GuidText& endpoint, std::uint32_t value,
                          bool valueRead = true, SeedingResult* result = nullptr);

// Copies each value of `source` that `destination` lacks (its query reports
// ERROR_FILE_NOT_FOUND; a held value of any size is kept, and any other
// failure of the query keeps the destination as it is), in the source's
// order, whatever the length of its name and the size of its data, until the
// end of the values. A value whose name holds a NUL is passed over (its
// cut-short name is another value's). True when every value was looked at
// and every copy was written; false when the enumeration ended with another
// error (a value that keeps growing between reads included), a query failed
// otherwise than by absence, or a write failed.
bool CopyMissingValues(Platform& platform, Hkey destination, Hkey source);

}  // namespace vexlo
