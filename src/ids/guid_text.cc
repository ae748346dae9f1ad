#include "ids/guid_text.h"

#include <cstdint>
#include <limits>
#include <ostream>

namespace vexlo {

namespace {

constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

// The value of each hex digit among the first 128 units, 0x80 for anything
// else.
struct DigitTable {
  std::uint8_t value[128];
  constexpr DigitTable() : value() {
    for (int c = 0; c < 128; ++c) {
      value[c] = (c >= '0' && c <= '9')   ? static_cast<std::uint8_t>(c - '0')
                 : (c >= 'a' && c <= 'f') ? static_cast<std::uint8_t>(c - 'a' + 10)
                 : (c >= 'A' && c <= 'F') ? static_cast<std::uint8_t>(c - 'A' + 10)
                                          : std::uint8_t{0x80};
    }
  }
};
constexpr DigitTable kDigit;

// Writes `digits` upper-case hex digits of v at out.
char16_t* PutHex(char16_t* out, std::uint64_t v, int digits) {
  for (int i = digits - 1; i >= 0; --i) *out++ = kHexDigits[(v >> (i * 4)) & 0xF];
  return out;
}

// The braced upper-case form of g in its 38 units.
void PutBraced(const Guid& g, char16_t* out) {
  *out++ = u'{';
  out = PutHex(out, g.data1, 8);
  *out++ = u'-';
  out = PutHex(out, g.data2, 4);
  *out++ = u'-';
  out = PutHex(out, g.data3, 4);
  *out++ = u'-';
  out = PutHex(out, g.data4[0], 2);
  out = PutHex(out, g.data4[1], 2);
  *out++ = u'-';
  for (int i = 2; i < 8; ++i) out = PutHex(out, g.data4[i], 2);
  *out = u'}';
}

constexpr std::size_t kBracedLength = BracedText::kLength;

bool IsCSpace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

// strtol in base 10 over UTF-16, clamped to the signed 32-bit range.
std::int32_t ToLong(std::u16string_view s) {
  std::size_t i = 0;
  while (i < s.size() && IsCSpace(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
    negative = s[i] == u'-';
    ++i;
  }
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  std::int64_t v = 0;
  for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
    v = v * 10 + (s[i] - u'0');
    if (v > kMax + 1) v = kMax + 1;  // enough to clamp either way
  }
  if (negative) v = -v;
  if (v > kMax) return static_cast<std::int32_t>(kMax);
  if (v < kMin) return static_cast<std::int32_t>(kMin);
  return static_cast<std::int32_t>(v);
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const BracedText& text) {
  for (const char16_t c : text) os.put(static_cast<char>(c));
  return os;
}

bool GuidText::FromGuid(const Guid& g) {
  PutBraced(g, text.units_);
  text.Fill();
  guid = g;
  return true;
}

namespace {

// Where the 32 digits of the braced form lie, two to a byte of the GUID in
// the order data1 (most significant first), data2, data3, data4.
constexpr std::uint8_t kDigitAt[32] = {1,  2,  3,  4,  5,  6,  7,  8,  10, 11, 12,
                                       13, 15, 16, 17, 18, 20, 21, 22, 23, 25, 26,
                                       27, 28, 29, 30, 31, 32, 33, 34, 35, 36};

}  // namespace

// The braced form only: "{" 8 "-" 4 "-" 4 "-" 4 "-" 12 "}". The platform's
// parser also resolves ProgIDs through the class registry; text read from
// devices and the registry must never choose a registry lookup, so we parse
// the one form we rely on ourselves.
bool ParseBracedGuid(std::u16string_view input, Guid* guid) {
  *guid = Guid{};
  if (input.size() != kBracedLength) return false;
  const char16_t* in = input.data();
  unsigned bad = (in[0] != u'{' || in[9] != u'-' || in[14] != u'-' || in[19] != u'-' ||
                  in[24] != u'-' || in[37] != u'}')
                     ? 1u
                     : 0u;
  // Without branches: a unit past 127 sets one of the bits 0xFF80, a unit
  // below it that is no digit the bit 0x80 of its table entry.
  std::uint8_t bytes[16];
  for (int i = 0; i < 16; ++i) {
    const char16_t highUnit = in[kDigitAt[2 * i]];
    const char16_t lowUnit = in[kDigitAt[2 * i + 1]];
    const unsigned high = kDigit.value[highUnit & 0x7F];
    const unsigned low = kDigit.value[lowUnit & 0x7F];
    bad |= ((highUnit | lowUnit) & 0xFF80u) | ((high | low) & 0x80u);
    bytes[i] = static_cast<std::uint8_t>((high << 4) | (low & 0xFu));
  }
  if (bad != 0) return false;
  guid->data1 = (static_cast<std::uint32_t>(bytes[0]) << 24) |
                (static_cast<std::uint32_t>(bytes[1]) << 16) |
                (static_cast<std::uint32_t>(bytes[2]) << 8) | bytes[3];
  guid->data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
  guid->data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) guid->data4[i] = bytes[8 + i];
  return true;
}

// A text that parses holds only braces, dashes and hex digits, so its a-z
// folded to A-Z is the braced upper-case form of what it parses to.
bool GuidText::FromText(std::u16string_view input) {
  if (!ParseBracedGuid(input, &guid)) {
    text.Clear();
    return false;
  }
  for (std::size_t i = 0; i < kBracedLength; ++i) {
    const char16_t c = input[i];
    text.units_[i] = static_cast<char16_t>(c - (static_cast<unsigned>(c - u'a') < 26u ? 0x20 : 0));
  }
  text.Fill();
  return true;
}

GuidText RenderGuid(const Guid& g) {
  GuidText t;
  t.FromGuid(g);
  return t;
}

GuidText ParseGuid(std::u16string_view text) {
  GuidText t;
  t.FromText(text);
  return t;
}

void PropertyKeyText::FromKey(const Guid& formatId, std::int32_t propertyId) {
  fmtid = formatId;
  pid = propertyId;
  // The braced GUID, a comma and the pid in signed decimal: at most 38 + 1 +
  // 11 units. The registry form is at most 50 characters; the 63-character
  // cut of a fixed scratch buffer can never apply, so none is modelled.
  char16_t out[kBracedLength + 1 + 11];
  PutBraced(formatId, out);
  std::size_t n = kBracedLength;
  out[n++] = u',';
  std::uint32_t magnitude = static_cast<std::uint32_t>(propertyId);
  if (propertyId < 0) {
    out[n++] = u'-';
    magnitude = 0u - magnitude;
  }
  char16_t digits[10];
  std::size_t d = 0;
  do {
    digits[d++] = static_cast<char16_t>(u'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (d > 0) out[n++] = digits[--d];
  text.assign(out, n);
}

void PropertyKeyText::FromText(std::u16string_view input) {
  fmtid = Guid{};
  pid = 0;
  text.clear();
  constexpr std::size_t kMaxGuidPart = 63;
  const std::size_t comma = input.find(u',');
  const std::u16string_view head = input.substr(0, comma);  // all of it when there is no comma
  if (comma == 0 || head.size() > kMaxGuidPart) return;
  if (comma == std::u16string_view::npos || comma + 1 == input.size()) return;
  pid = ToLong(input.substr(comma + 1));
  fmtid = ParseGuid(head).guid;
  if (!vexlo::IsSet(fmtid)) return;
  text = std::u16string(input);
}

PropertyKeyText RenderPropertyKey(const Guid& formatId, std::int32_t propertyId) {
  PropertyKeyText k;
  k.FromKey(formatId, propertyId);
  return k;
}

PropertyKeyText ParsePropertyKey(std::u16string_view text) {
  PropertyKeyText k;
  k.FromText(text);
  return k;
}

std::u16string AsciiUpper(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return out;
}

std::u16string AsciiLower(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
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
    bool ok = len != 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) {
      const unsigned char cc = static_cast<unsigned char>(utf8[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (ok) {
      const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) ||
                            (len == 4 && cp < 0x10000);
      if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) ok = false;
    }
    if (!ok) {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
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

std::string Utf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::uint32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    AppendUtf8CodePoint(&out, cp);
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
