// GUIDs and property keys against their registry text forms.

#include "ids/guid_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>

#include "ids/guid.h"
#include "ids/known_ids.h"
#include "support/id_printers.h"

namespace vexlo {
namespace {

// Checks that GUIDs and property keys convert to and from their registry text exactly, mostly with
// tables of accepted and refused forms. Many conversions run on objects that already hold another
// value, so anything not replaced or cleared shows up. GuidText turns what it parses into upper
// case and takes only the braced form, while PropertyKeyText keeps the text as given and reads the
// number after the comma leniently. One test compares the fast parse with a slow reference for
// each 16-bit unit in each of the 38 places, and the last ones pin down the case folding.
constexpr char16_t kFxText[] = u"{D04E05A6-594B-4FB6-A80D-01AF5EED7D1D}";
constexpr char16_t kNullText[] = u"{00000000-0000-0000-0000-000000000000}";

// Neighbouring bytes differ, so a byte swapped inside a field shows: the first three fields print
// as numbers, high digit first, and data4 prints in memory order.
constexpr Guid kOrderGuid{
    0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
constexpr Guid kAllOnes{
    0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};

std::string Show(const Guid& g) { return Utf8(RenderGuid(g).text); }

// --- GuidText: render ---

TEST(GuidTextRender, GivesTheBracedUpperCaseForm) {
  struct Case {
    Guid guid;
    std::u16string text;
  };
  const Case cases[] = {
      {kGuidNull, kNullText},
      {kFxPropertySet, kFxText},
      {kProductClsid, u"{6A2F9D10-3B47-4C85-9E21-D0B7C4F3A958}"},
      {kOrderGuid, u"{01234567-89AB-CDEF-0123-456789ABCDEF}"},
      {kAllOnes, u"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.text));
    GuidText t;
    EXPECT_TRUE(t.FromGuid(c.guid));
    EXPECT_EQ(t.text, c.text);
    // Two braces, 32 digits and 4 hyphens. Fields with leading zeros must be padded to reach this
    // length, the null GUID's above all.
    EXPECT_EQ(t.text.size(), 38u);
    EXPECT_TRUE(GuidEqual(t.guid, c.guid));
  }
}

// Whether the text is empty does not tell whether the GUID is set: the null GUID has its full 38
// units of text and still counts as not set.
TEST(GuidTextRender, GuidNullRendersButIsNotSet) {
  GuidText t;
  ASSERT_TRUE(t.FromGuid(kGuidNull));
  EXPECT_EQ(t.text, kNullText);
  EXPECT_FALSE(t.IsSet());
  EXPECT_TRUE(RenderGuid(kProductClsid).IsSet());
}

TEST(GuidTextRender, ReplacesWhatTheValueHeld) {
  // Starts from a different GUID, so digits left over from it would show in the text or in the
  // fields.
  GuidText t = ParseGuid(u"{01234567-89ab-cdef-0123-456789abcdef}");
  ASSERT_TRUE(t.IsSet());
  ASSERT_TRUE(t.FromGuid(kFxPropertySet));
  EXPECT_EQ(t.text, kFxText);
  EXPECT_TRUE(GuidEqual(t.guid, kFxPropertySet));
}

// --- GuidText: parse ---

TEST(GuidTextParse, AcceptsOnlyTheBracedFormInEitherCase) {
  struct Case {
    const char* label;
    std::u16string input;
    bool ok;
    Guid guid;  // when ok
  };
  // Several near misses guard against shortcuts. A strtoul-style read of a field would take the
  // sign, narrowing U+0141 to a byte gives 0x41, which is 'A', and the terminator case passes its
  // length, 38, because a plain literal would end at the NUL. GUID_NULL is accepted although its
  // GUID equals the one a failure leaves, so success has to be read from the return value.
  const Case cases[] = {
      {"upper case", kFxText, true, kFxPropertySet},
      {"lower case", u"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d}", true, kFxPropertySet},
      {"mixed case", u"{D04E05A6-594B-4fb6-A80D-01aF5EeD7D1D}", true, kFxPropertySet},
      {"byte order", u"{01234567-89ab-cdef-0123-456789abcdef}", true, kOrderGuid},
      {"GUID_NULL parses", kNullText, true, kGuidNull},
      {"Unavailable", u"Unavailable", false, {}},
      {"empty", u"", false, {}},
      {"blank in front", u" {D04E05A6-594B-4FB6-A80D-01AF5EED7D1D}", false, {}},
      {"blank behind", u"{D04E05A6-594B-4FB6-A80D-01AF5EED7D1D} ", false, {}},
      {"tab in front", u"\t{D04E05A6-594B-4FB6-A80D-01AF5EED7D1D}", false, {}},
      {"no braces", u"D04E05A6-594B-4FB6-A80D-01AF5EED7D1D", false, {}},
      {"no closing brace", u"{D04E05A6-594B-4FB6-A80D-01AF5EED7D1D", false, {}},
      {"parentheses", u"(D04E05A6-594B-4FB6-A80D-01AF5EED7D1D)", false, {}},
      {"digit short", u"{D04E05A6-594B-4FB6-A80D-01AF5EED7D1}", false, {}},
      {"digit long", u"{D04E05A6-594B-4FB6-A80D-01AF5EED7D1D0}", false, {}},
      {"not hex", u"{D04E05A6-594B-4FB6-A80D-01AF5EED7D1G}", false, {}},
      {"hyphen moved", u"{D04E05A-6594B-4FB6-A80D-01AF5EED7D1D}", false, {}},
      {"no hyphens", u"{D04E05A6594B4FB6A80D01AF5EED7D1D}", false, {}},
      {"sign in a field", u"{+04E05A6-594B-4FB6-A80D-01AF5EED7D1D}", false, {}},
      {"ProgID", u"Vexlo.Apo.1", false, {}},
      {"fullwidth digit", u"{D04E05A6-594B-4FB6-A80D-01AF5EED7D1\uFF11}", false, {}},
      {"not hex first", u"{X04E05A6-594B-4FB6-A80D-01AF5EED7D1D}", false, {}},
      {"not hex in data3", u"{D04E05A6-594B-4FZ6-A80D-01AF5EED7D1D}", false, {}},
      {"low byte of a digit", u"{D04E05A6-594B-4FB6-A80D-01AF5EED7D1\u0141}", false, {}},
      {"terminator inside",
       std::u16string(u"{D04E05A6-594B-4FB6-A80D-01AF5EED7D1\0}", 38),
       false,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    GuidText t = RenderGuid(kProductClsid);  // converted again: reset first
    const bool ok = t.FromText(c.input);
    EXPECT_EQ(ok, c.ok);
    // Starts as a real GUID because a failed parse must overwrite its output with GUID_NULL, not
    // leave it alone.
    Guid parsed = kProductClsid;
    EXPECT_EQ(ParseBracedGuid(c.input, &parsed), c.ok);
    EXPECT_TRUE(GuidEqual(parsed, c.ok ? c.guid : kGuidNull)) << Show(parsed);
    if (c.ok) {
      EXPECT_TRUE(GuidEqual(t.guid, c.guid)) << Show(t.guid);
      // The stored text is the upper-case rendering and not the input's spelling, so the texts of
      // equal GUIDs match unit by unit.
      EXPECT_EQ(t.text, AsciiUpper(c.input));
      EXPECT_EQ(t.text, RenderGuid(c.guid).text);
    } else {
      EXPECT_TRUE(GuidEqual(t.guid, kGuidNull)) << Show(t.guid);
      EXPECT_TRUE(t.text.empty());
    }
  }
}

// The parse takes its digits four at a time; this compares it, for every
// code unit in every place of the braced form, with the rule read one unit at
// a time: the separators exactly, a digit 0-9, a-f or A-F. NamesSetGuid,
// which compares texts instead of parsing, must agree with it.
TEST(GuidTextParse, EveryUnitInEveryPlaceAsTheFormSays) {
  // An x marks a digit; the other places are separators that must match exactly. With 38 places
  // and 65,536 units, the loops below try 2,490,368 texts.
  constexpr std::u16string_view kForm = u"{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
  // Indexes s without looking at its length, so it may be given only texts of at least 38 units. A
  // refused text leaves *g cleared, and the parse is held to the same result.
  const auto reference = [&](std::u16string_view s, Guid* g) {
    *g = Guid{};
    // kForm has exactly 32 x places, so n cannot run past the array, and getting through the loop
    // means that the array is full.
    std::uint8_t nibbles[32];
    int n = 0;
    for (std::size_t i = 0; i < kForm.size(); ++i) {
      const char16_t c = s[i];
      if (kForm[i] != u'x') {
        if (c != kForm[i]) return false;
        continue;
      }
      if (c >= u'0' && c <= u'9') {
        nibbles[n++] = static_cast<std::uint8_t>(c - u'0');
      } else if (c >= u'a' && c <= u'f') {
        nibbles[n++] = static_cast<std::uint8_t>(c - u'a' + 10);
      } else if (c >= u'A' && c <= u'F') {
        nibbles[n++] = static_cast<std::uint8_t>(c - u'A' + 10);
      } else {
        return false;
      }
    }
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    for (int i = 0; i < 16; ++i) high = (high << 4) | nibbles[i];
    for (int i = 16; i < 32; ++i) low = (low << 4) | nibbles[i];
    // For the base text below, high is 0x0123456789ABCDEF: the shift by 32 gives 0x01234567, and
    // the casts cut the other two down to 0x89AB and 0xCDEF.
    g->data1 = static_cast<std::uint32_t>(high >> 32);
    g->data2 = static_cast<std::uint16_t>(high >> 16);
    g->data3 = static_cast<std::uint16_t>(high);
    // For the base text low is 0xABCDEF0123456789; the shifts run from 56 down to 0, so data4
    // starts with 0xAB and ends with 0x89.
    for (int i = 0; i < 8; ++i) g->data4[i] = static_cast<std::uint8_t>(low >> (56 - 8 * i));
    return true;
  };
  // Digits of every value around the unit changed, so that a unit read into
  // the wrong place shows.
  const std::u16string base = u"{01234567-89AB-CDEF-abcd-ef0123456789}";
  Guid baseGuid;
  ASSERT_TRUE(reference(base, &baseGuid));
  const GuidText baseText = ParseGuid(base);
  ASSERT_TRUE(baseText.IsSet());
  // Counts the disagreements of both checks but describes only the first five. A broken parse
  // could otherwise print a message for each of millions of texts; the total is still reported at
  // the end.
  int mismatches = 0;
  for (std::size_t place = 0; place < base.size(); ++place) {
    for (std::uint32_t unit = 0; unit <= 0xFFFF; ++unit) {
      std::u16string text = base;
      text[place] = static_cast<char16_t>(unit);
      Guid expected;
      // Preset, so that a refusal which leaves the output untouched disagrees with the cleared
      // expected GUID.
      Guid parsed = kProductClsid;
      const bool expectedOk = reference(text, &expected);
      const bool ok = ParseBracedGuid(text, &parsed);
      // Naming the base text's GUID without the parse agrees with the parse.
      const bool names = expectedOk && GuidEqual(expected, baseText.guid);
      // At a letter, either case names the base GUID: at place 12 both A and a do. Another digit
      // there still parses but gives a different GUID, so NamesSetGuid must say no although the
      // parse succeeds.
      if (NamesSetGuid(text, baseText) != names) {
        if (++mismatches <= 5) {
          ADD_FAILURE() << "place " << place << ", unit 0x" << std::hex << unit
                        << ": NamesSetGuid says " << !names;
        }
      }
      if (ok != expectedOk || !GuidEqual(parsed, expected)) {
        if (++mismatches <= 5) {
          ADD_FAILURE() << "place " << place << ", unit 0x" << std::hex << unit << ": parsed "
                        << ok << " " << Show(parsed) << ", the form says " << expectedOk << " "
                        << Show(expected);
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(GuidTextParse, LowerCaseTextGivesTheRenderedText) {
  const GuidText t = ParseGuid(u"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d}");
  EXPECT_EQ(t.text, kFxText);
  EXPECT_TRUE(GuidEqual(t.guid, RenderGuid(kFxPropertySet).guid));
}

// --- BracedText: the text held inline ---

TEST(BracedText, EmptyOrAllThirtyEightUnitsAndAlwaysTerminated) {
  // Counts units up to the first NUL, as a C interface would, so the terminator's place is
  // measured independently of size().
  const auto terminatedLength = [](const BracedText& t) {
    return std::char_traits<char16_t>::length(t.c_str());
  };
  GuidText t;
  EXPECT_TRUE(t.text.empty());
  EXPECT_EQ(t.text.size(), 0u);
  EXPECT_EQ(terminatedLength(t.text), 0u);
  EXPECT_EQ(t.text.begin(), t.text.end());

  ASSERT_TRUE(t.FromGuid(kFxPropertySet));
  EXPECT_FALSE(t.text.empty());
  EXPECT_EQ(terminatedLength(t.text), 38u);
  EXPECT_EQ(std::u16string(t.text.c_str()), kFxText);
  EXPECT_EQ(std::u16string(t.text.begin(), t.text.end()), kFxText);
  EXPECT_EQ(t.text.data(), t.text.c_str());
  EXPECT_EQ(t.text[0], u'{');
  EXPECT_EQ(t.text[37], u'}');

  // A failed parse empties the text; the units it held are not left readable.
  EXPECT_FALSE(t.FromText(u"{D04E05A6-594B-4FB6-A80D-01AF5EED7D1}"));
  EXPECT_TRUE(t.text.empty());
  EXPECT_EQ(terminatedLength(t.text), 0u);
  EXPECT_EQ(t.text.view(), u"");
}

TEST(BracedText, ComparesAsItsTextWithStringsViewsAndLiterals) {
  const GuidText fx = RenderGuid(kFxPropertySet);
  struct Case {
    const char* label;
    std::u16string other;
    bool equal;
  };
  // The terminator case is 39 units long. A comparison that stopped at the NUL would call it
  // equal, and one that looked at only the first 38 units would accept the extra 0 as well.
  const Case cases[] = {
      {"same text", kFxText, true},
      {"lower case", u"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d}", false},
      {"one unit short", std::u16string(kFxText).substr(0, 37), false},
      {"one unit more", std::u16string(kFxText) + u"0", false},
      {"terminator inside", std::u16string(kFxText) + std::u16string(1, u'\0'), false},
      {"empty", u"", false},
      {"other GUID", kNullText, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::u16string_view view = c.other;
    // Both operand orders and both operators are tried, since they can resolve to different
    // overloads.
    EXPECT_EQ(fx.text == c.other, c.equal);
    EXPECT_EQ(c.other == fx.text, c.equal);
    EXPECT_EQ(fx.text == view, c.equal);
    EXPECT_EQ(view == fx.text, c.equal);
    EXPECT_EQ(fx.text != c.other, !c.equal);
    EXPECT_EQ(c.other != fx.text, !c.equal);
  }
  // kFxText is an array of 39 units counting its terminator, which must not be taken as part of
  // the text.
  EXPECT_TRUE(fx.text == kFxText);
  EXPECT_TRUE(kFxText == fx.text);
  EXPECT_TRUE(fx.text == RenderGuid(kFxPropertySet).text);
  EXPECT_TRUE(fx.text != RenderGuid(kProductClsid).text);
  // A text that was never filled equals one emptied by a failed parse.
  EXPECT_TRUE(GuidText{}.text == ParseGuid(u"Unavailable").text);
  EXPECT_TRUE(GuidText{}.text != fx.text);
}

TEST(BracedText, ConvertsToAViewAndToAStringOfItsOwn) {
  GuidText t = RenderGuid(kFxPropertySet);
  // Borrows the units held in t, as the equal data pointers show, so it is checked before t is
  // converted again below. Code that needs the text beyond that point has to take str().
  const std::u16string_view view = t.text;
  EXPECT_EQ(view, kFxText);
  EXPECT_EQ(view.data(), t.text.data());
  std::u16string own = t.text.str();
  EXPECT_EQ(own, kFxText);
  own += u"\\FxProperties";
  ASSERT_TRUE(t.FromGuid(kProductClsid));
  EXPECT_EQ(own, std::u16string(kFxText) + u"\\FxProperties") << "the string is a copy";
  EXPECT_EQ(GuidText{}.text.str(), u"");
  // A copy holds its own units.
  const GuidText copy = t;
  ASSERT_TRUE(t.FromGuid(kFxPropertySet));
  EXPECT_EQ(copy.text, u"{6A2F9D10-3B47-4C85-9E21-D0B7C4F3A958}");
}

TEST(BracedText, PrintsItsText) {
  // The printer must give the bare text, without quotes and not as a list of units, and nothing at
  // all for an empty text.
  EXPECT_EQ(testing::PrintToString(RenderGuid(kFxPropertySet).text), Utf8(kFxText));
  EXPECT_EQ(testing::PrintToString(GuidText{}.text), "");
  std::ostringstream os;
  os << "[" << ParseGuid(u"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d}").text << "]";
  EXPECT_EQ(os.str(), "[" + Utf8(kFxText) + "]");
}

// --- Equality ---

TEST(GuidEquality, ComparesAllSixteenBytes) {
  for (int byte = 0; byte < 16; ++byte) {
    SCOPED_TRACE(byte);
    Guid other = kFxPropertySet;
    // Flips one bit in each byte in turn, so a comparison that skipped any of them would fail. The
    // cast relies on Guid having no padding: 4 + 2 + 2 + 8 = 16 bytes.
    reinterpret_cast<std::uint8_t*>(&other)[byte] ^= 0x01;
    EXPECT_FALSE(GuidEqual(other, kFxPropertySet));
    EXPECT_TRUE(other != kFxPropertySet);
  }
  EXPECT_TRUE(GuidEqual(kFxPropertySet, ParseGuid(u"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d}").guid));
  EXPECT_TRUE(IsSet(kProductClsid));
  EXPECT_FALSE(IsSet(kGuidNull));
}

// --- PropertyKeyText: render ---

TEST(PropertyKeyTextRender, BracedGuidCommaSignedPid) {
  struct Case {
    Guid fmtid;
    std::int32_t pid;
    std::u16string text;
  };
  // The pid prints as a signed number, so 4294967295 comes out as -1. The smallest value,
  // -2147483648, has no positive counterpart in 32 bits, so its digits cannot be had by negating
  // it as an int32_t.
  const Case cases[] = {
      {kFxPropertySet, 1, u"{D04E05A6-594B-4FB6-A80D-01AF5EED7D1D},1"},
      {kFxPropertySet, 9, u"{D04E05A6-594B-4FB6-A80D-01AF5EED7D1D},9"},
      {kGuidNull, 0, u"{00000000-0000-0000-0000-000000000000},0"},
      {kProductPropertySet, 5, u"{B81D4C6E-7F20-4A93-8D5C-1E6F0A2B9C37},5"},
      {kFxPropertySet, -3, u"{D04E05A6-594B-4FB6-A80D-01AF5EED7D1D},-3"},
      {kFxPropertySet, static_cast<std::int32_t>(4294967295u),
       u"{D04E05A6-594B-4FB6-A80D-01AF5EED7D1D},-1"},
      {kFxPropertySet, std::numeric_limits<std::int32_t>::max(),
       u"{D04E05A6-594B-4FB6-A80D-01AF5EED7D1D},2147483647"},
      {kFxPropertySet, std::numeric_limits<std::int32_t>::min(),
       u"{D04E05A6-594B-4FB6-A80D-01AF5EED7D1D},-2147483648"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.text));
    PropertyKeyText k = ParsePropertyKey(u"{01234567-89AB-CDEF-0123-456789ABCDEF},77");
    k.FromKey(c.fmtid, c.pid);
    EXPECT_EQ(k.text, c.text);
    EXPECT_TRUE(GuidEqual(k.fmtid, c.fmtid));
    EXPECT_EQ(k.pid, c.pid);
  }
}

TEST(PropertyKeyTextRender, PidAboveTheSignedRangeKeepsItsBitsInTheKey) {
  const PropertyKeyText k =
      RenderPropertyKey(kFxPropertySet, static_cast<std::int32_t>(4294967295u));
  // -1 and 4294967295 are the same 32 bits. Key() hands them back unsigned, so nothing is lost
  // between the signed field and the platform's key.
  EXPECT_EQ(k.Key().pid, 4294967295u);
  EXPECT_TRUE(GuidEqual(k.Key().fmtid, kFxPropertySet));
  // Rendered from the key as the platform holds it, the same text.
  const PropertyKeyText fromKey = RenderPropertyKey(PropertyKey{kFxPropertySet, 4294967295u});
  EXPECT_EQ(fromKey.text, u"{D04E05A6-594B-4FB6-A80D-01AF5EED7D1D},-1");
  EXPECT_EQ(fromKey.text, k.text);
}

// --- PropertyKeyText: parse ---

struct KeyParseCase {
  const char* label;
  std::u16string input;
  bool ok;
  Guid fmtid;        // when ok
  std::int32_t pid;  // also checked after a failure
};

TEST(PropertyKeyTextParse, TableOfForms) {
  const std::u16string fx = kFxText;
  const std::u16string fxLower = u"{D04E05A6-594B-4fb6-A80D-01AF5EED7D1D}";
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  // The split is at the first comma. What follows is read as strtol would: white space skipped,
  // one sign, digits up to the first other unit, clamped to 32 bits, and 0 when there is no digit.
  // A bad GUID part does not stop the pid from being read, but it stays 0 when there is no comma,
  // when either side is empty, or when 64 or more units come first: 26 blanks and 38 units make
  // 64, while 25 blanks make 63 and still give pid 4.
  const KeyParseCase cases[] = {
      {"IDT name key, lower-case 4fb6 kept", fxLower + u",9", true, kFxPropertySet, 9},
      {"upper case", fx + u",1", true, kFxPropertySet, 1},
      {"all lower case", u"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},2", true, kFxPropertySet, 2},
      {"pid 0", fx + u",0", true, kFxPropertySet, 0},
      {"letter after the comma", fx + u",a", true, kFxPropertySet, 0},
      {"digits then letters", fx + u",12abc", true, kFxPropertySet, 12},
      {"minus three", fx + u",-3", true, kFxPropertySet, -3},
      {"plus eight", fx + u",+8", true, kFxPropertySet, 8},
      {"second comma", fx + u",9,3", true, kFxPropertySet, 9},
      {"leading blank", fx + u", 7", true, kFxPropertySet, 7},
      {"leading white space", fx + u",\t\n\v\f\r 6", true, kFxPropertySet, 6},
      {"blank inside the number", fx + u",1 2", true, kFxPropertySet, 1},
      {"sign then blank", fx + u",- 3", true, kFxPropertySet, 0},
      {"two signs", fx + u",+-3", true, kFxPropertySet, 0},
      {"largest", fx + u",2147483647", true, kFxPropertySet, kMax},
      {"one beyond, clamped", fx + u",2147483648", true, kFxPropertySet, kMax},
      {"4294967295, clamped", fx + u",4294967295", true, kFxPropertySet, kMax},
      {"far beyond, clamped", fx + u",99999999999999999999999999", true, kFxPropertySet, kMax},
      {"smallest", fx + u",-2147483648", true, kFxPropertySet, kMin},
      {"one below, clamped", fx + u",-2147483649", true, kFxPropertySet, kMin},
      {"far below, clamped", fx + u",-99999999999999999999999999", true, kFxPropertySet, kMin},
      {"leading zeros", fx + u",0000000000000000000042", true, kFxPropertySet, 42},
      {"no comma", fx, false, {}, 0},
      {"comma last", fx + u",", false, {}, 0},
      {"begins with a comma", u",9", false, {}, 0},
      {"a lone comma", u",", false, {}, 0},
      {"empty", u"", false, {}, 0},
      {"GUID_NULL keeps the pid", std::u16string(kNullText) + u",5", false, {}, 5},
      {"blank before the GUID keeps the pid", u" " + fx + u",1", false, {}, 1},
      {"Unavailable keeps the pid", u"Unavailable,3", false, {}, 3},
      {"64 characters before the comma", std::u16string(26, u' ') + fx + u",4", false, {}, 0},
      {"63 characters before the comma", std::u16string(25, u' ') + fx + u",4", false, {}, 4},
      {"hundreds before the comma", std::u16string(300, u'x') + fx + u",4", false, {}, 0},
  };
  for (const KeyParseCase& c : cases) {
    SCOPED_TRACE(c.label);
    PropertyKeyText k = RenderPropertyKey(kProductPropertySet, 77);  // reset by the parse
    k.FromText(c.input);
    // Checked in both outcomes: a failure empties the text and the GUID but may still leave a pid,
    // so a pid other than 0 does not mean that the key is valid.
    EXPECT_EQ(k.pid, c.pid);
    if (c.ok) {
      // Unlike a GUID's text, an accepted key keeps its spelling: with ",12abc" the letters stay
      // in the text while the pid is 12.
      EXPECT_EQ(k.text, c.input);
      EXPECT_TRUE(GuidEqual(k.fmtid, c.fmtid)) << Show(k.fmtid);
    } else {
      EXPECT_TRUE(k.text.empty()) << Utf8(k.text);
      EXPECT_TRUE(GuidEqual(k.fmtid, kGuidNull)) << Show(k.fmtid);
    }
  }
}

TEST(PropertyKeyTextParse, ParsedTextRendersBackFromItsFields) {
  const PropertyKeyText parsed = ParsePropertyKey(kIdtNameKeyText);
  ASSERT_FALSE(parsed.text.empty());
  EXPECT_EQ(parsed.text, kIdtNameKeyText);
  // Rendering from the fields gives the upper-case form, which may differ from the text that was
  // parsed. Two keys with the same fields can therefore hold different texts.
  const PropertyKeyText rendered = RenderPropertyKey(parsed.fmtid, parsed.pid);
  EXPECT_EQ(rendered.text, u"{D04E05A6-594B-4FB6-A80D-01AF5EED7D1D},9");
}

// --- Case folding: the letters A to Z only, whatever the locale ---

TEST(AsciiCaseFolding, FoldsOnlyTheBasicLatinLetters) {
  // Holds the neighbours of the letter ranges, @ and [ around A to Z, ` and { around a to z, and
  // letters that a locale or a full Unicode fold would change, such as the dotless and dotted i
  // and the fullwidth a.
  const std::u16string mixed = u"aZ09{-}_[`@\u00e4\u00c4\u0131\u0130\u00df\uff41\uff21";
  EXPECT_EQ(AsciiUpper(mixed), u"AZ09{-}_[`@\u00e4\u00c4\u0131\u0130\u00df\uff41\uff21");
  EXPECT_EQ(AsciiLower(mixed), u"az09{-}_[`@\u00e4\u00c4\u0131\u0130\u00df\uff41\uff21");
  EXPECT_EQ(AsciiUpper(u"abcdefghijklmnopqrstuvwxyz"), u"ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  EXPECT_EQ(AsciiLower(u"ABCDEFGHIJKLMNOPQRSTUVWXYZ"), u"abcdefghijklmnopqrstuvwxyz");
}

TEST(AsciiCaseFolding, NamesCompareEqualWithTheLettersFoldedOnly) {
  struct Case {
    std::u16string_view a;
    std::u16string_view b;
    bool equal;
  };
  // One name is a prefix of the other in "ab" and "abc", so the lengths must count. The pair @ and
  // `, 0x40 and 0x60, would become equal if bit 0x20 were ignored without first checking for a
  // letter.
  const Case cases[] = {
      {u"VexloEndpointIsInitialized", u"VEXLOENDPOINTISINITIALIZED", true},
      {u"", u"", true},
      {u"a", u"", false},
      {u"ab", u"abc", false},
      {u"\u00e4", u"\u00c4", false},  // not a basic Latin letter
      {u"[", u"{", false},             // 0x5B and 0x7B differ by the case bit
      {u"@", u"`", false},
      {u"x", u"X", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AsciiEqualFolded(c.a, c.b), c.equal) << std::string(c.a.begin(), c.a.end());
    // Asked the other way round too, so that a loop bounded by the length of one side alone would
    // show.
    EXPECT_EQ(AsciiEqualFolded(c.b, c.a), c.equal);
  }
}

}  // namespace
}  // namespace vexlo
