// Damaged hive files: each is rejected with its file name and what is wrong,
// status 2, before anything runs; no output is written, and the input hive
// is never written either.

#include <functional>

#include "hive/hive_builder.h"
#include "tool_test_util.h"

namespace vexlo::tool::test {
namespace {

using vexlo::test::BuildHive;
using vexlo::test::FixHiveChecksum;
using vexlo::test::KeyNodeOffset;

std::uint32_t Get32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

void Put32(std::string* s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) (*s)[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

constexpr std::size_t kBase = 0x1000;  // cell offsets count from the end of the base block
constexpr std::uint32_t kOutside = 0x7FFFFFF0;

// Where the records of the hive's keys are (file offsets).
struct Layout {
  std::size_t root = 0;
  std::size_t test = 0;   // SOFTWARE\Test, with a string value and the subkey Child
  std::size_t child = 0;  // SOFTWARE\Test\Child
  // An nk record's fields, counted from the record's cell.
  static constexpr std::size_t kSubkeyList = 4 + 28, kValueList = 4 + 40, kSecurity = 4 + 44,
                               kName = 4 + 76;
  std::size_t FirstValue(const std::string& hive) const {
    return kBase + Get32(hive, kBase + Get32(hive, test + kValueList) + 4);
  }
};

constexpr char kMachine[] =
    "Windows Registry Editor Version 5.00\n"
    "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test]\n"
    "\"Text\"=\"more than four bytes\"\n"
    "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test\\Child]\n"
    "\"x\"=dword:00000001\n";

class CorruptHiveTest : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    std::string error;
    // The demo machine beside the small tree fills more than one hive bin.
    const std::string text =
        std::string(kMachine) +
        ReadBytes(DemoMachineFile()).substr(sizeof "Windows Registry Editor Version 5.00");
    ASSERT_TRUE(BuildHive(text, Path("good.hiv"), &error)) << error;
    good_ = ReadBytes(Path("good.hiv"));
    layout_.root = KeyNodeOffset(Path("good.hiv"), "");
    layout_.test = KeyNodeOffset(Path("good.hiv"), "Test");
    layout_.child = KeyNodeOffset(Path("good.hiv"), "Test\\Child");
    ASSERT_NE(layout_.root * layout_.test * layout_.child, 0u);
    ASSERT_GT(good_.size(), 0x3000u);
  }

  std::string good_;
  Layout layout_;
};

TEST_F(CorruptHiveTest, TheUnbrokenHiveRunsAndIsLeftAsItWas) {
  const std::string saved = Path("saved.reg");
  const ToolRun run = RunTool({"--machine", Path("good.hiv"), "--save", saved, "initialize"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(FileExists(saved));
  EXPECT_EQ(ReadBytes(Path("good.hiv")), good_);
}

TEST_F(CorruptHiveTest, EachDamageIsAClearErrorBeforeAnythingRuns) {
  const Layout& l = layout_;
  struct Case {
    const char* what;
    std::function<void(std::string*)> damage;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"cut below one bin", [](std::string* h) { h->resize(5000); },
       "truncated: 5000 bytes, where a hive holds at least 8192"},
      {"cut after its first bin", [](std::string* h) { h->resize(0x2000); },
       "truncated: the header counts"},
      {"a header byte changed, its checksum not",
       [](std::string* h) { (*h)[0x40] = static_cast<char>((*h)[0x40] ^ 0x20); },
       "the header's checksum is wrong"},
      {"format version 2",
       [](std::string* h) {
         Put32(h, 0x14, 2);
         FixHiveChecksum(h);
       },
       "hive format version 2.5 is not 1.x"},
      {"the root cell outside the bins",
       [](std::string* h) {
         Put32(h, 0x24, kOutside);
         FixHiveChecksum(h);
       },
       "the root key's cell lies outside the hive bins"},
      {"a bin's signature gone", [](std::string* h) { h->replace(0x2000, 4, "xxxx"); },
       "malformed hive: its bins or cells are damaged (hivex"},
      {"a subkey list outside the file",
       [&](std::string* h) { Put32(h, l.root + Layout::kSubkeyList, kOutside); },
       "key HKEY_LOCAL_MACHINE\\SOFTWARE: its subkey list is damaged"},
      {"a subkey list leading back to the root",
       [&](std::string* h) {
         Put32(h, kBase + Get32(*h, l.test + Layout::kSubkeyList) + 8, Get32(*h, 0x24));
       },
       "key HKEY_LOCAL_MACHINE\\SOFTWARE\\Test\\ROOT: reached a second time: the hive's "
       "subkey lists form a loop"},
      {"a security cell outside the file",
       [&](std::string* h) { Put32(h, l.test + Layout::kSecurity, kOutside); },
       "key HKEY_LOCAL_MACHINE\\SOFTWARE\\Test: its security cell lies outside the file"},
      {"a security descriptor of revision 2",
       [&](std::string* h) { (*h)[kBase + Get32(*h, l.root + Layout::kSecurity) + 4 + 20] = 2; },
       "key HKEY_LOCAL_MACHINE\\SOFTWARE: its security descriptor is malformed: the "
       "descriptor's revision is not 1"},
      {"value data outside the file",
       [&](std::string* h) { Put32(h, l.FirstValue(*h) + 4 + 8, kOutside); },
       "key HKEY_LOCAL_MACHINE\\SOFTWARE\\Test: value \"Text\": its data cell lies outside "
       "the file"},
      {"inline value data longer than 4 bytes",
       [&](std::string* h) { Put32(h, l.FirstValue(*h) + 4 + 4, 0x80000008); },
       "value \"Text\": inline data longer than 4 bytes"},
      {"a key name holding a backslash",
       [&](std::string* h) { (*h)[l.child + Layout::kName] = '\\'; },
       "key HKEY_LOCAL_MACHINE\\SOFTWARE\\Test: a subkey's name is empty or holds a backslash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good_;
    c.damage(&bytes);
    const std::string hive = WriteFile("bad.hiv", bytes);
    const std::string saved = Path("saved.reg");
    const ToolRun run = RunTool({"--machine", hive, "--save", saved, "initialize"});
    EXPECT_EQ(run.status, kExitUsage);
    EXPECT_EQ(run.err.rfind(hive + ": ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(FileExists(saved));
    EXPECT_EQ(ReadBytes(hive), bytes);
  }
}

// A hive copied from a machine that did not shut down cleanly still loads;
// what its transaction logs hold is not in it, and the tool says so.
TEST_F(CorruptHiveTest, AHiveNotSavedCleanlyLoadsWithAWarning) {
  std::string bytes = good_;
  Put32(&bytes, 0x08, Get32(bytes, 0x04) + 1);
  FixHiveChecksum(&bytes);
  const std::string hive = WriteFile("dirty.hiv", bytes);
  const ToolRun run = RunTool({"--machine", hive, "--json", "endpoints"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("{1B6E3F20-5C7A-4D18-9E42-7A0C3B5D9E61}"), std::string::npos);
  EXPECT_NE(run.err.find(hive + ": the hive was not saved cleanly (its sequence numbers differ); "
                                "changes kept in its .LOG files are not read"),
            std::string::npos)
      << run.err;
}

// Levels count from HKEY_LOCAL_MACHINE, the mount's own included, as they do
// in .reg text (which cannot state a deeper key): a hive whose deepest key
// lies 512 levels below it at SOFTWARE lies 513 below it one key further down.
TEST_F(CorruptHiveTest, KeysNestedDeeperThanWindowsAllowsAreRejected) {
  std::string text = kHeader;
  std::string path = "HKEY_LOCAL_MACHINE\\SOFTWARE";
  for (int depth = 1; depth <= 511; ++depth) {
    path += "\\k";
    text += "\n[" + path + "]\n";
  }
  std::string error;
  ASSERT_TRUE(BuildHive(text, Path("deep.hiv"), &error)) << error;
  const ToolRun atLimit = RunTool({"--machine", Path("deep.hiv"), "endpoints"});
  EXPECT_EQ(atLimit.status, kExitOk) << atLimit.err;
  const ToolRun run =
      RunTool({"--mount", "HKLM\\SOFTWARE\\Deeper", "--machine", Path("deep.hiv"), "endpoints"});
  EXPECT_EQ(run.status, kExitUsage);
  EXPECT_EQ(run.err.rfind(Path("deep.hiv") + ": key HKEY_LOCAL_MACHINE\\SOFTWARE\\Deeper\\k\\k", 0),
            0u)
      << run.err;
  EXPECT_NE(run.err.find("nested deeper than Windows allows (512): 513 levels below "
                         "HKEY_LOCAL_MACHINE"),
            std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace vexlo::tool::test
