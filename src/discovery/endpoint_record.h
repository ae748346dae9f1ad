#pragma once

// What the library knows about one render endpoint after reading it, and the
// ordered list one enumeration produces.

#include <cstdint>
#include <vector>

#include "ids/guid_text.h"
#include "platform/holders.h"

namespace vexlo {

// Whether the endpoint's effect is the IDT APO hosting the product's plug-in.
using HostKind = std::int32_t;
inline constexpr HostKind kHostKindNotHosted = 0;
inline constexpr HostKind kHostKindIdtPlugin = 1;
inline constexpr HostKind kHostKindNotExamined = 2;

using IncludeFlag = std::uint32_t;

// Copying a record takes one more reference on its device; assigning a record
// that holds the same device changes no reference; destroying releases it.
struct EndpointRecord {
  GuidText preMixClass;
  GuidText postMixClass;
  GuidText endpointId;
  ComPtr<Device> device;
  HostKind hostKind = kHostKindNotExamined;
  IncludeFlag includeFlag = 0;
};

using EndpointList = std::vector<EndpointRecord>;

}  // namespace vexlo
