/*
 * Checks WriteRegDiff from two sides: the diff is parsed and applied to the earlier key list,
 * which must then equal the later one, and for chosen changes its text is compared character by
 * character. The parameterized cases build both lists from .reg text through the same parser and
 * ApplyRegEdits that import the diff; other tests alter key lists by hand to reach states such as
 * a new value order or a descriptor. Lists are compared through Dump, which as called here shows
 * neither descriptors nor link flags.
 */
#include <gtest/gtest.h>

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

// Ends in a single newline because that is all WriteRegDiff returns when nothing changed; Reg adds
// the blank line that goes before a body.
constexpr char kHeader[] = "Windows Registry Editor Version 5.00\n";

std::string Reg(const std::string& body) { return std::string(kHeader) + "\n" + body; }

// Importing the diff into `before` must give `after`, value order included.
void ExpectDiffReproduces(const std::vector<RegKeyImage>& before,
                          const std::vector<RegKeyImage>& after, std::string* diffOut = nullptr) {
  const std::string diff = WriteRegDiff(before, after);
  RegParseResult parsed = ParseRegText(diff, "diff.reg");
  // On a parse error this leaves only the helper, not the test that called it, and diffOut keeps
  // its old content.
  ASSERT_FALSE(parsed.error.has_value()) << parsed.error->Message() << "\n" << diff;
  EXPECT_TRUE(parsed.warnings.empty());
  std::vector<RegKeyImage> result = before;
  ApplyRegEdits(parsed.edits, &result);
  EXPECT_EQ(Dump(result), Dump(after)) << diff;
  if (diffOut) *diffOut = diff;
}

struct DiffCase {
  const char* name;
  std::string before;  // body of a .reg file
  std::string change;  // applied to `before` to give `after`
};

void PrintTo(const DiffCase& c, std::ostream* os) { *os << c.name; }

class RegTextDiff : public testing::TestWithParam<DiffCase> {};

TEST_P(RegTextDiff, ImportingTheDiffGivesAfter) {
  const std::vector<RegKeyImage> before = Load(Reg(GetParam().before));
  std::vector<RegKeyImage> after = before;
  regtest::ApplyText(Reg(GetParam().change), &after);
  ExpectDiffReproduces(before, after);
}

// Sub has no header of its own and exists only as the parent of Deep, while SubKeep begins with
// the same letters without being below it.
const std::string kBase =
    "[HKLM\\SOFTWARE\\Vexlo]\n@=\"d\"\n\"a\"=dword:1\n\"b\"=\"two\"\n\"c\"=hex:03\n"
    "[HKLM\\SOFTWARE\\Vexlo\\Sub\\Deep]\n\"x\"=dword:9\n"
    "[HKLM\\SOFTWARE\\Vexlo\\SubKeep]\n\"k\"=dword:1\n"
    "[HKLM\\SYSTEM\\Audio]\n\"n\"=hex(0):\n";

// DeletedAndSetAgainMovesToEnd turns the order @, a, b, c into @, b, c, a and changes b as well.
// LastValueRenamedByCase deletes c and sets C in the same last place with the same byte, so the
// spelling is the only difference. SubtreeReplaced drops Vexlo with its values and brings back Sub
// without Deep.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegTextDiff,
    testing::Values(
        DiffCase{"FromNothing", "", kBase},
        DiffCase{"ToNothing", kBase, "[-HKLM\\SOFTWARE]\n[-HKLM\\SYSTEM]\n"},
        DiffCase{"ValueAdded", kBase, "[HKLM\\SOFTWARE\\Vexlo]\n\"new\"=dword:7\n"},
        DiffCase{"ValueChanged", kBase, "[HKLM\\SOFTWARE\\Vexlo]\n\"b\"=\"three\"\n"},
        DiffCase{"TypeChangedOnly", kBase, "[HKLM\\SOFTWARE\\Vexlo]\n\"c\"=hex(4):03\n"},
        DiffCase{"ValuesDeleted", kBase, "[HKLM\\SOFTWARE\\Vexlo]\n@=-\n\"a\"=-\n\"c\"=-\n"},
        DiffCase{"DeletedAndSetAgainMovesToEnd", kBase,
                 "[HKLM\\SOFTWARE\\Vexlo]\n\"a\"=-\n\"a\"=dword:1\n\"b\"=\"changed\"\n"},
        DiffCase{"LastValueRenamedByCase", kBase,
                 "[HKLM\\SOFTWARE\\Vexlo]\n\"c\"=-\n\"C\"=hex:03\n"},
        DiffCase{"KeysCreatedWithParents", kBase,
                 "[HKLM\\SOFTWARE\\New\\Deeper\\Deepest]\n\"v\"=\"1\"\n[HKLM\\A]\n"},
        DiffCase{"SubtreeDeletedNextToSimilarName", kBase, "[-HKLM\\SOFTWARE\\Vexlo\\Sub]\n"},
        DiffCase{"SubtreeReplaced", kBase,
                 "[-HKLM\\SOFTWARE\\Vexlo]\n[HKLM\\SOFTWARE\\Vexlo\\Sub]\n\"y\"=dword:1\n"},
        DiffCase{"RootValues", kBase, "[HKLM]\n\"r\"=dword:1\n"},
        DiffCase{"EverythingAtOnce", kBase,
                 "[HKLM\\SYSTEM\\Audio]\n\"n\"=-\n\"m\"=hex(b):01,00,00,00,00,00,00,00\n"
                 "[-HKLM\\SOFTWARE\\Vexlo\\SubKeep]\n[HKLM\\SOFTWARE\\Vexlo\\Sub\\Deep]\n"
                 "\"x\"=\"now a string\"\n[HKLM\\SOFTWARE\\Aaa]\n[HKLM\\SOFTWARE\\Vexlo]\n"
                 "\"b\"=-\n\"z\"=\"\"\n"}),
    [](const testing::TestParamInfo<DiffCase>& info) { return std::string(info.param.name); });

TEST(RegTextDiffText, NoChangeIsJustTheHeader) {
  const std::vector<RegKeyImage> keys = Load(Reg(kBase));
  EXPECT_EQ(WriteRegDiff(keys, keys), kHeader);
  EXPECT_EQ(WriteRegDiff({}, {}), kHeader);
}

// The change is applied out of order, C\D before A and the sets before the deletion of x, yet the
// diff follows the order of the lists. B is equal in both and is not listed, Old\Deeper goes with
// the deletion of Old, and C, made only as the parent of D, still gets a header.
TEST(RegTextDiffText, ListsOnlyWhatChangedInRegistryOrder) {
  const std::vector<RegKeyImage> before =
      Load(Reg("[HKLM\\A]\n\"x\"=dword:1\n\"y\"=dword:2\n"
               "[HKLM\\A\\Old\\Deeper]\n\"o\"=dword:1\n"
               "[HKLM\\B]\n\"b\"=dword:1\n"));
  std::vector<RegKeyImage> after = before;
  regtest::ApplyText(Reg("[HKLM\\C\\D]\n"
                         "[HKLM\\A]\n\"y\"=dword:3\n\"z\"=\"new\"\n\"x\"=-\n"
                         "[-HKLM\\A\\Old]\n"),
                     &after);
  std::string diff;
  ExpectDiffReproduces(before, after, &diff);
  EXPECT_EQ(diff,
            "Windows Registry Editor Version 5.00\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\A]\n"
            "\"x\"=-\n"
            "\"y\"=dword:00000003\n"
            "\"z\"=\"new\"\n"
            "\n"
            "[-HKEY_LOCAL_MACHINE\\A\\Old]\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\C]\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\C\\D]\n");
}

TEST(RegTextDiffText, ReorderedValuesAreSetAgainInOrder) {
  // Value order a state can only reach by deleting and re-adding values.
  std::vector<RegKeyImage> before(1);
  before[0].path = u"K";
  before[0].values = {{u"a", kRegSz, Sz(u"1")},
                      {u"b", kRegSz, Sz(u"2")},
                      {u"c", kRegSz, Sz(u"3")},
                      {u"d", kRegSz, Sz(u"4")}};
  std::vector<RegKeyImage> after = before;
  after[0].values = {before[0].values[3],
                     before[0].values[0],
                     {u"new", kRegDword, {1, 0, 0, 0}},
                     before[0].values[2]};
  std::string diff;
  ExpectDiffReproduces(before, after, &diff);
  // The list goes from a, b, c, d to d, a, new, c. Only d keeps its place: a, b and c are deleted,
  // then a, new and c are set, each landing after the last value. The data of a and c is
  // unchanged, but setting them without the deletion would not move them behind d.
  EXPECT_EQ(diff,
            "Windows Registry Editor Version 5.00\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\K]\n"
            "\"a\"=-\n"
            "\"b\"=-\n"
            "\"c\"=-\n"
            "\"a\"=\"1\"\n"
            "\"new\"=dword:00000001\n"
            "\"c\"=\"3\"\n");
}

// Compares text only, since the round-trip helper prints no descriptors. B has the same empty
// descriptor on both sides and does not appear, and A's header comes without v because only its
// descriptor differs.
TEST(RegTextDiffText, SecurityChangesAreNoted) {
  std::vector<RegKeyImage> before = Load(Reg("[HKLM\\A]\n\"v\"=dword:1\n[HKLM\\B]\n[HKLM\\C]\n"));
  before[2].sddl = u"D:(A;;KR;;;WD)";
  std::vector<RegKeyImage> after = before;
  after[0].sddl = u"D:P(A;;KA;;;SY)";  // set on a key whose values stayed
  after[2].sddl = u"";                 // cleared
  RegKeyImage created;
  created.path = u"D";
  created.sddl = u"D:P(A;;KA;;;BA)";
  created.values = {{u"w", kRegDword, {2, 0, 0, 0}}};
  after.push_back(created);
  const std::string diff = WriteRegDiff(before, after);
  EXPECT_EQ(diff,
            "Windows Registry Editor Version 5.00\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\A]\n"
            "; security: D:P(A;;KA;;;SY)\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\C]\n"
            "; security: (none)\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\D]\n"
            "; security: D:P(A;;KA;;;BA)\n"
            "\"w\"=dword:00000002\n");
}

TEST(RegTextDiffText, RootMissingFromAfterLosesItsValues) {
  // A machine lists HKEY_LOCAL_MACHINE itself only while it holds something.
  std::vector<RegKeyImage> before = Load(Reg("[HKLM]\n\"r\"=dword:1\n[HKLM\\A]\n"));
  ASSERT_EQ(before.size(), 2u);
  // The root cannot be deleted in .reg text, so the diff can only take away its values. After the
  // import the root is still listed, now empty: the result has two keys while `after` has one, so
  // the round-trip helper does not fit here.
  const std::vector<RegKeyImage> after = {before[1]};
  const std::string diff = WriteRegDiff(before, after);
  EXPECT_EQ(diff,
            "Windows Registry Editor Version 5.00\n"
            "\n"
            "[HKEY_LOCAL_MACHINE]\n"
            "\"r\"=-\n");
  std::vector<RegKeyImage> result = before;
  regtest::ApplyText(diff, &result);
  ASSERT_EQ(result.size(), 2u);
  EXPECT_TRUE(result[0].values.empty());
}

// SOFTWARE differs only in case and gets no header. The key below it has a changed value and is
// listed, spelled as in `after`.
TEST(RegTextDiffText, KeysMatchCaseInsensitively) {
  const std::vector<RegKeyImage> before = Load(Reg("[HKLM\\Software\\A]\n\"v\"=dword:1\n"));
  std::vector<RegKeyImage> after = before;
  after[0].path = u"SOFTWARE";
  after[1].path = u"SOFTWARE\\a";
  after[1].values[0].data = {2, 0, 0, 0};
  EXPECT_EQ(WriteRegDiff(before, after),
            "Windows Registry Editor Version 5.00\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\a]\n"
            "\"v\"=dword:00000002\n");
}

TEST(RegTextDiffText, LargeMachines) {
  // 10,000 keys created out of registry order, then every seventh one changed.
  std::vector<RegEdit> edits;
  // Neighbouring numbers go to different parents: 0 becomes KA\0, 1 becomes KB\1 and 26 returns to
  // KA.
  for (int i = 0; i < 10000; ++i) {
    const std::string n = std::to_string(i);
    const std::u16string path = u"SOFTWARE\\K" +
                                std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) + u"\\" +
                                std::u16string(n.begin(), n.end());
    edits.push_back({RegEdit::Kind::kCreateKey, path, {}});
    edits.push_back({RegEdit::Kind::kSetValue,
                     path,
                     {u"v", kRegDword, {static_cast<std::uint8_t>(i), 0, 0, 0}}});
  }
  std::vector<RegKeyImage> before;
  ApplyRegEdits(edits, &before);
  // 10,000 numbered keys, the 26 parents KA to KZ, and SOFTWARE itself, which no edit names.
  ASSERT_EQ(before.size(), 10000u + 26u + 1u);
  std::vector<RegKeyImage> after = before;
  // Steps through list positions, not key numbers: 0, 7 and so on up to 10,024, which gives 1,433
  // changed keys.
  for (std::size_t i = 0; i < after.size(); i += 7) after[i].values.push_back({u"w", kRegNone, {}});

  RegParseResult parsed = ParseRegText(WriteRegDiff(before, after), "diff.reg");
  ASSERT_FALSE(parsed.error.has_value()) << parsed.error->Message();
  std::vector<RegKeyImage> result = before;
  ApplyRegEdits(parsed.edits, &result);
  // EXPECT_EQ would print both dumps, thousands of lines each, on a mismatch.
  EXPECT_TRUE(Dump(result) == Dump(after));

  const RegParseResult whole = ParseRegText(WriteRegText(after), "all.reg");
  ASSERT_FALSE(whole.error.has_value()) << whole.error->Message();
  std::vector<RegKeyImage> reloaded;
  ApplyRegEdits(whole.edits, &reloaded);
  EXPECT_TRUE(Dump(reloaded) == Dump(after));
}

}  // namespace
}  // namespace vexlo
