/*
 * Decodes code page text with iconv into a scratch buffer of UTF-16LE bytes, and appends it to the
 * caller's string only once the whole input has converted.
 */
#include <errno.h>
#include <iconv.h>

#include <cstring>
#include <vector>

#include "tools/regtext/ansi_text.h"

namespace vexlo {

namespace {

// iconv's name of a Windows code page.
std::string IconvName(std::uint32_t codepage) {
  if (codepage == 65001) return "UTF-8";
  return "CP" + std::to_string(codepage);
}

}  // namespace

AnsiDecode DecodeAnsi(std::string_view bytes, std::uint32_t codepage, std::u16string* out) {
  // Naming the byte order keeps iconv from putting a byte-order mark in front of the text.
  const iconv_t cd = iconv_open("UTF-16LE", IconvName(codepage).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return AnsiDecode::kUnavailable;
  // No code page of Windows takes more than two UTF-16 units for a byte.
  std::vector<char> wide(bytes.size() * 4 + 4);
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  char* to = wide.data();
  std::size_t toLeft = wide.size();
  const std::size_t done = iconv(cd, &in, &inLeft, &to, &toLeft);
  // The second call, without input, flushes what a stateful decoder still holds back.
  const bool ok = done != static_cast<std::size_t>(-1) &&
                  iconv(cd, nullptr, nullptr, &to, &toLeft) != static_cast<std::size_t>(-1);
  iconv_close(cd);
  if (!ok || inLeft != 0) return AnsiDecode::kInvalid;
  // For "AB" in code page 1252 the buffer has 12 bytes and 8 stay free, giving (12 - 8) / 2 = 2
  // units.
  const std::size_t units = (wide.size() - toLeft) / 2;
  const std::size_t at = out->size();
  out->resize(at + units);
  for (std::size_t i = 0; i < units; ++i) {
    (*out)[at + i] = static_cast<char16_t>(static_cast<unsigned char>(wide[2 * i]) |
                                           static_cast<unsigned char>(wide[2 * i + 1]) << 8);
  }
  return AnsiDecode::kOk;
}

}  // namespace vexlo
