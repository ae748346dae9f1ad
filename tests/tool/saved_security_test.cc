// A machine saved by the tool keeps its access lists: loaded again, a
// standard user can do on it exactly what the user could do on the machine
// before it was saved.

#include "demo_machine.h"
#include "entry/exports.h"
#include "platform/emulated/emulated_machine.h"
#include "tool_test_util.h"
#include "tools/regtext/reg_text.h"

namespace vexlo::tool::test {
namespace {

std::vector<RegEdit> Edits(std::string_view text) {
  RegParseResult parsed = ParseRegText(text, "test.reg");
  EXPECT_FALSE(parsed.error) << parsed.error->Message();
  return std::move(parsed.edits);
}

template <typename Export>
void RunExport(EmulatedMachine& machine, Export exportFunction) {
  ScopedPlatform scope(machine);
  ASSERT_EQ(machine.CoInitialize(), kSOk);
  exportFunction();
  machine.CoUninitialize();
}

// The demo machine after an administrator's initialise pass.
void InitializeDemo(EmulatedMachine& machine) {
  machine.Apply(Edits(DemoMachineText()));
  RunExport(machine, [] { return Vexlo_InitializeEndpoints(); });
}

TEST(SavedSecurityTest, StandardUserDoesOnTheReloadedMachineWhatItDidBefore) {
  const std::string kHeaderLine = "Windows Registry Editor Version 5.00\n\n";
  const std::string kRoot = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vexlo Labs\\APO\\";
  struct Case {
    const char* what;
    std::string change;  // applied after the save, before the user's pass
    bool initialize;     // else cleanup
    bool userWrites;     // the user's pass changes something
  };
  const std::vector<Case> cases = {
      {"markers cleared in keys the administrator's pass created",
       kHeaderLine + kRoot + "{1B6E3F20-5C7A-4D18-9E42-7A0C3B5D9E61}]\n"
                             "\"VexloEndpointIsInitialized\"=dword:0\n" +
           kRoot + "{3C8A1D47-2E9B-4F60-A715-8B2D4E6F0A93}]\n\"VexloEndpointIsInitialized\"=-\n",
       true, true},
      {"a new endpoint", ReadBytes(DataFile("new-endpoint.reg")), true, true},
      {"an endpoint gone, cleaned up by the user",
       kHeaderLine + "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices"
                     "\\Audio\\Render\\{3C8A1D47-2E9B-4F60-A715-8B2D4E6F0A93}]\n",
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EmulatedMachine first;
    InitializeDemo(first);
    EmulatedMachine reloaded;
    {
      EmulatedMachine saved;
      InitializeDemo(saved);
      reloaded.Apply(Edits(WriteRegText(saved.ExportWithOwnDescriptors())));
    }
    ASSERT_EQ(WriteRegText(reloaded.ExportWithOwnDescriptors()),
              WriteRegText(first.ExportWithOwnDescriptors()));

    std::vector<std::string> diffs;
    for (EmulatedMachine* machine : {&first, &reloaded}) {
      machine->Apply(Edits(c.change));
      machine->SetToken(EmulatedMachine::Token::kStandardUser);
      const std::vector<RegKeyImage> before = machine->ExportWithOwnDescriptors();
      if (c.initialize) {
        RunExport(*machine, [] { return Vexlo_InitializeEndpoints(); });
      } else {
        RunExport(*machine, [] { return Vexlo_CleanupEndpoints(); });
      }
      diffs.push_back(WriteRegDiff(before, machine->ExportWithOwnDescriptors()));
    }
    EXPECT_EQ(diffs[1], diffs[0]);
    EXPECT_EQ(diffs[0] != kHeader, c.userWrites) << diffs[0];
  }
}

}  // namespace
}  // namespace vexlo::tool::test
