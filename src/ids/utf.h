#pragma once

// UTF-16 <-> UTF-8, the one place where the project turns registry text
// (UTF-16, which Windows does not require to be well formed) into bytes and
// back.
//
// The rule for unpaired surrogates. A surrogate pair becomes its code point's
// 4-byte sequence. A lone surrogate (a high one not followed by a low one, or
// a low one not after a high one) has no UTF-8 form; the caller says what it
// becomes:
//   - kReplace: U+FFFD. The output is valid UTF-8 and the unit is lost: for
//     text a person reads (messages, file names, test output).
//   - kKeep: the surrogate's own 3-byte sequence (ED A0 80 to ED BF BF), as
//     if it were a code point. The output is not valid UTF-8, but the .reg
//     reader and RegTextAsUtf16Le turn each such sequence back into the same
//     unit: for names and paths that must come back as they were.
// JSON has a form of its own for them (a \uXXXX escape, see the host tool's
// report), and walks the text with NextCodePoint.

#include <cstddef>
#include <string>
#include <string_view>

namespace vexlo {

enum class LoneSurrogate { kReplace, kKeep };

inline bool IsSurrogate(char32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

// The code point that starts at s[*i] (*i < s.size()), with *i moved past it:
// a pair's supplementary code point, any other unit as it is (a lone
// surrogate as its own value, 0xD800 to 0xDFFF).
inline char32_t NextCodePoint(std::u16string_view s, std::size_t* i) {
  const char32_t c = s[*i];
  ++*i;
  if (c >= 0xD800 && c <= 0xDBFF && *i < s.size() && s[*i] >= 0xDC00 && s[*i] <= 0xDFFF) {
    const char32_t low = s[*i];
    ++*i;
    return 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
  }
  return c;
}

// Appends `s` in UTF-8, lone surrogates as `lone` says.
void AppendUtf8(std::string* out, std::u16string_view s, LoneSurrogate lone);

// Whether UTF-8 text holds a surrogate in its 3-byte form (kKeep), which no
// valid UTF-8 holds: other readers reject that text or take the unit for
// something else.
bool HoldsKeptSurrogate(std::string_view utf8);

// `s` in UTF-8 with lone surrogates replaced (kReplace).
std::string Utf8(std::u16string_view s);

// UTF-8 to UTF-16 for messages, file names and tests. Invalid input,
// surrogate code points in their 3-byte form included, becomes U+FFFD, one
// for each byte that starts no valid sequence.
std::u16string Utf16(std::string_view utf8);

// Appends one code point (0 to 0x10FFFF) in UTF-8. A surrogate code point is
// written in its 3-byte form (kKeep above); callers that must not keep them
// replace them first.
void AppendUtf8CodePoint(std::string* out, char32_t cp);

}  // namespace vexlo
