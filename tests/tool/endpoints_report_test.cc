// The endpoints command against the library itself: it lists what the
// initialise pass lists, names the keys that pass writes, and leaves no
// handle, object or apartment behind.

#include "endpoints_report.h"

#include <cctype>
#include <filesystem>
#include <map>
#include <set>

#include "demo_machine.h"
#include "discovery/enumeration.h"
#include "entry/passes.h"
#include "ids/known_ids.h"
#include "support/faulting_platform.h"
#include "tool_test_util.h"
#include "tools/regtext/reg_text.h"

namespace vexlo::tool::test {
namespace {

// Checks what a read-only report says of a machine's endpoints by running the real pass, or its
// enumeration, on the same emulated machine and comparing. SetUp loads the snapshot named by the
// test parameter; a test then reads the report and matches its rows with the list, the keys or the
// logged calls the pass leaves. The report has to be read before the pass, which changes what a
// report would say. The parameterised tests run once for each snapshot listed at the end, and a
// separate test builds its own machine to reach two failures of reading.
class EndpointsReportTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const std::string file = GetParam();
    // The empty parameter stands for the built-in demo text, which needs no file.
    const std::string text = file.empty() ? std::string(DemoMachineText()) : ReadBytes(file);
    const RegParseResult parsed = ParseRegText(text, file);
    // A fatal failure in SetUp keeps the test body from running, so no test passes on a machine
    // left empty by a bad snapshot.
    ASSERT_FALSE(parsed.error) << parsed.error->Message();
    machine_.Apply(parsed.edits);
  }
  // Runs after the test body, so whatever a test opened itself must be released by then, or it is
  // counted against the report.
  void TearDown() override {
    EXPECT_EQ(machine_.OpenHandleCount(), 0u);
    EXPECT_EQ(machine_.LiveObjectCount(), 0u);
  }

  // The framework builds a new fixture for each test and parameter, so the keys one test seeds are
  // never seen by another.
  EmulatedMachine machine_;
};

TEST_P(EndpointsReportTest, ListedEndpointsAreThoseTheInitialisePassLists) {
  const EndpointReport report = ReadEndpointReport(machine_);
  ASSERT_EQ(report.status, kSOk);
  // A multiset ignores order but keeps duplicates: an identifier listed twice on one side and once
  // on the other fails.
  std::multiset<std::u16string> listed;
  for (const EndpointRow& row : report.rows) {
    if (row.listed) listed.insert(row.endpointId.text.str());
  }

  std::multiset<std::u16string> byPass;
  ASSERT_EQ(machine_.CoInitialize(), kSOk);
  {
    // The inner block destroys the list before the apartment is closed below.
    EndpointList list;
    ASSERT_EQ(EnumerateEndpoints(PassContext(machine_, RenderGuid(kProductClsid)),
                                 RenderGuid(kGuidNull), true, &list),
              kSOk);
    for (const EndpointRecord& r : list) byPass.insert(r.endpointId.text.str());
  }
  machine_.CoUninitialize();
  EXPECT_EQ(listed, byPass);
}

TEST_P(EndpointsReportTest, SettingsKeysAreWhereInitializeSeeds) {
  const EndpointReport report = ReadEndpointReport(machine_);
  ASSERT_EQ(report.status, kSOk);
  ASSERT_EQ(machine_.CoInitialize(), kSOk);
  ASSERT_EQ(InitializeEndpoints(machine_), 1);
  machine_.CoUninitialize();
  for (const EndpointRow& row : report.rows) {
    SCOPED_TRACE(Utf8(row.key));
    const std::u16string endpointKey =
        std::u16string(kProductRootPath) + u"\\" + row.endpointId.text.str();
    // An initialised endpoint is left as it is.
    if (row.settingsKey && row.seeding != nullptr && std::string(row.seeding) == "would-seed") {
      // The marker is looked up under the key the report named before the pass ran, so a wrong
      // prediction shows as a missing value.
      const auto marker = machine_.Value(*row.settingsKey, kMarkerValueName);
      ASSERT_TRUE(marker.has_value()) << Utf8(*row.settingsKey);
      EXPECT_EQ(marker->type, kRegDword);
      EXPECT_TRUE(machine_.KeyExists(*row.settingsKey + u"\\Kestin"));
      if (*row.settingsKey != endpointKey) {
        // Settings in the plug-in key: the marker test left an empty
        // endpoint key.
        EXPECT_TRUE(machine_.KeyExists(endpointKey));
        EXPECT_FALSE(machine_.Value(endpointKey, kMarkerValueName).has_value());
      }
    }
    // This holds for the snapshot as well as the pass: a snapshot that already had this key would
    // fail here too.
    if (row.listed && row.hostKind == kHostKindIdtPlugin) {
      EXPECT_FALSE(machine_.KeyExists(endpointKey));
    }
  }
}

TEST_P(EndpointsReportTest, ReadingLeavesTheThreadWithoutCom) {
  const EndpointReport report = ReadEndpointReport(machine_);
  EXPECT_EQ(report.status, kSOk);
  // Creating an object must fail for want of an apartment; if the report had left one open, this
  // call would not return that error.
  void* object = nullptr;
  EXPECT_EQ(machine_.CoCreateInstance(kClsidMMDeviceEnumerator, nullptr, kClsctxAll,
                                      kIidIMMDeviceEnumerator, &object),
            kCoENotInitialized);
}

// The codes are C strings, so they are compared by content; comparing pointers would depend on
// where the literals lie.
bool HasCode(const EndpointRow& row, const char* code) {
  return std::any_of(row.why.begin(), row.why.end(),
                     [&](const char* c) { return std::string(c) == code; });
}

// Folds ASCII letters only, so "Ambrel" and "AMBREL" become one map key, while names differing in
// the case of other letters stay apart.
std::u16string Folded(std::u16string s) {
  for (char16_t& c : s) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return s;
}

// Every marker the initialise pass writes, by the folded key it goes to.
std::map<std::u16string, int> MarkerWrites(const EmulatedMachine& machine) {
  std::map<std::u16string, int> writes;
  // A logged path is the key, a bar and the value name, so cutting this suffix off leaves the key.
  const std::u16string suffix = std::u16string(u"|") + kMarkerValueName;
  // The size test comes first because the subtraction is unsigned and would wrap for a path
  // shorter than the suffix.
  for (const EmulatedMachine::Call& call : machine.Calls()) {
    if (call.operation != "RegSetValueEx" || call.path.size() < suffix.size() ||
        Folded(call.path.substr(call.path.size() - suffix.size())) != Folded(suffix)) {
      continue;
    }
    ++writes[Folded(call.path.substr(0, call.path.size() - suffix.size()))];
  }
  return writes;
}

TEST_P(EndpointsReportTest, WhyAndSeedingAgreeWithWhatThePassesDo) {
  // Twice: on the machine as given, and once more after a first pass, when
  // the endpoints it seeded are initialised.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "as given" : "after a first initialize");
    const EndpointReport report = ReadEndpointReport(machine_);
    ASSERT_EQ(report.status, kSOk);
    std::map<std::u16string, int> expectedWrites;
    for (const EndpointRow& row : report.rows) {
      SCOPED_TRACE(Utf8(row.key));
      ASSERT_FALSE(row.why.empty());
      const bool selected = HasCode(row, "product-pre-mix") || HasCode(row, "product-post-mix") ||
                            HasCode(row, "include-flag") || HasCode(row, "idt-host");
      EXPECT_EQ(row.listed, selected);
      // An identified endpoint without any of the four selecting codes must say so, and no other
      // row may.
      EXPECT_EQ(HasCode(row, "no-product"), row.identified && !selected);
      if (!row.identified) {
        EXPECT_EQ(row.why.size(), 1u);
      }
      EXPECT_EQ(row.seeding != nullptr, row.listed);
      if (row.seeding != nullptr && std::string(row.seeding) == "skipped-idt-host") {
        EXPECT_EQ(row.hostKind, kHostKindIdtPlugin);
      }
      if (row.seeding != nullptr && std::string(row.seeding) == "would-seed" && row.settingsKey) {
        // Two endpoints that share one settings key make its count 2, and the pass must then write
        // the marker there twice.
        ++expectedWrites[Folded(*row.settingsKey)];
      }
    }
    // The pass writes a marker exactly where the report says it would seed,
    // once for each endpoint it seeds there, and nowhere else.
    machine_.ResetCalls();
    // With the log just cleared, neither the report's calls nor the previous round's writes are
    // counted.
    ASSERT_EQ(machine_.CoInitialize(), kSOk);
    ASSERT_EQ(InitializeEndpoints(machine_), 1);
    machine_.CoUninitialize();
    EXPECT_EQ(MarkerWrites(machine_), expectedWrites);
  }
}

TEST(EndpointsReportCodes, UnreadableStoreAndMissingIdentifierAreTold) {
  EmulatedMachine machine;
  const std::u16string render =
      u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\";
  machine.SetDword(render + u"{A0000000-0000-4000-8000-000000000001}", u"DeviceState", 1);
  machine.SetDword(render + u"{B0000000-0000-4000-8000-000000000002}", u"DeviceState", 1);
  // The property exists but holds a number, so this store opens and the row fails later, for its
  // identifier.
  machine.SetDword(render + u"{B0000000-0000-4000-8000-000000000002}\\Properties",
                   u"{1DA5D803-D492-4EDD-8C23-E0C0FFEE7F0E},4", 7);
  faults::FaultingPlatform faulting(machine);
  // The path text matches the first endpoint's key only, so the second one's store still opens.
  faulting.AddFault({"OpenPropertyStore", u"{A0000000", 0, static_cast<std::int32_t>(kEFail)});
  // The devices come from the faulting platform, so the callback unwraps each one before asking
  // the machine for its key path.
  const EndpointReport report =
      ReadEndpointReport(machine, faulting, [&machine](const Device* device) {
        return machine.DeviceKeyPath(faults::FaultingPlatform::InnerDevice(device));
      });
  ASSERT_EQ(report.status, kSOk);
  ASSERT_EQ(report.rows.size(), 2u);
  const auto codes = [](const EndpointRow& row) {
    return std::vector<std::string>(row.why.begin(), row.why.end());
  };
  EXPECT_EQ(codes(report.rows[0]), std::vector<std::string>{"store-unreadable"});
  EXPECT_EQ(codes(report.rows[1]), std::vector<std::string>{"no-identifier"});
  for (const EndpointRow& row : report.rows) {
    EXPECT_FALSE(row.identified);
    EXPECT_FALSE(row.listed);
    EXPECT_EQ(row.seeding, nullptr);
  }
  // This test has no fixture, so it repeats the leak checks itself, here after a failed open.
  EXPECT_EQ(machine.OpenHandleCount(), 0u);
  EXPECT_EQ(machine.LiveObjectCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Machines, EndpointsReportTest,
    ::testing::Values("", VEXLO_TOOL_TEST_DATA "/odd-endpoints.reg",
                      VEXLO_TOOL_TEST_DATA "/notes-cases.reg",
                      VEXLO_SOURCE_DIR "/examples/customer-export.reg",
                      VEXLO_TOOL_TEST_DATA "/seeding-cases.reg",
                      VEXLO_TOOL_TEST_DATA "/new-endpoint.reg",
                      VEXLO_SOURCE_DIR "/tests/scenarios/data/desktop.before.reg",
                      VEXLO_SOURCE_DIR "/tests/scenarios/data/laptop.before.reg",
                      VEXLO_SOURCE_DIR "/tests/wine/data/initialize-seeding.reg",
                      VEXLO_SOURCE_DIR "/tests/wine/data/initialize-idt.reg",
                      VEXLO_SOURCE_DIR "/tests/wine/data/initialize-copy-order.reg",
                      VEXLO_SOURCE_DIR "/tests/wine/data/initialize-no-root.reg",
                      VEXLO_SOURCE_DIR "/tests/wine/data/cleanup-stale.reg"),
    [](const auto& info) {
      // Test names may not hold dots or dashes and must differ: "desktop.before.reg" has the stem
      // "desktop.before" and becomes "desktopbefore". Two files whose names reduce to the same
      // letters would clash.
      std::string name = std::filesystem::path(info.param).stem().string();
      if (name.empty()) return std::string("Demo");
      std::string out;
      for (char c : name) {
        // The cast matters because isalnum is undefined for a negative char.
        if (std::isalnum(static_cast<unsigned char>(c))) out.push_back(c);
      }
      return out;
    });

}  // namespace
}  // namespace vexlo::tool::test
