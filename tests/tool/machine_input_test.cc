// Building the machine: several snapshots in order, standard input, the
// encodings a snapshot may have, other roots, and input that is rejected.

#include "tool_test_util.h"

namespace vexlo::tool::test {
namespace {

using MachineInputTest = ToolTest;

// A count of zero gives an empty string. The cases below use it to build key paths and names just
// past a limit, such as 513 copies of "\k" for 513 levels.
std::string Repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Gives the overlay one thing of each kind to act on: A to overwrite, B to delete, and Gone to
// remove as a whole key. The overlay's C is the only value with no counterpart here.
constexpr char kBase[] =
    "Windows Registry Editor Version 5.00\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test]\n"
    "\"A\"=dword:00000001\n"
    "\"B\"=\"base\"\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test\\Gone]\n"
    "\"X\"=dword:00000001\n";

// Spelled with HKLM, as the format allows.
constexpr char kOverlay[] =
    "Windows Registry Editor Version 5.00\n"
    "\n"
    "[HKLM\\SOFTWARE\\Test]\n"
    "\"A\"=dword:00000002\n"
    "\"B\"=-\n"
    "\"C\"=\"overlay\"\n"
    "\n"
    "[-HKLM\\SOFTWARE\\Test\\Gone]\n";

// Traced from the two files: A goes from 1 to 2 where it stands, "B"=- removes B, C is appended,
// and [-...\Gone] removes that key with its X. SOFTWARE has a line of its own although neither
// snapshot names it, because a saved machine also lists the parent keys.
constexpr char kBaseThenOverlay[] =
    "Windows Registry Editor Version 5.00\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test]\n"
    "\"A\"=dword:00000002\n"
    "\"C\"=\"overlay\"\n";

// The overlay's deletions find nothing to delete; the base then replaces A
// in place and adds B after C.
constexpr char kOverlayThenBase[] =
    "Windows Registry Editor Version 5.00\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test]\n"
    "\"A\"=dword:00000001\n"
    "\"C\"=\"overlay\"\n"
    "\"B\"=\"base\"\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test\\Gone]\n"
    "\"X\"=dword:00000001\n";

// Loads the same two snapshots in both orders and compares the whole saved text, so the order of
// keys and values counts as well as their data.
TEST_F(MachineInputTest, SnapshotsApplyInTheOrderGiven) {
  const std::string base = WriteFile("base.reg", kBase);
  const std::string overlay = WriteFile("overlay.reg", kOverlay);
  struct Case {
    const char* what;
    std::vector<std::string> machines;
    std::string stdinBytes;
    const char* expected;
  };
  // A dash takes its place in the order like a file name. The last case shows it: were standard
  // input applied after the files, the base would come last and A would end as 1, not 2.
  const std::vector<Case> cases = {
      {"base, then overlay", {base, overlay}, "", kBaseThenOverlay},
      {"overlay, then base", {overlay, base}, "", kOverlayThenBase},
      {"overlay from standard input last", {base, "-"}, kOverlay, kBaseThenOverlay},
      {"base from standard input first", {"-", overlay}, kBase, kBaseThenOverlay},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args;
    for (const std::string& m : c.machines) {
      args.push_back("--machine");
      args.push_back(m);
    }
    const std::string saved = Path("saved.reg");
    // The endpoints command leaves the machine unchanged, so the saved file holds just what
    // loading produced.
    args.insert(args.end(), {"--save", saved, "endpoints"});
    const ToolRun run = RunTool(args, c.stdinBytes);
    EXPECT_EQ(run.status, kExitOk) << run.err;
    EXPECT_EQ(ReadRegFile(saved), c.expected);
  }
}

// Widens each byte to a code unit with a zero high byte, so "A" becomes 41 00. That is right for
// ASCII only: a multi-byte UTF-8 character would come out as several wrong characters.
std::string Utf16LeWithBom(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// Expects bare LF line ends; text that already has CRLF would get a second CR.
std::string WithCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

// The output is compared with one golden text for each input encoding, so the encoding of the
// input must not leak into the diff on standard output.
TEST_F(MachineInputTest, StandardInputInEveryEncodingGivesTheSameMachine) {
  const std::string demo = ReadBytes(DemoMachineFile());
  const std::string golden = ReadBytes(DataFile("demo-initialize.diff.reg"));
  struct Case {
    const char* what;
    std::string bytes;
  };
  // In the UTF-16 case the CRs go in before the widening. Added afterwards, each would be a single
  // byte and would shift every later pair out of step.
  const std::vector<Case> cases = {
      {"UTF-8", demo},
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + demo},
      {"UTF-16LE with a byte-order mark, CRLF (what regedit writes)",
       Utf16LeWithBom(WithCrLf(demo))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolRun run = RunTool({"--machine", "-", "initialize"}, c.bytes);
    EXPECT_EQ(run.status, kExitOk);
    EXPECT_EQ(run.err, kDemoInitializeSummary);
    EXPECT_EQ(run.out, golden);
  }
}

TEST_F(MachineInputTest, KeysOfOtherRootsAreSkippedWithOneWarning) {
  const std::string file = WriteFile("mixed.reg",
                                     "Windows Registry Editor Version 5.00\n"
                                     "\n"
                                     "[HKEY_CURRENT_USER\\Software\\X]\n"
                                     "\"A\"=dword:00000001\n"
                                     "\n"
                                     "[HKEY_CLASSES_ROOT\\Y]\n"
                                     "\n"
                                     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test]\n"
                                     "\"A\"=dword:00000001\n");
  const std::string saved = Path("saved.reg");
  const ToolRun run = RunTool({"--machine", file, "--save", saved, "endpoints"});
  EXPECT_EQ(run.status, kExitOk);
  // One line for the skipped keys, then what the snapshot lacks.
  EXPECT_EQ(run.err, file + ":3: skipped 2 key(s) outside HKEY_LOCAL_MACHINE, with their values\n" +
                         kNoRenderKeyWarning + kNoProductRootWarning);
  // Neither skipped key may leave a trace: the value A under HKEY_CURRENT_USER must not end up in
  // the saved machine.
  EXPECT_EQ(ReadRegFile(saved), std::string(kHeader) +
                                    "\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\n"
                                    "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test]\n"
                                    "\"A\"=dword:00000001\n");
}

// Each case pairs a good snapshot with a bad one and asks for both outputs, then checks that the
// error names the right line and that the folder is left as it was.
TEST_F(MachineInputTest, MalformedSnapshotIsRejectedBeforeAnythingRuns) {
  struct Case {
    const char* what;
    std::string text;
    // Counted from 1 in physical lines. The bad byte on a continuation line is therefore reported
    // at 5, where it stands, and not at 4, where its value begins.
    int line;
  };
  const std::string h = "Windows Registry Editor Version 5.00\n\n";
  const std::vector<Case> cases = {
      {"no header", "not a registry file\n", 1},
      {"bad dword", h + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\n\"A\"=dword:zz\n", 4},
      {"key line without ']'", h + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\X\n", 3},
      {"value before any key", "Windows Registry Editor Version 5.00\n\"A\"=dword:1\n", 2},
      {"bad byte on a continuation line",
       h + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\n\"A\"=hex:01,\\\n  zz\n", 5},
      {"unterminated string", h + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\n\"A\"=\"open\n", 4},
      // Beyond the registry's limits: 512 levels, names of 255 and 16,383.
      {"a key 50,000 levels deep", h + "[HKEY_LOCAL_MACHINE" + Repeated("\\k", 50000) + "]\n", 3},
      {"a key 513 levels deep below a good one",
       h + "[HKLM\\SOFTWARE\\X]\n\n[HKLM" + Repeated("\\k", 513) + "]\n", 5},
      {"a key name of 302 characters",
       h + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vexlo Labs\\APO\\" + Repeated("n", 302) + "]\n", 3},
      {"a value name of 16,384 characters",
       h + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\n\"" + Repeated("v", 16384) + "\"=dword:1\n", 4},
  };
  const std::string good = WriteFile("good.reg", kBase);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bad = WriteFile("bad.reg", c.text);
    // This output exists beforehand, to show it is not overwritten, while the diff does not, to
    // show it is not created.
    const std::string saved = WriteFile("saved.reg", "kept as it was\n");
    const std::string diff = Path("diff.reg");
    // The good file comes first: nothing of it may run or be written either.
    const ToolRun run = RunTool(
        {"--machine", good, "--machine", bad, "--save", saved, "--diff", diff, "initialize"});
    EXPECT_EQ(run.status, kExitUsage);
    EXPECT_EQ(run.out, "");
    const std::string prefix = bad + ":" + std::to_string(c.line) + ": ";
    EXPECT_EQ(run.err.rfind(prefix, 0), 0u) << run.err;
    // The prefix and a newline alone would be exactly prefix.size() + 1 bytes, so a longer message
    // must hold at least one character of explanation.
    EXPECT_GT(run.err.size(), prefix.size() + 1) << "no reason given";
    EXPECT_EQ(LineCount(run.err), 1u) << run.err;
    EXPECT_EQ(ReadBytes(saved), "kept as it was\n");
    EXPECT_FALSE(FileExists(diff));
    // The exact set also rules out a temporary file left behind.
    EXPECT_EQ(Files(), (std::set<std::string>{"bad.reg", "good.reg", "saved.reg"}));
  }
}

TEST_F(MachineInputTest, AnsiRegedit4IsReadInTheCodePageGiven) {
  struct Case {
    std::vector<std::string> codepage;
    std::string name;
  };
  // The first case passes no option and expects the 1252 reading. The byte F6 is "ö" there and the
  // Cyrillic "ц" in 1251, which is why the expected UTF-8 changes from C3 B6 to D1 86.
  const std::vector<Case> cases = {
      {{}, "\"name\": \"Kopfh\xC3\xB6rer (B\xC3\xBCro) \xE2\x80\x93 D\xC3\xA9j\xC3\xA0 vu\""},
      {{"--codepage", "1252"}, "\"name\": \"Kopfh\xC3\xB6rer"},
      // The same bytes read as Cyrillic.
      {{"--codepage=1251"}, "\"name\": \"Kopfh\xD1\x86rer (B\xD1\x8Cro)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.codepage));
    std::vector<std::string> args = {"--machine", DataFile("regedit4-ansi.reg"), "--json"};
    args.insert(args.end(), c.codepage.begin(), c.codepage.end());
    args.push_back("endpoints");
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, kExitOk) << run.err;
    EXPECT_NE(run.out.find(c.name), std::string::npos) << run.out;
  }
  // Narrow string data is widened from the same code page.
  const ToolRun saved = RunTool(
      {"--machine", DataFile("regedit4-ansi.reg"), "--save", "-", "--allow-partial", "cleanup"});
  EXPECT_NE(saved.out.find("\"Preset\"=\"Caf\xC3\xA9\"\n"), std::string::npos) << saved.out;
  // The end of the widened data in UTF-16LE: "f", then "é" as the single unit 00E9, then the
  // terminator.
  EXPECT_NE(saved.out.find("66,00,e9,00,00,00\n"), std::string::npos) << saved.out;
}

TEST_F(MachineInputTest, MalformedStandardInputIsNamedDash) {
  const ToolRun run = RunTool({"--machine", "-", "endpoints"}, "REGEDIT4\n\n[HKLM\\X\n");
  EXPECT_EQ(run.status, kExitUsage);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("-:3: ", 0), 0u) << run.err;
}

// Covers a path that does not exist and one that exists but is a folder. On some systems a folder
// can be opened and fails only when read, so both steps need their errors checked.
TEST_F(MachineInputTest, UnreadableSnapshotIsRejected) {
  const std::string missing = Path("missing.reg");
  const std::string diff = Path("diff.reg");
  for (const std::string& input : {missing, Dir()}) {
    SCOPED_TRACE(input);
    const ToolRun run = RunTool({"--machine", input, "--diff", diff, "initialize"});
    EXPECT_EQ(run.status, kExitUsage);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("vexlo-endpoints: " + input + ": cannot be read: ", 0), 0u) << run.err;
    EXPECT_FALSE(FileExists(diff));
  }
}

}  // namespace
}  // namespace vexlo::tool::test
