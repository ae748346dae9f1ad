/*
 * Pins down the registry text writer: the exact layout it emits, how it folds long hex data, its
 * UTF-16 form, and which names it reports as impossible to write. Some checks compare against
 * literal text. The others write a list of RegKeyImage, parse the text back through Load or
 * ApplyText, and compare the Dump of both lists, so a byte lost in writing or in reading shows up
 * as a difference. The parameterized suite sends one value of interest per case through that loop,
 * while the other tests build their own keys and share no state.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/constants.h"
#include "tests/regtext/reg_test_util.h"
#include "tools/regtext/reg_text.h"

namespace vexlo {
namespace {

using regtest::Dump;
using regtest::Load;
using regtest::Sz;
using regtest::Raw;

// Splits at LF and drops the LF itself. Blank lines in the middle stay as empty strings, but a
// final LF adds no extra element: "a\n\nb\n" gives "a", "", "b", and empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The expected text fixes which values may use a readable form. A string is quoted only when its
// bytes end in a terminator, so NoTerm falls back to hex(1) with its raw bytes. The dword bytes 78
// 56 34 12 are little-endian and print as 12345678. The unnamed value becomes a bare @, so a value
// really named "@" has to keep its quotes to stay distinct.
TEST(RegTextWrite, LayoutAndValueForms) {
  std::vector<RegKeyImage> keys(3);
  keys[0].path = u"";
  keys[1].path = u"SOFTWARE\\Vexlo";
  keys[1].sddl = u"D:P(A;;KA;;;SY)";
  keys[1].values = {
      {u"", kRegSz, Sz(u"default")},
      {u"Quote\"Back\\", kRegSz, Sz(u"C:\\Program Files \"x\"")},
      {u"Dw", kRegDword, {0x78, 0x56, 0x34, 0x12}},
      {u"Bin", kRegBinary, {0x00, 0xab}},
      {u"Exp", kRegExpandSz, Sz(u"%A%")},
      {u"Q", kRegQword, {1, 0, 0, 0, 0, 0, 0, 0}},
      {u"NoTerm", kRegSz, Raw(u"ab")},
      {u"Empty", kRegSz, Sz(u"")},
      {u"@", kRegNone, {}},
  };
  keys[2].path = u"SOFTWARE\\Vexlo\\Sub";
  EXPECT_EQ(WriteRegText(keys),
            "Windows Registry Editor Version 5.00\n"
            "\n"
            "[HKEY_LOCAL_MACHINE]\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vexlo]\n"
            "; security: D:P(A;;KA;;;SY)\n"
            "@=\"default\"\n"
            "\"Quote\\\"Back\\\\\"=\"C:\\\\Program Files \\\"x\\\"\"\n"
            "\"Dw\"=dword:12345678\n"
            "\"Bin\"=hex:00,ab\n"
            "\"Exp\"=hex(2):25,00,41,00,25,00,00,00\n"
            "\"Q\"=hex(b):01,00,00,00,00,00,00,00\n"
            "\"NoTerm\"=hex(1):61,00,62,00\n"
            "\"Empty\"=\"\"\n"
            "\"@\"=hex(0):\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vexlo\\Sub]\n");
  // With no keys the header line still appears, without the blank line that otherwise precedes a
  // key.
  EXPECT_EQ(WriteRegText({}), "Windows Registry Editor Version 5.00\n");
}

TEST(RegTextWrite, LongHexWrapsAsRegeditDoes) {
  std::vector<RegKeyImage> keys(1);
  keys[0].path = u"K";
  std::vector<std::uint8_t> data(300);
  // The cast wraps at 256, so bytes 256 to 299 repeat 0 to 43.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  // The 120-character name is longer than the line limit by itself, which forces the writer to
  // handle a first line that cannot fit.
  keys[0].values = {{u"Data", kRegBinary, data},
                    {std::u16string(120, u'n'), kRegMultiSz, std::vector<std::uint8_t>(50, 0x41)}};
  const std::string text = WriteRegText(keys);
  const std::vector<std::string> lines = Lines(text);
  std::size_t continued = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    // Folding happens within hex data, not within a name, so the line that opens with the long
    // name is exempt from the 80-column limit. Its continuation lines are not.
    const bool longName = l.rfind("\"nnn", 0) == 0;
    if (!longName) {
      EXPECT_LE(l.size(), 80u) << l;
    }
    // Blank lines separate keys, and back() on an empty string is undefined, hence the emptiness
    // test first.
    if (!l.empty() && l.back() == '\\') {
      ++continued;
      EXPECT_EQ(l.substr(l.size() - 2), ",\\") << l;
      // This must be an ASSERT: it stops the test before lines[i + 1] is read past the end when
      // the last line ends in a backslash.
      ASSERT_LT(i + 1, lines.size());
      EXPECT_EQ(lines[i + 1].substr(0, 2), "  ");
      // Together with the check above, this requires an indent of exactly two spaces.
      EXPECT_NE(lines[i + 1][2], ' ');
    }
  }
  // Guards against the loop passing because nothing was folded. A continuation line holds at most
  // 25 bytes (2 + 25 * 3 + 1 = 78 columns), so the 300-byte value alone needs at least 12 folds.
  EXPECT_GT(continued, 10u);
  const std::vector<RegKeyImage> back = Load(text);
  EXPECT_EQ(Dump(back), Dump(keys));
}

// Each value written alone and read back must give the same bytes and type.
struct RoundTrip {
  // Also becomes the suffix of the test name, so it must be unique within the suite and made of
  // characters GoogleTest accepts there.
  const char* name;
  RegValueImage value;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RoundTrip. It makes a failing case print its name instead of a byte dump.
void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

class RegTextRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(RegTextRoundTrip, KeepsEveryByte) {
  std::vector<RegKeyImage> keys(1);
  keys[0].path = u"R\u00f6und \U0001F600";
  // The second value shows that the text of the first one ends where it should: a badly quoted
  // string or an unfinished hex list would damage or swallow "after".
  keys[0].values = {GetParam().value, {u"after", kRegDword, {1, 2, 3, 4}}};
  const std::string text = WriteRegText(keys);
  std::vector<RegKeyImage> back;
  regtest::ApplyText(text, &back);
  EXPECT_EQ(Dump(back), Dump(keys)) << text;
}

// Repeatable test data: 1, 8, 15 and so on, modulo 256. Since 7 is odd, no byte repeats within 256
// positions, so a dropped or swapped byte changes the result.
std::vector<std::uint8_t> Bytes(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Values, RegTextRoundTrip,
    testing::Values(
        RoundTrip{"Sz", {u"s", kRegSz, Sz(u"plain text")}},
        RoundTrip{"SzEmpty", {u"s", kRegSz, Sz(u"")}}, RoundTrip{"SzNoBytes", {u"s", kRegSz, {}}},
        RoundTrip{"SzNoTerminator", {u"s", kRegSz, Raw(u"abc")}},
        RoundTrip{"SzOddSize", {u"s", kRegSz, {0x61, 0x00, 0x62}}},
        RoundTrip{"SzOneByte", {u"s", kRegSz, {0x00}}},
        RoundTrip{"SzEmbeddedNul", {u"s", kRegSz, Sz(std::u16string(u"a\0b", 3))}},
        RoundTrip{"SzTwoTerminators", {u"s", kRegSz, Sz(std::u16string(u"ab\0", 3))}},
        RoundTrip{"SzLineBreak", {u"s", kRegSz, Sz(u"line1\r\nline2")}},
        RoundTrip{"SzLoneSurrogate", {u"s", kRegSz, Sz(std::u16string{u'a', char16_t(0xDC00)})}},
        RoundTrip{"SzNonAscii", {u"s", kRegSz, Sz(u"\u00e9\u4e2d\U0001D11E \"q\" \\")}},
        RoundTrip{"NoneEmpty", {u"n", kRegNone, {}}},
        RoundTrip{"NoneData", {u"n", kRegNone, Bytes(5)}},
        RoundTrip{"ExpandSz", {u"e", kRegExpandSz, Sz(u"%SystemRoot%\\x")}},
        RoundTrip{"ExpandSzOdd", {u"e", kRegExpandSz, Bytes(3)}},
        RoundTrip{"BinaryEmpty", {u"b", kRegBinary, {}}},
        RoundTrip{"BinaryLong", {u"b", kRegBinary, Bytes(1001)}},
        RoundTrip{"Dword", {u"d", kRegDword, {0xff, 0, 0, 0x80}}},
        RoundTrip{"DwordShort", {u"d", kRegDword, {1, 2, 3}}},
        RoundTrip{"DwordEmpty", {u"d", kRegDword, {}}},
        RoundTrip{"DwordLong", {u"d", kRegDword, Bytes(8)}},
        RoundTrip{"DwordBigEndian", {u"d", kRegDwordBigEndian, {0, 0, 0, 1}}},
        RoundTrip{"Link", {u"l", kRegLink, Raw(u"\\Registry\\Machine")}},
        RoundTrip{"MultiSz", {u"m", kRegMultiSz, Raw(std::u16string(u"a\0bc\0\0", 6))}},
        RoundTrip{"MultiSzEmpty", {u"m", kRegMultiSz, {}}},
        RoundTrip{"Qword", {u"q", kRegQword, Bytes(8)}},
        RoundTrip{"QwordOdd", {u"q", kRegQword, Bytes(7)}},
        RoundTrip{"TypeMax", {u"t", 0xffffffffu, Bytes(2)}},
        RoundTrip{"TypeUnusual", {u"t", 0x12345u, {}}},
        RoundTrip{"DefaultName", {u"", kRegSz, Sz(u"d")}},
        RoundTrip{"NameAt", {u"@", kRegSz, Sz(u"not the default")}},
        RoundTrip{"NameEscapes", {u"a\"b\\c\\\"", kRegDword, {1, 0, 0, 0}}},
        RoundTrip{"NameNonAscii", {u"N\u00e4me \u4e2d \U0001F600", kRegSz, Sz(u"x")}},
        RoundTrip{"NameLoneSurrogate",
                  {std::u16string{u'x', char16_t(0xD83D), u'y'}, kRegBinary, {1}}},
        RoundTrip{"NameBrackets", {u"[HKLM\\x]", kRegBinary, {1}}}),
    [](const testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

TEST(RegTextWrite, WholeMachineRoundTripsThroughUtf16) {
  const std::vector<RegKeyImage> keys = Load(
      "Windows Registry Editor Version 5.00\n\n"
      "[HKLM\\SOFTWARE\\A]\n\"x\"=hex(7):61,00,00,00,00,00\n\"y\"=dword:5\n"
      "[HKLM\\SOFTWARE\\A\\Sub]\n@=\"\\\\\"\n"
      "[HKLM\\SYSTEM]\n");
  const std::string text = WriteRegText(keys);
  std::u16string wide;
  // The cast stops a negative char from being sign-extended. Widening byte by byte is correct only
  // for ASCII, since a multi-byte UTF-8 sequence would turn into several separate units.
  for (char c : text) wide.push_back(static_cast<unsigned char>(c));  // text is ASCII here
  std::vector<RegKeyImage> back;
  regtest::ApplyText(regtest::Utf16File(wide), &back);
  EXPECT_EQ(Dump(back), Dump(keys));
  // Writing the reread keys must give identical text, so the output is stable after one pass.
  EXPECT_EQ(WriteRegText(back), text);
}

// A key path or value name holding a lone surrogate, in every place it can
// stand, is written in the surrogate's 3-byte form and read back as the same
// unit from the UTF-8 text, from its UTF-16LE form and from a diff: never a
// replacement character in its place.
TEST(RegTextWrite, LoneSurrogatesInNamesComeBackFromEveryForm) {
  const char16_t high = 0xD83D;
  const char16_t low = 0xDE00;
  // The list includes a reversed pair, which is two lone units, and a high unit followed by a real
  // pair, where only the first is lone. The last name puts a quote right after the surrogate, so
  // escaping is exercised too.
  const std::u16string names[] = {
      {high},           {low},           {u'a', high},   {high, u'a'}, {low, high},
      {high, high, low}, {u'x', low, u'"'},
  };
  std::vector<RegKeyImage> keys;
  for (const std::u16string& name : names) {
    RegKeyImage k;
    k.path = u"SOFTWARE\\" + name + u"\\Sub";
    k.values = {{name, kRegDword, {1, 0, 0, 0}}, {u"v", kRegSz, Sz(name)}};
    keys.push_back(k);
  }
  // Loading adds parent keys that were not listed: 7 names give 7 Sub keys, 7 parents and
  // SOFTWARE, 15 in total. The result is first checked against the original keys, then serves as
  // the reference for the other two forms.
  const std::vector<RegKeyImage> expected = Load(WriteRegText(keys));
  // Each key below its parent, and SOFTWARE above them all.
  ASSERT_EQ(expected.size(), 2 * keys.size() + 1) << Dump(expected);
  for (const RegKeyImage& k : keys) {
    const auto at = std::find_if(expected.begin(), expected.end(),
                                 [&](const RegKeyImage& e) { return e.path == k.path; });
    ASSERT_NE(at, expected.end()) << Dump({k});
    EXPECT_EQ(Dump({*at}), Dump({k}));
  }
  EXPECT_EQ(Dump(Load(RegTextAsUtf16Le(WriteRegText(keys)))), Dump(expected));
  std::vector<RegKeyImage> patched;
  // A diff from an empty state must carry the whole tree, so applying it to an empty list rebuilds
  // everything in expected.
  regtest::ApplyText(WriteRegDiff({}, expected), &patched);
  EXPECT_EQ(Dump(patched), Dump(expected));
}

// Names with a line break or a NUL cannot be held by .reg text; each
// writer names every one it had to write, and only those.
TEST(RegTextWrite, NamesTheTextCannotHoldAreReported) {
  const std::u16string broken(u"Line\nBreak");
  // The length of 8 counts the NUL; without it the name would end at "Nul".
  const std::u16string withNul(u"Nul\0Name", 8);
  const RegValueImage plain{u"Plain", kRegDword, {1, 0, 0, 0}};
  const std::vector<RegKeyImage> before = {
      {u"SOFTWARE\\Kept", {plain, {broken, kRegDword, {1, 0, 0, 0}}}, u""},
      {u"SOFTWARE\\Gone\rKey", {}, u""},
  };
  const std::vector<RegKeyImage> after = {
      {u"SOFTWARE\\Kept", {plain, {broken, kRegDword, {1, 0, 0, 0}}}, u""},
      {u"SOFTWARE\\New", {plain, {withNul, kRegDword, {2, 0, 0, 0}}}, u""},
  };
  EXPECT_TRUE(RegTextCanHold(u"Plain"));
  EXPECT_FALSE(RegTextCanHold(broken));
  EXPECT_FALSE(RegTextCanHold(withNul));

  // A value is reported as its key path, a backslash and the name in quotes, with the name left
  // unescaped; a key is reported as its bare path.
  std::vector<std::u16string> unwritable;
  WriteRegText(after, &unwritable);
  EXPECT_EQ(unwritable, (std::vector<std::u16string>{u"SOFTWARE\\Kept\\\"" + broken + u"\"",
                                                     u"SOFTWARE\\New\\\"" + withNul + u"\""}));
  // The diff leaves the unchanged value alone: only the new value and the
  // deleted key's path are written.
  unwritable.clear();
  WriteRegDiff(before, after, &unwritable);
  EXPECT_EQ(unwritable, (std::vector<std::u16string>{u"SOFTWARE\\New\\\"" + withNul + u"\"",
                                                     u"SOFTWARE\\Gone\rKey"}));
  // Emptied first so that entries left from the diff cannot be mistaken for new reports.
  unwritable.clear();
  WriteRegText({{u"SOFTWARE\\Kept", {plain}, u""}}, &unwritable);
  EXPECT_TRUE(unwritable.empty());
}

TEST(RegTextWrite, Utf16FormIsWhatRegeditWrites) {
  // Byte-order mark, CRLF for every LF, characters beyond the BMP as pairs,
  // and a lone surrogate (the writer's 3-byte form) as that unit.
  const std::string utf8 = "A\n\xC3\xA9\xE2\x82\xAC\n\xF0\x9F\x8E\xB5\xED\xB0\x80\n";
  // The explicit length keeps the embedded NULs: 2 bytes of mark, then lines of 6, 8 and 10 bytes.
  // U+1F3B5 becomes the pair D83C DFB5, stored low byte first as 3C D8 B5 DF, and ED B0 80 becomes
  // the single unit DC00.
  const std::string expected(
      "\xFF\xFE"
      "A\0\r\0\n\0"
      "\xE9\0\xAC\x20\r\0\n\0"
      "\x3C\xD8\xB5\xDF\x00\xDC\r\0\n\0",
      26);
  EXPECT_EQ(RegTextAsUtf16Le(utf8), expected);
  // Empty input still yields the byte-order mark.
  EXPECT_EQ(RegTextAsUtf16Le(""), "\xFF\xFE");

  // What the writers produce reads back to the same keys.
  const std::vector<RegKeyImage> keys = Load(
      "Windows Registry Editor Version 5.00\n\n"
      "[HKLM\\SOFTWARE\\K\xC3\xB6]\n\"x\"=hex(2):25,00,41,00,25,00,00,00\n"
      "\"\xE2\x82\xAC\"=hex(7):61,00,00,00,00,00\n\"s\"=\"\xF0\x9F\x8E\xB5\"\n");
  std::vector<RegKeyImage> back;
  regtest::ApplyText(RegTextAsUtf16Le(WriteRegText(keys)), &back);
  EXPECT_EQ(Dump(back), Dump(keys));
}

}  // namespace
}  // namespace vexlo
