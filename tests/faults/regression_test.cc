// Faults the sweep and the fuzz targets found, each pinned by the smallest
// case that shows it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entry/passes.h"
#include "faults/sweep_machines.h"
#include "support/machine_builders.h"
#include "support/machine_fixture.h"

namespace vexlo::test {
namespace {

// Seeding a settings key that already holds a value of the same name as a
// default probes for it first. A probe that fails for any reason but absence
// used to count as "missing", and the default replaced the user's value.
class ProbeFailureTest : public MachineTest, public ::testing::WithParamInterface<Status> {};

TEST_P(ProbeFailureTest, FailedProbeKeepsThePluginKeysValue) {
  faults::BuildIdtPluginMachine(machine_);
  const std::u16string plugin = PluginKey(kGfxPrefix, u"LineOut");
  faults_.AddFault({"RegQueryValueEx", plugin + u"|Preset", 0, GetParam()});

  EXPECT_EQ(InitializeEndpoints(faults_), 1);

  const auto preset = machine_.Value(plugin, u"Preset");
  ASSERT_TRUE(preset.has_value());
  EXPECT_EQ(*preset, SzVal(u"Preset", u"Custom"));
  // The rest of the seeding went on: the missing default. The seeding did
  // not complete, so no marker: the next pass tries the probe again.
  EXPECT_EQ(machine_.Value(plugin, u"Enabled"), DwordVal(u"Enabled", 1));
  EXPECT_FALSE(machine_.Value(plugin, kMarkerName).has_value());
  faults_.ClearFaults();
  EXPECT_EQ(InitializeEndpoints(faults_), 1);
  EXPECT_EQ(machine_.Value(plugin, u"Preset"), SzVal(u"Preset", u"Custom"));
  EXPECT_EQ(machine_.Value(plugin, kMarkerName), DwordVal(kMarkerName, kMarker));
}

INSTANTIATE_TEST_SUITE_P(Statuses, ProbeFailureTest,
                         ::testing::Values(kErrorAccessDenied, kErrorNoSystemResources,
                                           kErrorInvalidData, kErrorKeyDeleted));

}  // namespace
}  // namespace vexlo::test
