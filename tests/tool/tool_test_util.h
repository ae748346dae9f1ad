#pragma once

// Running vexlo-endpoints in-process with strings for its streams, fixture
// files from tests/tool/data, and a scratch folder per test.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ids/utf.h"
#include "platform/constants.h"
#include "platform/emulated/emulated_machine.h"
#include "tool.h"

namespace vexlo::tool::test {

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

inline ToolRun RunTool(const std::vector<std::string>& args, const std::string& stdinBytes = "") {
  std::istringstream in(stdinBytes);
  std::ostringstream out;
  std::ostringstream err;
  ToolRun run;
  run.status = Run(args, in, out, err);
  run.out = out.str();
  run.err = err.str();
  return run;
}

inline std::string DataFile(const std::string& name) {
  return std::string(VEXLO_TOOL_TEST_DATA) + "/" + name;
}

inline std::string DemoMachineFile() { return VEXLO_DEMO_MACHINE_REG; }

inline bool FileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::u8path(path), ec);
}

// The whole file; a missing file fails the test and reads as empty.
inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

// A .reg file the tool wrote to a file, which must be UTF-16LE with a
// byte-order mark and CRLF line ends (what regedit writes), as the UTF-8
// text with LF line ends that standard output gets. A unit that is not a
// valid UTF-16 sequence becomes its 3-byte form, as the writer uses it.
inline std::string ReadRegFile(const std::string& path) {
  const std::string bytes = ReadBytes(path);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE") << path << ": no UTF-16LE byte-order mark";
  EXPECT_EQ(bytes.size() % 2, 0u) << path << ": odd number of bytes";
  std::u16string units;
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  std::u16string lf;  // the units with each CRLF as LF
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t c = units[i];
    if (c == u'\n') {
      EXPECT_TRUE(i > 0 && units[i - 1] == u'\r') << path << ": a line ends without CR";
    }
    if (c == u'\r' && i + 1 < units.size() && units[i + 1] == u'\n') continue;
    lf.push_back(c);
  }
  std::string out;
  AppendUtf8(&out, lf, LoneSurrogate::kKeep);
  return out;
}

// Whether the emulated machine keeps a key's registry link through Apply and
// Export: the tests of a link's whole way through the tool need it, and skip
// (saying so) where it does not.
inline bool MachineKeepsLinks() {
  EmulatedMachine machine;
  RegEdit create;
  create.kind = RegEdit::Kind::kCreateKey;
  create.path = u"SOFTWARE\\Probe";
  create.link = true;
  RegEdit target;
  target.kind = RegEdit::Kind::kSetValue;
  target.path = create.path;
  target.value = {kSymbolicLinkValueName, kRegLink, {'\\', 0}};
  machine.Apply({create, target});
  for (const RegKeyImage& key : machine.Export()) {
    if (key.path == create.path) return key.link;
  }
  return false;
}

inline std::size_t LineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A fresh folder below the system's temporary folder, removed with the
// fixture.
class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("vexlo-tool-") + info->test_suite_name() + "-" + info->name();
    for (char& c : name) {
      if (c == '/' || c == '\\') c = '_';
    }
    dir_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).u8string(); }
  std::string Dir() const { return dir_.u8string(); }

  // The names in the scratch folder.
  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      names.insert(entry.path().filename().u8string());
    }
    return names;
  }

  std::string WriteFile(const std::string& name, const std::string& bytes) {
    const std::string path = Path(name);
    WriteBytes(path, bytes);
    return path;
  }

 private:
  std::filesystem::path dir_;
};

inline constexpr char kHeader[] = "Windows Registry Editor Version 5.00\n";

// The beginning of every diff the tool writes for `command`, and so the
// whole of a diff of a pass that changed nothing.
inline std::string DiffHeader(const std::string& command, bool standardUser = false) {
  return std::string(kHeader) + "\n; What vexlo-endpoints " + command +
         (standardUser ? " (as a standard user)" : "") +
         " changed on the snapshot it was given.\n"
         "; Apply it to that machine from an elevated prompt: reg import FILE\n"
         "; (from a 32-bit prompt: reg import FILE /reg:64, to reach the 64-bit registry).\n"
         "; reg import does not apply the \"; security:\" lines: the installer's repair, or\n"
         "; running the initialise export, gives the keys their access lists.\n";
}

// What initialize and cleanup tell on standard error on the demo machine.
inline constexpr char kDemoInitializeSummary[] =
    "initialize: 3 seeded, 0 already initialised, 1 skipped (IDT host), 0 not seeded\n";
inline constexpr char kDemoCleanupAccount[] =
    "cleanup: kept Software\\Vexlo Labs\\APO\\{9A1C3E5F-7B2D-4A68-8E90-2B4C6D8E0F12}: tied to "
    "endpoint {9A1C3E5F-7B2D-4A68-8E90-2B4C6D8E0F12} (\"HDMI Output\", disabled) by its identifier "
    "property\n"
    "cleanup: deleted Software\\Vexlo Labs\\APO\\{B4D6F8A0-1C3E-4B57-9D2F-6A8C0E2B4D79}: no "
    "listed endpoint is tied to it\n";

// What the tool says on standard error of a snapshot without the product
// root, and of one without the Render key.
inline constexpr char kNoProductRootWarning[] =
    "vexlo-endpoints: warning: the snapshot has no Software\\Vexlo Labs\\APO key: initialize "
    "has no defaults to seed from\n";
inline constexpr char kNoRenderKeyWarning[] =
    "vexlo-endpoints: warning: the snapshot has no MMDevices\\Audio\\Render key: no endpoint "
    "can be read, and cleanup can tell no settings key stale (a partial export?)\n";

// Why initialise did not seed an endpoint for a standard user.
inline constexpr char kStoppedAtRoot[] =
    "the pass stopped at the product root: last error 0x00000005 (5) ERROR_ACCESS_DENIED (this "
    "caller may not create the product root or give it its access list)\n";

// What cleanup says on a machine without the Render key.
inline constexpr char kCleanupWithoutRenderKey[] =
    "vexlo-endpoints: warning: cleanup deleted nothing: last error 0x80070002 (2147942402) "
    "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)\n"
    "cleanup: deleted nothing: no settings key can be told stale: the Render key "
    "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render could not be "
    "read, last error 0x80070002 (2147942402) HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)\n";

// The access list the initialise pass gives the product root, as the
// emulated machine reads it back for a root it did not create (one a .reg
// file created, owned by the administrators who imported it).
inline constexpr char kRootSecurityOfExistingRoot[] =
    "; security: O:BAD:AI(A;CI;CCDCLCSWRPRC;;;WD)(A;ID;KR;;;BU)(A;CIIOID;GR;;;BU)"
    "(A;ID;KA;;;BA)(A;CIIOID;GA;;;BA)(A;ID;KA;;;SY)(A;CIIOID;GA;;;SY)(A;CIIOID;GA;;;CO)\n";

}  // namespace vexlo::tool::test
