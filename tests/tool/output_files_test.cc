// How an output file is written: to a temporary file made new beside it,
// under a name nobody can guess, then renamed over it. Nothing planted beside
// the output is written through, and an output that cannot be written leaves
// the file that was there as it was.

#include <csignal>
#include <filesystem>

#include "tool_test_util.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#endif

namespace vexlo::tool::test {
namespace {

namespace fs = std::filesystem;

using OutputFilesTest = ToolTest;

// Symbolic links at the names the tool once used for its temporary files, one
// dangling, one to a file of someone else's: the outputs appear as they
// should, as files of their own, and neither link is followed or replaced.
TEST_F(OutputFilesTest, LinksPlantedAtTemporaryNamesAreNotWrittenThrough) {
  const std::string precious = WriteFile("precious.reg", "someone else's\n");
  std::error_code ec;
  for (const char* output : {"out.reg", "diff.reg"}) {
    fs::create_symlink("victim.reg", fs::u8path(Path(std::string(output) + ".vexlo-tmp0")), ec);
    if (ec) GTEST_SKIP() << "no symbolic links here";
    fs::create_symlink("precious.reg", fs::u8path(Path(std::string(output) + ".vexlo-tmp1")), ec);
    ASSERT_FALSE(ec) << ec.message();
  }
  const std::set<std::string> planted = {"diff.reg.vexlo-tmp0", "diff.reg.vexlo-tmp1",
                                         "out.reg.vexlo-tmp0", "out.reg.vexlo-tmp1",
                                         "precious.reg"};
  const std::string expected = RunTool({"--save", "-", "initialize"}).out;

  // A new output, then one that replaces the file there.
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over an existing output" : "a new output");
    if (existing) WriteFile("out.reg", "old\n");
    const ToolRun run =
        RunTool({"--save", Path("out.reg"), "--diff", Path("diff.reg"), "initialize"});
    EXPECT_EQ(run.status, kExitOk) << run.err;
    EXPECT_EQ(ReadRegFile(Path("out.reg")), expected);
    EXPECT_EQ(ReadRegFile(Path("diff.reg")), ReadBytes(DataFile("demo-initialize.diff.reg")));
    for (const char* output : {"out.reg", "diff.reg"}) {
      EXPECT_FALSE(fs::is_symlink(fs::u8path(Path(output)))) << output;
      EXPECT_TRUE(fs::is_regular_file(fs::u8path(Path(output)))) << output;
    }
    EXPECT_FALSE(FileExists(Path("victim.reg")));
    EXPECT_EQ(ReadBytes(precious), "someone else's\n");
    std::set<std::string> files = planted;
    files.insert({"out.reg", "diff.reg"});
    EXPECT_EQ(Files(), files);
    for (const std::string& name : planted) {
      if (name != "precious.reg") {
        EXPECT_TRUE(fs::is_symlink(fs::u8path(Path(name)))) << name;
      }
    }
  }
}

#ifndef _WIN32

// A failed write, here the process's file size limit, leaves the output that
// was there as it was, and no temporary file behind.
TEST_F(OutputFilesTest, AFailedWriteLeavesTheOutputAsItWas) {
  const std::string out = WriteFile("out.reg", "old\n");
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 4096;  // the saved demo machine is larger
  void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const ToolRun run = RunTool({"--save", out, "initialize"});
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(run.status, kExitUsage);
  EXPECT_EQ(run.err.rfind("vexlo-endpoints: " + out + ": cannot be written: File too large", 0), 0u)
      << run.err;
  EXPECT_EQ(ReadBytes(out), "old\n");
  EXPECT_EQ(Files(), std::set<std::string>{"out.reg"});
}

// The file that replaces an output keeps that output's permissions; a new
// one gets a new file's.
TEST_F(OutputFilesTest, AReplacedOutputKeepsItsPermissions) {
  const std::string out = WriteFile("out.reg", "old\n");
  ASSERT_EQ(chmod(out.c_str(), 0640), 0);
  ASSERT_EQ(RunTool({"--save", out, "--diff", Path("new.reg"), "initialize"}).status, kExitOk);
  struct stat st {};
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  const mode_t mask = umask(0);
  umask(mask);
  ASSERT_EQ(stat(Path("new.reg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
}

#endif

}  // namespace
}  // namespace vexlo::tool::test
