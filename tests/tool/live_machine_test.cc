// --live and collect: what every build says about them, and the live
// reader's promise to open nothing for writing, held to in its source.

#include "live_machine.h"

#include <fstream>
#include <iterator>
#include <regex>

#include "options.h"
#include "tool_test_util.h"

namespace vexlo::tool::test {
namespace {

using LiveUsageTest = ToolTest;

// Only the Windows build reads a live machine; elsewhere both are a usage
// error that says so, and nothing is written.
TEST_F(LiveUsageTest, OnlyTheWindowsBuildReadsThisComputer) {
  if (LiveMachineSupported()) GTEST_SKIP() << "this build reads live machines";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--live", "endpoints"},
        std::vector<std::string>{"--live", "--diff", Path("d.reg"), "initialize"},
        std::vector<std::string>{"collect", Path("c.reg")}}) {
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, kExitUsage);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "vexlo-endpoints: --live and collect read this computer's registry: they need the "
              "Windows build of vexlo-endpoints\n" +
                  std::string(UsageText()));
    EXPECT_TRUE(Files().empty());
  }
}

TEST(LiveHelpTest, HelpNamesLiveAndCollect) {
  const std::string help = HelpText();
  for (const char* word : {"--live", "collect FILE", "a standard user may run it"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
}

// The live reader's source: every key it opens goes through OpenAsItself,
// whose rights are held to the read rights at compile time; no other call
// there opens, creates, changes or deletes a key, a value or an access list.
TEST(LiveReaderSource, OpensKeysForReadingOnly) {
  std::ifstream in(std::string(VEXLO_SOURCE_DIR) + "/tools/vexlo-endpoints/live_machine_win32.cc");
  ASSERT_TRUE(in.good());
  const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto count = [&](const std::string& pattern) {
    const std::regex re(pattern);
    return std::distance(std::sregex_iterator(source.begin(), source.end(), re),
                         std::sregex_iterator());
  };
  // Calls that write, or open a key in a way that may.
  for (const char* call : {"RegSetValue",
                           "RegSetKeyValue",
                           "RegCreateKey",
                           "RegDeleteKey",
                           "RegDeleteTree",
                           "RegDeleteValue",
                           "RegDeleteKeyValue",
                           "RegSetKeySecurity",
                           "SetSecurityInfo",
                           "SetNamedSecurityInfo",
                           "RegSaveKey",
                           "RegRestoreKey",
                           "RegLoadKey",
                           "RegUnLoadKey",
                           "RegReplaceKey",
                           "RegRenameKey",
                           "RegCopyTree",
                           "RegFlushKey",
                           "RegOverridePredefKey",
                           "RegOpenCurrentUser",
                           "RegConnectRegistry",
                           "NtCreateKey",
                           "NtSetValueKey",
                           "NtDeleteKey",
                           "NtDeleteValueKey",
                           "NtSetSecurityObject",
                           "NtRenameKey",
                           "NtSaveKey",
                           "NtRestoreKey",
                           "NtLoadKey",
                           "NtOpenKeyEx",
                           "RegOpenKeyTransacted",
                           "RegCreateKeyTransacted"}) {
    EXPECT_EQ(count(std::string("\\b") + call), 0) << call;
  }
  // The two opening calls appear once each, inside OpenAsItself, and its
  // rights are a template argument held to the read rights.
  EXPECT_EQ(count("\\bRegOpenKeyExW\\("), 1);
  EXPECT_EQ(count("\"NtOpenKey\""), 1);
  EXPECT_EQ(count("\\bRegOpenKeyEx[AW]?\\b"), 1);
  EXPECT_EQ(count("static_assert\\(\\(rights & ~kReadRights\\) == 0"), 1);
  EXPECT_EQ(count("constexpr REGSAM kReadRights = KEY_READ;"), 1);
  // Every opening asks for one of the three read-only sets.
  EXPECT_EQ(count("OpenAsItself<"), count("OpenAsItself<(kWhole|kContentOnly|kAccessListOnly)>"));
  EXPECT_GE(count("OpenAsItself<(kWhole|kContentOnly|kAccessListOnly)>"), 3);
  for (const char* set : {"kWhole = KEY_READ;",
                          "kContentOnly = KEY_QUERY_VALUE | "
                          "KEY_ENUMERATE_SUB_KEYS;",
                          "kAccessListOnly = READ_CONTROL;"}) {
    EXPECT_NE(source.find(set), std::string::npos) << set;
  }
}

}  // namespace
}  // namespace vexlo::tool::test
