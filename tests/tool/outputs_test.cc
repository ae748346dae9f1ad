// --save and --diff: what they hold, round trips, and outputs that cannot be
// written (then nothing is written at all).

#include "tool_test_util.h"
#include "tools/regtext/reg_text.h"

namespace vexlo::tool::test {
namespace {

using OutputsTest = ToolTest;

TEST_F(OutputsTest, SaveAndDiffGoToTheirFilesAndNothingIsPrinted) {
  const std::string saved = Path("after.reg");
  const std::string diff = Path("diff.reg");
  const ToolRun both = RunTool({"--save", saved, "--diff", diff, "initialize"});
  EXPECT_EQ(both.status, kExitOk);
  EXPECT_EQ(both.out, "");
  EXPECT_EQ(both.err, kDemoInitializeSummary);
  EXPECT_EQ(ReadRegFile(diff), ReadBytes(DataFile("demo-initialize.diff.reg")));

  // --save alone replaces the default diff on standard output; --save -
  // prints the same machine there.
  const std::string savedAlone = Path("alone.reg");
  const ToolRun saveOnly = RunTool({"--save", savedAlone, "initialize"});
  EXPECT_EQ(saveOnly.status, kExitOk);
  EXPECT_EQ(saveOnly.out, "");
  EXPECT_EQ(ReadBytes(savedAlone), ReadBytes(saved));
  const ToolRun saveToStdout = RunTool({"--save", "-", "initialize"});
  EXPECT_EQ(saveToStdout.out, ReadRegFile(saved));
}

TEST_F(OutputsTest, EncodingIsUtf16ForFilesAndUtf8ForStandardOutputUnlessChosen) {
  const std::string golden = ReadBytes(DataFile("demo-initialize.diff.reg"));
  const std::string utf16 = RegTextAsUtf16Le(golden);
  struct Case {
    const char* what;
    std::vector<std::string> encoding;
    std::string inFile;
    std::string onStdout;
  };
  const std::vector<Case> cases = {
      {"default", {}, utf16, golden},
      {"utf-16le for both", {"--encoding", "utf-16le"}, utf16, utf16},
      {"utf-8 for both", {"--encoding=utf-8"}, golden, golden},
      {"names in any case", {"--encoding", "UTF-8"}, golden, golden},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string diff = Path("diff.reg");
    std::vector<std::string> toFile = c.encoding;
    toFile.insert(toFile.end(), {"--diff", diff, "initialize"});
    const ToolRun fileRun = RunTool(toFile);
    EXPECT_EQ(fileRun.status, kExitOk) << fileRun.err;
    EXPECT_EQ(ReadBytes(diff), c.inFile);
    std::vector<std::string> toStdout = c.encoding;
    toStdout.push_back("initialize");
    const ToolRun stdoutRun = RunTool(toStdout);
    EXPECT_EQ(stdoutRun.status, kExitOk) << stdoutRun.err;
    EXPECT_EQ(stdoutRun.out, c.onStdout);
  }
  // --save follows the same rule; the saved file reads back in either form.
  const std::string saved8 = Path("saved8.reg");
  const std::string saved16 = Path("saved16.reg");
  ASSERT_EQ(RunTool({"--encoding", "utf-8", "--save", saved8, "initialize"}).status, kExitOk);
  ASSERT_EQ(RunTool({"--save", saved16, "initialize"}).status, kExitOk);
  EXPECT_EQ(ReadRegFile(saved16), ReadBytes(saved8));
  for (const std::string& input : {saved8, saved16}) {
    SCOPED_TRACE(input);
    const std::string reloaded = Path("reloaded.reg");
    ASSERT_EQ(RunTool({"--machine", input, "--encoding", "utf-8", "--save", reloaded, "endpoints"})
                  .status,
              kExitOk);
    EXPECT_TRUE(ReadBytes(reloaded) == ReadBytes(saved8));
  }
}

// A name holding an unpaired surrogate comes back the same from a saved
// machine in either encoding; in UTF-8, which cannot hold it, the tool says
// that only it reads the name back so.
TEST_F(OutputsTest, UnpairedSurrogateNamesComeBackAndUtf8OutputSaysSo) {
  const std::string machine = std::string(kHeader) +
                              "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Odd\xED\xA0\xBD"
                              "key]\n"
                              "\"v\xED\xB8\x80\"=dword:00000001\n";
  const std::string input = Path("odd.reg");
  WriteBytes(input, machine);
  const std::string saved8 = Path("saved8.reg");
  const std::string saved16 = Path("saved16.reg");
  const ToolRun utf8 =
      RunTool({"--machine", input, "--encoding", "utf-8", "--save", saved8, "endpoints"});
  EXPECT_EQ(utf8.status, kExitOk);
  EXPECT_NE(utf8.err.find("warning: " + saved8 + ": a name holds an unpaired UTF-16 surrogate"),
            std::string::npos)
      << utf8.err;
  const ToolRun utf16 = RunTool({"--machine", input, "--save", saved16, "endpoints"});
  EXPECT_EQ(utf16.status, kExitOk);
  EXPECT_EQ(utf16.err.find("unpaired"), std::string::npos) << utf16.err;
  // A UTF-8 diff, empty: nothing in it to warn about.
  const ToolRun toStdout = RunTool({"--machine", input, "--allow-partial", "cleanup"});
  EXPECT_EQ(toStdout.status, kExitOk) << toStdout.err;
  EXPECT_EQ(toStdout.err.find("unpaired"), std::string::npos) << toStdout.err;
  for (const std::string& saved : {saved8, saved16}) {
    SCOPED_TRACE(saved);
    const std::string reloaded = Path("reloaded.reg");
    ASSERT_EQ(RunTool({"--machine", saved, "--encoding", "utf-8", "--save", reloaded, "endpoints"})
                  .status,
              kExitOk);
    const std::string text = ReadBytes(reloaded);
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Odd\xED\xA0\xBDkey]\n\"v\xED\xB8\x80\"="),
              std::string::npos)
        << text;
  }
}

// The access lists a diff's comments say the command gave keys whose list
// the snapshot did not carry, as a .reg file that sets them.
std::string AccessListsOfComments(const std::string& diff) {
  std::string fix = kHeader;
  std::istringstream lines(diff);
  std::string key;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t named = line.find(": the snapshot gives this key no access list");
    if (line.rfind("; HKEY_LOCAL_MACHINE\\", 0) == 0 && named != std::string::npos) {
      key = line.substr(2, named - 2);
    } else if (!key.empty() && line.rfind(";   ", 0) == 0) {
      fix += "\n[" + key + "]\n; security: " + line.substr(4) + "\n";
      key.clear();
    }
  }
  return fix;
}

TEST_F(OutputsTest, ImportingTheDiffIntoTheStartGivesTheMachineAfter) {
  // The demo machine, a plain export, carries no access lists; saved after
  // initialize, it carries the root's.
  const std::string saved = Path("initialised.reg");
  ASSERT_EQ(RunTool({"--save", saved, "initialize"}).status, kExitOk);
  struct Case {
    std::string start;
    const char* command;
    bool commented;  // the diff tells the root's access list in a comment
  };
  const std::vector<Case> cases = {
      {DemoMachineFile(), "initialize", true},
      {DemoMachineFile(), "cleanup", false},
      {saved, "initialize", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start + " " + c.command);
    const std::string after = Path("after.reg");
    const std::string diff = Path("diff.reg");
    ASSERT_EQ(RunTool({"--machine", c.start, "--save", after, "--diff", diff, c.command}).status,
              kExitOk);
    // What the comments state is not a change the diff makes: applied first,
    // as the pass applies it before it creates keys below, it and the diff
    // give the machine after.
    const std::string fix = WriteFile("fix.reg", AccessListsOfComments(ReadRegFile(diff)));
    EXPECT_EQ(ReadBytes(fix) != kHeader, c.commented) << ReadRegFile(diff);
    const std::string replayed = Path("replayed.reg");
    const ToolRun replay = RunTool({"--machine", c.start, "--machine", fix, "--machine", diff,
                                    "--save", replayed, "endpoints"});
    ASSERT_EQ(replay.status, kExitOk) << replay.err;
    EXPECT_EQ(ReadBytes(replayed), ReadBytes(after));
  }
}

TEST_F(OutputsTest, SavedMachineReloadsToTheSameMachine) {
  const std::string first = Path("first.reg");
  ASSERT_EQ(RunTool({"--save", first, "initialize"}).status, kExitOk);
  const std::string second = Path("second.reg");
  ASSERT_EQ(RunTool({"--machine", first, "--save", second, "endpoints"}).status, kExitOk);
  // The descriptors come back from their "; security:" comments.
  EXPECT_EQ(ReadBytes(second), ReadBytes(first));
  EXPECT_NE(ReadRegFile(second).find(kRootSecurityOfExistingRoot), std::string::npos)
      << "the root's access list should be kept";
  const std::string third = Path("third.reg");
  ASSERT_EQ(RunTool({"--machine", second, "--save", third, "endpoints"}).status, kExitOk);
  EXPECT_EQ(ReadBytes(third), ReadBytes(second));
}

// Initialised and saved by an administrator, then a new endpoint: loaded
// with its access lists or without them, the saved machine stops a standard
// user's initialise at the product root, whose list the user may not apply,
// and nothing is written. (What the lists below the root let the user write
// is SavedSecurityTest's.)
TEST_F(OutputsTest, SavedMachineStopsAStandardUsersInitialiseAtTheRoot) {
  const std::string saved = Path("initialized.reg");
  ASSERT_EQ(RunTool({"--save", saved, "initialize"}).status, kExitOk);
  ASSERT_NE(ReadRegFile(saved).find(kRootSecurityOfExistingRoot), std::string::npos);
  // The same file, its security comments dropped: the root has the default
  // list.
  std::string withoutSecurity;
  std::istringstream lines(ReadRegFile(saved));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("; security: ", 0) != 0) withoutSecurity += line + "\n";
  }
  const std::string stripped = WriteFile("stripped.reg", withoutSecurity);
  for (const std::string& machine : {saved, stripped}) {
    SCOPED_TRACE(machine);
    const ToolRun user = RunTool(
        {"--user", "--machine", machine, "--machine", DataFile("new-endpoint.reg"), "initialize"});
    EXPECT_EQ(user.status, kExitPassFailed);
    EXPECT_EQ(user.out, DiffHeader("initialize", true));
    const std::string stopped = "initialize: not seeded: {C4E2A8B6-9D1F-4A37-8B5C-2E4F6A8C0D13}: " +
                                std::string(kStoppedAtRoot);
    EXPECT_NE(user.err.find(stopped), std::string::npos) << user.err;
    EXPECT_NE(user.err.find("initialize failed: last error 0x00000005 (5) ERROR_ACCESS_DENIED\n"),
              std::string::npos)
        << user.err;
  }
}

TEST_F(OutputsTest, MalformedSecurityCommentIsRejectedWithItsLine) {
  const std::string bad =
      WriteFile("bad.reg", std::string(kHeader) +
                               "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vexlo Labs\\APO]\n"
                               "; security: D:(A;;KA;;;NOBODY\n");
  const std::string diff = Path("diff.reg");
  const ToolRun run = RunTool({"--user", "--machine", bad, "--diff", diff, "initialize"});
  EXPECT_EQ(run.status, kExitUsage);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind(bad + ":4: malformed security descriptor", 0), 0u) << run.err;
  EXPECT_FALSE(FileExists(diff));
}

TEST_F(OutputsTest, ValuesOfEveryTypeRoundTripByteForByte) {
  // Strings without a terminator, with an embedded 0, of odd length, and
  // types beyond the usual ones must survive a save and a reload.
  const std::string text =
      "Windows Registry Editor Version 5.00\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Types]\n"
      "@=\"default\"\n"
      "\"sz\"=\"with \\\"quotes\\\" and \\\\\"\n"
      "\"unterminated\"=hex(1):41,00,42,00\n"
      "\"embedded\"=hex(1):41,00,00,00,42,00,00,00\n"
      "\"odd\"=hex(1):41,00,42\n"
      "\"none\"=hex(0):\n"
      "\"big\"=hex(5):00,00,00,01\n"
      "\"link\"=hex(6):41,00\n"
      "\"qword\"=hex(b):01,02,03,04,05,06,07,08\n"
      "\"custom\"=hex(12345):ff\n"
      "\"short dword\"=hex(4):01,02\n";
  const std::string input = WriteFile("types.reg", text);
  const std::string first = Path("first.reg");
  ASSERT_EQ(RunTool({"--machine", input, "--save", first, "endpoints"}).status, kExitOk);
  const std::string second = Path("second.reg");
  ASSERT_EQ(RunTool({"--machine", first, "--save", second, "endpoints"}).status, kExitOk);
  EXPECT_EQ(ReadBytes(second), ReadBytes(first));
  const std::string saved = ReadRegFile(first);
  for (const char* line :
       {"@=\"default\"\n", "\"unterminated\"=hex(1):41,00,42,00\n", "\"odd\"=hex(1):41,00,42\n",
        "\"custom\"=hex(12345):ff\n", "\"short dword\"=hex(4):01,02\n"}) {
    EXPECT_NE(saved.find(line), std::string::npos) << line << " missing from\n" << saved;
  }
}

TEST_F(OutputsTest, SaveMayReplaceItsOwnInput) {
  const std::string machine = WriteFile("machine.reg", ReadBytes(DemoMachineFile()));
  const ToolRun run = RunTool({"--machine", machine, "--save", machine, "initialize"});
  EXPECT_EQ(run.status, kExitOk);
  EXPECT_EQ(ReadRegFile(machine), RunTool({"--save", "-", "initialize"}).out);
  EXPECT_EQ(Files(), std::set<std::string>{"machine.reg"});
}

TEST_F(OutputsTest, FilesBesideTheTargetAreNotTouched) {
  // The temporary file the output is first written to must not be one of
  // the user's files.
  const std::string target = Path("out.reg");
  WriteFile("out.reg.vexlo-tmp0", "mine\n");
  WriteFile("out.reg", "old\n");
  ASSERT_EQ(RunTool({"--diff", target, "cleanup"}).status, kExitOk);
  EXPECT_EQ(ReadRegFile(target), ReadBytes(DataFile("demo-cleanup.diff.reg")));
  EXPECT_EQ(ReadBytes(Path("out.reg.vexlo-tmp0")), "mine\n");
  EXPECT_EQ(Files(), (std::set<std::string>{"out.reg", "out.reg.vexlo-tmp0"}));
}

TEST_F(OutputsTest, DevicesAreWrittenInPlaceAndLinksAreKept) {
  // Renaming over /dev/null would replace the device with a file.
  const std::filesystem::path devNull = "/dev/null";
  if (!std::filesystem::is_character_file(devNull)) GTEST_SKIP() << "no /dev/null here";
  const ToolRun toDevice = RunTool({"--diff", "/dev/null", "initialize"});
  EXPECT_EQ(toDevice.status, kExitOk) << toDevice.err;
  EXPECT_TRUE(std::filesystem::is_character_file(devNull));

  const std::string real = WriteFile("real.reg", "old\n");
  const std::filesystem::path link = std::filesystem::u8path(Path("link.reg"));
  std::error_code ec;
  std::filesystem::create_symlink("real.reg", link, ec);
  if (ec) GTEST_SKIP() << "no symbolic links here";
  ASSERT_EQ(RunTool({"--diff", link.u8string(), "cleanup"}).status, kExitOk);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadRegFile(real), ReadBytes(DataFile("demo-cleanup.diff.reg")));
  EXPECT_EQ(Files(), (std::set<std::string>{"link.reg", "real.reg"}));
}

TEST_F(OutputsTest, FileNamesOutsideAsciiWork) {
  const std::string input =
      WriteFile("Kopfh\xC3\xB6rer \xE2\x82\xAC.reg", ReadBytes(DemoMachineFile()));
  const std::string saved = Path("gespeichert \xC3\xA4.reg");
  const std::string diff = Path("\xE5\xB7\xAE\xE5\x88\x86.reg");
  const ToolRun run = RunTool({"--machine", input, "--save", saved, "--diff", diff, "initialize"});
  EXPECT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(ReadRegFile(diff), ReadBytes(DataFile("demo-initialize.diff.reg")));
  EXPECT_EQ(ReadRegFile(saved), RunTool({"--save", "-", "initialize"}).out);
}

TEST_F(OutputsTest, AnOutputThatCannotBeWrittenWritesNothing) {
  std::filesystem::create_directories(std::filesystem::u8path(Path("folder")));
  const std::string good = Path("good.reg");
  const std::string noFolder = Path("no-such-folder/out.reg");
  const std::string folder = Path("folder");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string unwritable;
  };
  const std::vector<Case> cases = {
      {"--save in a missing folder", {"--save", noFolder, "--diff", good, "initialize"}, noFolder},
      {"--diff in a missing folder", {"--save", good, "--diff", noFolder, "initialize"}, noFolder},
      {"--save names a folder", {"--diff", good, "--save", folder, "cleanup"}, folder},
      {"--diff names a folder, save to stdout",
       {"--save", "-", "--diff", folder, "cleanup"},
       folder},
      {"--save names a folder, listing endpoints", {"--save", folder, "endpoints"}, folder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.status, kExitUsage);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("vexlo-endpoints: " + c.unwritable + ": cannot be written", 0), 0u)
        << run.err;
    EXPECT_EQ(Files(), std::set<std::string>{"folder"});
    EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::u8path(folder)));
  }
}

}  // namespace
}  // namespace vexlo::tool::test
