/*
 * Decodes code page text with MultiByteToWideChar, called once to measure and once to convert, and
 * appends to the caller's string only after both succeed.
 */
#include <windows.h>

#include <vector>

#include "tools/regtext/ansi_text.h"

namespace vexlo {

AnsiDecode DecodeAnsi(std::string_view bytes, std::uint32_t codepage, std::u16string* out) {
  CPINFO info;
  if (!IsValidCodePage(codepage) || !GetCPInfo(codepage, &info)) return AnsiDecode::kUnavailable;
  // MultiByteToWideChar fails on a zero length, which would make empty text look invalid below.
  if (bytes.empty()) return AnsiDecode::kOk;
  const int size = static_cast<int>(bytes.size());
  const int units =
      MultiByteToWideChar(codepage, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
  if (units <= 0) return AnsiDecode::kInvalid;
  std::vector<wchar_t> wide(static_cast<std::size_t>(units));
  if (MultiByteToWideChar(codepage, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), units) !=
      units) {
    return AnsiDecode::kInvalid;
  }
  out->append(wide.begin(), wide.end());
  return AnsiDecode::kOk;
}

}  // namespace vexlo
