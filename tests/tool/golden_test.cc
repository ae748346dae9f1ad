// Each command's output on the demo machine and on a machine of odd
// endpoints, compared byte for byte with the files in data/.

#include "demo_machine.h"
#include "tool_test_util.h"

namespace vexlo::tool::test {
namespace {

struct GoldenCase {
  const char* what;
  std::vector<std::string> args;
  const char* golden;
  std::string err = "";
};

const std::string kNotesCasesWarnings =
    std::string(kNoProductRootWarning) +
    "vexlo-endpoints: warning: the snapshot has product keys below "
    "Software\\Wow6432Node\\Vexlo Labs, which nothing of the product reads (written by a "
    "32-bit program without the 64-bit view?)\n";

TEST(ToolGoldenTest, CommandsPrintTheDocumentedOutput) {
  const std::vector<GoldenCase> cases = {
      {"endpoints --json", {"endpoints", "--json"}, "demo-endpoints.json"},
      {"endpoints as a table", {"endpoints"}, "demo-endpoints.txt"},
      {"initialize prints its diff",
       {"initialize"},
       "demo-initialize.diff.reg",
       kDemoInitializeSummary},
      {"--diff - is the same diff",
       {"--diff", "-", "initialize"},
       "demo-initialize.diff.reg",
       kDemoInitializeSummary},
      {"options after the command",
       {"initialize", "--diff", "-"},
       "demo-initialize.diff.reg",
       kDemoInitializeSummary},
      {"cleanup deletes the stale key only",
       {"cleanup"},
       "demo-cleanup.diff.reg",
       kDemoCleanupAccount},
      {"the example file is the demo machine",
       {"--machine", DemoMachineFile(), "initialize"},
       "demo-initialize.diff.reg",
       kDemoInitializeSummary},
      {"odd endpoints",
       {"--machine", DataFile("odd-endpoints.reg"), "endpoints", "--json"},
       "odd-endpoints.json",
       kNoProductRootWarning},
      {"a UTF-16LE snapshot with CRLF, saved",
       {"--machine", DataFile("utf16-crlf.reg"), "--save", "-", "--allow-partial", "cleanup"},
       "utf16-crlf.saved.reg",
       std::string(kNoRenderKeyWarning) + kNoProductRootWarning + kCleanupWithoutRenderKey},
      // A standard user reads the endpoints as an administrator does, but
      // initialise would stop at the product root, whose access list the
      // user may not apply: no endpoint would be seeded.
      {"--user endpoints", {"--user", "endpoints", "--json"}, "demo-endpoints.user.json"},
      {"notes and warnings",
       {"--machine", DataFile("notes-cases.reg"), "endpoints", "--json"},
       "notes-cases.json",
       kNotesCasesWarnings},
      {"notes as sentences below their rows",
       {"--machine", DataFile("notes-cases.reg"), "endpoints"},
       "notes-cases.txt",
       kNotesCasesWarnings},
      // The README's example.
      {"a customer's export",
       {"--machine", VEXLO_SOURCE_DIR "/examples/customer-export.reg", "endpoints"},
       "customer-endpoints.txt"},
      {"every column",
       {"--machine", DataFile("notes-cases.reg"), "--wide", "endpoints"},
       "notes-cases.wide.txt",
       kNotesCasesWarnings},
  };
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.status, kExitOk);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, ReadBytes(DataFile(c.golden)));
  }
}

TEST(ToolGoldenTest, BuiltInDemoMachineIsTheExampleFile) {
  EXPECT_EQ(std::string(DemoMachineText()), ReadBytes(DemoMachineFile()));
}

// An endpoint key whose name holds a lone surrogate (in a UTF-8 snapshot, the
// writer's 3-byte form) shows it as a \uXXXX escape in JSON, which a JSON
// reader takes back as that very unit, and in the table; neither output gets
// the kept 3-byte form, which is no UTF-8.
TEST(ToolGoldenTest, LoneSurrogatesInKeyNamesAreEscaped) {
  const std::string machine =
      std::string(kHeader) +
      "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\"
      "Render\\odd\xED\xB0\x80"
      "end]\n"
      "\"DeviceState\"=dword:00000001\n";
  const ToolRun json = RunTool({"--machine", "-", "endpoints", "--json"}, machine);
  EXPECT_EQ(json.status, kExitOk) << json.err;
  EXPECT_NE(json.out.find("{\"key\": \"odd\\uDC00end\""), std::string::npos) << json.out;
  EXPECT_EQ(json.out.find("\xED"), std::string::npos) << json.out;
  const ToolRun table = RunTool({"--machine", "-", "endpoints"}, machine);
  EXPECT_EQ(table.status, kExitOk) << table.err;
  EXPECT_NE(table.out.find("\nodd\\uDC00end "), std::string::npos) << table.out;
  EXPECT_EQ(table.out.find("\xED"), std::string::npos) << table.out;
}

TEST(ToolGoldenTest, EmptyMachine) {
  const std::string empty = std::string(kHeader);
  // No endpoints: an empty list, and initialise creates only the root with
  // its access list.
  const ToolRun endpoints = RunTool({"--machine", "-", "endpoints", "--json"}, empty);
  EXPECT_EQ(endpoints.status, kExitOk);
  EXPECT_EQ(endpoints.out,
            "{\"schema\": 2, \"warnings\": [\"no-render-key\", \"no-product-root\"], "
            "\"endpoints\": []}\n");
  const ToolRun table = RunTool({"--machine", "-", "endpoints"}, empty);
  EXPECT_EQ(table.status, kExitOk);
  EXPECT_EQ(LineCount(table.out), 1u) << table.out;  // the heading only

  const ToolRun init = RunTool({"--machine", "-", "initialize"}, empty);
  EXPECT_EQ(init.status, kExitOk);
  EXPECT_EQ(init.err, std::string(kNoRenderKeyWarning) + kNoProductRootWarning +
                          "initialize: 0 seeded, 0 already initialised, 0 skipped (IDT host), 0 "
                          "not seeded\n");
  // The keys it creates above the root inherit the default access list, and
  // so carry no security line.
  EXPECT_EQ(init.out,
            DiffHeader("initialize") +
                "\n[HKEY_LOCAL_MACHINE\\Software]\n"
                "\n[HKEY_LOCAL_MACHINE\\Software\\Vexlo Labs]\n"
                "\n[HKEY_LOCAL_MACHINE\\Software\\Vexlo Labs\\APO]\n"
                "; security: O:BAD:AI(A;CI;CCDCLCSWRPRC;;;WD)(A;ID;KR;;;BU)(A;CIIOID;GR;;;BU)"
                "(A;ID;KA;;;BA)(A;CIIOID;GA;;;BA)(A;ID;KA;;;SY)(A;CIIOID;GA;;;SY)"
                "(A;CIIOID;GA;;;CO)\n");
}

TEST(ToolGoldenTest, SecondInitializeChangesNothing) {
  // Every endpoint is initialised after the first pass. The dock line out,
  // whose settings live in its plug-in key, is seeded again on every pass,
  // but seeding replaces nothing; the reloaded root kept its descriptor
  // (its "; security:" comment), so applying the access list again changes
  // nothing either.
  const std::string after = RunTool({"initialize", "--save", "-"}).out;
  ASSERT_NE(after.find(kRootSecurityOfExistingRoot), std::string::npos) << after;
  const ToolRun again = RunTool({"--machine", "-", "initialize"}, after);
  EXPECT_EQ(again.status, kExitOk);
  EXPECT_EQ(again.out, DiffHeader("initialize"));
}

}  // namespace
}  // namespace vexlo::tool::test
