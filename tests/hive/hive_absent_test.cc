// The Windows build has no hivex: a hive file given to the tool is refused
// with a sentence that says which build reads it, status 2, before anything
// runs.

#include "hive/hive_builder.h"
#include "tool_test_util.h"

namespace vexlo::tool::test {
namespace {

using HiveAbsentTest = ToolTest;

TEST_F(HiveAbsentTest, AHiveFileNeedsTheLinuxBuild) {
  const std::string hive = WriteFile(
      "software.hiv",
      vexlo::test::MinimalHive(u"O:BAG:SYD:PAI(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)"));
  const std::string saved = Path("saved.reg");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--machine", hive, "--save", saved, "initialize"},
        std::vector<std::string>{"--machine", DemoMachineFile(), "--mount", "HKLM\\SOFTWARE\\X",
                                 "--machine", hive, "--save", saved, "endpoints"}}) {
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, kExitUsage);
    EXPECT_EQ(run.err, hive +
                           ": a registry hive file; reading hive files needs the Linux build of "
                           "vexlo-endpoints (it reads them with hivex)\n");
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(FileExists(saved));
  }
}

}  // namespace
}  // namespace vexlo::tool::test
