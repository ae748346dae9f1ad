// The exported functions take no platform: in a build without the Win32
// backend they run on the process's emulated machine. (Under Wine the
// exports run on the real registry, which the Wine end-to-end tests drive
// through rundll32.)

#include <gtest/gtest.h>

#include "entry/exports.h"
#include "ids/known_ids.h"
#include "platform/emulated/emulated_machine.h"
#include "support/machine_builders.h"

namespace vexlo::test {
namespace {

TEST(ExportedFunctionsTest, RunOnTheProcessMachine) {
  EmulatedMachine& m = ProcessEmulatedMachine();
  EndpointSetup(m, EndpointId(1)).PreMix(kProductClsidText);
  SetValues(m, kRoot, {DwordVal(u"Volume", 50)});
  ASSERT_EQ(m.CoInitialize(), kSOk);
  EXPECT_EQ(Vexlo_InitializeEndpoints(), 1);
  EXPECT_TRUE(m.Value(EndpointKey(EndpointId(1)), kMarkerName).has_value());
  SetValues(m, EndpointKey(EndpointId(2)), {DwordVal(kMarkerName, kMarker)});
  EXPECT_EQ(Vexlo_CleanupEndpoints(), 1);
  EXPECT_FALSE(m.KeyExists(EndpointKey(EndpointId(2))));
  m.CoUninitialize();

  // The rundll32 forms set up COM on it for the call.
  m.DeleteKey(u"Software\\Vexlo Labs");
  SetValues(m, EndpointKey(EndpointId(3)), {DwordVal(kMarkerName, kMarker)});
  Vexlo_InitializeEndpoints_Rundll32(nullptr, nullptr, nullptr, 0);
  EXPECT_TRUE(m.Value(EndpointKey(EndpointId(1)), kMarkerName).has_value());
  Vexlo_CleanupEndpoints_Rundll32(nullptr, nullptr, nullptr, 0);
  EXPECT_FALSE(m.KeyExists(EndpointKey(EndpointId(3))));
  EXPECT_EQ(m.OpenHandleCount(), 0u);
  EXPECT_EQ(m.LiveObjectCount(), 0u);
}

}  // namespace
}  // namespace vexlo::test
