// Usage errors, the standard user's token, and how a failed pass is reported.

#include "error_names.h"
#include "options.h"
#include "tool_test_util.h"

namespace vexlo::tool::test {
namespace {

using UsageTest = ToolTest;

// A command line as a trace shows it, each argument quoted.
std::string Shown(const std::vector<std::string>& args) {
  // An empty argument stays visible in the trace: {"--machine", "", "endpoints"} gives "
  // '--machine' '' 'endpoints'", which a plain join with blanks would blur. An empty command line
  // gives an empty string.
  std::string joined;
  for (const std::string& a : args) joined += " '" + a + "'";
  return joined;
}

// The expected text is compared whole, so a row also pins which complaint wins when a command line
// could raise several, and that one complaint is printed rather than a list.
TEST_F(UsageTest, UsageErrorsExitWithTwoAndWriteNothing) {
  // Both names lie in the scratch folder, where a stray write shows up in Files(). Neither file
  // exists, so the row that spells out.reg as "/./out.reg" needs the two paths compared without a
  // file on disk to go by, and the rows with "--machine other" expect the conflict between options
  // to be told, not a failure to read.
  const std::string out = Path("out.reg");
  const std::string other = Path("other.reg");
  struct Case {
    std::vector<std::string> args;
    // Without the "vexlo-endpoints: " before it and the usage text after it, which the loop adds
    // for all rows.
    std::string message;
  };
  // Several rows turn on what counts as an option's value. --encoding takes the next word even if
  // it is a command, so "--encoding endpoints" complains of the value endpoints and not of a
  // missing one. --save refuses --json as its FILE, but a lone "-" is a FILE, as the row with
  // "--save - --diff -" needs. After "--" a word that looks like an option is a command or a
  // SELECTOR: "-- --user endpoints" reports the command --user.
  const std::vector<Case> cases = {
      {{}, "no command given"},
      {{"--save", out}, "no command given"},
      {{"--bogus", "endpoints"}, "unknown option --bogus"},
      {{"-j", "endpoints"}, "unknown option -j"},
      {{"--bogus=1", "endpoints"}, "unknown option --bogus=1"},
      {{"--machine=", "endpoints"}, "--machine needs a FILE argument"},
      {{"--save=", "initialize"}, "--save needs a FILE argument"},
      {{"--user=yes", "endpoints"}, "--user takes no value"},
      {{"--json=1", "endpoints"}, "--json takes no value"},
      {{"-", "endpoints"}, "unknown option -"},
      {{"--", "--user", "endpoints"}, "unknown command --user"},
      {{"endpoints", "--", "-h"}, "no endpoint matches -h (a key, an item ID or a part of a name)"},
      {{"--", "endpoints", "cleanup"}, "more than one command: cleanup"},
      {{"--", "--help"}, "unknown command --help"},
      {{"--encoding", "endpoints"}, "--encoding endpoints: expected utf-16le or utf-8"},
      {{"endpoints", "--encoding"}, "--encoding needs an argument: utf-16le or utf-8"},
      {{"--encoding=", "endpoints"}, "--encoding needs an argument: utf-16le or utf-8"},
      {{"--encoding", "utf-32", "initialize"}, "--encoding utf-32: expected utf-16le or utf-8"},
      {{"--encoding=latin1", "initialize"}, "--encoding latin1: expected utf-16le or utf-8"},
      {{"--encoding", "utf-8", "--encoding=utf-8", "initialize"}, "--encoding given twice"},
      {{"--codepage", "endpoints"},
       "--codepage endpoints: expected a code page number, such as 1252"},
      {{"endpoints", "--codepage"}, "--codepage needs a code page number, such as 1252"},
      {{"--codepage=0", "endpoints"}, "--codepage 0: expected a code page number, such as 1252"},
      {{"--codepage", "70000", "endpoints"},
       "--codepage 70000: expected a code page number, such as 1252"},
      {{"--codepage", "1252", "--codepage=1251", "endpoints"}, "--codepage given twice"},
      {{"--wide", "initialize"}, "--wide applies to the endpoints command only"},
      {{"--strict=1", "initialize"}, "--strict takes no value"},
      {{"cleanup", "{1B6E3F20-5C7A-4D18-9E42-7A0C3B5D9E61}"},
       "cleanup takes no SELECTOR: {1B6E3F20-5C7A-4D18-9E42-7A0C3B5D9E61}"},
      {{"check", "speakers"}, "check takes no SELECTOR: speakers"},
      {{"--wide", "check"}, "--wide applies to the endpoints command only"},
      {{"--diff", "-", "check"},
       "check prints its reasons on standard output; --save/--diff need a FILE"},
      {{"check", "initialize"}, "more than one command: initialize"},
      {{"frobnicate"}, "unknown command frobnicate"},
      {{"Initialize"}, "unknown command Initialize"},
      {{"endpoints", "cleanup"}, "more than one command: cleanup"},
      {{"initialize", "--save", out, "initialize"}, "more than one command: initialize"},
      {{"endpoints", "--machine"}, "--machine needs a FILE argument"},
      {{"--machine", "", "endpoints"}, "--machine needs a FILE argument"},
      {{"--save", "--json", "endpoints"}, "--save needs a FILE argument"},
      {{"initialize", "--diff"}, "--diff needs a FILE argument"},
      {{"--save", out, "--save", other, "initialize"}, "--save given twice"},
      {{"--diff", out, "--diff", other, "initialize"}, "--diff given twice"},
      {{"--json", "initialize", "--save", out},
       "--json applies to the endpoints and check commands only"},
      {{"cleanup", "--json"}, "--json applies to the endpoints and check commands only"},
      {{"--machine", "-", "--machine", "-", "endpoints"},
       "--machine - given more than once: standard input is read once"},
      {{"--save", "-", "--diff", "-", "initialize"},
       "--save - and --diff - would both write to standard output"},
      {{"--diff", "-", "endpoints"},
       "endpoints prints its list on standard output; --save/--diff need a FILE"},
      {{"--save", out, "--diff", out, "initialize"}, "--save and --diff name the same file"},
      {{"--save", out, "--diff", Dir() + "/./out.reg", "initialize"},
       "--save and --diff name the same file"},
      // --live and collect read this computer; collect takes one FILE.
      {{"collect"}, "collect needs a FILE argument"},
      {{"collect", out, other}, "collect takes one FILE: " + other},
      {{"--machine", other, "collect", out},
       "collect reads this computer; --machine does not apply"},
      {{"--json", "collect", out}, "collect takes no other option than --encoding and --live"},
      {{"collect", out, "--save", other},
       "collect takes no other option than --encoding and --live"},
      {{"--user", "collect", out}, "collect takes no other option than --encoding and --live"},
      {{"--live", "--machine", other, "endpoints"},
       "--live reads this computer; --machine does not apply"},
      {{"--live=1", "endpoints"}, "--live takes no value"},
      {{"--live", "--json", "initialize"},
       "--json applies to the endpoints and check commands only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Shown(c.args));
    const ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.status, kExitUsage);
    // The usage text goes to standard error, so a caller that pipes standard output into a file or
    // a parser gets nothing from a mistyped command.
    EXPECT_EQ(run.out, "");
    // This holds for the unmatched SELECTOR too: "endpoints -- -h" parses well and fails only when
    // the name is looked up among the endpoints, yet it ends with the same usage text and status
    // 2.
    EXPECT_EQ(run.err, "vexlo-endpoints: " + c.message + "\n" + UsageText());
    // The folder is shared by all rows, so a file that one row leaves behind fails that row and
    // those after it: look at the first failing trace.
    EXPECT_TRUE(Files().empty());
  }
}

// Help and version win over errors that stand before them: "--bogus -h frobnicate" gives help, so
// an unknown option must not end the parse before a later -h is seen. The usage errors above set
// the limit: after "--", --help is an unknown command and -h a SELECTOR.
TEST_F(UsageTest, HelpAndVersionAnswerWhateverElseIsGiven) {
  const std::string out = Path("out.reg");
  struct Case {
    std::vector<std::string> args;
    // True expects the help text, false the version line. With "--version --help" it is false,
    // since the order on the command line decides between the two.
    bool help;
  };
  const std::vector<Case> cases = {
      {{"--help"}, true},
      {{"-h"}, true},
      {{"initialize", "--save", out, "--help"}, true},
      {{"--bogus", "-h", "frobnicate"}, true},
      {{"--version"}, false},
      {{"--save", out, "--version", "cleanup"}, false},
      {{"--version", "--help"}, false},  // the first one asked answers
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Shown(c.args));
    const ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.status, kExitOk);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, c.help
                           ? std::string(HelpText())
                           : std::string("vexlo-endpoints ") + VEXLO_TEST_PROJECT_VERSION + "\n");
    // Two rows name a file with --save along with a command that could write it, so this shows
    // that the command was not run.
    EXPECT_TRUE(Files().empty());
  }
}

TEST(HelpTest, HelpNamesEveryCommandAndOption) {
  const std::string help = HelpText();
  for (const char* word :
       {"endpoints", "initialize", "cleanup", "check", "--machine FILE", "--user", "--save FILE",
        "--diff FILE", "--encoding E", "utf-16le", "utf-8", "--json", "-h, --help", "--version",
        "--opt=VALUE", "-- ends"}) {
    // The search covers the whole help text and takes an option with its argument, so renaming
    // FILE in the help breaks this as much as dropping the option does.
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
  // The synopsis printed after a usage error is the help's first lines.
  const std::string usage = UsageText();
  // The part before "commands:" is what the two texts must share. The assertion below has to stop
  // the test if the word is gone: substr with npos would take both texts whole and compare more
  // than the synopsis.
  const std::size_t synopsis = usage.find("commands:");
  ASSERT_NE(synopsis, std::string::npos);
  EXPECT_EQ(help.substr(0, synopsis), usage.substr(0, synopsis));
}

TEST_F(UsageTest, OptionValuesMayFollowAnEqualsSign) {
  // The demo machine is copied to a named file so that --machine can be given in both spellings;
  // the expected diff is then still the demo's.
  const std::string input = WriteFile("machine.reg", ReadBytes(DemoMachineFile()));
  // --encoding utf-8 has a visible effect here: a file in the default UTF-16LE would not match the
  // expected diff byte for byte, so the comparison below also shows that the option was obeyed.
  const ToolRun spaced = RunTool({"--machine", input, "--save", Path("a.reg"), "--diff",
                                  Path("a.diff"), "--encoding", "utf-8", "initialize"});
  ASSERT_EQ(spaced.status, kExitOk) << spaced.err;
  // The same options with other output names. Both runs must succeed before the files are
  // compared, hence the assertions on their status.
  const ToolRun joined = RunTool({"--machine=" + input, "--save=" + Path("b.reg"),
                                  "--diff=" + Path("b.diff"), "--encoding=utf-8", "initialize"});
  ASSERT_EQ(joined.status, kExitOk) << joined.err;
  EXPECT_EQ(ReadBytes(Path("b.reg")), ReadBytes(Path("a.reg")));
  EXPECT_EQ(ReadBytes(Path("b.diff")), ReadBytes(Path("a.diff")));
  // Comparing a with b alone would pass if both spellings were ignored in the same way; the stored
  // diff ties them to the right result.
  EXPECT_EQ(ReadBytes(Path("a.diff")), ReadBytes(DataFile("demo-initialize.diff.reg")));

  // After '=' a value may begin with '-': "--diff=-" is standard output.
  const ToolRun toStdout = RunTool({"--diff=-", "initialize"});
  EXPECT_EQ(toStdout.status, kExitOk);
  // No --machine is given, yet the stored diff is the same: the tool then starts from the demo
  // machine. Standard output also gets the same bytes as a file written with --encoding utf-8.
  EXPECT_EQ(toStdout.out, ReadBytes(DataFile("demo-initialize.diff.reg")));

  // "--" ends the options: what follows is the command.
  const ToolRun ended = RunTool({"--diff", "-", "--", "initialize"});
  // Here "-" is still the value of --diff, and "--" after it ends the options.
  EXPECT_EQ(ended.status, kExitOk);
  EXPECT_EQ(ended.out, toStdout.out);
}

TEST_F(UsageTest, StandardUserCannotCreateTheProductRoot) {
  const std::string saved = Path("saved.reg");
  const ToolRun run = RunTool(
      {"--user", "--machine", DataFile("no-product-root.reg"), "--save", saved, "initialize"});
  EXPECT_EQ(run.status, kExitPassFailed);
  // With --save to a file and no --diff, nothing goes to standard output. The run without either
  // option, at the end of this test, prints its diff there.
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, std::string(kNoProductRootWarning) +
                         "initialize: 0 seeded, 0 already initialised, 0 skipped (IDT host), 1 "
                         "not seeded\n"
                         "initialize: not seeded: {1B6E3F20-5C7A-4D18-9E42-7A0C3B5D9E61}: " +
                         kStoppedAtRoot +
                         "initialize failed: last error 0x00000005 (5) "
                         "ERROR_ACCESS_DENIED\n");
  // The outputs are still written: the command ran, and changed nothing.
  const std::string unchanged = Path("unchanged.reg");
  // The endpoints command only lists, so what it saves is the snapshot in the tool's own spelling
  // and encoding. Comparing with the input file instead would also count differences that come
  // from rewriting it.
  ASSERT_EQ(
      RunTool({"--machine", DataFile("no-product-root.reg"), "--save", unchanged, "endpoints"})
          .status,
      kExitOk);
  EXPECT_EQ(ReadBytes(saved), ReadBytes(unchanged));

  const ToolRun diff =
      RunTool({"--user", "--machine", DataFile("no-product-root.reg"), "initialize"});
  EXPECT_EQ(diff.status, kExitPassFailed);
  // The header alone is the diff of a pass that changed nothing; the true adds "(as a standard
  // user)" to its first comment line.
  EXPECT_EQ(diff.out, DiffHeader("initialize", true));
}

// The counterpart of the test above: the same snapshot without --user, so that the token alone
// makes the difference between one endpoint seeded and none.
TEST_F(UsageTest, AdministratorCreatesTheRootTheUserCouldNot) {
  const ToolRun run = RunTool({"--machine", DataFile("no-product-root.reg"), "initialize"});
  EXPECT_EQ(run.status, kExitOk);
  // The warning stays although the pass succeeds, because it speaks of the snapshot as it was
  // given, before the pass creates the root.
  EXPECT_EQ(run.err, std::string(kNoProductRootWarning) +
                         "initialize: 1 seeded, 0 already initialised, 0 skipped (IDT host), 0 "
                         "not seeded\n");
  // The new root with its access list; the endpoint key the pass made below
  // it only inherits that list, so it carries no security line, and its
  // marker.
  EXPECT_NE(run.out.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vexlo Labs\\APO]\n"
                         "; security: O:BAD:AI(A;CI;CCDCLCSWRPRC;;;WD)"),
            std::string::npos)
      << run.out;
  // The searched text runs over the line break from the key to its marker, so a security line or
  // another value between them would fail the match.
  EXPECT_NE(run.out.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vexlo Labs\\APO\\"
                         "{1B6E3F20-5C7A-4D18-9E42-7A0C3B5D9E61}]\n"
                         "\"VexloEndpointIsInitialized\"=dword:01040101\n"),
            std::string::npos)
      << run.out;
}

TEST_F(UsageTest, StandardUserOnAnExistingRootFailsThereAndChangesNothing) {
  // The root exists, but a standard user may not apply its access list: the
  // create that asks for WRITE_DAC is denied, and the emulated machine, as
  // Wine, reports no disposition for a failed create, so the export fails
  // with ERROR_ACCESS_DENIED before it enumerates. The tool names every
  // endpoint it would have seeded and where the pass stopped. Cleanup may
  // not open the root to delete below it: it deletes nothing, no failure.
  const std::string initialize =
      "initialize: 0 seeded, 0 already initialised, 1 skipped (IDT host), 3 not seeded\n"
      "initialize: not seeded: {1B6E3F20-5C7A-4D18-9E42-7A0C3B5D9E61} \"Speakers\": " +
      std::string(kStoppedAtRoot) +
      "initialize: not seeded: {3C8A1D47-2E9B-4F60-A715-8B2D4E6F0A93} \"Headphones\": " +
      kStoppedAtRoot +
      "initialize: not seeded: {7E4B9C21-3D5A-4F82-B6E0-1C2D3E4F5A68} \"Dock Line Out\": " +
      kStoppedAtRoot + "initialize failed: last error 0x00000005 (5) ERROR_ACCESS_DENIED\n";
  // Unlike initialize, cleanup has no "failed" line, and its status below is kExitOk: being unable
  // to delete as a standard user is told, but is not a failed pass.
  const std::string cleanup =
      "cleanup: deleted nothing: the pass could not open the product root to delete below it (a "
      "standard user)\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--user", "initialize"}, kExitPassFailed, initialize},
      {{"--user", "cleanup"}, kExitOk, cleanup},
      {{"--user", "--strict", "initialize"}, kExitPassFailed, initialize},
      // Cleanup deleted nothing, but no endpoint kept it from deleting.
      {{"--user", "--strict", "cleanup"}, kExitOk, cleanup},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    // The header names the command by the last argument, so a new row must put its command last:
    // {"--user", "--strict", "cleanup"} expects the header for cleanup.
    EXPECT_EQ(run.out, DiffHeader(c.args.back(), true));
  }
  // What the endpoints command judges for the user: the same stop.
  const ToolRun judged = RunTool({"--user", "endpoints"});
  // The command succeeds although it foretells a refusal, since it only reports what initialize
  // would meet. The blanks in the text searched for are the table's column padding, so a change of
  // column widths breaks it as well.
  EXPECT_EQ(judged.status, kExitOk);
  EXPECT_NE(judged.out.find("Speakers         active    yes    product-post-mix root-refused"),
            std::string::npos)
      << judged.out;
}

// The snapshot has one settings key that matches no endpoint by name, which cleanup would normally
// delete as stale. The one endpoint that cannot be identified must be enough to keep it, because
// deleting could lose the settings of a device in use.
TEST_F(UsageTest, CleanupWithADeviceTiedToNoKeyWarnsAndDeletesNothing) {
  // Neither the identifier nor the key name (and so the device ID) is a GUID:
  // the device could own any key.
  const std::string machine =
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\"
      "Render\\Speakers]\n\"DeviceState\"=dword:00000001\n\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Vexlo Labs\\APO\\{DEAD0000-0000-4000-8000-000000000000}]\n"
      "\"Preset\"=\"Mine\"\n";
  // The code is a Win32 error wrapped as an HRESULT: 0x80070000 plus 13 (0xD), ERROR_INVALID_DATA,
  // is 0x8007000D, or 2147942413 in decimal.
  const std::string told =
      "vexlo-endpoints: warning: cleanup deleted nothing: last error 0x8007000D "
      "(2147942413) HRESULT_FROM_WIN32(ERROR_INVALID_DATA)\n"
      "cleanup: deleted nothing: endpoint Speakers could not be tied to a settings key "
      "(0x8007000D (2147942413) HRESULT_FROM_WIN32(ERROR_INVALID_DATA))\n";
  // "--machine -" reads the snapshot from standard input, which RunTool fills from its second
  // argument. Each run has a stream of its own, so the same text can serve again for the strict
  // run.
  const ToolRun run = RunTool({"--machine", "-", "cleanup"}, machine);
  EXPECT_EQ(run.status, kExitOk);
  EXPECT_EQ(run.err, told);
  EXPECT_EQ(run.out, DiffHeader("cleanup")) << "nothing changed";
  // --strict: cleanup kept every key because of that endpoint.
  const ToolRun strict = RunTool({"--machine", "-", "--strict", "cleanup"}, machine);
  // --strict changes the verdict, not the work: the status becomes a failure and one line is added
  // after the same warnings, while the diff stays empty but for its header.
  EXPECT_EQ(strict.status, kExitPassFailed);
  EXPECT_EQ(strict.err, told +
                            "vexlo-endpoints: --strict: cleanup kept every key: an endpoint could "
                            "not be tied to one\n");
  EXPECT_EQ(strict.out, DiffHeader("cleanup"));
}

// The form is eight upper-case hex digits, the unsigned decimal, then a name if one is known. A
// wrapped Win32 code is named by its low 16 bits: 0x80070490 holds 0x490, or 1168,
// ERROR_NOT_FOUND. A code with an HRESULT name of its own keeps that, as 0x80070005 does with
// E_ACCESSDENIED. Without a known name the text ends after the decimal, with no blank left over,
// and 0x8007FFFF gets no empty HRESULT_FROM_WIN32() either.
TEST(LastErrorTest, CodesAreShownWithThePlatformsNames) {
  struct Case {
    // Unsigned, so that a code with the top bit set prints as 2147746288 for 0x800401F0 and not as
    // a negative number.
    std::uint32_t code;
    const char* text;
  };
  const std::vector<Case> cases = {
      {5, "0x00000005 (5) ERROR_ACCESS_DENIED"},
      {2, "0x00000002 (2) ERROR_FILE_NOT_FOUND"},
      {1338, "0x0000053A (1338) ERROR_INVALID_SECURITY_DESCR"},
      {0x800401F0u, "0x800401F0 (2147746288) CO_E_NOTINITIALIZED"},
      {0x80070005u, "0x80070005 (2147942405) E_ACCESSDENIED"},
      {0x80070490u, "0x80070490 (2147943568) HRESULT_FROM_WIN32(ERROR_NOT_FOUND)"},
      {0x800703FAu, "0x800703FA (2147943418) HRESULT_FROM_WIN32(ERROR_KEY_DELETED)"},
      {1, "0x00000001 (1) ERROR_INVALID_FUNCTION"},
      {4242, "0x00001092 (4242)"},
      {0x8007FFFFu, "0x8007FFFF (2148007935)"},
      {0xC0000005u, "0xC0000005 (3221225477)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DescribeLastError(c.code), c.text);
  }
}

}  // namespace
}  // namespace vexlo::tool::test
