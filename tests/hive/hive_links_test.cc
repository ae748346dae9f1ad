// What a hostile hive holds: keys flagged as registry links, names holding a
// NUL (the native API writes them, and a hive keeps them), and names beyond
// the registry's limits. The reader takes each as the hive has it: a link
// from its flag, a name whole; an output that cannot hold a name is refused,
// and a name beyond the limits is an error naming the file and the key.

#include <cstdio>
#include <string>
#include <vector>

#include "hive/hive_builder.h"
#include "ids/utf.h"
#include "platform/constants.h"
#include "tool_test_util.h"
#include "tools/hive/hive_reader.h"
#include "tools/regtext/reg_text.h"

namespace vexlo::tool::test {
namespace {

using vexlo::test::BuildHive;
using vexlo::test::KeyNodeOffset;
using vexlo::test::SetKeyLinkFlag;
using vexlo::test::ValueRecordOffset;

// An nk record's name and its flags; a vk record's name and its flags,
// counted from the record's cell.
constexpr std::size_t kNkName = 4 + 76;
constexpr std::size_t kVkName = 4 + 20;
constexpr std::size_t kVkFlags = 4 + 16;
constexpr std::uint16_t kNkCompressedName = 0x0020;
constexpr std::uint16_t kVkCompressedName = 0x0001;

constexpr char kSpeakers[] = "{1B6E3F20-5C7A-4D18-9E42-7A0C3B5D9E61}";

// The line of a "SymbolicLinkValue" naming `target`, as hex(6).
std::string LinkValueLine(std::u16string_view target) {
  std::string line = "\"SymbolicLinkValue\"=hex(6):";
  for (std::size_t i = 0; i < target.size(); ++i) {
    char byte[8];
    std::snprintf(byte, sizeof byte, "%s%02x,%02x", i == 0 ? "" : ",", target[i] & 0xFF,
                  target[i] >> 8);
    line += byte;
  }
  return line + "\n";
}

void Toggle16(std::string* hive, std::size_t at, std::uint16_t bit) {
  (*hive)[at] = static_cast<char>(static_cast<unsigned char>((*hive)[at]) ^ (bit & 0xFF));
  (*hive)[at + 1] = static_cast<char>(static_cast<unsigned char>((*hive)[at + 1]) ^ (bit >> 8));
}

// The edits a hive reads into, all of them.
struct Read {
  std::vector<RegEdit> edits;
  HiveReadResult result;
};

Read ReadAll(const std::string& bytes, const std::string& name) {
  Read read;
  read.result = ReadHive(bytes, name, u"SOFTWARE", [&](std::vector<RegEdit>&& batch) {
    for (RegEdit& e : batch) read.edits.push_back(std::move(e));
  });
  return read;
}

class HiveLinksTest : public ToolTest {
 protected:
  std::string Build(const std::string& name, const std::string& body) {
    const std::string path = Path(name);
    std::string error;
    EXPECT_TRUE(BuildHive(std::string(kHeader) + body, path, &error)) << error;
    bytes_ = ReadBytes(path);
    path_ = path;
    return path;
  }
  std::size_t Node(const std::string& key) const {
    const std::size_t node = KeyNodeOffset(path_, key);
    EXPECT_NE(node, 0u) << key;
    return node;
  }

  std::string bytes_;
  std::string path_;
};

// The flag decides, as the kernel's does: a flagged key without its target
// value is a link (a dangling one), a key holding the value without the flag
// is none; the root stands for the mount key and is never taken as a link.
TEST_F(HiveLinksTest, AKeyFlaggedAsALinkInTheHiveIsALink) {
  const std::u16string run =
      u"\\Registry\\Machine\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  Build("links.hiv", "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Links\\ToRun]\n" + LinkValueLine(run) +
                         "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Links\\FlagOnly]\n"
                         "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Links\\ValueOnly]\n" +
                         LinkValueLine(u"\\Registry\\Machine\\Software\\X") +
                         "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Links\\Plain]\n\"x\"=dword:00000001\n");
  // BuildHive flagged the keys its text makes links.
  const std::size_t toRun = Node("Links\\ToRun");
  EXPECT_NE(static_cast<unsigned char>(bytes_[toRun + vexlo::test::kNkFlagsOffset]) &
                vexlo::test::kNkLinkFlag,
            0);
  SetKeyLinkFlag(&bytes_, Node("Links\\FlagOnly"), true);
  SetKeyLinkFlag(&bytes_, Node("Links\\ValueOnly"), false);
  SetKeyLinkFlag(&bytes_, Node(""), true);

  const Read read = ReadAll(bytes_, "links.hiv");
  ASSERT_FALSE(read.result.error.has_value()) << *read.result.error;
  std::string keys;
  for (const RegEdit& e : read.edits) {
    if (e.kind == RegEdit::Kind::kCreateKey) keys += Utf8(e.path) + (e.link ? " link\n" : "\n");
  }
  EXPECT_EQ(keys,
            "SOFTWARE\n"
            "SOFTWARE\\Links\n"
            "SOFTWARE\\Links\\FlagOnly link\n"
            "SOFTWARE\\Links\\Plain\n"
            "SOFTWARE\\Links\\ToRun link\n"
            "SOFTWARE\\Links\\ValueOnly\n");
  // The target comes as the value it is, byte for byte.
  bool sawTarget = false;
  for (const RegEdit& e : read.edits) {
    if (e.kind != RegEdit::Kind::kSetValue || e.path != u"SOFTWARE\\Links\\ToRun") continue;
    EXPECT_EQ(e.value.name, u"SymbolicLinkValue");
    EXPECT_EQ(e.value.type, kRegLink);
    EXPECT_EQ(e.value.data.size(), run.size() * 2);
    sawTarget = true;
  }
  EXPECT_TRUE(sawTarget);
}

// A key holding a REG_LINK "SymbolicLinkValue" without the hive's link flag,
// or flagged without that value, cannot be stated by .reg text as it is: the
// output is refused, the key named, nothing written.
void ExpectSaveRefused(const std::string& hive, const std::string& saved,
                       const std::string& message) {
  const ToolRun run = RunTool({"--machine", hive, "--save", saved, "endpoints"});
  EXPECT_EQ(run.status, kExitUsage);
  EXPECT_NE(run.err.find("vexlo-endpoints: " + saved + ": a .reg file cannot hold the key " +
                         message + "; nothing written\n"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(FileExists(saved));
}

TEST_F(HiveLinksTest, ALinkTargetWithoutTheFlagCannotBeSaved) {
  Build("value-only.hiv", "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Links\\ValueOnly]\n" +
                              LinkValueLine(u"\\Registry\\Machine\\Software\\X"));
  SetKeyLinkFlag(&bytes_, Node("Links\\ValueOnly"), false);
  const std::string hive = WriteFile("value-only-patched.hiv", bytes_);
  ExpectSaveRefused(hive, Path("saved.reg"),
                    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Links\\ValueOnly as it is: it holds a "
                    "SymbolicLinkValue of type REG_LINK but is no registry link, and the text "
                    "would make it one");
}

TEST_F(HiveLinksTest, ALinkWithoutItsTargetCannotBeSaved) {
  if (!MachineKeepsLinks()) GTEST_SKIP() << "the emulated machine does not keep links yet";
  Build("flag-only.hiv", "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Links\\FlagOnly]\n\"x\"=dword:1\n");
  SetKeyLinkFlag(&bytes_, Node("Links\\FlagOnly"), true);
  const std::string hive = WriteFile("flag-only-patched.hiv", bytes_);
  ExpectSaveRefused(hive, Path("saved.reg"),
                    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Links\\FlagOnly as it is: it is a registry "
                    "link without a SymbolicLinkValue of type REG_LINK, so the text cannot say "
                    "where it points");
}

// hivex hands out names recoded to UTF-8 and cut at a NUL; the reader reads
// the records' own names, so a planted "{GUID}\0PLANTED" is not the live
// endpoint's "{GUID}", and a root value "VexloEndpointIsInitialized\0x" is not
// the marker. Neither fits in .reg text: the outputs that would hold them
// are refused and not written; endpoints writes no .reg text and runs.
TEST_F(HiveLinksTest, NamesHoldingANulAreKeptWhole) {
  const std::string planted = std::string(kSpeakers) + "XPLANTED";
  Build("nul.hiv",
        ReadBytes(DemoMachineFile()).substr(sizeof "Windows Registry Editor Version 5.00") +
            "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vexlo Labs\\APO]\n"
            "\"VexloEndpointIsInitializedXx\"=dword:00000001\n"
            "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vexlo Labs\\APO\\" +
            planted + "]\n\"Preset\"=\"planted\"\n");
  const std::size_t node = Node("Vexlo Labs\\APO\\" + planted);
  const std::size_t vk =
      ValueRecordOffset(path_, "Vexlo Labs\\APO", "VexloEndpointIsInitializedXx");
  ASSERT_NE(vk, 0u);
  ASSERT_EQ(bytes_.substr(node + kNkName, planted.size()), planted);
  ASSERT_EQ(bytes_.substr(vk + kVkName, 28), "VexloEndpointIsInitializedXx");
  bytes_[node + kNkName + std::string(kSpeakers).size()] = '\0';
  bytes_[vk + kVkName + 26] = '\0';
  const std::string hive = WriteFile("nul-patched.hiv", bytes_);

  const std::u16string key =
      u"SOFTWARE\\Vexlo Labs\\APO\\" + Utf16(kSpeakers) + std::u16string(1, u'\0') + u"PLANTED";
  const std::u16string value = u"VexloEndpointIsInitialized" + std::u16string(1, u'\0') + u"x";
  const Read read = ReadAll(bytes_, "nul-patched.hiv");
  ASSERT_FALSE(read.result.error.has_value()) << *read.result.error;
  int keys = 0;
  int values = 0;
  for (const RegEdit& e : read.edits) {
    if (e.kind == RegEdit::Kind::kCreateKey && e.path == key) ++keys;
    if (e.kind == RegEdit::Kind::kSetValue && e.value.name == value) ++values;
    if (e.kind == RegEdit::Kind::kSetValue && e.path == key) {
      EXPECT_EQ(e.value.name, u"Preset");  // the planted key's own value, under its own name
    }
  }
  EXPECT_EQ(keys, 1);
  EXPECT_EQ(values, 1);

  const std::string saved = Path("saved.reg");
  const ToolRun save = RunTool({"--machine", hive, "--save", saved, "endpoints"});
  EXPECT_EQ(save.status, kExitUsage);
  EXPECT_NE(
      save.err.find(saved + ": a .reg file cannot hold the name SOFTWARE\\Vexlo Labs\\APO\\"
                            "\"VexloEndpointIsInitialized\\u0000x\" (it holds a line break or a "
                            "NUL); nothing written"),
      std::string::npos)
      << save.err;
  EXPECT_FALSE(FileExists(saved));
  const ToolRun endpoints = RunTool({"--machine", hive, "--json", "endpoints"});
  EXPECT_EQ(endpoints.status, kExitOk) << endpoints.err;
  EXPECT_NE(endpoints.out.find(kSpeakers), std::string::npos);
}

// Names beyond the registry's limits can only be made by writing the records
// by hand: here a name outside Latin-1, stored as UTF-16, is marked as
// compressed, so that each of its bytes reads as a character: 200 units make
// a key name of 400 characters, 8,200 a value name of 16,400. Each is an
// error naming the file and the key, a NUL in the key's name shown as such.
TEST_F(HiveLinksTest, NamesBeyondTheRegistrysLimitsAreAnError) {
  std::string wide200;
  for (int i = 0; i < 200; ++i) wide200 += "\xC4\x80";  // U+0100
  std::string wide8200;
  for (int i = 0; i < 8200; ++i) wide8200 += "\xC4\x80";
  Build("limits.hiv", "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Parent\\" + wide200 +
                          "]\n"
                          "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\NulXName]\n\"" +
                          wide8200 + "\"=dword:00000001\n");
  const std::string good = bytes_;
  const std::size_t wideKey = Node("Parent\\" + wide200);
  const std::size_t nulKey = Node("NulXName");
  const std::size_t wideValue = ValueRecordOffset(path_, "NulXName", wide8200);
  ASSERT_NE(wideValue, 0u);
  ASSERT_EQ(static_cast<unsigned char>(bytes_[wideKey + 4 + 2]) & kNkCompressedName, 0);
  ASSERT_EQ(static_cast<unsigned char>(bytes_[wideValue + kVkFlags]) & kVkCompressedName, 0);
  {
    const Read read = ReadAll(good, "limits.hiv");
    EXPECT_FALSE(read.result.error.has_value()) << *read.result.error;
  }

  struct Case {
    const char* what;
    std::size_t at;
    std::uint16_t bit;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"a key name of 400 characters", wideKey + 4 + 2, kNkCompressedName,
       ": key HKEY_LOCAL_MACHINE\\SOFTWARE\\Parent: the name of its subkey "
       "\"\\u0000\\u0001\\u0000\\u0001"},
      {"a value name of 16,400 characters", wideValue + kVkFlags, kVkCompressedName,
       ": key HKEY_LOCAL_MACHINE\\SOFTWARE\\Nul\\u0000Name: the name of its value "
       "\"\\u0000\\u0001"},
  };
  const char* const lengths[] = {"is 400 characters long; the registry allows 255",
                                 "is 16400 characters long; the registry allows 16383"};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    bytes[nulKey + kNkName + 3] = '\0';
    Toggle16(&bytes, c.at, c.bit);
    const std::string hive = WriteFile("limits-patched.hiv", bytes);
    const std::string saved = Path("saved.reg");
    const ToolRun run = RunTool({"--machine", hive, "--save", saved, "initialize"});
    EXPECT_EQ(run.status, kExitUsage);
    EXPECT_EQ(run.err.rfind(hive + c.message, 0), 0u) << run.err;
    EXPECT_NE(run.err.find(lengths[i]), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(FileExists(saved));
  }
}

}  // namespace
}  // namespace vexlo::tool::test
