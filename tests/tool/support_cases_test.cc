// What a support engineer needs to read off the tool for a customer's
// complaint and export alone, and the check a deployment system runs as its
// detection rule. Each case is a small export in data/support (its comment
// says the complaint) with the note, warning, column value or line it must
// show.

#include "tool_test_util.h"

namespace vexlo::tool::test {
namespace {

std::string Support(const std::string& name) { return DataFile("support/" + name); }

// The lines of `text` that begin with `prefix`.
std::vector<std::string> LinesStarting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  }
  return found;
}

// The notes below a table row as one line each again: a line break and the
// blanks that indent a note's further lines become one blank.
std::string Unwrapped(const std::string& text) {
  const std::string indent = "\n          ";
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, indent.size(), indent) != 0) {
      out += text[i];
      continue;
    }
    out += ' ';
    i += indent.size() - 1;
  }
  return out;
}

class SupportCaseTest : public ToolTest {};

TEST_F(SupportCaseTest, EachCaseShowsWhatTheEngineerNeeds) {
  const std::string speakers1 = "{1A000001-0000-4000-8000-000000000001}";
  const std::string speakers2 = "{2B000002-0000-4000-8000-000000000002}";
  const std::string root = "HKEY_LOCAL_MACHINE\\Software\\Vexlo Labs\\APO";
  enum class Stream { kOut, kErr };
  struct Case {
    std::string what;
    std::vector<std::string> args;
    int status;
    Stream stream;
    std::vector<std::string> shown;    // each must stand in the stream (table notes unwrapped)
    std::vector<std::string> missing;  // none of these may
  };
  const std::vector<Case> cases = {
      // 1. Marked initialised, six feature keys missing: a note naming them
      // and the remedy; check counts it only with --strict, since
      // initialise leaves a marked endpoint alone.
      {"marked but incomplete: the note",
       {"--machine", Support("marked-incomplete.reg"), "endpoints"},
       kExitOk,
       Stream::kOut,
       {"note: it is marked initialised, but its settings key " + root + "\\" + speakers1 +
            " lacks the feature keys Fennick, Galvor, Harlune, Istra, Jorvel and Kestin (6 of 11)",
        "Remedy: delete the value VexloEndpointIsInitialized of " + root + "\\" + speakers1 +
            ", then run the repair (or initialize)"},
       {}},
      {"marked but incomplete: JSON",
       {"--machine", Support("marked-incomplete.reg"), "endpoints", "--json"},
       kExitOk,
       Stream::kOut,
       {"\"seeding\": \"initialised\"", "\"notes\": [\"marked-incomplete\"]"},
       {}},
      {"marked but incomplete: check mends nothing there",
       {"--machine", Support("marked-incomplete.reg"), "check"},
       kExitOk,
       Stream::kOut,
       {},
       {"marked-incomplete"}},
      {"marked but incomplete: check --strict counts it",
       {"--machine", Support("marked-incomplete.reg"), "check", "--strict"},
       kExitPassFailed,
       Stream::kOut,
       {"marked-incomplete " + speakers1 + ": \"Speakers\": marked initialised, but 6 feature"},
       {}},

      // 2. The root's list replaced, the settings keys below it created
      // under that list: a warning for the endpoint's settings keys, also
      // after initialise has put the root's list back.
      {"settings keys users cannot write: the warning",
       {"--machine", Support("settings-denied.reg"), "endpoints"},
       kExitOk,
       Stream::kErr,
       {"vexlo-endpoints: warning: endpoint " + speakers2 +
        " \"Speakers\": standard users lack set value, create subkey on its settings key " + root +
        "\\" + speakers2 +
        " and its feature keys Ambrel, Brisen, Corvane, Dallow, Evrin, Fennick, Galvor, "
        "Harlune, Istra, Jorvel and Kestin, which the product root's inheritable entries "
        "give; initialize does not repair it"},
       {}},
      {"settings keys users cannot write: check counts the root only",
       {"--machine", Support("settings-denied.reg"), "check"},
       kExitPassFailed,
       Stream::kOut,
       {"root-access-list Software\\Vexlo Labs\\APO: the product root " + root +
        " has an access list other than the one initialise sets"},
       {"settings-access-denied"}},
      {"settings keys users cannot write: check --strict counts them",
       {"--machine", Support("settings-denied.reg"), "check", "--strict"},
       kExitPassFailed,
       Stream::kOut,
       {"settings-access-denied " + speakers2 +
        ": \"Speakers\": standard users cannot write 12 "
        "of its settings keys"},
       {}},

      // 3. The effect cannot run: a column of its own, and notes that name
      // the remedy.
      {"the effect cannot run: the column",
       {"--machine", Support("effect-cannot-run.reg"), "endpoints"},
       kExitOk,
       Stream::kOut,
       {"SEEDING     EFFECT\n", "-           unread-slot\n", "initialised fx-disabled\n",
        "initialised disabled\n",
        "note: the product is in the stream effect slot "
        "({D04E05A6-594B-4FB6-A80D-01AF5EED7D1D},5) of FxProperties",
        "set the include flag {E4A7C2B9-1D58-4F63-A0B2-7C9E3D5F8146},0 (a DWORD, 1) in "
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\"
        "Render\\{3C000003-0000-4000-8000-00000000000A}\\Properties",
        "clear \"Disable all enhancements\" on the Enhancements tab",
        "note: the endpoint is disabled: Windows runs no effect on it until it is enabled"},
       {}},
      {"the effect cannot run: JSON",
       {"--machine", Support("effect-cannot-run.reg"), "endpoints", "--json"},
       kExitOk,
       Stream::kOut,
       {"\"schema\": 2", "\"cannotRun\": [\"product-in-unread-slot\"]",
        "\"cannotRun\": [\"system-effects-disabled\"]", "\"cannotRun\": [\"endpoint-disabled\"]"},
       {}},
      {"the effect cannot run: check mends nothing there",
       {"--machine", Support("effect-cannot-run.reg"), "check"},
       kExitOk,
       Stream::kOut,
       {},
       {"disabled", "unread"}},
      {"the effect cannot run: check --strict counts each",
       {"--machine", Support("effect-cannot-run.reg"), "check", "--strict"},
       kExitPassFailed,
       Stream::kOut,
       {"product-in-unread-slot {3C000003-0000-4000-8000-00000000000A}: \"Headphones\"",
        "system-effects-disabled {3C000003-0000-4000-8000-00000000000B}: \"Monitor\"",
        "endpoint-disabled {3C000003-0000-4000-8000-00000000000C}: \"Dock Line Out\""},
       {}},

      // 4. Cleanup says what it keeps and which device ties it.
      {"cleanup names what it keeps",
       {"--machine", Support("cleanup-keeps.reg"), "cleanup"},
       kExitOk,
       Stream::kErr,
       {"cleanup: kept Software\\Vexlo Labs\\APO\\{4D000004-0000-4000-8000-00000000000B}: tied "
        "to endpoint {4D000004-0000-4000-8000-00000000000B} (\"Line Out\", active) by its "
        "device ID\n",
        "cleanup: kept Software\\Vexlo Labs\\APO\\{4D000004-0000-4000-8000-0000000000AA}: tied "
        "to endpoint {4D000004-0000-4000-8000-00000000000A} (\"Old Headset\", not-present) by "
        "its identifier property\n",
        "cleanup: deleted Software\\Vexlo Labs\\APO\\{4D000004-0000-4000-8000-00000000000F}: no "
        "listed endpoint is tied to it\n"},
       {}},

      // 5. A reg export of an initialised machine: initialise changes
      // nothing, and the root's access list, which the export does not
      // carry, is a comment, not a change.
      {"no change, no diff",
       {"--machine", Support("export-no-change.reg"), "initialize"},
       kExitOk,
       Stream::kOut,
       {"; HKEY_LOCAL_MACHINE\\SOFTWARE\\Vexlo Labs\\APO: the snapshot gives this key no access "
        "list\n; of its own (a reg export carries none)"},
       {"\n[", "\n; security: "}},
      {"no change: check passes, and says what it could not judge",
       {"--machine", Support("export-no-change.reg"), "check", "--strict"},
       kExitOk,
       Stream::kErr,
       {"check: the snapshot carries no access list for the product root " + root},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    const std::string text = Unwrapped(c.stream == Stream::kOut ? run.out : run.err);
    for (const std::string& shown : c.shown) {
      EXPECT_NE(text.find(shown), std::string::npos) << shown << "\nin:\n" << text;
    }
    for (const std::string& missing : c.missing) {
      EXPECT_EQ(text.find(missing), std::string::npos) << missing << "\nin:\n" << text;
    }
  }
}

// A detection rule: not detected before initialise, detected after it, and
// not again once a new endpoint appears; the remediation (initialise) on
// that machine makes it detected again.
TEST_F(SupportCaseTest, CheckFailsBeforeInitialisePassesAfterAndFailsForANewEndpoint) {
  const std::string newKey = "{C4E2A8B6-9D1F-4A37-8B5C-2E4F6A8C0D13}";
  const ToolRun before = RunTool({"check"});
  EXPECT_EQ(before.status, kExitPassFailed);
  EXPECT_EQ(LinesStarting(before.out, "would-seed ").size(), 3u) << before.out;
  EXPECT_EQ(LineCount(before.out), 3u) << before.out;

  // Saved with its access lists: the root's is judged, and is the one set.
  const std::string initialised = Path("initialised.reg");
  ASSERT_EQ(RunTool({"--save", initialised, "initialize"}).status, kExitOk);
  const ToolRun after = RunTool({"--machine", initialised, "check"});
  EXPECT_EQ(after.status, kExitOk) << after.out;
  EXPECT_EQ(after.out, "");
  EXPECT_EQ(after.err, "check: ok: the machine is as initialize leaves it\n");

  const ToolRun plugged =
      RunTool({"--machine", initialised, "--machine", DataFile("new-endpoint.reg"), "check"});
  EXPECT_EQ(plugged.status, kExitPassFailed);
  EXPECT_EQ(plugged.out, "would-seed " + newKey +
                             ": not initialised: initialize would seed it into "
                             "HKEY_LOCAL_MACHINE\\Software\\Vexlo Labs\\APO\\" +
                             newKey + "\n");

  const std::string remedied = Path("remedied.reg");
  ASSERT_EQ(RunTool({"--machine", initialised, "--machine", DataFile("new-endpoint.reg"), "--save",
                     remedied, "initialize"})
                .status,
            kExitOk);
  EXPECT_EQ(RunTool({"--machine", remedied, "check"}).status, kExitOk);
}

TEST_F(SupportCaseTest, CheckCountsOnlyWhatInitialiseMendsUnlessStrict) {
  const std::string initialised = Path("initialised.reg");
  ASSERT_EQ(RunTool({"--save", initialised, "initialize"}).status, kExitOk);
  const std::string root = "Software\\Vexlo Labs\\APO";
  // A root without its access list (as a standard user's initialise would
  // leave it, if it could create one) and a root that is missing.
  const std::string replaced = WriteFile(
      "replaced.reg", std::string(kHeader) + "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vexlo Labs\\APO]\n" +
                          "; security: O:BAD:AI(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)\n");
  const std::string gone = WriteFile(
      "gone.reg", std::string(kHeader) + "\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Vexlo Labs\\APO]\n");
  struct Case {
    std::string what;
    std::vector<std::string> args;
    int status;
    // The first line, or "" for none; all of it when it ends in a line break.
    std::string out;
  };
  const std::vector<Case> cases = {
      {"root's list replaced",
       {"--machine", initialised, "--machine", replaced, "check"},
       kExitPassFailed,
       "root-access-list " + root + ": the product root HKEY_LOCAL_MACHINE\\" + root +
           " has an access list other than the one initialise sets; standard users lack set "
           "value, create subkey on the root and set value, create subkey on the keys below it "
           "that hold each endpoint's settings; initialize sets it again"},
      {"root missing",
       {"--machine", initialised, "--machine", gone, "check"},
       kExitPassFailed,
       "no-product-root " + root +
           ": there is no product root; initialize creates it with its access list"},
      // Its parent too: what creating the root creates is the root's reason.
      {"no product keys at all",
       {"--machine", DataFile("no-product-root.reg"), "check"},
       kExitPassFailed,
       "no-product-root " + root +
           ": there is no product root; initialize creates it with its access list\n"
           "would-seed {1B6E3F20-5C7A-4D18-9E42-7A0C3B5D9E61}: not initialised: initialize would "
           "seed it into HKEY_LOCAL_MACHINE\\" +
           root + "\\{1B6E3F20-5C7A-4D18-9E42-7A0C3B5D9E61}\n"},
      // A standard user's initialise stops at the root and mends nothing: a
      // fleet running it would repair the machine for ever.
      {"a standard user's remediation mends nothing", {"--user", "check"}, kExitOk, ""},
      {"--strict: it needs an administrator",
       {"--user", "check", "--strict"},
       kExitPassFailed,
       "root-refused " + root +
           ": initialize would stop at the product root and mend nothing: last error 0x00000005 "
           "(5) ERROR_ACCESS_DENIED (this caller may not create the product root or give it its "
           "access list)"},
      // Registry links on the way to the settings: initialise writes nothing
      // through them, however often it runs.
      {"blocked by a link", {"--machine", DataFile("links-blocked.reg"), "check"}, kExitOk, ""},
      {"--strict: the link needs a person",
       {"--machine", DataFile("links-blocked.reg"), "check", "--strict"},
       kExitPassFailed,
       "blocked-by-link {6F000006-0000-4000-8000-000000000006}: \"Speakers\": a registry link "
       "stands in the way of its seeding: Software\\Vexlo "
       "Labs\\APO\\{6F000006-0000-4000-8000-000000000006}\\Ambrel is a link to "
       "\\Registry\\Machine\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run; initialize "
       "writes nothing through it until the link is removed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.args.size() > 1 && c.args[1] == DataFile("links-blocked.reg") && !MachineKeepsLinks()) {
      continue;  // said by the link tests
    }
    const ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    if (!c.out.empty() && c.out.back() == '\n') {
      EXPECT_EQ(run.out, c.out);
    } else {
      EXPECT_EQ(run.out.substr(0, run.out.find('\n')), c.out);
    }
  }
}

TEST_F(SupportCaseTest, CheckJsonIsOneObjectOfSchemaThree) {
  const ToolRun ok = RunTool({"--machine", Support("export-no-change.reg"), "check", "--json"});
  EXPECT_EQ(ok.status, kExitOk);
  EXPECT_EQ(ok.out, "{\"schema\": 3, \"ok\": true, \"reasons\": []}\n");
  const ToolRun failing =
      RunTool({"--machine", Support("marked-incomplete.reg"), "check", "--strict", "--json"});
  EXPECT_EQ(failing.status, kExitPassFailed);
  EXPECT_EQ(failing.out,
            "{\"schema\": 3, \"ok\": false, \"reasons\": [\n"
            "  {\"code\": \"marked-incomplete\", \"key\": "
            "\"{1A000001-0000-4000-8000-000000000001}\", \"text\": \"\\\"Speakers\\\": marked "
            "initialised, but 6 feature key(s) are missing from its settings; remove the marker "
            "and run the repair\"}\n"
            "]}\n");
  // Bad input is status 2, and no verdict.
  const ToolRun bad = RunTool({"--machine", "-", "check", "--json"}, "not a registry file\n");
  EXPECT_EQ(bad.status, kExitUsage);
  EXPECT_EQ(bad.out, "");
}

}  // namespace
}  // namespace vexlo::tool::test
