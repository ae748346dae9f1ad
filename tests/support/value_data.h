#pragma once

// Registry value data as tests write it: UTF-16LE text with or without its
// terminator, little-endian numbers, filler bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexlo {
namespace test {

// UTF-16LE bytes of s without a terminator.
inline std::vector<std::uint8_t> Raw(std::u16string_view s) {
  std::vector<std::uint8_t> out;
  out.reserve(s.size() * 2);
  for (char16_t c : s) {
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return out;
}

// REG_SZ data as regedit stores a string: UTF-16LE with one terminating 0.
inline std::vector<std::uint8_t> Sz(std::u16string_view s) {
  std::vector<std::uint8_t> out = Raw(s);
  out.push_back(0);
  out.push_back(0);
  return out;
}

inline std::vector<std::uint8_t> DwordData(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

inline std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t fill = 0x5A) {
  return std::vector<std::uint8_t>(n, fill);
}

inline std::u16string Repeat(char16_t c, std::size_t n) { return std::u16string(n, c); }

}  // namespace test
}  // namespace vexlo
