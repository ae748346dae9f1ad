// The registry's limits hold for .reg text: a key 512 levels deep, a key
// name of 255 UTF-16 units and a value name of 16,383 are read; one more of
// any is an error (see the RegTextMalformed cases), so that nothing deeper or
// longer than a registry can hold reaches a machine.

#include <gtest/gtest.h>

#include <string>

#include "tests/regtext/reg_test_util.h"
#include "tools/regtext/reg_text.h"

namespace vexlo {
namespace {

std::string Repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(RegTextLimits, KeysAndNamesAtTheLimitsAreRead) {
  EXPECT_EQ(kMaxKeyDepth, 512u);
  EXPECT_EQ(kMaxKeyNameLength, 255u);
  EXPECT_EQ(kMaxValueNameLength, 16383u);
  const std::string deepest = "HKEY_LOCAL_MACHINE" + Repeat("\\k", 512);
  // 127 pairs and one letter: 255 units.
  const std::string widest = "HKLM\\SOFTWARE\\" + Repeat("\xF0\x9F\x8E\xA7", 127) + "x";
  const std::string text = "Windows Registry Editor Version 5.00\n\n[" + deepest + "]\n\"" +
                           Repeat("v", 16383) + "\"=dword:00000001\n\n[-" + deepest +
                           "]\n\n[HKLM\\SOFTWARE\\" + Repeat("n", 255) + "]\n\n[" + widest + "]\n";
  const RegParseResult r = ParseRegText(text, "limits.reg");
  ASSERT_FALSE(r.error.has_value()) << r.error->Message();
  ASSERT_EQ(r.edits.size(), 5u);
  EXPECT_EQ(r.edits[0].path.size(), 512u * 2 - 1);
  EXPECT_EQ(r.edits[1].value.name.size(), 16383u);
  EXPECT_EQ(r.edits[2].kind, RegEdit::Kind::kDeleteKey);
  EXPECT_EQ(r.edits[3].path.size(), 9u + 255);
  EXPECT_EQ(r.edits[4].path.size(), 9u + 255);
}

}  // namespace
}  // namespace vexlo
