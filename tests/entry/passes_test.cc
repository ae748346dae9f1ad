// The initialise pass behind the exports, its failures, and the selection a
// pass leaves behind.

#include "entry/passes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery/enumeration.h"
#include "ids/known_ids.h"
#include "support/machine_builders.h"
#include "support/machine_fixture.h"

namespace vexlo::test {
namespace {

// Planted as the last error before runs that should succeed: finding 4242 afterwards shows that
// the pass stored no error of its own. Runs that should fail are compared with the status that
// made them fail.
constexpr std::uint32_t kUntouched = 4242;

class InitializePassTest : public MachineTest {
 protected:
  // The marker value decides, not the key: an endpoint key that exists without a marker, as
  // endpoint 2 has in the last test, counts as not seeded.
  bool Seeded(std::u16string_view id) const {
    return machine_.Value(EndpointKey(id), kMarkerName).has_value();
  }
};

TEST_F(InitializePassTest, NoEndpointsCreatesOnlyTheRoot) {
  machine_.CreateKey(kRender);
  SetValues(machine_, u"Software\\Other", {DwordVal(u"Keep", 1)});
  const std::vector<RegKeyImage> before = machine_.Export();

  EXPECT_EQ(InitializeEndpoints(faults_), 1);

  const std::vector<RegKeyImage> after = machine_.Export();
  std::vector<std::u16string> added;
  for (const RegKeyImage& k : after) {
    // Each key found after the pass is looked up among those found before, by path. A match must
    // have kept its values; a key without a match is new and must hold no value.
    bool old = false;
    for (const RegKeyImage& b : before) {
      if (SamePath(b.path, k.path)) {
        old = true;
        EXPECT_EQ(k.values, b.values) << Utf8(k.path);
      }
    }
    if (!old) {
      added.push_back(AsciiLower(k.path));
      EXPECT_TRUE(k.values.empty()) << Utf8(k.path);
    }
  }
  EXPECT_EQ(added,
            (std::vector<std::u16string>{u"software\\vexlo labs", u"software\\vexlo labs\\apo"}));
  // The added list alone would not show a key that vanished. With n keys before and two added,
  // losing an old one would leave n + 1 instead of n + 2.
  EXPECT_EQ(after.size(), before.size() + 2);
}

TEST_F(InitializePassTest, SeedsTheSelectedEndpointsAndLeavesTheLastErrorAlone) {
  EndpointSetup(machine_, EndpointId(1)).PreMix(kProductClsidText);
  EndpointSetup(machine_, EndpointId(2)).PostMix(kOtherClassText);
  // Endpoint 3 is unplugged and is given no class text of its own here, yet it is expected to be
  // seeded like endpoint 1.
  EndpointSetup(machine_, EndpointId(3), kDeviceStateUnplugged).Include(1);
  machine_.SetLastError(kUntouched);
  EXPECT_EQ(InitializeEndpoints(faults_), 1);
  EXPECT_TRUE(Seeded(EndpointId(1)));
  // Stricter than a missing marker: an endpoint that is not selected must not even get an empty
  // settings key.
  EXPECT_FALSE(machine_.KeyExists(EndpointKey(EndpointId(2))));
  EXPECT_TRUE(Seeded(EndpointId(3)));
  EXPECT_EQ(machine_.GetLastError(), kUntouched);
}

TEST_F(InitializePassTest, RootFailureEndsTheCallBeforeEnumerating) {
  EndpointSetup(machine_, EndpointId(1)).PreMix(kProductClsidText);
  machine_.SetToken(EmulatedMachine::Token::kStandardUser);
  // Clears the log after the setup, so the count of zero below speaks for the export alone.
  machine_.ResetCalls();
  EXPECT_EQ(InitializeEndpoints(faults_), 0);
  EXPECT_EQ(machine_.GetLastError(), static_cast<std::uint32_t>(kErrorAccessDenied));
  EXPECT_EQ(machine_.CallCount("CoCreateInstance"), 0u);
}

TEST_F(InitializePassTest, ThreadWithoutComFailsAfterPreparingTheRoot) {
  EndpointSetup(machine_, EndpointId(1)).PreMix(kProductClsidText);
  LeaveCom();
  EXPECT_EQ(InitializeEndpoints(faults_), 0);
  EXPECT_EQ(machine_.GetLastError(), 0x800401F0u);
  EXPECT_TRUE(machine_.KeyExists(kRoot));
  // The list is searched for within the key's text rather than compared with the whole, so other
  // parts of the descriptor, such as an owner, do not matter.
  EXPECT_EQ(machine_.KeySddl(kRoot).find(ProductRootSddl()) != std::u16string::npos, true)
      << Utf8(machine_.KeySddl(kRoot));
  EXPECT_TRUE(SubkeysOf(machine_, kRoot).empty());
}

TEST_F(InitializePassTest, EnumerationFailureSeedsNothing) {
  for (int n = 1; n <= 3; ++n) EndpointSetup(machine_, EndpointId(n)).PreMix(kProductClsidText);
  // Two of the three endpoints are fetched before the third Item call fails, so there are records
  // at hand that the pass could wrongly seed.
  faults_.AddFault({"Item", u"", 3, kENotFound});
  EXPECT_EQ(InitializeEndpoints(faults_), 0);
  EXPECT_EQ(machine_.GetLastError(), static_cast<std::uint32_t>(kENotFound));
  EXPECT_TRUE(SubkeysOf(machine_, kRoot).empty()) << "records read before the failure are dropped";
}

TEST_F(InitializePassTest, EndpointFailuresDoNotFailThePass) {
  EndpointSetup(machine_, EndpointId(1)).PreMix(kProductClsidText);
  EndpointSetup(machine_, EndpointId(2)).PreMix(kProductClsidText);
  // The fault is tied to endpoint 1's identifier, so the creates for the root and for endpoint 2
  // go through. The export still returns 1 and leaves the last error as it was.
  faults_.AddFault({"RegCreateKeyEx", EndpointId(1), 0, kErrorAccessDenied});
  machine_.SetLastError(kUntouched);
  EXPECT_EQ(InitializeEndpoints(faults_), 1);
  EXPECT_FALSE(machine_.KeyExists(EndpointKey(EndpointId(1))));
  EXPECT_TRUE(Seeded(EndpointId(2)));
  EXPECT_EQ(machine_.GetLastError(), kUntouched);
}

// A standard user may not change the installed root's access list: the
// create asking for WRITE_DAC is denied and reports no disposition, so the
// export fails with ERROR_ACCESS_DENIED before it enumerates, and writes
// nothing. The list the root carries would let the same user seed: the
// seeding pass alone does, through the keys it inherits.
TEST_F(InitializePassTest, StandardUserWithAnInstalledRootFailsAtTheRoot) {
  EndpointSetup(machine_, EndpointId(1)).PreMix(kProductClsidText);
  SetValues(machine_, Join(kRoot, u"Ambrel"), {DwordVal(u"Depth", 1)});
  ASSERT_TRUE(CreateProductRootKey(faults_));
  SetValues(machine_, kRoot, {DwordVal(u"Volume", 50)});
  // Taken with the descriptors, while the root is already installed: the denied call must change
  // neither a value nor an access list.
  const std::vector<RegKeyImage> before = machine_.ExportWithOwnDescriptors();
  machine_.SetToken(EmulatedMachine::Token::kStandardUser);
  machine_.ResetCalls();
  EXPECT_EQ(InitializeEndpoints(faults_), 0);
  EXPECT_EQ(machine_.GetLastError(), static_cast<std::uint32_t>(kErrorAccessDenied));
  EXPECT_EQ(machine_.CallCount("CoCreateInstance"), 0u) << "no endpoint is enumerated";
  const std::vector<RegKeyImage> after = machine_.ExportWithOwnDescriptors();
  // Stops the test on a differing count, since the loop below indexes both exports in step.
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].path, before[i].path);
    EXPECT_EQ(after[i].values, before[i].values);
    EXPECT_EQ(after[i].sddl, before[i].sddl);
  }

  // Skips the preparation of the root, which is what was denied, so the same standard user now
  // gets endpoint 1 seeded, with the root's Ambrel default of Depth 1 copied below its key.
  EXPECT_TRUE(InitializePass(faults_));
  EXPECT_TRUE(Seeded(EndpointId(1)));
  EXPECT_EQ(ValuesOf(machine_, Join(EndpointKey(EndpointId(1)), u"Ambrel")),
            (std::vector<RegValueImage>{DwordVal(u"Depth", 1)}));
}

TEST_F(InitializePassTest, SecondPassLeavesInitialisedEndpointsAlone) {
  EndpointSetup(machine_, EndpointId(1)).PreMix(kProductClsidText).ProductValue(4);
  SetValues(machine_, kRoot, {DwordVal(u"Volume", 50)});
  ASSERT_EQ(InitializeEndpoints(faults_), 1);
  // Both edits would expose a second seeding: Volume would fall from 75 back to the root's 50, or
  // Added would turn up in the endpoint's key.
  machine_.SetDword(EndpointKey(EndpointId(1)), u"Volume", 75);
  machine_.SetDword(kRoot, u"Added", 1);
  const std::vector<RegKeyImage> before = machine_.Export();
  EXPECT_EQ(InitializeEndpoints(faults_), 1);
  const std::vector<RegKeyImage> after = machine_.Export();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].values, before[i].values);
}

// --- The selection a pass leaves ---

TEST_F(InitializePassTest, CleanupAfterInitialiseSelectsEveryEndpoint) {
  // Endpoint 2 does not carry the product: only a GUID_NULL selection lists
  // it, so its key survives only if cleanup does not reuse the product class.
  EndpointSetup(machine_, EndpointId(1)).PreMix(kProductClsidText);
  EndpointSetup(machine_, EndpointId(2)).PreMix(kOtherClassText);
  // Made by hand and so without a marker.
  machine_.CreateKey(EndpointKey(EndpointId(2)));
  // Must run before the cleanup, in the same process: the test is about what this call leaves
  // behind for the next one.
  ASSERT_EQ(InitializeEndpoints(faults_), 1);
  EXPECT_EQ(CleanupPass(faults_), 1);
  EXPECT_TRUE(machine_.KeyExists(EndpointKey(EndpointId(1))));
  EXPECT_TRUE(machine_.KeyExists(EndpointKey(EndpointId(2))));
}

}  // namespace
}  // namespace vexlo::test
