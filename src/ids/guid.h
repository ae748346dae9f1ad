#pragma once

#include <cstdint>

namespace vexlo {

// The platform's 16-byte identifier, laid out as Windows lays out GUID.
struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::uint8_t data4[8] = {0, 0, 0, 0, 0, 0, 0, 0};
};

inline constexpr Guid kGuidNull{};

// Byte-for-byte equality of all 16 bytes.
bool GuidEqual(const Guid& a, const Guid& b);
inline bool operator==(const Guid& a, const Guid& b) { return GuidEqual(a, b); }
inline bool operator!=(const Guid& a, const Guid& b) { return !GuidEqual(a, b); }

// A GUID counts as set when it is not GUID_NULL.
inline bool IsSet(const Guid& g) { return !GuidEqual(g, kGuidNull); }

// A property key: format identifier and property id.
struct PropertyKey {
  Guid fmtid;
  std::uint32_t pid = 0;
};

}  // namespace vexlo
