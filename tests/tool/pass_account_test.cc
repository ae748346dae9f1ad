// What initialize and cleanup tell on standard error: the library's own
// decisions for each endpoint and key, so that "nothing changed" is never
// mistaken for "nothing to do".

#include "tool_test_util.h"

namespace vexlo::tool::test {
namespace {

using PassAccountTest = ToolTest;

// Runs a pass again on a machine the same pass has already changed, then initialize on a snapshot
// with an endpoint it cannot seed. All three runs must end in kExitOk: a key kept or an endpoint
// not seeded is told on standard error, not by the exit status.
TEST_F(PassAccountTest, EachPassSaysWhatItDidAndWhatItCouldNot) {
  // The demo machine after an administrator's cleanup.
  const std::string cleaned = Path("cleaned.reg");
  // This must come before the table is used, because the second case loads the saved file as its
  // machine. ASSERT stops the test here, since that case would mean nothing without the file.
  ASSERT_EQ(RunTool({"cleanup", "--save", cleaned}).status, kExitOk);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string input;  // standard input, for --machine -
    // The whole of standard error, compared for equality, so an extra warning or a changed order
    // of lines fails the case.
    std::string err;
  };
  // The first case's input is made while this table is built: "--save -" puts the initialised
  // machine on standard output, and the loop feeds that text back through "--machine -".
  const std::vector<Case> cases = {
      {"a second initialize: the endpoints it seeded are initialised, the dock line out's "
       "plug-in key is seeded again",
       {"--machine", "-", "initialize"},
       RunTool({"initialize", "--save", "-"}).out,
       "initialize: 1 seeded, 2 already initialised, 1 skipped (IDT host), 0 not seeded\n"},
      {"a second cleanup: the key left is tied to an endpoint",
       {"--machine", cleaned, "cleanup"},
       "",
       "cleanup: kept Software\\Vexlo Labs\\APO\\{9A1C3E5F-7B2D-4A68-8E90-2B4C6D8E0F12}: tied to "
       "endpoint {9A1C3E5F-7B2D-4A68-8E90-2B4C6D8E0F12} (\"HDMI Output\", disabled) by its "
       "identifier property\n"
       "cleanup: deleted nothing: 1 settings key(s), each tied to a listed endpoint\n"},
      {"an endpoint whose identifier is not a GUID seeds nothing",
       {"--machine", DataFile("notes-cases.reg"), "initialize"},
       "",
       std::string(kNoProductRootWarning) +
           "vexlo-endpoints: warning: the snapshot has product keys below "
           "Software\\Wow6432Node\\Vexlo Labs, which nothing of the product reads (written by a "
           "32-bit program without the 64-bit view?)\n"
           "initialize: 1 seeded, 0 already initialised, 0 skipped (IDT host), 1 not seeded\n"
           "initialize: not seeded: {D4D4D4D4-1111-4222-8333-444444444444} \"Digital Output "
           "(S/PDIF) on the rear panel\": no settings key can be named for it (its identifier is "
           "not a GUID)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolRun run = RunTool(c.args, c.input);
    EXPECT_EQ(run.status, kExitOk);
    EXPECT_EQ(run.err, c.err);
  }
}

TEST_F(PassAccountTest, CleanupNamesEveryKeyItDeletedAndWhy) {
  // Two stale keys and one an endpoint is tied to by its identifier only
  // (its key name is another GUID).
  const std::string render =
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\"
      "Audio\\Render\\";
  // Registry key names ignore case, so this Software is the same key as the SOFTWARE in render.
  // The expected messages spell it Software and the expected diff SOFTWARE.
  const std::string root = "[HKEY_LOCAL_MACHINE\\Software\\Vexlo Labs\\APO\\";
  // The endpoint {1111...} names {2222...} in its identifier property, so that key stays although
  // no endpoint bears its name. {3333...} and {4444...} have nothing that points to them. Ambrel
  // is not a GUID: no message and no diff entry may mention it.
  const std::string machine =
      std::string(kHeader) + "\n" + render +
      "{11111111-1111-4111-8111-111111111111}]\n\"DeviceState\"=dword:00000004\n\n" + render +
      "{11111111-1111-4111-8111-111111111111}\\Properties]\n"
      "\"{1DA5D803-D492-4EDD-8C23-E0C0FFEE7F0E},4\"=\"{22222222-2222-4222-8222-222222222222}\"\n"
      "\"{a45c254e-df1c-4efd-8020-67d146a850e0},14\"=\"Old Headset\"\n\n" +
      root + "{22222222-2222-4222-8222-222222222222}]\n\n" + root +
      "{33333333-3333-4333-8333-333333333333}]\n\n" + root +
      "{44444444-4444-4444-8444-444444444444}]\n\n" + root + "Ambrel]\n";
  // --strict must not turn this run into a failure: keeping a tied key is a normal result of
  // cleanup.
  const ToolRun run = RunTool({"--machine", "-", "--strict", "cleanup"}, machine);
  EXPECT_EQ(run.status, kExitOk);
  // The key tied by the identifier alone says so, with the device's name
  // and state.
  EXPECT_EQ(run.err,
            "cleanup: kept Software\\Vexlo Labs\\APO\\{22222222-2222-4222-8222-222222222222}: "
            "tied to endpoint {11111111-1111-4111-8111-111111111111} (\"Old Headset\", "
            "not-present) by its identifier property\n"
            "cleanup: deleted Software\\Vexlo Labs\\APO\\{33333333-3333-4333-8333-333333333333}: "
            "no listed endpoint is tied to it\n"
            "cleanup: deleted Software\\Vexlo Labs\\APO\\{44444444-4444-4444-8444-444444444444}: "
            "no listed endpoint is tied to it\n");
  // The diff holds just the two deletions. A change to {2222...} or Ambrel would add text and
  // break the equality.
  EXPECT_EQ(run.out, DiffHeader("cleanup") +
                         "\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Vexlo Labs\\APO\\"
                         "{33333333-3333-4333-8333-333333333333}]\n"
                         "\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Vexlo Labs\\APO\\"
                         "{44444444-4444-4444-8444-444444444444}]\n");
}

// A Render key the device enumerator does not list (here: no DeviceState)
// keeps the settings of its name, and the tool says which and why; a key
// with no Render key goes. Once only such keys are left, cleanup says what
// kept them.
TEST_F(PassAccountTest, CleanupTellsTheKeysTheRenderKeyKept) {
  const std::string render =
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\"
      "Audio\\Render\\";
  const std::string root = "[HKEY_LOCAL_MACHINE\\Software\\Vexlo Labs\\APO\\";
  // {1111...} has a Render key whose identifier property even names the settings key, but without
  // DeviceState it is not listed and so ties nothing. {55555555...} is listed as active (state 1).
  // {3333...} has no Render key at all, so it alone may be deleted.
  const std::string machine =
      std::string(kHeader) + "\n" + render + "{11111111-1111-4111-8111-111111111111}]\n\n" +
      render + "{11111111-1111-4111-8111-111111111111}\\Properties]\n" +
      "\"{1DA5D803-D492-4EDD-8C23-E0C0FFEE7F0E},4\"=\"{11111111-1111-4111-8111-111111111111}"
      "\"\n\n" +
      render + "{55555555-5555-4555-8555-555555555555}]\n\"DeviceState\"=dword:00000001\n\n" +
      root + "{11111111-1111-4111-8111-111111111111}]\n\"Preset\"=\"Mine\"\n\n" + root +
      "{55555555-5555-4555-8555-555555555555}]\n\n" + root +
      "{33333333-3333-4333-8333-333333333333}]\n\n";
  // Expected from both runs, since the first one leaves this key in the saved machine.
  const std::string kept =
      "cleanup: kept Software\\Vexlo Labs\\APO\\{11111111-1111-4111-8111-111111111111}: no "
      "listed endpoint is tied to it, but the Render key has a subkey of its name (an endpoint "
      "the device enumerator did not list)\n";
  const std::string saved = Path("cleaned.reg");
  const ToolRun run = RunTool({"--machine", "-", "--save", saved, "cleanup"}, machine);
  EXPECT_EQ(run.status, kExitOk);
  // This endpoint has no name in the snapshot, so the parentheses hold its state alone, unlike
  // ("Old Headset", not-present) in the test above.
  const std::string tied =
      "cleanup: kept Software\\Vexlo Labs\\APO\\{55555555-5555-4555-8555-555555555555}: tied to "
      "endpoint {55555555-5555-4555-8555-555555555555} (active) by its identifier property\n";
  // The text lists the settings keys as 1, 5, 3, but the messages come as 1, 3, 5. The run deleted
  // something, so no "deleted nothing" line follows.
  EXPECT_EQ(run.err, kept +
                         "cleanup: deleted Software\\Vexlo Labs\\APO\\"
                         "{33333333-3333-4333-8333-333333333333}: no listed endpoint is tied "
                         "to it\n" +
                         tied);
  // The second run starts from what the first one saved, where {3333...} is already gone. Even
  // with --strict, finding nothing to delete is a success.
  const ToolRun again = RunTool({"--machine", saved, "--strict", "cleanup"});
  EXPECT_EQ(again.status, kExitOk);
  // The closing line counts the two kept keys by reason, one tied and one held by its Render key,
  // matching the two lines before it.
  EXPECT_EQ(again.err, kept + tied +
                           "cleanup: deleted nothing: 1 settings key(s) tied to a listed "
                           "endpoint, 1 kept for their Render key\n");
}

}  // namespace
}  // namespace vexlo::tool::test
