#include "ids/guid_text.h"

#include <cstdint>
#include <limits>

namespace vexlo {

namespace {

constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Reads `count` hex digits at `pos`; false when any is not a hex digit.
bool ReadHex(std::u16string_view s, std::size_t pos, std::size_t count, std::uint64_t* out) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const int d = HexValue(s[pos + i]);
    if (d < 0) return false;
    v = (v << 4) | static_cast<std::uint64_t>(d);
  }
  *out = v;
  return true;
}

void AppendHex(std::u16string* out, std::uint64_t v, int digits) {
  for (int i = digits - 1; i >= 0; --i) out->push_back(kHexDigits[(v >> (i * 4)) & 0xF]);
}

// The braced form only: "{" 8 "-" 4 "-" 4 "-" 4 "-" 12 "}". The platform's
// parser also resolves ProgIDs through the class registry; text read from
// devices and the registry must never choose a registry lookup, so we parse
// the one form we rely on ourselves.
bool ParseBraced(std::u16string_view s, Guid* g) {
  if (s.size() != 38) return false;
  if (s[0] != u'{' || s[9] != u'-' || s[14] != u'-' || s[19] != u'-' || s[24] != u'-' ||
      s[37] != u'}') {
    return false;
  }
  std::uint64_t d1 = 0, d2 = 0, d3 = 0, d4a = 0, d4b = 0;
  if (!ReadHex(s, 1, 8, &d1) || !ReadHex(s, 10, 4, &d2) || !ReadHex(s, 15, 4, &d3) ||
      !ReadHex(s, 20, 4, &d4a) || !ReadHex(s, 25, 12, &d4b)) {
    return false;
  }
  g->data1 = static_cast<std::uint32_t>(d1);
  g->data2 = static_cast<std::uint16_t>(d2);
  g->data3 = static_cast<std::uint16_t>(d3);
  g->data4[0] = static_cast<std::uint8_t>(d4a >> 8);
  g->data4[1] = static_cast<std::uint8_t>(d4a);
  for (int i = 0; i < 6; ++i) g->data4[2 + i] = static_cast<std::uint8_t>(d4b >> ((5 - i) * 8));
  return true;
}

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

bool GuidText::FromGuid(const Guid& g) {
  guid = Guid{};
  text.clear();
  std::u16string out;
  out.reserve(38);
  out.push_back(u'{');
  AppendHex(&out, g.data1, 8);
  out.push_back(u'-');
  AppendHex(&out, g.data2, 4);
  out.push_back(u'-');
  AppendHex(&out, g.data3, 4);
  out.push_back(u'-');
  AppendHex(&out, g.data4[0], 2);
  AppendHex(&out, g.data4[1], 2);
  out.push_back(u'-');
  for (int i = 2; i < 8; ++i) AppendHex(&out, g.data4[i], 2);
  out.push_back(u'}');
  guid = g;
  text = std::move(out);
  return true;
}

bool GuidText::FromText(std::u16string_view input) {
  guid = Guid{};
  text.clear();
  Guid parsed{};
  if (!ParseBraced(input, &parsed)) return false;
  guid = parsed;
  text = AsciiUpper(input);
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
  text.clear();
  const GuidText g = RenderGuid(formatId);
  std::u16string out = g.text;
  out.push_back(u',');
  const std::string digits = std::to_string(propertyId);
  out.append(digits.begin(), digits.end());
  // The registry form is at most 50 characters; the 63-character cut of a
  // fixed scratch buffer can never apply, so none is modelled.
  text = std::move(out);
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
