#pragma once

// How test output shows the library's identifier texts. Kept out of the
// library: a stream operator there pulls the iostream and locale machinery of
// the static C++ runtime into both shipped DLLs.

#include <ostream>

#include "ids/guid_text.h"

namespace vexlo {

// The braced text as it is (ASCII), so failing comparisons and traces show it.
inline std::ostream& operator<<(std::ostream& os, const BracedText& text) {
  for (const char16_t c : text) os.put(static_cast<char>(c));
  return os;
}

}  // namespace vexlo
