#include "ids/guid_text.h"

#include <cstdint>
#include <limits>

namespace vexlo {

namespace {

constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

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

bool GuidText::FromGuid(const Guid& g) {
  PutBraced(g, text.units_);
  text.Fill();
  guid = g;
  return true;
}

namespace {

constexpr std::uint64_t kLanes = 0x0001000100010001ull;  // 1 in each 16-bit lane

// The four hex digits in[0..3] as 16 bits, in[0] the most significant, four
// units at a time in the four 16-bit lanes of a word. Sets bits of *bad when a
// unit is no hex digit (the value is then of no use).
std::uint32_t FourHexDigits(const char16_t* in, std::uint64_t* bad) {
  const std::uint64_t w = static_cast<std::uint64_t>(in[0]) |
                          (static_cast<std::uint64_t>(in[1]) << 16) |
                          (static_cast<std::uint64_t>(in[2]) << 32) |
                          (static_cast<std::uint64_t>(in[3]) << 48);
  // Units past 127 are no digits. Below it, adding 0x8000 - low to a lane
  // sets its top bit exactly when the unit is at least `low`, and carries
  // into no other lane.
  *bad |= w & (0xFF80 * kLanes);
  const auto atLeast = [](std::uint64_t x, std::uint64_t low) {
    return x + (0x8000 - low) * kLanes;
  };
  const std::uint64_t folded = w | (0x20 * kLanes);  // A-F to a-f; other units do not matter
  const std::uint64_t digit = (atLeast(w, u'0') & ~atLeast(w, u'9' + 1)) |
                              (atLeast(folded, u'a') & ~atLeast(folded, u'f' + 1));
  *bad |= ~digit & (0x8000 * kLanes);
  // '0'-'9' keep their low four bits; 'A'-'F' and 'a'-'f' have bit 6 set and
  // 1-6 in their low four bits.
  const std::uint64_t nibbles = (w & (0xF * kLanes)) + ((w >> 6) & kLanes) * 9;
  // Lanes 0 and 1 into bits 4-7 and 0-3, lanes 2 and 3 into bits 36-39 and 32-35.
  const std::uint64_t pairs = (nibbles << 4) | (nibbles >> 16);
  return static_cast<std::uint32_t>(((pairs & 0xFF) << 8) | ((pairs >> 32) & 0xFF));
}

}  // namespace

// The braced form only: "{" 8 "-" 4 "-" 4 "-" 4 "-" 12 "}". The platform's
// parser also resolves ProgIDs through the class registry; text read from
// devices and the registry must never choose a registry lookup, so we parse
// the one form we rely on ourselves.
bool ParseBracedGuid(std::u16string_view input, Guid* guid) {
  *guid = Guid{};
  if (input.size() != kBracedLength) return false;
  const char16_t* in = input.data();
  if (in[0] != u'{' || in[9] != u'-' || in[14] != u'-' || in[19] != u'-' || in[24] != u'-' ||
      in[37] != u'}') {
    return false;
  }
  // Eight runs of four digits: data1 in two, data2, data3, data4 in four.
  constexpr std::size_t kRunAt[8] = {1, 5, 10, 15, 20, 25, 29, 33};
  std::uint64_t bad = 0;
  std::uint32_t runs[8];
  for (int i = 0; i < 8; ++i) runs[i] = FourHexDigits(in + kRunAt[i], &bad);
  if (bad != 0) return false;
  guid->data1 = (runs[0] << 16) | runs[1];
  guid->data2 = static_cast<std::uint16_t>(runs[2]);
  guid->data3 = static_cast<std::uint16_t>(runs[3]);
  for (int i = 0; i < 4; ++i) {
    guid->data4[2 * i] = static_cast<std::uint8_t>(runs[4 + i] >> 8);
    guid->data4[2 * i + 1] = static_cast<std::uint8_t>(runs[4 + i]);
  }
  return true;
}

// A text that parses holds only braces, dashes and hex digits, so its a-z
// folded to A-Z is the braced upper-case form of what it parses to.
bool GuidText::FromText(std::u16string_view input) {
  if (!ParseBracedGuid(input, &guid)) {
    text.Clear();
    return false;
  }
  for (std::size_t i = 0; i < kBracedLength; ++i) text.units_[i] = AsciiUpperUnit(input[i]);
  text.Fill();
  return true;
}

bool NamesSetGuid(std::u16string_view text, const GuidText& g) {
  const std::u16string_view form = g.text;
  if (!g.IsSet() || text.size() != kBracedLength || form.size() != kBracedLength) return false;
  // Every unit, without branches: a loop of fixed length the compiler can
  // widen.
  unsigned differ = 0;
  for (std::size_t i = 0; i < kBracedLength; ++i) differ |= AsciiUpperUnit(text[i]) ^ form[i];
  return differ == 0;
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

PropertyKeyText RenderPropertyKey(const PropertyKey& key) {
  return RenderPropertyKey(key.fmtid, static_cast<std::int32_t>(key.pid));
}

PropertyKeyText ParsePropertyKey(std::u16string_view text) {
  PropertyKeyText k;
  k.FromText(text);
  return k;
}

std::u16string AsciiUpper(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out) c = AsciiUpperUnit(c);
  return out;
}

bool AsciiEqualFolded(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpperUnit(a[i]) != AsciiUpperUnit(b[i])) return false;
  }
  return true;
}

std::u16string AsciiLower(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return out;
}

}  // namespace vexlo
