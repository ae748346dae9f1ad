// What the endpoints report says beyond the passes' verdicts: choosing
// endpoints by selector, a table that fits a terminal, and snapshots that
// cannot answer the question.

#include "tool_test_util.h"

namespace vexlo::tool::test {
namespace {

using ReportTest = ToolTest;

// The keys of the table's rows (lines that start with a key), in order.
std::vector<std::string> RowKeys(const std::string& table) {
  std::vector<std::string> keys;
  std::istringstream lines(table);
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == ' ') continue;
    keys.push_back(line.substr(0, line.find(' ')));
  }
  return keys;
}

std::size_t Width(const std::string& utf8) {
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

constexpr char kA[] = "{A1A1A1A1-1111-4222-8333-444444444444}";
constexpr char kB[] = "{B2B2B2B2-1111-4222-8333-444444444444}";
constexpr char kD[] = "{D4D4D4D4-1111-4222-8333-444444444444}";

TEST_F(ReportTest, SelectorsChooseEndpointsByKeyItemIdOrName) {
  struct Case {
    const char* what;
    std::vector<std::string> selectors;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {"a key in lower case", {"{b2b2b2b2-1111-4222-8333-444444444444}"}, {kB}},
      {"an item ID", {"{0.0.0.00000000}.{D4D4D4D4-1111-4222-8333-444444444444}"}, {kD}},
      {"a part of a name, case folded beyond ASCII", {"BÜRO"}, {kA}},
      {"a part of several names", {"o"}, {kA, kB, kD}},
      {"several selectors: collection order, each endpoint once", {kD, "phones", kD}, {kB, kD}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"--machine", DataFile("notes-cases.reg"), "endpoints"};
    args.insert(args.end(), c.selectors.begin(), c.selectors.end());
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, kExitOk) << run.err;
    EXPECT_EQ(RowKeys(run.out), c.keys) << run.out;
  }
  // JSON holds the same endpoints, and the machine's warnings whatever was
  // chosen.
  const ToolRun json =
      RunTool({"--machine", DataFile("notes-cases.reg"), "--json", "endpoints", "phones"});
  EXPECT_EQ(json.status, kExitOk);
  EXPECT_NE(json.out.find("\"warnings\": [\"no-product-root\", \"wow64-product-keys\"]"),
            std::string::npos);
  EXPECT_NE(json.out.find(kB), std::string::npos);
  EXPECT_EQ(json.out.find(kA), std::string::npos);
}

TEST_F(ReportTest, ASelectorThatMatchesNothingIsAUsageError) {
  const std::string saved = Path("saved.reg");
  const ToolRun run =
      RunTool({"--save", saved, "endpoints", "Speakers", "{00000000-0000-0000-0000-000000000000}"});
  EXPECT_EQ(run.status, kExitUsage);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind(
                "vexlo-endpoints: no endpoint matches {00000000-0000-0000-0000-000000000000}", 0),
            0u)
      << run.err;
  EXPECT_FALSE(FileExists(saved));
  // Only endpoints takes selectors.
  const ToolRun init = RunTool({"initialize", "Speakers"});
  EXPECT_EQ(init.status, kExitUsage);
  EXPECT_EQ(init.err.rfind("vexlo-endpoints: initialize takes no SELECTOR: Speakers\n", 0), 0u)
      << init.err;
}

// A render endpoint of the given state, name and identifier text.
std::string Endpoint(const std::string& key, const char* state, const std::string& name,
                     const std::string& identifier = "") {
  const std::string render =
      "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\"
      "Render\\" +
      key;
  std::string text = render + "]\n\"DeviceState\"=dword:" + state + "\n" + render +
                     "\\Properties]\n\"{a45c254e-df1c-4efd-8020-67d146a850e0},14\"=\"" + name +
                     "\"\n";
  if (!identifier.empty()) {
    text += "\"{1DA5D803-D492-4EDD-8C23-E0C0FFEE7F0E},4\"=\"" + identifier + "\"\n";
  }
  return text;
}

TEST_F(ReportTest, TheTableFitsATerminalOf120Columns) {
  struct Case {
    const char* what;
    std::string endpoints;  // added to the demo machine
    std::string shown;      // in the table
  };
  const std::vector<Case> cases = {
      // Next to the demo machine's endpoints (an IDT host among them), a
      // name of 30 characters is shown whole and a longer one is cut.
      {"a name of 30 characters",
       Endpoint("{E5E5E5E5-1111-4222-8333-444444444444}", "00000001",
                "Thirty characters of a nameXYZ"),
       " Thirty characters of a nameXYZ active"},
      {"a longer name",
       Endpoint("{E5E5E5E5-1111-4222-8333-444444444444}", "00000001",
                "A name of more than thirty characters"),
       " A name of more than thirty ch\xE2\x80\xA6 active"},
      // The widest state and why code as well: the name gives way further.
      {"every column at its widest",
       Endpoint("{E5E5E5E5-1111-4222-8333-444444444444}", "00000004",
                "A name of more than thirty characters", "no guid"),
       " A name of more than thir\xE2\x80\xA6 not-present"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolRun run = RunTool({"--machine", DemoMachineFile(), "--machine", "-", "endpoints"},
                                std::string(kHeader) + c.endpoints);
    ASSERT_EQ(run.status, kExitOk) << run.err;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) EXPECT_LE(Width(line), 120u) << line;
    EXPECT_NE(run.out.find(c.shown), std::string::npos) << run.out;
    // --wide cuts nothing, and names settings keys from HKEY_LOCAL_MACHINE.
    const ToolRun wide =
        RunTool({"--machine", DemoMachineFile(), "--machine", "-", "--wide", "endpoints"},
                std::string(kHeader) + c.endpoints);
    EXPECT_EQ(wide.out.find("\xE2\x80\xA6"), std::string::npos) << wide.out;
    EXPECT_NE(wide.out.find("HKEY_LOCAL_MACHINE\\Software\\Vexlo Labs\\APO\\{1B6E3F20"),
              std::string::npos);
  }
}

TEST_F(ReportTest, AnUnreadSlotIsToldAsWhatItMeansForTheEndpoint) {
  // The product in the endpoint effect slot (,7): alone, the endpoint gets
  // no settings; also in the post-mix slot, it is listed and seeded anyway.
  const std::string fx =
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\"
      "Render\\{E5E5E5E5-1111-4222-8333-444444444444}\\FxProperties]\n"
      "\"{D04E05A6-594B-4FB6-A80D-01AF5EED7D1D},7\"=\"{6A2F9D10-3B47-4C85-9E21-D0B7C4F3A958}\"\n";
  const std::string postMix =
      "\"{D04E05A6-594B-4FB6-A80D-01AF5EED7D1D},2\"=\"{6A2F9D10-3B47-4C85-9E21-D0B7C4F3A958}\"\n";
  const std::string endpoint =
      Endpoint("{E5E5E5E5-1111-4222-8333-444444444444}", "00000001", "Monitor") + "\n" + fx;
  struct Case {
    std::string machine;
    std::string note;
  };
  const std::vector<Case> cases = {
      {endpoint,
       "    note: the product is in the endpoint effect slot "
       "({D04E05A6-594B-4FB6-A80D-01AF5EED7D1D},7) of FxProperties, which"},
      {endpoint + postMix,
       "    note: the product is also in the endpoint effect slot "
       "({D04E05A6-594B-4FB6-A80D-01AF5EED7D1D},7) of FxProperties,\n"
       "          which the passes do not read\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    const ToolRun run = RunTool({"--machine", "-", "endpoints"}, std::string(kHeader) + c.machine);
    EXPECT_EQ(run.status, kExitOk);
    EXPECT_NE(run.out.find(c.note), std::string::npos) << run.out;
    const ToolRun json =
        RunTool({"--machine", "-", "--json", "endpoints"}, std::string(kHeader) + c.machine);
    EXPECT_NE(json.out.find("\"notes\": [\"product-in-unread-slot\"]"), std::string::npos)
        << json.out;
  }
}

TEST_F(ReportTest, CleanupRefusesASnapshotWithoutRenderKeyUnlessAllowed) {
  // Only the product's keys, as a partial export has them.
  const std::string productOnly =
      std::string(kHeader) +
      "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vexlo Labs\\APO]\n\"Enabled\"=dword:00000001\n"
      "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vexlo Labs\\APO\\{1B6E3F20-5C7A-4D18-9E42-7A0C3B5D9E61}]\n"
      "\"VexloEndpointIsInitialized\"=dword:01040101\n";
  const std::string diff = Path("diff.reg");
  const ToolRun refused = RunTool({"--machine", "-", "--diff", diff, "cleanup"}, productOnly);
  EXPECT_EQ(refused.status, kExitUsage);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(
      refused.err,
      "vexlo-endpoints: cleanup: the snapshot has no MMDevices\\Audio\\Render key, so cleanup "
      "would delete nothing (a partial export?); give --allow-partial to run it anyway\n");
  EXPECT_FALSE(FileExists(diff));

  // Run anyway, the pass itself refuses: without the Render key no settings
  // key can be told stale, so the partial export loses nothing.
  const ToolRun allowed = RunTool({"--machine", "-", "--allow-partial", "cleanup"}, productOnly);
  EXPECT_EQ(allowed.status, kExitOk);
  EXPECT_EQ(allowed.err, std::string(kNoRenderKeyWarning) + kCleanupWithoutRenderKey);
  EXPECT_EQ(allowed.out, DiffHeader("cleanup"));
  const ToolRun strict =
      RunTool({"--machine", "-", "--allow-partial", "--strict", "cleanup"}, productOnly);
  EXPECT_EQ(strict.status, kExitPassFailed);
  EXPECT_EQ(strict.err, std::string(kNoRenderKeyWarning) + kCleanupWithoutRenderKey +
                            "vexlo-endpoints: --strict: cleanup kept every key: the Render key "
                            "could not be read\n");
  // The other commands run, and say what the snapshot lacks.
  for (const char* command : {"endpoints", "initialize"}) {
    SCOPED_TRACE(command);
    const ToolRun run = RunTool({"--machine", "-", command}, productOnly);
    EXPECT_EQ(run.status, kExitOk);
    EXPECT_EQ(run.err.rfind(kNoRenderKeyWarning, 0), 0u) << run.err;
  }
}

}  // namespace
}  // namespace vexlo::tool::test
