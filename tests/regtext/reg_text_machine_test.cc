// The .reg text against the emulated machine's own import and export: what
// the host tool does with --machine, --save and --diff.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/emulated/emulated_machine.h"
#include "tests/regtext/reg_test_util.h"
#include "tools/regtext/reg_text.h"

namespace vexlo {
namespace {

using regtest::Dump;

// On a parse error the assertion returns before Apply, so the machine stays as it was. The edits
// are passed as an lvalue here, while the batches in the test below are moved in.
void Import(EmulatedMachine* m, const std::string& text) {
  RegParseResult r = ParseRegText(text, "machine.reg");
  ASSERT_FALSE(r.error.has_value()) << r.error->Message() << "\n" << text;
  m->Apply(r.edits);
}

struct MachineCase {
  const char* name;
  std::string before;
  std::string change;
};

void PrintTo(const MachineCase& c, std::ostream* os) { *os << c.name; }

class RegTextOnMachine : public testing::TestWithParam<MachineCase> {};

// Takes one machine from `before` to `after`, then reaches the same state in three more ways: from
// `before` plus the diff, from the saved text alone on an empty machine, and from the two texts in
// batches. The lists come from Export, so they hold what the machine keeps, not what the text
// said.
TEST_P(RegTextOnMachine, SaveAndDiffImportBackToTheSameMachine) {
  const std::string header = "Windows Registry Editor Version 5.00\n\n";
  EmulatedMachine machine;
  Import(&machine, header + GetParam().before);
  const std::vector<RegKeyImage> before = machine.Export();
  Import(&machine, header + GetParam().change);
  const std::vector<RegKeyImage> after = machine.Export();

  EmulatedMachine fromDiff;
  Import(&fromDiff, header + GetParam().before);
  const std::string diff = WriteRegDiff(before, after);
  Import(&fromDiff, diff);
  EXPECT_EQ(Dump(fromDiff.Export()), Dump(after)) << diff;

  EmulatedMachine fromSave;
  const std::string saved = WriteRegText(after);
  Import(&fromSave, saved);
  EXPECT_EQ(Dump(fromSave.Export()), Dump(after)) << saved;

  // Edits handed over in batches and taken by the machine (their names and
  // data moved out) build the same machine as a list applied by copy.
  EmulatedMachine streamed;
  for (const std::string& text : {header + GetParam().before, header + GetParam().change}) {
    const RegParseResult r = ParseRegText(
        text, "machine.reg", [&](std::vector<RegEdit>&& b) { streamed.Apply(std::move(b)); });
    // Batches are applied while the text is being read, so by the time an error shows here some
    // edits may already be in the machine.
    ASSERT_FALSE(r.error.has_value()) << r.error->Message();
  }
  EXPECT_EQ(Dump(streamed.Export()), Dump(after));
}

// Sub_Under and SubKeep begin like Sub but are its siblings, so deleting Sub with Deep must leave
// both. The value k has a string type and a single byte, half a UTF-16 unit, which no quoted
// string can state.
const std::string kBase =
    "[HKLM\\SOFTWARE\\Vexlo]\n@=\"d\"\n\"a\"=dword:1\n\"b\"=\"two\"\n\"c\"=hex(7):61,00,00,00,00,"
    "00\n"
    "[HKLM\\SOFTWARE\\Vexlo\\Sub\\Deep]\n\"x\"=hex(b):01,02,03,04,05,06,07,08\n"
    "[HKLM\\SOFTWARE\\Vexlo\\Sub_Under]\n[HKLM\\SOFTWARE\\Vexlo\\SubKeep]\n\"k\"=hex(1):61\n"
    "[HKLM\\SYSTEM\\Audio]\n\"n\"=hex(0):\n";

// NoChange imports a bare header as its change. RootValuesComeAndGo takes away the root's only
// value, after which the machine no longer lists the root.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegTextOnMachine,
    testing::Values(
        MachineCase{"NoChange", kBase, ""},
        MachineCase{"ValuesChangedAddedDeleted", kBase,
                    "[HKLM\\SOFTWARE\\Vexlo]\n\"a\"=-\n\"b\"=hex:00\n\"new\"=\"\"\n@=-\n"},
        MachineCase{"ValueSetAgainAfterDelete", kBase, "[HKLM\\SOFTWARE\\Vexlo]\n@=-\n@=\"d\"\n"},
        MachineCase{"SubtreesDeletedAndCreated", kBase,
                    "[-HKLM\\SOFTWARE\\Vexlo\\Sub]\n[HKLM\\SOFTWARE\\Vexlo\\Sub\\New]\n"
                    "[HKLM\\SOFTWARE\\Zeta\\Alpha]\n\"z\"=dword:7\n[-HKLM\\SYSTEM]\n"},
        MachineCase{"RootValuesComeAndGo", "[HKLM]\n\"r\"=dword:1\n" + kBase, "[HKLM]\n\"r\"=-\n"},
        MachineCase{"RootValueAdded", kBase, "[HKLM]\n\"r\"=dword:1\n"}),
    [](const testing::TestParamInfo<MachineCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexlo
