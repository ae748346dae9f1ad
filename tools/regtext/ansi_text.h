#pragma once

// Text in a Windows ANSI code page (what regedit writes REGEDIT4 files in),
// decoded by the platform: iconv where there is no Windows, the platform's
// own conversion on Windows.

#include <cstdint>
#include <string>
#include <string_view>

namespace vexlo {

enum class AnsiDecode {
  kOk,
  kInvalid,      // a byte sequence that the code page does not define
  kUnavailable,  // the platform has no such code page
};

// Appends the UTF-16 form of `bytes`, text in code page `codepage`, to *out.
// Nothing is appended unless it returns kOk.
AnsiDecode DecodeAnsi(std::string_view bytes, std::uint32_t codepage, std::u16string* out);

}  // namespace vexlo
