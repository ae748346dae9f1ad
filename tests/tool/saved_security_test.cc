// A machine saved by the tool keeps its access lists: loaded again, as the
// tool loads a snapshot, a standard user can do on it exactly what the user
// could do on the machine before it was saved. Keys whose access list is
// only inherited carry no security line and inherit it again on loading.

#include "demo_machine.h"
#include "entry/passes.h"
#include "ids/guid_text.h"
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
  ASSERT_EQ(machine.CoInitialize(), kSOk);
  exportFunction(machine);
  machine.CoUninitialize();
}

// The demo machine after an administrator's initialise pass.
void InitializeDemo(EmulatedMachine& machine) {
  machine.Import(Edits(DemoMachineText()));
  RunExport(machine, [](Platform& platform) { return InitializeEndpoints(platform); });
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
       kHeaderLine + kRoot +
           "{1B6E3F20-5C7A-4D18-9E42-7A0C3B5D9E61}]\n"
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
      const std::string text = WriteRegText(saved.ExportWithOwnDescriptors());
      // Only the root's own list, and those of the five keys made below it
      // before the pass gave it that list, need a line.
      std::size_t lines = 0;
      for (std::size_t at = text.find("\n; security: "); at != std::string::npos;
           at = text.find("\n; security: ", at + 1)) {
        ++lines;
      }
      EXPECT_EQ(lines, 6u) << text;
      reloaded.Import(Edits(text));
    }
    ASSERT_EQ(WriteRegText(reloaded.ExportWithOwnDescriptors()),
              WriteRegText(first.ExportWithOwnDescriptors()));

    std::vector<std::string> diffs;
    for (EmulatedMachine* machine : {&first, &reloaded}) {
      machine->Import(Edits(c.change));
      machine->SetToken(EmulatedMachine::Token::kStandardUser);
      const std::vector<RegKeyImage> before = machine->ExportWithOwnDescriptors();
      if (c.initialize) {
        // The export stops at the root, whose access list the user may not
        // apply; its seeding pass is what the lists below the root let the
        // user do.
        RunExport(*machine, [](Platform& platform) { return InitializePass(platform) ? 1 : 0; });
      } else {
        RunExport(*machine, [](Platform& platform) { return CleanupPass(platform); });
      }
      diffs.push_back(WriteRegDiff(before, machine->ExportWithOwnDescriptors()));
    }
    EXPECT_EQ(diffs[1], diffs[0]);
    EXPECT_EQ(diffs[0] != kHeader, c.userWrites) << diffs[0];
  }
}

}  // namespace
}  // namespace vexlo::tool::test

namespace vexlo::tool::test {
namespace {

TEST(SavedSecurityTest, ImportedKeysInheritAndTheTextNamesOnlyListsThatDiffer) {
  // A parent with a list of its own: a child the file creates inherits it,
  // one with a line of its own keeps that line, and a key that was there
  // before the import keeps what it had.
  EmulatedMachine machine;
  machine.SetKeySddl(u"SOFTWARE\\Old", u"O:BAD:P(A;CI;KA;;;SY)");
  machine.Import(
      Edits("Windows Registry Editor Version 5.00\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\P]\n; security: O:BAD:(A;CI;KA;;;BA)(A;CI;KR;;;WD)\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\P\\Child]\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\P\\Own]\n; security: O:BAD:P(A;;KA;;;BA)\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\n\"A\"=dword:1\n"));
  EXPECT_EQ(machine.KeySddl(u"SOFTWARE\\P\\Child"), u"O:BAD:(A;CIID;KA;;;BA)(A;CIID;KR;;;WD)");
  EXPECT_EQ(machine.KeySddl(u"SOFTWARE\\P\\Own"), u"O:BAD:P(A;;KA;;;BA)");
  EXPECT_EQ(machine.KeySddl(u"SOFTWARE\\Old"), u"O:BAD:P(A;CI;KA;;;SY)");

  const std::vector<RegKeyImage> keys = machine.ExportWithOwnDescriptors();
  const std::string text = WriteRegText(keys);
  const auto hasLine = [&](const std::string& key) {
    return text.find("[HKEY_LOCAL_MACHINE\\" + key + "]\n; security: ") != std::string::npos;
  };
  EXPECT_FALSE(hasLine("SOFTWARE")) << text;
  EXPECT_TRUE(hasLine("SOFTWARE\\Old")) << text;
  EXPECT_TRUE(hasLine("SOFTWARE\\P")) << text;
  EXPECT_FALSE(hasLine("SOFTWARE\\P\\Child")) << text;
  EXPECT_TRUE(hasLine("SOFTWARE\\P\\Own")) << text;

  // Loaded again it is the same machine, lists and all.
  EmulatedMachine reloaded;
  reloaded.Import(Edits(text));
  EXPECT_EQ(WriteRegText(reloaded.ExportWithOwnDescriptors()), text);
  // (SOFTWARE, made by direct access, never had a list of its own: it comes
  // back with the entries of the default list, inherited from HKLM.)
  for (const RegKeyImage& key : keys) {
    SCOPED_TRACE(Utf8(key.path));
    if (key.sddl.empty()) continue;
    EXPECT_EQ(reloaded.KeySddl(key.path), machine.KeySddl(key.path));
  }

  // A diff: a new key that only inherits carries no line; an existing key
  // whose list changed does, whatever it changed to.
  std::vector<RegKeyImage> after = keys;
  RegKeyImage created;
  created.path = u"SOFTWARE\\P\\New";
  created.sddl = u"O:BAD:(A;CIID;KA;;;BA)(A;CIID;KR;;;WD)";
  created.inheritsDescriptor = true;
  after.insert(after.begin() + 4, created);
  for (RegKeyImage& key : after) {
    if (key.path == u"SOFTWARE\\Old") {
      key.sddl = u"O:BAD:AI(A;CIID;KA;;;SY)(A;CIID;KA;;;BA)(A;CIID;KR;;;BU)";
      key.inheritsDescriptor = true;
    }
  }
  EXPECT_EQ(WriteRegDiff(keys, after),
            "Windows Registry Editor Version 5.00\n"
            "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\n"
            "; security: O:BAD:AI(A;CIID;KA;;;SY)(A;CIID;KA;;;BA)(A;CIID;KR;;;BU)\n"
            "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\P\\New]\n");
}

}  // namespace
}  // namespace vexlo::tool::test
