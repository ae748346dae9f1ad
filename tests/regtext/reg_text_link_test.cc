// Registry links in .reg text: a key holding "SymbolicLinkValue" of type
// REG_LINK (hex(6)) reads as a link, the writers write a link that way, and
// a key whose link the text cannot state is named, not written as something
// else.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ids/utf.h"
#include "platform/constants.h"
#include "tests/regtext/reg_test_util.h"
#include "tools/regtext/reg_text.h"

namespace vexlo {
namespace {

using regtest::Raw;
using Kind = RegEdit::Kind;
using Why = RegLinkUnwritable::Why;

constexpr char kHeader[] = "Windows Registry Editor Version 5.00\n";
// \Registry\Machine\Software\Target as REG_LINK data (no terminator).
const std::vector<std::uint8_t> kTarget = Raw(u"\\Registry\\Machine\\Software\\Target");
const std::string kTargetHex =
    "5c,00,52,00,65,00,67,00,69,00,73,00,74,00,72,00,79,00,5c,00,4d,00,61,00,63,00,68,00,69,00,"
    "6e,00,65,00,5c,00,53,00,6f,00,66,00,74,00,77,00,61,00,72,00,65,00,5c,00,54,00,61,00,72,00,"
    "67,00,65,00,74,00";

// The key edits of a parse, one line each: path, and " link" when set.
std::string KeyEdits(const std::vector<RegEdit>& edits) {
  std::string out;
  for (const RegEdit& e : edits) {
    if (e.kind != Kind::kCreateKey) continue;
    out += regtest::Escaped(e.path) + (e.link ? " link\n" : "\n");
  }
  return out;
}

std::string Links(const std::vector<RegKeyImage>& keys) {
  std::string out;
  for (const RegKeyImage& k : keys) {
    if (k.link) out += regtest::Escaped(k.path) + "\n";
  }
  return out;
}

std::string Problems(const std::vector<RegLinkUnwritable>& problems) {
  static const char* const kWhy[] = {"no-target", "not-a-link", "below-link", "no-longer-a-link"};
  std::string out;
  for (const RegLinkUnwritable& p : problems) {
    out += regtest::Escaped(p.path) + " " + kWhy[static_cast<int>(p.why)] + "\n";
  }
  return out;
}

TEST(RegTextLinks, AKeyWithARegLinkSymbolicLinkValueReadsAsALink) {
  const std::string text = std::string(kHeader) +
                           "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Link]\n"
                           "\"SymbolicLinkValue\"=hex(6):" +
                           kTargetHex +
                           "\n"
                           "\n[HKLM\\SOFTWARE\\Folded]\n"
                           "\"Other\"=dword:00000001\n"
                           "\"symboliclinkVALUE\"=hex(6):\n"
                           "\n[HKLM\\SOFTWARE\\AString]\n"
                           "\"SymbolicLinkValue\"=\"\\\\Registry\\\\Machine\\\\Software\"\n"
                           "\n[HKLM\\SOFTWARE\\OtherName]\n"
                           "\"SymbolicLinkValue2\"=hex(6):00,00\n"
                           "\n[HKLM\\SOFTWARE\\OnlyDeleted]\n"
                           "\"SymbolicLinkValue\"=-\n"
                           "\n[HKCU\\Software\\Skipped]\n"
                           "\"SymbolicLinkValue\"=hex(6):00,00\n"
                           "\n[HKLM\\SOFTWARE\\After]\n";
  const RegParseResult r = ParseRegText(text, "links.reg");
  ASSERT_FALSE(r.error.has_value()) << r.error->Message();
  EXPECT_EQ(KeyEdits(r.edits),
            "SOFTWARE\\Link link\n"
            "SOFTWARE\\Folded link\n"
            "SOFTWARE\\AString\n"
            "SOFTWARE\\OtherName\n"
            "SOFTWARE\\OnlyDeleted\n"
            "SOFTWARE\\After\n");
  // The value itself is an ordinary value edit, byte for byte.
  ASSERT_GE(r.edits.size(), 2u);
  EXPECT_EQ(r.edits[1].kind, Kind::kSetValue);
  EXPECT_EQ(r.edits[1].value.type, kRegLink);
  EXPECT_EQ(r.edits[1].value.data, kTarget);

  std::vector<RegKeyImage> keys;
  ApplyRegEdits(r.edits, &keys);
  EXPECT_EQ(Links(keys), "SOFTWARE\\Folded\nSOFTWARE\\Link\n");
}

// In batches, a link value that comes when its key's edit was handed over
// already makes a second key edit, with the link, right before it; the key
// list the edits make is the same as from the whole file.
TEST(RegTextLinks, ALinkValueAfterItsKeysBatchWentAddsAKeyEdit) {
  std::string text = std::string(kHeader) +
                     "\n[HKLM\\SOFTWARE\\Early]\n\"SymbolicLinkValue\"=hex(6):" + kTargetHex +
                     "\n\n[HKLM\\SOFTWARE\\Big]\n";
  for (int v = 0; v < 5000; ++v) text += "\"v" + std::to_string(v) + "\"=dword:1\n";
  text += "\"SymbolicLinkValue\"=hex(6):" + kTargetHex + "\n";
  text += "\n[HKLM\\SOFTWARE\\Plain]\n\"v\"=dword:1\n";

  const RegParseResult whole = ParseRegText(text, "big.reg");
  ASSERT_FALSE(whole.error.has_value()) << whole.error->Message();
  EXPECT_EQ(KeyEdits(whole.edits), "SOFTWARE\\Early link\nSOFTWARE\\Big link\nSOFTWARE\\Plain\n");

  std::vector<RegEdit> handed;
  const RegParseResult streamed = ParseRegText(text, "big.reg", [&](std::vector<RegEdit>&& b) {
    for (RegEdit& e : b) handed.push_back(std::move(e));
  });
  ASSERT_FALSE(streamed.error.has_value()) << streamed.error->Message();
  EXPECT_EQ(KeyEdits(handed),
            "SOFTWARE\\Early link\nSOFTWARE\\Big\nSOFTWARE\\Big link\nSOFTWARE\\Plain\n");
  ASSERT_EQ(handed.size(), whole.edits.size() + 1);
  // Right before the value.
  const RegEdit& added = handed[handed.size() - 4];
  EXPECT_EQ(added.kind, Kind::kCreateKey);
  EXPECT_TRUE(added.link);
  EXPECT_EQ(handed[handed.size() - 3].value.name, u"SymbolicLinkValue");

  std::vector<RegKeyImage> fromWhole;
  std::vector<RegKeyImage> fromBatches;
  ApplyRegEdits(whole.edits, &fromWhole);
  ApplyRegEdits(handed, &fromBatches);
  EXPECT_EQ(regtest::Dump(fromBatches), regtest::Dump(fromWhole));
  EXPECT_EQ(Links(fromBatches), "SOFTWARE\\Big\nSOFTWARE\\Early\n");
}

TEST(RegTextLinks, ALinkIsWrittenAsItsHex6ValueAndReadsBackTheSame) {
  std::vector<RegKeyImage> keys = {
      {u"SOFTWARE", {}, u""},
      {u"SOFTWARE\\A", {{u"x", kRegDword, {1, 0, 0, 0}}}, u""},
      {u"SOFTWARE\\A\\Link", {{u"SymbolicLinkValue", kRegLink, kTarget}}, u""},
      {u"SOFTWARE\\Dangling",
       {{u"Before", kRegSz, regtest::Sz(u"x")},
        {u"SymbolicLinkValue", kRegLink, Raw(u"\\Registry\\Nowhere")}},
       u""},
  };
  keys[2].link = true;
  keys[3].link = true;
  std::vector<std::u16string> names;
  std::vector<RegLinkUnwritable> problems;
  const std::string text = WriteRegText(keys, &names, &problems);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(Problems(problems), "");
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\Link]\n\"SymbolicLinkValue\"=hex(6):" +
                      kTargetHex.substr(0, 30)),
            std::string::npos)
      << text;

  const std::vector<RegKeyImage> back = regtest::Load(text);
  EXPECT_EQ(regtest::Dump(back), regtest::Dump(keys));
  EXPECT_EQ(Links(back), "SOFTWARE\\A\\Link\nSOFTWARE\\Dangling\n");
  EXPECT_EQ(WriteRegText(back), text);
}

// What the text cannot state is named, each key once for each reason.
TEST(RegTextLinks, KeysWhoseLinkTheTextCannotStateAreNamed) {
  const RegValueImage target{u"SymbolicLinkValue", kRegLink, kTarget};
  const RegValueImage plain{u"v", kRegDword, {1, 0, 0, 0}};
  std::vector<RegKeyImage> keys = {
      {u"SOFTWARE\\LinkWithoutTarget", {plain}, u""},
      {u"SOFTWARE\\LinkWithAStringTarget",
       {{u"SymbolicLinkValue", kRegSz, regtest::Sz(u"x")}},
       u""},
      {u"SOFTWARE\\NotALink", {plain, target}, u""},
      {u"SOFTWARE\\Link", {target}, u""},
      {u"SOFTWARE\\link\\Below", {plain}, u""},
      {u"SOFTWARE\\Link\\Below\\Deeper", {}, u""},
      {u"SOFTWARE\\Linked", {}, u""},  // a sibling whose name begins alike
  };
  keys[0].link = true;
  keys[1].link = true;
  keys[3].link = true;
  std::vector<RegLinkUnwritable> problems;
  WriteRegText(keys, nullptr, &problems);
  EXPECT_EQ(Problems(problems),
            "SOFTWARE\\LinkWithoutTarget no-target\n"
            "SOFTWARE\\LinkWithAStringTarget no-target\n"
            "SOFTWARE\\NotALink not-a-link\n"
            "SOFTWARE\\link\\Below below-link\n"
            "SOFTWARE\\Link\\Below\\Deeper below-link\n");
  for (const RegLinkUnwritable& p : problems) EXPECT_NE(std::string(p.Text()), "");
}

// The diff states a key that becomes a link by setting its target; a link
// that stays one needs nothing; a link that became a plain key, or a plain
// key given a REG_LINK target, cannot be stated.
TEST(RegTextLinks, TheDiffStatesLinksItCanAndNamesTheRest) {
  const RegValueImage target{u"SymbolicLinkValue", kRegLink, kTarget};
  const RegValueImage otherTarget{u"SymbolicLinkValue", kRegLink, Raw(u"\\Registry\\Machine\\X")};
  const RegValueImage plain{u"v", kRegDword, {1, 0, 0, 0}};
  const auto link = [](RegKeyImage key) {
    key.link = true;
    return key;
  };
  const std::vector<RegKeyImage> before = {
      link({u"SOFTWARE\\Kept", {target}, u""}),  link({u"SOFTWARE\\Retargeted", {target}, u""}),
      {u"SOFTWARE\\Becomes", {plain}, u""},      link({u"SOFTWARE\\Unlinked", {target}, u""}),
      {u"SOFTWARE\\GivenATarget", {plain}, u""}, link({u"SOFTWARE\\Parent", {target}, u""}),
      {u"SOFTWARE\\Parent\\Gone", {}, u""},
  };
  const std::vector<RegKeyImage> after = {
      link({u"SOFTWARE\\Kept", {target}, u""}),
      link({u"SOFTWARE\\Retargeted", {otherTarget}, u""}),
      link({u"SOFTWARE\\Becomes", {plain, target}, u""}),
      {u"SOFTWARE\\Unlinked", {target}, u""},
      {u"SOFTWARE\\GivenATarget", {plain, target}, u""},
      link({u"SOFTWARE\\New", {target}, u""}),
      link({u"SOFTWARE\\NewWithoutTarget", {}, u""}),
      link({u"SOFTWARE\\Parent", {target}, u""}),
  };
  std::vector<RegLinkUnwritable> problems;
  const std::string diff = WriteRegDiff(before, after, nullptr, &problems);
  EXPECT_EQ(Problems(problems),
            "SOFTWARE\\Unlinked no-longer-a-link\n"
            "SOFTWARE\\GivenATarget not-a-link\n"
            "SOFTWARE\\NewWithoutTarget no-target\n"
            "SOFTWARE\\Parent\\Gone below-link\n");

  // What it could state imports as a link.
  std::vector<RegKeyImage> keys = before;
  regtest::ApplyText(diff, &keys);
  std::string linked;
  for (const char* path : {"Kept", "Retargeted", "Becomes", "New"}) {
    for (const RegKeyImage& k : keys) {
      if (k.path == u"SOFTWARE\\" + Utf16(path) && k.link) linked += std::string(path) + " ";
    }
  }
  EXPECT_EQ(linked, "Kept Retargeted Becomes New ");
}

}  // namespace
}  // namespace vexlo
