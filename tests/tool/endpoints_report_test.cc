// The endpoints command against the library itself: it lists what the
// initialise pass lists, names the keys that pass writes, and leaves no
// handle, object or apartment behind.

#include "endpoints_report.h"

#include <set>

#include "demo_machine.h"
#include "discovery/enumeration.h"
#include "entry/exports.h"
#include "ids/known_ids.h"
#include "tool_test_util.h"
#include "tools/regtext/reg_text.h"

namespace vexlo::tool::test {
namespace {

class EndpointsReportTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const std::string file = GetParam();
    const std::string text = file.empty() ? std::string(DemoMachineText()) : ReadBytes(file);
    const RegParseResult parsed = ParseRegText(text, file);
    ASSERT_FALSE(parsed.error) << parsed.error->Message();
    machine_.Apply(parsed.edits);
  }
  void TearDown() override {
    EXPECT_EQ(machine_.OpenHandleCount(), 0u);
    EXPECT_EQ(machine_.LiveObjectCount(), 0u);
  }

  EmulatedMachine machine_;
  ScopedPlatform scope_{machine_};
};

TEST_P(EndpointsReportTest, ListedEndpointsAreThoseTheInitialisePassLists) {
  const EndpointReport report = ReadEndpointReport(machine_);
  ASSERT_EQ(report.status, kSOk);
  std::multiset<std::u16string> listed;
  for (const EndpointRow& row : report.rows) {
    if (row.listed) listed.insert(row.endpointId.text);
  }

  std::multiset<std::u16string> byPass;
  ASSERT_EQ(machine_.CoInitialize(), kSOk);
  {
    EndpointList list;
    SelectedApoClass() = RenderGuid(kProductClsid);
    ASSERT_EQ(EnumerateEndpoints(RenderGuid(kGuidNull), true, &list), kSOk);
    for (const EndpointRecord& r : list) byPass.insert(r.endpointId.text);
  }
  machine_.CoUninitialize();
  EXPECT_EQ(listed, byPass);
}

TEST_P(EndpointsReportTest, SettingsKeysAreWhereInitializeSeeds) {
  const EndpointReport report = ReadEndpointReport(machine_);
  ASSERT_EQ(report.status, kSOk);
  ASSERT_EQ(machine_.CoInitialize(), kSOk);
  ASSERT_EQ(Vexlo_InitializeEndpoints(), 1);
  machine_.CoUninitialize();
  for (const EndpointRow& row : report.rows) {
    SCOPED_TRACE(Utf8(row.key));
    const std::u16string endpointKey =
        std::u16string(kProductRootPath) + u"\\" + row.endpointId.text;
    if (row.settingsKey) {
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
    if (row.listed && row.hostKind == kHostKindIdtPlugin) {
      EXPECT_FALSE(machine_.KeyExists(endpointKey));
    }
  }
}

TEST_P(EndpointsReportTest, ReadingLeavesTheThreadWithoutCom) {
  const EndpointReport report = ReadEndpointReport(machine_);
  EXPECT_EQ(report.status, kSOk);
  void* object = nullptr;
  EXPECT_EQ(machine_.CoCreateInstance(kClsidMMDeviceEnumerator, nullptr, kClsctxAll,
                                      kIidIMMDeviceEnumerator, &object),
            kCoENotInitialized);
}

INSTANTIATE_TEST_SUITE_P(Machines, EndpointsReportTest,
                         ::testing::Values("", VEXLO_TOOL_TEST_DATA "/odd-endpoints.reg"),
                         [](const auto& info) {
                           return std::string(info.param).empty() ? "Demo" : "OddEndpoints";
                         });

}  // namespace
}  // namespace vexlo::tool::test
