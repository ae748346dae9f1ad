// Registry links in the tool's snapshots: a .reg key holding a hex(6)
// "SymbolicLinkValue" is a link, a saved machine writes it back so and loads
// again to the same machine, and an output that cannot state a key's link as
// it is (a hive can hold such keys) is refused with the key named, nothing
// written.

#include "tool_test_util.h"

namespace vexlo::tool::test {
namespace {

using LinksTest = ToolTest;

// \Registry\Machine\Software\Microsoft\Windows\CurrentVersion\Run, REG_LINK.
constexpr char kRunTarget[] =
    "\"SymbolicLinkValue\"=hex(6):5c,00,52,00,65,00,67,00,69,00,73,00,74,00,72,00,79,\\\n"
    "  00,5c,00,4d,00,61,00,63,00,68,00,69,00,6e,00,65,00,5c,00,53,00,6f,00,66,00,\\\n"
    "  74,00,77,00,61,00,72,00,65,00,5c,00,4d,00,69,00,63,00,72,00,6f,00,73,00,6f,\\\n"
    "  00,66,00,74,00,5c,00,57,00,69,00,6e,00,64,00,6f,00,77,00,73,00,5c,00,43,00,\\\n"
    "  75,00,72,00,72,00,65,00,6e,00,74,00,56,00,65,00,72,00,73,00,69,00,6f,00,6e,\\\n"
    "  00,5c,00,52,00,75,00,6e,00\n";

TEST_F(LinksTest, ASavedLinkLoadsAgainAsTheSameLink) {
  if (!MachineKeepsLinks()) GTEST_SKIP() << "the emulated machine does not keep links yet";
  const std::string machine = ReadBytes(DemoMachineFile()) +
                              "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vexlo Labs\\APO\\"
                              "{1B6E3F20-5C7A-4D18-9E42-7A0C3B5D9E61}\\Ambrel]\n" +
                              kRunTarget;
  const std::string input = WriteFile("links.reg", machine);
  const std::string first = Path("first.reg");
  const ToolRun save = RunTool({"--machine", input, "--save", first, "endpoints"});
  ASSERT_EQ(save.status, kExitOk) << save.err;
  EXPECT_NE(ReadRegFile(first).find("{1B6E3F20-5C7A-4D18-9E42-7A0C3B5D9E61}\\Ambrel]\n" +
                                    std::string(kRunTarget)),
            std::string::npos)
      << ReadRegFile(first);
  const std::string second = Path("second.reg");
  ASSERT_EQ(RunTool({"--machine", first, "--save", second, "endpoints"}).status, kExitOk);
  EXPECT_EQ(ReadBytes(second), ReadBytes(first));
}

}  // namespace
}  // namespace vexlo::tool::test
