// The passes reach the 64-bit view of the registry whichever program loads
// the library: every open and create below HKLM asks for KEY_WOW64_64KEY,
// with the access it needs besides, and a 32-bit caller on a 64-bit machine
// ends with exactly the machine a 64-bit caller ends with, nothing in the
// 32-bit view (SOFTWARE\Wow6432Node).

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "entry/passes.h"
#include "faults/sweep_machines.h"
#include "ids/guid_text.h"
#include "platform/emulated/emulated_machine.h"
#include "support/faulting_platform.h"
#include "support/rights_audit.h"

namespace vexlo::faults {
namespace {

enum class Pass { kInitialize, kCleanup };

int RunPass(Platform& platform, Pass pass) {
  return pass == Pass::kInitialize ? InitializeEndpoints(platform) : CleanupPass(platform);
}

// Runs the pass on the platform with COM initialised.
int RunWithCom(Platform& platform, Pass pass) {
  const HResult com = platform.CoInitialize();
  EXPECT_TRUE(Succeeded(com));
  const int result = RunPass(platform, pass);
  if (Succeeded(com)) platform.CoUninitialize();
  return result;
}

using Masks = std::set<std::pair<std::string, std::uint32_t>>;

// What each pass asks for, by operation: the access of the Win32 functions
// with KEY_WOW64_64KEY (0x100) added.
const Masks& ExpectedMasks(Pass pass) {
  // Keys below the product root and below the IDT key are opened as
  // themselves, each with query rights for the link test besides.
  static const Masks initialize = {
      {"RegCreateKeyEx", 0x00000104},  // the root's parent: create subkey, for the root
      {"RegCreateKeyEx", 0x00040101},  // the product root: WRITE_DAC, and query
      // An endpoint's key below it, a plug-in settings key: query | set, and
      // create subkey for the feature keys
      {"RegCreateKeyEx", 0x00000107},
      {"RegCreateKeyEx", 0x00000103},  // feature keys: query | set
      {"RegCreateKeyEx", 0x00000105},  // the keys on a create's way below the IDT key
      // The root for seeding, the IDT key the plug-in keys are created
      // below: query | create subkey
      {"RegOpenKeyEx", 0x00000105},
      {"RegOpenKeyEx", 0x00000107},  // an endpoint's key: query | set | create subkey
      {"RegOpenKeyEx", 0x00020119},  // Render, feature defaults: KEY_READ
      // FxProperties, the root's parent, the IDT key and the keys on the way
      // below it: query
      {"RegOpenKeyEx", 0x00000101},
  };
  static const Masks cleanup = {
      {"RegOpenKeyEx", 0x0001010D},  // the root: DELETE | create subkey | enumerate, and query
      {"RegOpenKeyEx", 0x00010109},  // each key deleted: DELETE | enumerate | query
      {"RegOpenKeyEx", 0x00000108},  // the Render key, its subkeys listed: enumerate
      {"RegOpenKeyEx", 0x00000101},  // FxProperties, the root's parent and the IDT keys: query
  };
  return pass == Pass::kInitialize ? initialize : cleanup;
}

struct MaskCase {
  const char* name;
  Fixture fixture;
  Pass pass;
};

std::ostream& operator<<(std::ostream& os, const MaskCase& c) { return os << c.name; }

std::vector<MaskCase> MaskCases() {
  std::vector<MaskCase> cases = {
      {"DemoInitialize", Fixture::kDemo, Pass::kInitialize},
      {"DemoCleanup", Fixture::kDemo, Pass::kCleanup},
      {"IdtPluginInitialize", Fixture::kIdtPlugin, Pass::kInitialize},
      {"IdtPluginCleanup", Fixture::kIdtPlugin, Pass::kCleanup},
  };
  if (HaveWin32Backend()) {
    cases.push_back({"Win32Initialize", Fixture::kWineEndpoints, Pass::kInitialize});
    cases.push_back({"Win32Cleanup", Fixture::kWineEndpoints, Pass::kCleanup});
  }
  return cases;
}

class AccessMaskTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(AccessMaskTest, EveryOpenAndCreateAsksForThe64BitView) {
  const MaskCase& c = GetParam();
  std::string whyNot;
  bool unavailable = false;
  std::unique_ptr<SweepMachine> machine = MakeSweepMachine(c.fixture, &whyNot, &unavailable);
  if (!machine && unavailable) GTEST_SKIP() << whyNot;
  ASSERT_TRUE(machine) << whyNot;

  FaultingPlatform recording(machine->platform());
  EXPECT_EQ(RunWithCom(recording, c.pass), 1);

  Masks seen;
  for (const FaultingPlatform::Call& call : recording.Calls()) {
    if (call.operation != "RegOpenKeyEx" && call.operation != "RegCreateKeyEx") continue;
    EXPECT_NE(call.access & kKeyWow64_64Key, 0u)
        << call.operation << " " << Utf8(call.path) << " with access 0x" << std::hex << call.access;
    EXPECT_EQ(call.access & kKeyWow64_32Key, 0u) << call.operation << " " << Utf8(call.path);
    seen.emplace(call.operation, call.access);
  }
  ASSERT_FALSE(seen.empty());
  const Masks& expected = ExpectedMasks(c.pass);
  for (const auto& [operation, access] : seen) {
    EXPECT_TRUE(expected.count({operation, access}) != 0)
        << operation << " with access 0x" << std::hex << access << " is not one the pass asks for";
  }
  // The demo machine's initialise pass goes every way there is but the IDT
  // plug-in keys, so it asks for every mask.
  if (c.fixture == Fixture::kDemo) {
    EXPECT_EQ(seen, expected);
  }
}

// Every call through a handle has the rights its documentation asks of it
// (support/rights_audit.h), whether or not the backend would refuse it: on
// each machine, for an administrator and, on the emulated ones, a standard
// user.
TEST_P(AccessMaskTest, EveryCallHasTheRightsItsDocumentationAsks) {
  const MaskCase& c = GetParam();
  for (const bool standardUser : {false, true}) {
    SCOPED_TRACE(standardUser ? "a standard user" : "an administrator");
    std::string whyNot;
    bool unavailable = false;
    std::unique_ptr<SweepMachine> machine = MakeSweepMachine(c.fixture, &whyNot, &unavailable);
    if (!machine && unavailable) GTEST_SKIP() << whyNot;
    ASSERT_TRUE(machine) << whyNot;
    if (standardUser) {
      if (machine->emulated() == nullptr) continue;
      machine->emulated()->SetToken(EmulatedMachine::Token::kStandardUser);
    }
    test::RightsAudit audit(machine->platform());
    RunWithCom(audit, c.pass);
    EXPECT_TRUE(audit.lapses().empty()) << audit.Describe();
  }
}

INSTANTIATE_TEST_SUITE_P(Machines, AccessMaskTest, ::testing::ValuesIn(MaskCases()),
                         [](const ::testing::TestParamInfo<MaskCase>& info) {
                           return std::string(info.param.name);
                         });

using Caller = EmulatedMachine::Caller;

// The machine as text, one line per key and per value, to compare and to show.
std::string Text(const std::vector<RegKeyImage>& keys) {
  std::string out;
  for (const RegKeyImage& key : keys) {
    out += "[" + Utf8(key.path) + "] " + Utf8(key.sddl) + "\n";
    for (const RegValueImage& value : key.values) {
      out += "  \"" + Utf8(value.name) + "\" " + std::to_string(value.type) + ":";
      static const char kHex[] = "0123456789abcdef";
      for (std::uint8_t b : value.data) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
      }
      out += "\n";
    }
  }
  return out;
}

std::vector<std::string> KeysInThe32BitView(const std::vector<RegKeyImage>& keys) {
  std::vector<std::string> found;
  for (const RegKeyImage& key : keys) {
    if (AsciiLower(key.path).find(u"wow6432node") != std::u16string::npos) {
      found.push_back(Utf8(key.path));
    }
  }
  return found;
}

// The machine after initialise and after cleanup, run one after the other by
// `caller`.
struct Outcome {
  int initialized = -1;
  int cleaned = -1;
  std::string before;
  std::string afterInitialize;
  std::string afterCleanup;
  std::vector<std::string> inThe32BitView;  // after initialise
};

Outcome RunBothPasses(Fixture fixture, Caller caller) {
  Outcome out;
  std::string whyNot;
  bool unavailable = false;
  std::unique_ptr<SweepMachine> machine = MakeSweepMachine(fixture, &whyNot, &unavailable);
  EXPECT_TRUE(machine) << whyNot;
  if (!machine) return out;
  EmulatedMachine& m = *machine->emulated();
  out.before = Text(m.Export());
  m.SetCaller(caller);
  out.initialized = RunWithCom(m, Pass::kInitialize);
  const std::vector<RegKeyImage> initialized = m.Export();
  out.afterInitialize = Text(initialized);
  out.inThe32BitView = KeysInThe32BitView(initialized);
  out.cleaned = RunWithCom(m, Pass::kCleanup);
  out.afterCleanup = Text(m.Export());
  EXPECT_EQ(m.OpenHandleCount(), 0u);
  EXPECT_EQ(m.LiveObjectCount(), 0u);
  return out;
}

TEST(RegistryViewTest, A32BitCallerEndsWithWhatA64BitCallerEndsWith) {
  for (Fixture fixture : {Fixture::kDemo, Fixture::kIdtPlugin}) {
    SCOPED_TRACE(fixture == Fixture::kDemo ? "demo machine" : "IDT plug-in machine");
    const Outcome reference = RunBothPasses(fixture, Caller::k64Bit);
    ASSERT_EQ(reference.initialized, 1);
    ASSERT_EQ(reference.cleaned, 1);
    // The passes did their work, so a caller that reached another view would
    // end with another machine.
    ASSERT_NE(reference.afterInitialize, reference.before);
    ASSERT_NE(reference.afterCleanup, reference.afterInitialize);
    ASSERT_TRUE(reference.inThe32BitView.empty());

    for (Caller caller : {Caller::k32BitOn64Bit, Caller::k32BitMachine}) {
      SCOPED_TRACE(caller == Caller::k32BitOn64Bit ? "32-bit caller on a 64-bit machine"
                                                   : "32-bit machine");
      const Outcome outcome = RunBothPasses(fixture, caller);
      EXPECT_EQ(outcome.initialized, 1);
      EXPECT_EQ(outcome.cleaned, 1);
      EXPECT_EQ(outcome.afterInitialize, reference.afterInitialize);
      EXPECT_EQ(outcome.afterCleanup, reference.afterCleanup);
      EXPECT_EQ(outcome.inThe32BitView, std::vector<std::string>{});
    }
  }
}

}  // namespace
}  // namespace vexlo::faults
