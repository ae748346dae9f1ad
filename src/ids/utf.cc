/*
 * Converts text between UTF-16 and UTF-8. Encoding takes code points from NextCodePoint, settles
 * lone surrogates and leaves the byte layout to AppendUtf8CodePoint. Decoding is a separate loop
 * that checks a whole sequence before writing any of its units. No state outlives a call, and the
 * appending functions keep what the string already holds.
 */
#include "ids/utf.h"

#include <cstdint>

namespace vexlo {

void AppendUtf8(std::string* out, std::u16string_view s, LoneSurrogate lone) {
  for (std::size_t i = 0; i < s.size();) {
    // ASCII, most of any registry text, a unit at a time without the pairing
    // test.
    if (s[i] < 0x80) {
      out->push_back(static_cast<char>(s[i]));
      ++i;
      continue;
    }
    // Pairs come back joined, so a surrogate value here is a lone one.
    char32_t cp = NextCodePoint(s, &i);
    if (IsSurrogate(cp) && lone == LoneSurrogate::kReplace) cp = 0xFFFD;
    AppendUtf8CodePoint(out, cp);
  }
}

bool HoldsKeptSurrogate(std::string_view utf8) {
  // ED A0..BF: the lead byte and the continuation range of U+D800..U+DFFF.
  for (std::size_t i = utf8.find('\xED'); i != std::string_view::npos;
       i = utf8.find('\xED', i + 1)) {
    // ED alone proves nothing: U+D7FF is ED 9F BF. The size test covers an ED at the very end.
    if (i + 1 < utf8.size() && (static_cast<unsigned char>(utf8[i + 1]) & 0xE0) == 0xA0) {
      return true;
    }
  }
  return false;
}

std::string Utf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  AppendUtf8(&out, s, LoneSurrogate::kReplace);
  return out;
}

std::u16string Utf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  const std::size_t n = utf8.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    std::uint32_t cp = 0;
    std::size_t len = 0;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      len = 4;
    }
    // len is still 0 for a stray continuation byte or a lead from F8 up; the bound keeps a cut-off
    // sequence from being read past the end.
    bool ok = len != 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) {
      const unsigned char cc = static_cast<unsigned char>(utf8[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (ok) {
      // C0 80 passes the bit tests but yields 0, which fits one byte.
      const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) ||
                            (len == 4 && cp < 0x10000);
      if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) ok = false;
    }
    if (!ok) {
      out.push_back(u'\uFFFD');
      // Steps one byte, not len, so E2 41 gives U+FFFD and then "A".
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, giving D83D DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

void AppendUtf8CodePoint(std::string* out, char32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // U+20AC becomes E2 82 AC.
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace vexlo
