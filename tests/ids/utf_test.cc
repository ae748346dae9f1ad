// The one UTF-16 to UTF-8 encoder, and what each rule makes of a lone
// surrogate.

#include "ids/utf.h"

#include <gtest/gtest.h>

#include <string>

namespace vexlo {
namespace {

std::string Hex(const std::string& bytes) {
  std::string out;
  for (unsigned char b : bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

TEST(Utf8Encoder, PairsAndLoneSurrogatesUnderEachRule) {
  struct Case {
    std::u16string text;
    const char* replaced;  // kReplace
    const char* kept;      // kKeep
  };
  const char16_t high = 0xD83D;
  const char16_t low = 0xDE00;
  const Case cases[] = {
      {u"", "", ""},
      {u"a\u00e9\u4e2d", "61 C3 A9 E4 B8 AD", "61 C3 A9 E4 B8 AD"},
      {{u'x', high, low}, "78 F0 9F 98 80", "78 F0 9F 98 80"},      // a pair: U+1F600
      {{high, u'y'}, "EF BF BD 79", "ED A0 BD 79"},                // a high one before a letter
      {{u'y', high}, "79 EF BF BD", "79 ED A0 BD"},                // a high one at the end
      {{low, u'y'}, "EF BF BD 79", "ED B8 80 79"},                 // a low one first
      {{low, high}, "EF BF BD EF BF BD", "ED B8 80 ED A0 BD"},     // the wrong order: two lone
      {{high, high, low}, "EF BF BD F0 9F 98 80", "ED A0 BD F0 9F 98 80"},  // then a pair
      {{char16_t(0xD800)}, "EF BF BD", "ED A0 80"},                // the lowest
      {{char16_t(0xDFFF)}, "EF BF BD", "ED BF BF"},                // the highest
      {{char16_t(0xFFFF), char16_t(0xE000)}, "EF BF BF EE 80 80", "EF BF BF EE 80 80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
    std::string replaced;
    AppendUtf8(&replaced, c.text, LoneSurrogate::kReplace);
    EXPECT_EQ(Hex(replaced), c.replaced);
    EXPECT_EQ(Utf8(c.text), replaced);
    std::string kept = "<";  // appends to what is there
    AppendUtf8(&kept, c.text, LoneSurrogate::kKeep);
    EXPECT_EQ(Hex(kept.substr(1)), c.kept);
    EXPECT_EQ(kept[0], '<');
  }
}

TEST(Utf8Encoder, NextCodePointSteps) {
  const std::u16string s = {u'a', 0xD83D, 0xDE00, 0xDE00, 0xD83D};
  std::size_t i = 0;
  EXPECT_EQ(NextCodePoint(s, &i), U'a');
  EXPECT_EQ(i, 1u);
  EXPECT_EQ(NextCodePoint(s, &i), char32_t{0x1F600});
  EXPECT_EQ(i, 3u);
  EXPECT_EQ(NextCodePoint(s, &i), char32_t{0xDE00});
  EXPECT_EQ(i, 4u);
  EXPECT_EQ(NextCodePoint(s, &i), char32_t{0xD83D});  // a high one at the end stays alone
  EXPECT_EQ(i, 5u);
}

TEST(Utf8Encoder, ValidTextComesBackAndKeptSurrogatesDoNotPassForText) {
  const std::u16string valid = u"K\u00f6\u20ac\U0001F3B5 x";
  EXPECT_EQ(Utf16(Utf8(valid)), valid);
  // Utf16 is strict: the kept form of a surrogate is no text to it, each of
  // its three bytes a replacement.
  std::string kept;
  AppendUtf8(&kept, std::u16string{u'a', char16_t(0xDC00)}, LoneSurrogate::kKeep);
  EXPECT_EQ(Utf16(kept), u"a\uFFFD\uFFFD\uFFFD");
}

TEST(Utf8Encoder, KeptSurrogatesAreFoundAndValidTextIsNot) {
  struct Case {
    std::string text;
    bool holds;
  };
  const Case cases[] = {
      {"", false},
      {"plain", false},
      {"\xED\x9F\xBF", false},                // U+D7FF, the last code point before them
      {"\xEE\x80\x80", false},                // U+E000, the first after them
      {"\xF0\x9F\x98\x80 and \xC3\xA9", false},  // a pair's 4-byte form
      {"a\xED\xA0\x80", true},                // U+D800
      {"\xED\xBF\xBFz", true},                // U+DFFF
      {"\xED\x9F\xBF\xED\xB0\x80", true},       // the second one
      {"\xED", false},                          // cut short: no surrogate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(HoldsKeptSurrogate(c.text), c.holds);
  }
  std::string kept;
  AppendUtf8(&kept, std::u16string{u'x', char16_t(0xDBFF)}, LoneSurrogate::kKeep);
  EXPECT_TRUE(HoldsKeptSurrogate(kept));
  EXPECT_FALSE(HoldsKeptSurrogate(Utf8(std::u16string{u'x', char16_t(0xDBFF)})));
}

}  // namespace
}  // namespace vexlo
