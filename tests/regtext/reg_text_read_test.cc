/*
 * Checks the .reg reader: which edits it makes from well-formed text and in what order, and at
 * which line and for what reason it rejects a malformed file. Edits are compared as text, printed
 * one per line by Describe, or applied to a key list that Dump prints. The batch test and the
 * malformed cases read the same bytes twice, once whole and once through a callback that takes the
 * edits in batches, and both readings must agree. The expected line numbers depend on the length
 * of the shared header and of the valid key put in front.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ids/guid_text.h"
#include "platform/constants.h"
#include "tests/regtext/reg_test_util.h"
#include "tools/regtext/reg_text.h"

namespace vexlo {
namespace {

using regtest::Dump;
using regtest::Load;
using regtest::Raw;
using regtest::Sz;
using Kind = RegEdit::Kind;

constexpr char kHeader[] = "Windows Registry Editor Version 5.00\n\n";

std::string Reg(const std::string& body) { return kHeader + body; }

RegEdit Create(std::u16string path) { return RegEdit{Kind::kCreateKey, std::move(path), {}}; }
RegEdit DeleteKey(std::u16string path) { return RegEdit{Kind::kDeleteKey, std::move(path), {}}; }
RegEdit Set(std::u16string path, std::u16string name, std::uint32_t type,
            std::vector<std::uint8_t> data) {
  return RegEdit{Kind::kSetValue, std::move(path), {std::move(name), type, std::move(data)}};
}
// Type 0 and empty data are fillers: Describe prints only the name for a deleted value, so the
// comparison does not depend on them.
RegEdit DeleteValue(std::u16string path, std::u16string name) {
  return RegEdit{Kind::kDeleteValue, std::move(path), {std::move(name), 0, {}}};
}

std::string Describe(const std::vector<RegEdit>& edits) {
  // Indexed by the number of RegEdit::Kind, so the strings must stay in the order of that enum.
  static const char* const kKinds[] = {"create", "delete-key", "set", "delete-value"};
  std::string out;
  for (const RegEdit& e : edits) {
    out += std::string(kKinds[static_cast<int>(e.kind)]) + " [" + regtest::Escaped(e.path) + "]";
    if (e.kind == Kind::kSetValue || e.kind == Kind::kDeleteValue) {
      out += " \"" + regtest::Escaped(e.value.name) + "\"";
    }
    if (e.kind == Kind::kSetValue) {
      out += " type=" + std::to_string(e.value.type) + " " + regtest::Hex(e.value.data);
    }
    // Printed whenever a descriptor is present, even an empty one, so an edit that clears a
    // descriptor (" sddl=") looks different from one that says nothing about it.
    if (e.sddl) out += " sddl=" + regtest::Escaped(*e.sddl);
    out += "\n";
  }
  return out;
}

RegParseResult ParseOk(const std::string& text) {
  RegParseResult r = ParseRegText(text, "in.reg");
  // ASSERT macros need a function that returns void, so a failure here is recorded and the result
  // is still returned. The message is built only on failure, when the error is there to be read.
  EXPECT_FALSE(r.error.has_value()) << r.error->Message();
  return r;
}

// The file mixes long and short root names, several cases, padded and unpadded numbers, and data
// that is empty or of an unusual type, and expects one edit for each header and value line. A
// deletion does not cancel an earlier set in the edit list: @ is first set and later deleted, and
// both edits stay.
TEST(RegTextRead, EveryValueFormInFileOrder) {
  const std::string text =
      Reg("; a comment\n"
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vexlo]\n"
          "@=\"default\"\n"
          "\"Str\"=\"a \\\"quoted\\\" C:\\\\path\"\n"
          "\"Empty\"=\"\"\n"
          "\"Dw\"=dword:0000002a\n"
          "\"Short\"=dword:1\n"
          "\"Bin\"=hex:01,ff,0A\n"
          "\"NoBytes\"=hex:\n"
          "\"Expand\"=hex(2):25,00,00,00\n"
          "\"Qword\"=hex(b):01,02,03,04,05,06,07,08\n"
          "\"None\"=hex(0):\n"
          "\"Huge\"=hex(ffffffff):00\n"
          "\"Odd\"=hex(10000):7f\n"
          "\"Gone\"=-\n"
          "@=-\n"
          "\n"
          "[hklm\\SOFTWARE\\Other]\n"
          "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\n"
          "[HKEY_LOCAL_MACHINE]\n"
          "\"AtRoot\"=dword:ffffffff\n");
  const RegParseResult r = ParseOk(text);
  EXPECT_TRUE(r.warnings.empty());
  const std::u16string k = u"SOFTWARE\\Vexlo";
  // Paths come without the root, so the root itself is the empty path. A dword is stored low byte
  // first, 0000002a as 2a 00 00 00, and the number in hex(...) is itself hexadecimal, so
  // hex(10000) is type 0x10000. An empty string still has its terminator, two zero bytes, while
  // hex: gives no bytes at all.
  const std::vector<RegEdit> expected = {
      Create(k),
      Set(k, u"", kRegSz, Sz(u"default")),
      Set(k, u"Str", kRegSz, Sz(u"a \"quoted\" C:\\path")),
      Set(k, u"Empty", kRegSz, {0, 0}),
      Set(k, u"Dw", kRegDword, {0x2a, 0, 0, 0}),
      Set(k, u"Short", kRegDword, {1, 0, 0, 0}),
      Set(k, u"Bin", kRegBinary, {0x01, 0xff, 0x0a}),
      Set(k, u"NoBytes", kRegBinary, {}),
      Set(k, u"Expand", kRegExpandSz, {0x25, 0, 0, 0}),
      Set(k, u"Qword", kRegQword, {1, 2, 3, 4, 5, 6, 7, 8}),
      Set(k, u"None", kRegNone, {}),
      Set(k, u"Huge", 0xffffffffu, {0}),
      Set(k, u"Odd", 0x10000u, {0x7f}),
      DeleteValue(k, u"Gone"),
      DeleteValue(k, u""),
      Create(u"SOFTWARE\\Other"),
      DeleteKey(u"SOFTWARE\\Old"),
      Create(u""),
      Set(u"", u"AtRoot", kRegDword, {0xff, 0xff, 0xff, 0xff}),
  };
  EXPECT_EQ(Describe(r.edits), Describe(expected));
}

// The same file in three forms: UTF-16 with a mark, UTF-8 without one and UTF-8 with one. U+1D11E
// is a surrogate pair in UTF-16 and four bytes in UTF-8, and has to come out as the same pair. The
// CRLF line ends also test that a continuation's backslash is found in front of the carriage
// return.
TEST(RegTextRead, Utf16WithBomMatchesUtf8) {
  const std::u16string body =
      u"Windows Registry Editor Version 5.00\r\n\r\n"
      u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Caf\u00e9]\r\n"
      u"\"N\u00e4me \U0001D11E\"=\"v\u00e4lue \u4e2d\"\r\n"
      u"\"Bin\"=hex:01,\\\r\n"
      u"  02\r\n";
  const RegParseResult wide = ParseOk(regtest::Utf16File(body));
  const std::string utf8 =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Caf\xC3\xA9]\r\n"
      "\"N\xC3\xA4me \xF0\x9D\x84\x9E\"=\"v\xC3\xA4lue \xE4\xB8\xAD\"\r\n"
      "\"Bin\"=hex:01,\\\r\n"
      "  02\r\n";
  const RegParseResult narrow = ParseOk(utf8);
  const RegParseResult withBom = ParseOk("\xEF\xBB\xBF" + utf8);
  const std::u16string k = u"SOFTWARE\\Caf\u00e9";
  const std::vector<RegEdit> expected = {
      Create(k),
      Set(k, u"N\u00e4me \U0001D11E", kRegSz, Sz(u"v\u00e4lue \u4e2d")),
      Set(k, u"Bin", kRegBinary, {1, 2}),
  };
  EXPECT_EQ(Describe(wide.edits), Describe(expected));
  EXPECT_EQ(Describe(narrow.edits), Describe(expected));
  EXPECT_EQ(Describe(withBom.edits), Describe(expected));
}

TEST(RegTextRead, ContinuationsJoinLinesAndKeepLineNumbers) {
  const std::string text =
      Reg("[HKLM\\K]\n"
          "\"Multi\"=hex(7):61,00,00,\\\n"
          "    00,62,\\\n"
          "\t00,00,00,00,00\n"
          "\"Next\"=dword:2\n"
          "\"Bad\"=hex:01,\\\n"
          "  zz,\\\n"
          "  02\n");
  const RegParseResult r = ParseRegText(text, "c.reg");
  ASSERT_TRUE(r.error.has_value());
  // The bad byte is on the middle line of the continued value.
  EXPECT_EQ(r.error->line, 9u) << r.error->Message();
  EXPECT_NE(r.error->reason.find("'zz'"), std::string::npos) << r.error->reason;

  // Cuts the text in front of the bad value, leaving the key and two values. Multi joins 3, 2 and
  // 5 bytes from its three lines into 10; the indentation by spaces or a tab adds nothing.
  const std::string good = text.substr(0, text.find("\"Bad\""));
  const RegParseResult ok = ParseOk(good);
  ASSERT_EQ(ok.edits.size(), 3u);
  EXPECT_EQ(ok.edits[1].value.data,
            (std::vector<std::uint8_t>{0x61, 0, 0, 0, 0x62, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ok.edits[2].value.data, (std::vector<std::uint8_t>{2, 0, 0, 0}));
}

TEST(RegTextRead, OtherRootsAreSkippedWithOneWarning) {
  const std::string text =
      Reg("[HKEY_CURRENT_USER\\Software\\A]\n"
          "\"u\"=dword:1\n"
          "[HKLM\\SOFTWARE\\Kept]\n"
          "\"k\"=dword:2\n"
          "[hkcu\\x]\n"
          "[-HKEY_CLASSES_ROOT\\y]\n"
          "[HKU\\.DEFAULT]\n"
          "@=\"skipped\"\n"
          "[HKEY_CURRENT_CONFIG\\z]\n"
          "[HKCC\\z]\n"
          "[HKCR\\z]\n"
          "[HKEY_USERS\\z]\n");
  const RegParseResult r = ParseOk(text);
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_NE(r.warnings[0].find("in.reg:3:"), std::string::npos) << r.warnings[0];
  EXPECT_NE(r.warnings[0].find("skipped 8 key(s)"), std::string::npos) << r.warnings[0];
  const std::vector<RegEdit> expected = {Create(u"SOFTWARE\\Kept"),
                                         Set(u"SOFTWARE\\Kept", u"k", kRegDword, {2, 0, 0, 0})};
  EXPECT_EQ(Describe(r.edits), Describe(expected));
}

TEST(RegTextRead, AnsiRegedit4IsReadInItsCodePage) {
  struct Case {
    const char* what;
    std::uint32_t codepage;
    std::string name;  // in that code page
    std::u16string expected;
  };
  // In code page 932 the third character is the bytes 81 5B, and 5B alone is '['. The name is used
  // inside a key header, so a search for brackets in the undecoded bytes would find one that is
  // not there.
  const std::vector<Case> cases = {
      {"western, the default", kDefaultAnsiCodepage, "Kopfh\xF6rer \x80", u"Kopfh\u00f6rer \u20ac"},
      {"Cyrillic", 1251, "\xC4\xE8\xED\xE0\xEC\xE8\xEA\xE8",
       u"\u0414\u0438\u043d\u0430\u043c\u0438\u043a\u0438"},
      {"Japanese, two bytes a character", 932, "\x83\x58\x83\x73\x81\x5B\x83\x4A",
       u"\u30b9\u30d4\u30fc\u30ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The name appears as key name, value name and string data, so each of the three is checked
    // for decoding. Plain concatenation keeps the bytes as they are.
    const std::string text = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\K\\" + c.name + "]\r\n\"" +
                             c.name + "\"=\"" + c.name + "\"\r\n";
    const RegParseResult r = ParseRegText(text, "v4.reg", c.codepage);
    ASSERT_FALSE(r.error) << r.error->Message();
    ASSERT_EQ(r.edits.size(), 2u);
    EXPECT_EQ(r.edits[0].path, u"K\\" + c.expected);
    EXPECT_EQ(r.edits[1].value.name, c.expected);
    EXPECT_EQ(r.edits[1].value.data, Sz(c.expected));
  }
  // A byte sequence the code page does not define is told with its line;
  // a code page the platform lacks, too.
  const std::string bad = "REGEDIT4\n\n[HKLM\\K]\n\"a\"=\"\x82\"\n";
  const RegParseResult invalid = ParseRegText(bad, "v4.reg", 932);
  ASSERT_TRUE(invalid.error);
  EXPECT_EQ(invalid.error->Message(),
            "v4.reg:4: not text in code page 932 (REGEDIT4 without a byte-order mark; see "
            "--codepage)");
  const RegParseResult unknown = ParseRegText(bad, "v4.reg", 4);
  ASSERT_TRUE(unknown.error);
  EXPECT_EQ(unknown.error->Message(),
            "v4.reg:1: code page 4 is not available to read this REGEDIT4 file");
}

TEST(RegTextRead, Regedit4WidensNarrowStringData) {
  // Without a byte-order mark the file and its narrow data are in the ANSI
  // code page (1252 unless told); with a UTF-8 one, UTF-8.
  const std::string body =
      "[HKEY_LOCAL_MACHINE\\K]\n"
      "\"E\"=hex(2):25,41,25,00\n"
      "\"M\"=hex(7):61,00,%s,00,00\n"
      "\"B\"=hex:25,41\n"
      "\"S\"=\"x\"\n";
  // %s is a plain marker replaced by text, not a printf format. It stands for the bytes of one é:
  // e9 in code page 1252, c3,a9 in UTF-8.
  const auto with = [&](const std::string& e) {
    std::string text = body;
    text.replace(text.find("%s"), 2, e);
    return text;
  };
  for (const std::string& v4 :
       {"REGEDIT4\n\n" + with("e9"), "\xEF\xBB\xBFREGEDIT4\n\n" + with("c3,a9")}) {
    SCOPED_TRACE(v4);
    const RegParseResult r = ParseOk(v4);
    ASSERT_EQ(r.edits.size(), 5u);
    EXPECT_EQ(r.edits[1].value.data, Sz(u"%A%"));
    // The explicit length 5 is needed because the literal holds zeros, at the first of which it
    // would otherwise end. Both files give five UTF-16 units, although the UTF-8 data has six
    // bytes.
    EXPECT_EQ(r.edits[2].value.data, Raw(std::u16string(u"a\0\u00e9\0\0", 5)));
    // Plain hex: is binary data and is not widened; the quoted string S is decoded with the file's
    // text and must not be widened a second time.
    EXPECT_EQ(r.edits[3].value.data, (std::vector<std::uint8_t>{0x25, 0x41}));
    EXPECT_EQ(r.edits[4].value.data, Sz(u"x"));
  }

  // The same data in a version 5 file is already wide and stays as written.
  const RegParseResult v5 = ParseOk(Reg("[HKLM\\K]\n\"E\"=hex(2):25,41,25,00\n"));
  ASSERT_EQ(v5.edits.size(), 2u);
  EXPECT_EQ(v5.edits[1].value.data, (std::vector<std::uint8_t>{0x25, 0x41, 0x25, 0x00}));
}

TEST(RegTextRead, DeletionsApplyToSubtreesAndValues) {
  // Deleting a\b takes A\B and A\B\C with it, matching without regard to case, and leaves "A\B D"
  // and A\BC, whose names only begin alike. X=- removes x in the same way. A\B was never named by
  // a header; it came into being as the parent of C.
  const std::vector<RegKeyImage> keys =
      Load(Reg("[HKLM\\A\\B\\C]\n\"c\"=dword:1\n"
               "[HKLM\\A\\B D]\n\"d\"=dword:2\n"
               "[HKLM\\A\\BC]\n"
               "[HKLM\\A]\n\"x\"=\"1\"\n\"y\"=\"2\"\n"
               "[-HKLM\\a\\b]\n"
               "[HKLM\\A]\n\"X\"=-\n"));
  EXPECT_EQ(Dump(keys),
            "[A]\n"
            "  \"y\" type=1 32 00 00 00 \n"
            "[A\\B D]\n"
            "  \"d\" type=4 02 00 00 00 \n"
            "[A\\BC]\n");
}

TEST(RegTextRead, UnpairedSurrogateNamesAreAccepted) {
  // The writer's form for a name holding a lone high surrogate.
  const RegParseResult r = ParseOk(Reg("[HKLM\\K]\n\"a\xED\xA0\x80z\"=dword:1\n"));
  ASSERT_EQ(r.edits.size(), 2u);
  EXPECT_EQ(r.edits[1].value.name, (std::u16string{u'a', char16_t(0xD800), u'z'}));
}

TEST(RegTextRead, VeryLongLinesParse) {
  const std::size_t n = 10 * 1024 * 1024;
  std::string hexLine = "\"Big\"=hex:";
  hexLine.reserve(n + 16);
  while (hexLine.size() < n) hexLine += "ab,";
  hexLine += "cd\n";
  // The prefix "Big"=hex: is 10 characters long. After it each byte takes three: two digits and a
  // comma, or for the last byte the newline, so the division has no remainder.
  const std::size_t bytes = (hexLine.size() - 10) / 3;
  std::string strLine = "\"Str\"=\"" + std::string(n, 'q') + "\"\n";
  const RegParseResult r = ParseOk(Reg("[HKLM\\K]\n" + hexLine + strLine));
  ASSERT_EQ(r.edits.size(), 3u);
  EXPECT_EQ(r.edits[1].value.data.size(), bytes);
  EXPECT_EQ(r.edits[1].value.data.back(), 0xcd);
  // Each q becomes two bytes, and the terminator adds two more.
  EXPECT_EQ(r.edits[2].value.data.size(), 2 * n + 2);

  // With no comma in it, the whole run of zeros is one bad byte of 10 MiB. The check on the
  // reason's length makes sure that the message does not carry it all.
  std::string junk = Reg("[HKLM\\K]\n\"Bad\"=hex:" + std::string(n, '0') + "\n");
  const RegParseResult bad = ParseRegText(junk, "big.reg");
  ASSERT_TRUE(bad.error.has_value());
  EXPECT_EQ(bad.error->line, 4u);
  EXPECT_LT(bad.error->reason.size(), 200u);  // the line is quoted, not copied
}

// Read in batches, a file gives the same edits in the same order as read
// whole, in more than one batch when it is large, and warns the same. Every
// key carries a descriptor, so one is the last edit of a full batch (key 409:
// the 4,096th edit).
TEST(RegTextRead, BatchesHandOverTheSameEditsInOrder) {
  for (const bool utf16 : {false, true}) {
    std::string body = "[HKCU\\Skipped]\n\"x\"=dword:1\n";
    // The numbers here decide where a batch ends. Each key gives ten edits, one for the key and
    // nine for its values; the security line adds none, because it goes into the key's edit. Every
    // hundredth key adds a deletion.
    for (int k = 0; k < 700; ++k) {
      body += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\K" + std::to_string(k) + "]\n";
      body += "; security: D:(A;;KA;;;WD)(A;;KR;;;S-1-5-21-" + std::to_string(k) + ")\n";
      for (int v = 0; v < 9; ++v) {
        body += "\"v" + std::to_string(v) + "\"=hex:0" + std::to_string(v) + ",ff\n";
      }
      if (k % 100 == 0) body += "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\K" + std::to_string(k) + "]\n";
    }
    std::string text = Reg(body);
    if (utf16) text = regtest::Utf16File(Utf16(text));
    const RegParseResult whole = ParseOk(text);
    std::vector<RegEdit> handed;
    std::size_t batches = 0;
    // The callback owns the edits it is given and moves them out. While it is in use, nothing is
    // left in the result's own list.
    const RegParseResult streamed = ParseRegText(text, "in.reg", [&](std::vector<RegEdit>&& b) {
      ++batches;
      EXPECT_FALSE(b.empty());
      for (RegEdit& e : b) handed.push_back(std::move(e));
    });
    ASSERT_FALSE(streamed.error.has_value()) << streamed.error->Message();
    EXPECT_TRUE(streamed.edits.empty());
    EXPECT_GT(batches, 1u);
    // 700 keys of ten edits, plus seven deletions after keys 0, 100 and so on up to 600.
    ASSERT_EQ(whole.edits.size(), 700u * 10 + 7);
    // The edit of key 409 comes after 409 * 10 edits and the five deletions of keys 0 to 400, so
    // its index is 4095. If a batch were handed over as soon as it held this edit, before the next
    // line was read, the descriptor would be missing from `handed` and the comparison below would
    // fail.
    EXPECT_EQ(whole.edits[4095].path, u"SOFTWARE\\K409");
    ASSERT_TRUE(whole.edits[4095].sddl.has_value());
    EXPECT_EQ(Describe(handed), Describe(whole.edits)) << (utf16 ? "UTF-16" : "UTF-8");
    EXPECT_EQ(streamed.warnings, whole.warnings);
    EXPECT_EQ(whole.warnings.size(), 1u);
  }
}

TEST(RegTextRead, SecurityCommentBelowAKeyHeaderGivesItsDescriptor) {
  // The comment counts only on the line right below a key header and only when it starts with ";
  // security:", with a single space after the semicolon. Indentation in front of it and spaces
  // around the descriptor are accepted, as D shows. (none) gives a descriptor that is present but
  // empty.
  const RegParseResult r =
      ParseOk(Reg("[HKLM\\A]\n"
                  "; security: O:BAG:SYD:(A;CI;KA;;;BA)(A;CI;KR;;;BU)\n"
                  "\"v\"=dword:1\n"
                  "; security: D:(A;;KA;;;WD)\n"  // below a value: a plain comment
                  "\n"
                  "[HKLM\\B]\n"
                  "\n"
                  "; security: D:(A;;KA;;;WD)\n"  // a blank line between: a plain comment
                  "[HKLM\\C]\n"
                  ";   security: D:(A;;KA;;;WD)\n"  // not the writer's form: a plain comment
                  "[HKLM\\D]\n"
                  "  ; security:   (none)  \n"
                  "[HKCU\\Skipped]\n"
                  "; security: D:(A;;KA;;;WD)\n"));
  // Keys A, B, C and D and the value v. The key below HKCU gives no edit, and neither does its
  // descriptor.
  ASSERT_EQ(r.edits.size(), 5u) << Describe(r.edits);
  ASSERT_TRUE(r.edits[0].sddl.has_value());
  EXPECT_EQ(*r.edits[0].sddl, u"O:BAG:SYD:(A;CI;KA;;;BA)(A;CI;KR;;;BU)");
  EXPECT_FALSE(r.edits[1].sddl.has_value());  // the value
  EXPECT_FALSE(r.edits[2].sddl.has_value());  // B
  EXPECT_FALSE(r.edits[3].sddl.has_value());  // C
  ASSERT_TRUE(r.edits[4].sddl.has_value());   // D: back to the default
  EXPECT_EQ(*r.edits[4].sddl, u"");

  // Applied to a key list, the descriptor replaces the key's own.
  std::vector<RegKeyImage> keys = Load(Reg("[HKLM\\D]\n; security: D:(A;;KR;;;BU)\n"));
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].sddl, u"D:(A;;KR;;;BU)");
  // D starts with a descriptor of its own and must lose it: an empty descriptor in an edit clears
  // the key's, while B and C, whose edits carry none, are simply created.
  ApplyRegEdits(r.edits, &keys);
  EXPECT_EQ(Dump(keys, true),
            "[A] sddl=O:BAG:SYD:(A;CI;KA;;;BA)(A;CI;KR;;;BU)\n"
            "  \"v\" type=4 01 00 00 00 \n"
            "[B] sddl=\n"
            "[C] sddl=\n"
            "[D] sddl=\n");
}

// One rejected file. `line` is the line the error must name, and `reason` needs to match only a
// part of the reason, which keeps the cases apart from the full wording.
struct Malformed {
  const char* name;
  std::string bytes;
  std::size_t line;
  const char* reason;  // a part of the reason
};

void PrintTo(const Malformed& c, std::ostream* os) { *os << c.name; }

class RegTextMalformed : public testing::TestWithParam<Malformed> {};

// Reads each file whole and then in batches. The whole reading must return no edits, even though
// many cases have a valid key in front of the bad line. The batch reading may already have handed
// that key over, so its caller has to expect edits before an error; the error itself must be the
// same in both.
TEST_P(RegTextMalformed, IsRejectedWholeWithLineAndReason) {
  const Malformed& m = GetParam();
  const RegParseResult r = ParseRegText(m.bytes, "bad.reg");
  ASSERT_TRUE(r.error.has_value()) << m.name;
  EXPECT_TRUE(r.edits.empty());
  EXPECT_EQ(r.error->file, "bad.reg");
  EXPECT_EQ(r.error->line, m.line) << r.error->Message();
  EXPECT_NE(r.error->reason.find(m.reason), std::string::npos) << r.error->Message();
  // Pins the layout "file:line: reason" that the other tests rely on when they compare full
  // messages.
  EXPECT_EQ(r.error->Message(), "bad.reg:" + std::to_string(m.line) + ": " + r.error->reason);

  // Read in batches, the same file fails at the same place; what it handed
  // over comes before the error.
  std::vector<RegEdit> handed;
  const RegParseResult streamed = ParseRegText(m.bytes, "bad.reg", [&](std::vector<RegEdit>&& b) {
    for (RegEdit& e : b) handed.push_back(std::move(e));
  });
  ASSERT_TRUE(streamed.error.has_value()) << m.name;
  EXPECT_EQ(streamed.error->Message(), r.error->Message());
  EXPECT_TRUE(streamed.edits.empty());
  // The valid key gives two edits, one for K and one for its value ok. More would mean that
  // something from the rejected part got out.
  EXPECT_LE(handed.size(), 2u) << m.name;  // at most the valid key in front
}

std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Every case has a valid key first, so "no edits" shows the whole file went.
const std::string kKey = "[HKLM\\K]\n\"ok\"=dword:1\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, RegTextMalformed,
    testing::Values(
        Malformed{"Empty", "", 1, "empty file"},
        Malformed{"OnlyBlank", "\n\n  \n", 1, "empty file"},
        Malformed{"NoHeader", "[HKLM\\K]\n", 1, "expected the header"},
        Malformed{"HeaderNotFirst", "\n; c\nWindows Registry Editor Version 5.00\n", 2,
                  "expected the header"},
        Malformed{"WrongVersion", "Windows Registry Editor Version 4.00\n", 1,
                  "expected the header"},
        Malformed{"OddUtf16", regtest::Utf16File(u"Windows Registry Editor Version 5.00\n\n") + "x",
                  3, "truncated UTF-16"},
        Malformed{"Utf16BigEndian", "\xFE\xFF", 1, "big-endian"},
        Malformed{"NulInUtf8", Reg(kKey + std::string("\"a\"=\"x\0y\"\n", 10)), 5, "NUL"},
        Malformed{"NulInUtf16",
                  regtest::Utf16File(
                      std::u16string(u"Windows Registry Editor Version 5.00\n[HKLM\\K]\n\"a\"=\"") +
                      char16_t(0) + u"\"\n"),
                  3, "NUL"},
        Malformed{"Utf16WithoutBom", std::string("W\0i\0", 4), 1, "without a byte-order mark"},
        Malformed{"InvalidUtf8Byte", Reg(kKey + "\"a\"=\"\xFF\"\n"), 5, "invalid UTF-8"},
        Malformed{"Utf8Overlong", Reg(kKey + "\"a\"=\"\xC0\xAF\"\n"), 5, "invalid UTF-8"},
        Malformed{"Utf8Truncated", Reg(kKey + "\"a\"=\"\xE2\x82"), 5, "invalid UTF-8"},
        Malformed{"BadHexByte", Reg(kKey + "\"b\"=hex:01,g2\n"), 5, "bad hex byte 'g2'"},
        Malformed{"ThreeDigitHex", Reg(kKey + "\"b\"=hex:012\n"), 5, "bad hex byte"},
        Malformed{"MissingComma", Reg(kKey + "\"b\"=hex:01 02\n"), 5, "bad hex byte"},
        Malformed{"TrailingComma", Reg(kKey + "\"b\"=hex:01,\n"), 5, "ends with ','"},
        Malformed{"EmptyHexByte", Reg(kKey + "\"b\"=hex:01,,02\n"), 5, "bad hex byte"},
        Malformed{"BadTypeNumber", Reg(kKey + "\"b\"=hex(x):01\n"), 5, "not hexadecimal"},
        Malformed{"TypeNumberTooLong", Reg(kKey + "\"b\"=hex(100000000):01\n"), 5,
                  "unknown value type"},
        Malformed{"UnterminatedString", Reg(kKey + "\"s\"=\"abc\n"), 5, "unterminated string"},
        Malformed{"SecurityNotSddl", Reg(kKey + "[HKLM\\L]\n; security: everyone may write\n"), 6,
                  "malformed security descriptor 'everyone may write'"},
        Malformed{"SecurityBadAce", Reg(kKey + "[HKLM\\L]\n; security: D:(A;;KA;;)\n"), 6,
                  "invalid access list"},
        Malformed{"SecurityEmpty", Reg(kKey + "[HKLM\\L]\n; security:\n"), 6,
                  "malformed security descriptor"},
        Malformed{"SecurityOfOtherRootChecked",
                  Reg(kKey + "[HKCU\\L]\n; security: D:(X;;KA;;;WD)\n"), 6,
                  "malformed security descriptor"},
        Malformed{"SecurityBelowDeletion", Reg(kKey + "[-HKLM\\L]\n; security: D:(A;;KA;;;WD)\n"),
                  6, "security comment below a key deletion"},
        Malformed{"StringEndsInEscape", Reg(kKey + "\"s\"=\"abc\\\"\n"), 5, "unterminated string"},
        Malformed{"UnterminatedName", Reg(kKey + "\"s=dword:1\n"), 5, "unterminated value name"},
        Malformed{"UnknownEscape", Reg(kKey + "\"s\"=\"a\\qb\"\n"), 5, "unknown escape"},
        Malformed{"TextAfterString", Reg(kKey + "\"s\"=\"a\" x\n"), 5, "after the string"},
        Malformed{"QwordType", Reg(kKey + "\"x\"=qword:1\n"), 5, "unknown value type 'qword'"},
        Malformed{"NoType", Reg(kKey + "\"x\"=12\n"), 5, "unknown value data"},
        Malformed{"KeyOutsideRoot", Reg(kKey + "[SOFTWARE\\x]\n"), 5, "key outside any root"},
        Malformed{"UnknownRoot", Reg(kKey + "[HKEY_LOCAL_MACHINEX\\x]\n"), 5,
                  "key outside any root"},
        Malformed{"EmptyKeyName", Reg(kKey + "[HKLM\\a\\\\b]\n"), 5, "empty name"},
        Malformed{"TrailingBackslashKey", Reg(kKey + "[HKLM\\a\\]\n"), 5, "empty name"},
        Malformed{"UnclosedKey", Reg(kKey + "[HKLM\\a\n"), 5, "does not end with ']'"},
        Malformed{"DeleteRoot", Reg(kKey + "[-HKLM]\n"), 5, "cannot be deleted"},
        Malformed{"ValueBeforeKey", Reg("\"a\"=dword:1\n" + kKey), 3, "before any key"},
        Malformed{"ValueBelowDeletion", Reg(kKey + "[-HKLM\\K]\n\"a\"=dword:1\n"), 6,
                  "below a key deletion"},
        Malformed{"MissingEquals", Reg(kKey + "\"a\" dword:1\n"), 5, "missing '='"},
        Malformed{"BareDefault", Reg(kKey + "@\n"), 5, "missing '='"},
        Malformed{"StrayText", Reg(kKey + "hello\n"), 5, "expected a [key]"},
        Malformed{"ContinuationAtEnd", Reg(kKey + "\"b\"=hex:01,\\\n"), 5,
                  "continuation at end of file"},
        Malformed{"ContinuationIntoBlank", Reg(kKey + "\"b\"=hex:01,\\\n\n[HKLM\\L]\n"), 5,
                  "followed by an empty line"},
        Malformed{"DwordTooLong", Reg(kKey + "\"d\"=dword:123456789\n"), 5, "1 to 8 hex"},
        Malformed{"DwordEmpty", Reg(kKey + "\"d\"=dword:\n"), 5, "1 to 8 hex"},
        Malformed{"DwordNotHex", Reg(kKey + "\"d\"=dword:0000000g\n"), 5, "not hexadecimal"},
        Malformed{"Regedit4BadNarrow", "\xEF\xBB\xBFREGEDIT4\n[HKLM\\K]\n\"e\"=hex(2):ff,00\n", 3,
                  "not UTF-8 text"},
        // A skipped root is still checked: the file is rejected whole.
        Malformed{"BadValueInSkippedRoot", Reg(kKey + "[HKCU\\x]\n\"d\"=dword:xyz\n"), 6,
                  "not hexadecimal"},
        // The registry's limits: 512 levels, key names of 255 characters (UTF-16
        // units: a pair counts two), value names of 16,383.
        Malformed{"KeyDeeperThan512Levels", Reg(kKey + "[HKLM" + Repeat("\\k", 513) + "]\n"), 5,
                  "key path is 513 levels deep; the registry allows 512"},
        Malformed{"Key50000LevelsDeep", Reg(kKey + "[HKLM" + Repeat("\\k", 50000) + "]\n"), 5,
                  "key path is 50000 levels deep"},
        Malformed{"DeletionDeeperThan512Levels", Reg(kKey + "[-HKLM" + Repeat("\\k", 513) + "]\n"),
                  5, "513 levels deep"},
        Malformed{"KeyNameOver255", Reg(kKey + "[HKLM\\a\\" + Repeat("n", 256) + "\\b]\n"), 5,
                  "is 256 characters long; the registry allows 255"},
        Malformed{"KeyName302InSkippedRoot", Reg(kKey + "[HKCU\\" + Repeat("n", 302) + "]\n"), 5,
                  "is 302 characters long"},
        Malformed{"KeyNameOf128PairsIs256Units",
                  Reg(kKey + "[HKLM\\" + Repeat("\xF0\x9F\x8E\xA7", 128) + "]\n"), 5,
                  "is 256 characters long"},
        Malformed{"ValueNameOver16383", Reg(kKey + "\"" + Repeat("v", 16384) + "\"=dword:1\n"), 5,
                  "is 16384 characters long; the registry allows 16383"},
        Malformed{"DeletedValueNameOver16383", Reg(kKey + "\"" + Repeat("v", 16384) + "\"=-\n"), 5,
                  "is 16384 characters long"}),
    [](const testing::TestParamInfo<Malformed>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexlo
