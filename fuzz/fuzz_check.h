#pragma once

// A failed check in a fuzz target: says what broke and aborts, which
// libFuzzer reports as a crash and saves the input for.

#include <cstdio>
#include <cstdlib>
#include <string>

#define VEXLO_FUZZ_CHECK(condition, message)                                                \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: check failed: %s: %s\n", __FILE__, __LINE__, #condition, \
                   std::string(message).c_str());                                           \
      std::abort();                                                                         \
    }                                                                                       \
  } while (false)

namespace vexlo::fuzz {

// Fuzz input bytes as UTF-16 code units, little-endian; an odd last byte is
// dropped.
inline std::u16string Utf16Units(const unsigned char* data, std::size_t size) {
  std::u16string out;
  out.reserve(size / 2);
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    out.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }
  return out;
}

}  // namespace vexlo::fuzz
