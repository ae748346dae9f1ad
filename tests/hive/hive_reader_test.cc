// Hive files read by the host tool: a hive made at test time from .reg text
// holds the same machine as that text, access lists included; the passes and
// the endpoints report see it as they see the text; a hive mounts where
// --mount says and mixes with .reg files in order; the product root's access
// list decides what a standard user's initialise can do, and a changed one is
// reported.

#include "tools/hive/hive_reader.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "hive/hive_builder.h"
#include "ids/guid_text.h"
#include "platform/emulated/emulated_machine.h"
#include "tool_test_util.h"
#include "tools/regtext/reg_text.h"

namespace vexlo::tool::test {
namespace {

using vexlo::test::BuildHive;

// What a key without a descriptor of its own has on the emulated machine, and
// what the minimal hive's root holds unless the text says otherwise.
constexpr char16_t kDefaultSddl[] = u"O:BAG:SYD:PAI(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)";

// The product root's access list as initialise sets it, owned as an
// administrator's key is.
constexpr char kGrantingRoot[] =
    "; security: O:BAG:SYD:AI(A;CI;CCDCLCSWRPRC;;;WD)(A;ID;KR;;;BU)(A;CIIOID;GR;;;BU)"
    "(A;ID;KA;;;BA)(A;CIIOID;GA;;;BA)(A;ID;KA;;;SY)(A;CIIOID;GA;;;SY)(A;CIIOID;GA;;;CO)\n";

// Every kind of value data, names in and outside Latin-1 (a hive keeps the
// former compressed), and keys with access lists of their own.
std::string EveryKindOfValue() {
  std::string big = "\"Big\"=hex:";
  for (int i = 0; i < 40000; ++i) {
    static const char kDigits[] = "0123456789abcdef";
    big += (i == 0 ? "" : ",");
    big += kDigits[(i * 7 / 16) % 16];
    big += kDigits[(i * 7) % 16];
  }
  return std::string(kHeader) +
         "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test]\n"
         "@=\"the default value\"\n"
         "\"Sz\"=\"text\"\n"
         "\"Unterminated\"=hex(1):41,00,42,00\n"
         "\"Empty\"=hex(1):\n"
         "\"Dword\"=dword:12345678\n"
         "\"OddDword\"=hex(4):01,02,03\n"
         "\"Qword\"=hex(b):01,02,03,04,05,06,07,08\n"
         "\"Expand\"=hex(2):25,00,41,00,25,00,00,00\n"
         "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"
         "\"None\"=hex(0):\n"
         "\"Binary\"=hex:de,ad,be,ef,00\n"
         "\"Unknown type\"=hex(12345):01,02\n"
         "\"\xC3\x9Cn\xC3\xAF\x63\xC3\xB6\x64\xC3\xA9\"=\"Latin-1 name\"\n"
         "\"\xE5\x90\x8D\xE5\x89\x8D\"=\"a name outside Latin-1\"\n" +
         big +
         "\n"
         "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test\\K\xC3\xA4se]\n"
         "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test\\\xE6\x97\xA5\xE6\x9C\xAC]\n"
         "\"x\"=dword:00000001\n"
         "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test\\Locked]\n"
         "; security: O:BAG:SYD:P(D;;KW;;;BU)(A;;KA;;;BA)(A;CI;KR;;;S-1-5-21-7-8-9-1001)\n"
         "\"Kept\"=dword:00000002\n"
         "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test\\Locked\\Below]\n"
         "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vexlo Labs\\APO]\n" +
         kGrantingRoot + "\"Preset\"=\"Music\"\n";
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every key with its effective descriptor.
std::vector<RegKeyImage> WithEffectiveSddl(std::vector<RegKeyImage> keys) {
  for (RegKeyImage& key : keys) {
    if (key.sddl.empty()) key.sddl = kDefaultSddl;
  }
  return keys;
}

class HiveTest : public ToolTest {
 protected:
  std::string Hive(const std::string& name, const std::string& regText) {
    const std::string path = Path(name);
    std::string error;
    EXPECT_TRUE(BuildHive(regText, path, &error)) << error;
    return path;
  }
};

TEST_F(HiveTest, AHiveHoldsTheMachineOfItsRegText) {
  const std::string text = EveryKindOfValue();
  const std::string hive = Hive("every.hiv", text);
  const std::string bytes = ReadWhole(hive);
  ASSERT_TRUE(LooksLikeHive(bytes));

  EmulatedMachine fromText;
  const RegParseResult parsed = ParseRegText(text, "every.reg");
  ASSERT_FALSE(parsed.error);
  fromText.Apply(parsed.edits);
  EmulatedMachine fromHive;
  const HiveReadResult read =
      ReadHive(bytes, "every.hiv", u"SOFTWARE",
               [&](std::vector<RegEdit>&& edits) { fromHive.Apply(std::move(edits)); });
  ASSERT_FALSE(read.error) << *read.error;
  EXPECT_TRUE(read.warnings.empty());

  const std::vector<RegKeyImage> expected = WithEffectiveSddl(fromText.Export());
  const std::vector<RegKeyImage> actual = WithEffectiveSddl(fromHive.Export());
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(Utf8(expected[i].path));
    EXPECT_EQ(Utf8(actual[i].path), Utf8(expected[i].path));
    EXPECT_EQ(Utf8(actual[i].sddl), Utf8(expected[i].sddl));
    ASSERT_EQ(actual[i].values.size(), expected[i].values.size());
    for (std::size_t v = 0; v < expected[i].values.size(); ++v) {
      SCOPED_TRACE(Utf8(expected[i].values[v].name));
      EXPECT_EQ(actual[i].values[v].name, expected[i].values[v].name);
      EXPECT_EQ(actual[i].values[v].type, expected[i].values[v].type);
      EXPECT_EQ(actual[i].values[v].data, expected[i].values[v].data);
    }
  }
  // The 40000-byte value is there whole.
  const std::optional<RegValueImage> big = fromHive.Value(u"SOFTWARE\\Test", u"Big");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->data.size(), 40000u);
}

// Windows keeps data above 16344 bytes in the segments of a db record.
TEST_F(HiveTest, DataInSegmentsReadsWholeAndSegmentsOutsideTheFileAreAnError) {
  std::string text = std::string(kHeader) + "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test]\n\"Big\"=hex:";
  std::vector<std::uint8_t> expected;
  for (int i = 0; i < 40000; ++i) {
    expected.push_back(static_cast<std::uint8_t>(i * 7 + i / 256));
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02x", expected.back());
    text += (i == 0 ? "" : ",") + std::string(byte);
  }
  const std::string hive = Hive("big.hiv", text + "\n");
  std::string bytes = ReadWhole(hive);
  const std::size_t vk = vexlo::test::ValueRecordOffset(hive, "Test", "Big");
  ASSERT_NE(vk, 0u);
  ASSERT_TRUE(vexlo::test::SplitIntoSegments(&bytes, vk));

  EmulatedMachine machine;
  const auto apply = [&](std::vector<RegEdit>&& edits) { machine.Apply(std::move(edits)); };
  HiveReadResult read = ReadHive(bytes, "big.hiv", u"SOFTWARE", apply);
  ASSERT_FALSE(read.error) << *read.error;
  const std::optional<RegValueImage> big = machine.Value(u"SOFTWARE\\Test", u"Big");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->data, expected);

  // The db record sits last in the file: its list offset, then the list's
  // last segment pointed outside.
  std::string broken = bytes;
  const std::size_t db = broken.rfind("db");
  ASSERT_NE(db, std::string::npos);
  broken[db + 6] = '\x7F';
  read = ReadHive(broken, "big.hiv", u"SOFTWARE", apply);
  ASSERT_TRUE(read.error);
  EXPECT_NE(read.error->find("value \"Big\": its data segment list lies outside the file"),
            std::string::npos)
      << *read.error;
}

TEST_F(HiveTest, EntriesTheEmulationDoesNotModelAreLeftOutWithAWarning) {
  const std::string hive =
      Hive("object.hiv", std::string(kHeader) + "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test]\n");
  std::string bytes = ReadWhole(hive);
  // An allow entry for users, then one for everyone made an object entry
  // (type 5), which the emulated machine does not model.
  std::vector<std::uint8_t> sd = vexlo::test::DescriptorBytes(u"O:BAD:(A;;KA;;;BU)(A;;KR;;;WD)");
  ASSERT_FALSE(sd.empty());
  sd[sd.size() - 20] = 5;
  ASSERT_TRUE(
      vexlo::test::GiveKeySecurityCell(&bytes, vexlo::test::KeyNodeOffset(hive, "Test"), sd));
  const std::string changed = WriteFile("object-ace.hiv", bytes);
  const std::string saved = Path("saved.reg");
  const ToolRun run = RunTool({"--machine", changed, "--save", saved, "endpoints"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The hive's own warning comes first, before those about the machine.
  const std::string warning = changed +
                              ": 1 access entries of kinds the emulated machine does not model "
                              "(object or callback entries, SIDs it cannot write) were left out "
                              "of the keys' access lists\n";
  EXPECT_EQ(run.err.substr(0, warning.size()), warning) << run.err;
  EXPECT_EQ(run.err.find("access entries", warning.size()), std::string::npos) << "said once";
  EXPECT_NE(ReadRegFile(saved).find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test]\n; security: "
                                    "O:BAD:(A;;KA;;;BU)\n"),
            std::string::npos);
}

TEST_F(HiveTest, TheToolSavesAHiveWithEveryAccessListAndLoadsItBack) {
  const std::string hive = Hive("every.hiv", EveryKindOfValue());
  const std::string saved = Path("saved.reg");
  const ToolRun run = RunTool({"--machine", hive, "--save", saved, "endpoints"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string text = ReadRegFile(saved);
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test\\Locked]\n; security: "
                      "O:BAG:SYD:P(D;;KW;;;BU)(A;;KA;;;BA)(A;CI;KR;;;S-1-5-21-7-8-9-1001)\n"),
            std::string::npos)
      << text;
  const std::string again = Path("again.reg");
  const ToolRun reload = RunTool({"--machine", saved, "--save", again, "endpoints"});
  ASSERT_EQ(reload.status, 0) << reload.err;
  EXPECT_EQ(ReadRegFile(again), text);
}

// The demo machine with the product root's access list as initialise sets it.
std::string DemoWithGrantingRoot() {
  std::string demo = ReadBytes(DemoMachineFile());
  const std::string root = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vexlo Labs\\APO]\n";
  const std::size_t at = demo.find(root);
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) demo.insert(at + root.size(), kGrantingRoot);
  return demo;
}

// A hive can name a value with a line break, which no .reg text can hold:
// an output that would have to hold it is refused and not written, while
// the commands that write no such name run as ever.
TEST_F(HiveTest, AnOutputThatCannotHoldANameIsRefusedAndNotWritten) {
  const std::string hive =
      Hive("odd-name.hiv", ReadBytes(DemoMachineFile()) +
                               "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vexlo Labs\\APO]\n"
                               "\"LineXBreak\"=dword:00000001\n");
  std::string bytes = ReadWhole(hive);
  // The name follows the cell's size and the vk record's 20 bytes of fields.
  const std::size_t vk = vexlo::test::ValueRecordOffset(hive, "Vexlo Labs\\APO", "LineXBreak");
  ASSERT_NE(vk, 0u);
  ASSERT_EQ(bytes.substr(vk + 0x18, 10), "LineXBreak");
  bytes[vk + 0x18 + 4] = '\n';
  const std::string odd = WriteFile("odd-name-patched.hiv", bytes);
  const std::string shown = "\"Line\\u000ABreak\"";

  const std::string saved = Path("saved.reg");
  const ToolRun save = RunTool({"--machine", odd, "--save", saved, "endpoints"});
  EXPECT_EQ(save.status, kExitUsage);
  EXPECT_NE(save.err.find(saved + ": a .reg file cannot hold the name SOFTWARE\\Vexlo Labs\\APO\\" +
                          shown + " (it holds a line break or a NUL); nothing written"),
            std::string::npos)
      << save.err;
  EXPECT_FALSE(FileExists(saved));

  // Initialise copies the root's defaults, that one too, into each endpoint
  // it seeds: its diff would have to hold the name.
  const ToolRun diff = RunTool({"--machine", odd, "initialize"});
  EXPECT_EQ(diff.status, kExitUsage);
  EXPECT_EQ(diff.out, "");
  EXPECT_NE(diff.err.find("standard output: a .reg file cannot hold the name "), std::string::npos)
      << diff.err;
  EXPECT_NE(diff.err.find(shown), std::string::npos) << diff.err;

  // Cleanup deletes nothing here and writes no such name; endpoints writes
  // no .reg text at all.
  const ToolRun cleanup = RunTool({"--machine", odd, "cleanup"});
  EXPECT_EQ(cleanup.status, kExitOk) << cleanup.err;
  EXPECT_EQ(cleanup.err.find("cannot hold"), std::string::npos) << cleanup.err;
  const ToolRun endpoints = RunTool({"--machine", odd, "--json", "endpoints"});
  EXPECT_EQ(endpoints.status, kExitOk) << endpoints.err;
}

TEST_F(HiveTest, EndpointsAndPassesSeeAHiveAsTheySeeItsRegTwin) {
  const std::string twin = WriteFile("demo.reg", DemoWithGrantingRoot());
  const std::string hive = Hive("demo.hiv", ReadBytes(twin));
  for (const char* command : {"endpoints", "initialize", "cleanup", "check"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> extra;
    if (std::string(command) == "endpoints") extra = {"--json"};
    std::vector<std::string> onHive = {"--machine", hive};
    std::vector<std::string> onText = {"--machine", twin};
    for (const std::string& e : extra) {
      onHive.push_back(e);
      onText.push_back(e);
    }
    onHive.push_back(command);
    onText.push_back(command);
    const ToolRun a = RunTool(onHive);
    const ToolRun b = RunTool(onText);
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.err, b.err);
    EXPECT_GT(LineCount(a.out), 2u) << a.out;
  }
  // Initialised, the hive is as initialise leaves it, and its root's access
  // list (which the hive carries) is judged: a hive of the machine saved
  // after initialise passes the check; with the root's list replaced, fails.
  const std::string saved = Path("initialised.reg");
  ASSERT_EQ(RunTool({"--machine", twin, "--save", saved, "initialize"}).status, 0);
  const ToolRun passed = RunTool({"--machine", Hive("saved.hiv", ReadRegFile(saved)), "check"});
  EXPECT_EQ(passed.status, 0) << passed.out << passed.err;
  EXPECT_EQ(passed.out, "");
  std::string replaced = ReadRegFile(saved);
  const std::size_t root = replaced.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vexlo Labs\\APO]\n");
  ASSERT_NE(root, std::string::npos);
  const std::size_t line = replaced.find('\n', root) + 1;
  replaced.replace(line, replaced.find('\n', line) + 1 - line,
                   "; security: O:BAG:SYD:PAI(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)\n");
  const ToolRun failed = RunTool({"--machine", Hive("replaced.hiv", replaced), "check"});
  EXPECT_EQ(failed.status, 1) << failed.err;
  EXPECT_EQ(failed.out.rfind("root-access-list Software\\Vexlo Labs\\APO: ", 0), 0u) << failed.out;
}

// The hive's descriptors decide what a standard user may do: whatever the
// root grants users below it, the user may not apply the root's access
// list, so its initialise stops at the root (ERROR_ACCESS_DENIED: the
// denied create reports no disposition) and changes nothing; a root that
// does not grant users their rights is told besides.
TEST_F(HiveTest, AStandardUsersInitialiseStopsAtTheRootWhateverItGrants) {
  const std::string grants = Hive("grants.hiv", DemoWithGrantingRoot());
  const std::string demo = ReadBytes(DemoMachineFile());
  // hivex gives the root the hive root's descriptor: HKLM\SOFTWARE's, which
  // lets users read only.
  const std::string readOnly = Hive("read-only.hiv", demo);
  struct Case {
    const char* what;
    std::string hive;
    bool warned;
  };
  for (const Case& c : {Case{"the root grants users their rights", grants, false},
                        Case{"the root lets users read only", readOnly, true}}) {
    SCOPED_TRACE(c.what);
    const ToolRun run = RunTool({"--user", "--machine", c.hive, "initialize"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out.find("\n["), std::string::npos) << "nothing seeded, nothing changed";
    EXPECT_NE(run.err.find("initialize failed: last error 0x00000005 (5) ERROR_ACCESS_DENIED"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("standard users lack set value, create subkey on the root") !=
                  std::string::npos,
              c.warned)
        << run.err;
    // An administrator's initialise seeds from either.
    const ToolRun admin = RunTool({"--machine", c.hive, "initialize"});
    EXPECT_EQ(admin.status, 0) << admin.err;
    EXPECT_NE(admin.out.find("\\Vexlo Labs\\APO\\{1B6E3F20-5C7A-4D18-9E42-7A0C3B5D9E61}]"),
              std::string::npos)
        << admin.out;
  }
}

TEST_F(HiveTest, EndpointsWarnsWhenTheRootsAccessListIsNotTheOneInitialiseSets) {
  const std::string body = "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vexlo Labs\\APO]\n";
  struct Case {
    const char* what;
    std::string security;  // the root's line; empty: the hive root's (users read only)
    bool warned;
    const char* sentence;
  };
  const std::vector<Case> cases = {
      {"the one initialise sets", kGrantingRoot, false, ""},
      {"the same entries without the AI flag",
       "; security: O:BAG:SYD:(A;CI;CCDCLCSWRPRC;;;WD)(A;ID;KR;;;BU)(A;CIIOID;GR;;;BU)"
       "(A;ID;KA;;;BA)(A;CIIOID;GA;;;BA)(A;ID;KA;;;SY)(A;CIIOID;GA;;;SY)(A;CIIOID;GA;;;CO)\n",
       false, ""},
      {"inherited from SOFTWARE", "", true,
       "standard users lack set value, create subkey on the root and set value, create "
       "subkey on the keys below it"},
      {"users may write the root but nothing below it",
       "; security: O:BAG:SYD:P(A;;CCDCLCSWRPRC;;;WD)(A;CI;KA;;;BA)(A;CI;KA;;;SY)"
       "(A;CI;KR;;;BU)\n",
       true, "standard users lack set value, create subkey on the keys below it"},
      {"an entry more, no right lost",
       "; security: O:BAG:SYD:AI(A;CI;CCDCLCSWRPRC;;;WD)(A;ID;KR;;;BU)(A;CIIOID;GR;;;BU)"
       "(A;ID;KA;;;BA)(A;CIIOID;GA;;;BA)(A;ID;KA;;;SY)(A;CIIOID;GA;;;SY)(A;CIIOID;GA;;;CO)"
       "(A;;KR;;;NS)\n",
       true, "standard users keep every right"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string hive = Hive("root.hiv", std::string(kHeader) + body + c.security);
    const ToolRun run = RunTool({"--machine", hive, "--json", "endpoints"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find("\"root-access-list-changed\"") != std::string::npos, c.warned)
        << run.out;
    if (c.warned) {
      EXPECT_NE(run.err.find("warning: the product root HKEY_LOCAL_MACHINE\\Software\\Vexlo "
                             "Labs\\APO has an access list other than the one initialise sets"),
                std::string::npos)
          << run.err;
      EXPECT_NE(run.err.find(c.sentence), std::string::npos) << run.err;
    } else {
      EXPECT_EQ(run.err.find("access list"), std::string::npos) << run.err;
    }
  }
  // A .reg export carries no access lists: nothing to judge.
  const std::string plain = WriteFile("plain.reg", std::string(kHeader) + body);
  const ToolRun run = RunTool({"--machine", plain, "--json", "endpoints"});
  EXPECT_EQ(run.out.find("root-access-list-changed"), std::string::npos) << run.out;
  EXPECT_EQ(run.err.find("access list"), std::string::npos) << run.err;
}

// The demo machine's MMDevices subtree as a hive of its own, and the rest as
// .reg text.
struct SplitDemo {
  std::string mmdevices;  // .reg text of the keys below MMDevices, moved up to SOFTWARE
  std::string rest;
};

SplitDemo SplitDemoMachine(const std::string& demo) {
  const std::string prefix =
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\";
  SplitDemo split{kHeader, kHeader};
  std::string* into = &split.rest;
  std::size_t at = demo.find("\n[");
  std::string lines = demo.substr(at + 1);
  std::size_t start = 0;
  while (start < lines.size()) {
    std::size_t end = lines.find('\n', start);
    if (end == std::string::npos) end = lines.size();
    std::string line = lines.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line[0] == '[') {
      into = line.rfind(prefix, 0) == 0 ? &split.mmdevices : &split.rest;
      if (into == &split.mmdevices) {
        line = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\" + line.substr(prefix.size());
      }
      *into += "\n";
    }
    *into += line + "\n";
  }
  return split;
}

TEST_F(HiveTest, AHiveMountsWhereMountSaysAndMixesWithRegFilesInOrder) {
  const std::string demo = ReadBytes(DemoMachineFile());
  const SplitDemo split = SplitDemoMachine(demo);
  const std::string mm = Hive("mm.hiv", split.mmdevices);
  const std::string rest = WriteFile("rest.reg", split.rest);
  const std::string mount = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices";
  const ToolRun whole = RunTool({"--machine", DemoMachineFile(), "--json", "endpoints"});
  ASSERT_EQ(whole.status, 0) << whole.err;

  // An overlay after the hive changes it; the hive after the overlay
  // replaces the subtree it stands for, overlay and all.
  const std::string overlay = WriteFile(
      "overlay.reg", std::string(kHeader) +
                         "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\"
                         "MMDevices\\Audio\\Render\\{1B6E3F20-5C7A-4D18-9E42-7A0C3B5D9E61}]\n"
                         "\"DeviceState\"=dword:00000004\n");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool sameAsWhole;
  };
  const std::vector<Case> cases = {
      {"mount first", {"--mount", mount, "--machine", mm, "--machine", rest}, true},
      {"mount with =, HKEY_LOCAL_MACHINE, any case, a trailing backslash",
       {"--machine", rest,
        "--mount=hkey_local_machine\\software\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\",
        "--machine", mm},
       true},
      {"overlay after the hive",
       {"--machine", rest, "--mount", mount, "--machine", mm, "--machine", overlay},
       false},
      {"hive after the overlay",
       {"--machine", rest, "--machine", overlay, "--mount", mount, "--machine", mm},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--json", "endpoints"});
    const ToolRun run = RunTool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out == whole.out, c.sameAsWhole) << run.out;
    if (!c.sameAsWhole) {
      EXPECT_NE(run.out.find("\"state\": 4"), std::string::npos) << run.out;
    }
  }
  // Without --mount the hive stands for SOFTWARE, and the Render key is not
  // where the passes look.
  const ToolRun unmounted = RunTool({"--machine", mm, "--json", "endpoints"});
  EXPECT_EQ(unmounted.status, 0) << unmounted.err;
  EXPECT_NE(unmounted.out.find("\"warnings\": [\"no-render-key\""), std::string::npos)
      << unmounted.out;
  EXPECT_NE(unmounted.out.find("\"endpoints\": []}"), std::string::npos) << unmounted.out;
}

TEST_F(HiveTest, MountErrorsAreUsageErrors) {
  const std::string hive = Hive("a.hiv", std::string(kHeader));
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{"--machine", hive, "--mount", "HKLM\\SOFTWARE\\X", "endpoints"},
       "--mount applies to the --machine files after it; none follows"},
      {{"--mount", "HKCU\\Software", "--machine", hive, "endpoints"},
       "--mount HKCU\\Software: expected a key below HKEY_LOCAL_MACHINE"},
      {{"--mount", "HKLM", "--machine", hive, "endpoints"}, "--mount HKLM: expected a key"},
      {{"--mount", "HKLM\\A\\\\B", "--machine", hive, "endpoints"}, "expected a key"},
      {{"--mount", "--machine", hive, "endpoints"}, "--mount needs a KEY argument"},
      {{"--mount", "HKLM\\SOFTWARE\\" + std::string(256, 'n'), "--machine", hive, "endpoints"},
       "a key name of 256 characters; the registry allows 255"},
      {{"--mount",
        "HKLM" +
            [] {
              std::string deep;
              for (int i = 0; i < 513; ++i) deep += "\\k";
              return deep;
            }(),
        "--machine", hive, "endpoints"},
       ": 513 levels deep; the registry allows 512"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.status, kExitUsage);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(HiveTest, AHiveOnStandardInputReadsAsAFileDoes) {
  const std::string hive = Hive("demo.hiv", ReadBytes(DemoMachineFile()));
  const ToolRun fromFile = RunTool({"--machine", hive, "--json", "endpoints"});
  const ToolRun fromStdin = RunTool({"--machine", "-", "--json", "endpoints"}, ReadWhole(hive));
  EXPECT_EQ(fromStdin.status, 0) << fromStdin.err;
  EXPECT_EQ(fromStdin.out, fromFile.out);
}

}  // namespace
}  // namespace vexlo::tool::test
