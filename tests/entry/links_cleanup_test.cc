// Registry links a standard user planted in the settings keys cleanup
// deletes, before the pass or during it. A deletion by name follows a link
// and would delete its target, any key of the machine: cleanup deletes a link
// as the link key itself, and its target keeps every key and value.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "entry/passes.h"
#include "ids/known_ids.h"
#include "support/link_builders.h"
#include "support/machine_builders.h"
#include "support/machine_fixture.h"
#include "support/swapping_platform.h"

namespace vexlo::test {
namespace {

// What cleanup told of each subkey of the root, by name.
struct CleanupTold : PassObserver {
  std::map<std::u16string, CleanupKeyDecision> keys;
  void OnCleanupKey(const CleanupKeyDecision& d) override {
    keys[std::u16string(d.name)] = d;
    keys[std::u16string(d.name)].name = {};  // the view ends with the call
  }
};

class LinksCleanupTest : public MachineTest {
 protected:
  // A listed endpoint with its settings, and a stale settings key with
  // feature keys.
  void Build() {
    EndpointSetup(machine_, live_);
    SetValues(machine_, EndpointKey(live_), {DwordVal(kMarkerName, kMarker), DwordVal(u"Mine", 7)});
    SetValues(machine_, Join(EndpointKey(live_), u"Ambrel"), {DwordVal(u"Depth", 1)});
    SetValues(machine_, Join(kRoot, u"Ambrel"), {DwordVal(u"Level", 3)});
    SetValues(machine_, EndpointKey(stale_), {DwordVal(kMarkerName, kMarker)});
    SetValues(machine_, Join(EndpointKey(stale_), u"Ambrel"), {DwordVal(u"Depth", 2)});
    SetValues(machine_, Join(EndpointKey(stale_), u"Kestin"), {DwordVal(u"Strength", 5)});
    PutTargets(machine_);
  }

  const std::u16string live_ = EndpointId(1);
  const std::u16string stale_ = EndpointId(9);
};

struct CleanupLinkCase {
  const char* label;
  std::u16string link;    // below HKLM, within the stale key or the stale key itself
  std::u16string target;  // below HKLM: what must stay whole
};

// Cleanup told that the stale key went, and the one link in it.
void ExpectLinkTold(const CleanupTold& told, const CleanupLinkCase& c) {
  const auto d = told.keys.find(EndpointId(9));
  ASSERT_NE(d, told.keys.end()) << "the stale key was not told";
  EXPECT_EQ(d->second.verdict, CleanupVerdict::kDeleted);
  ASSERT_EQ(d->second.links.size(), 1u);
  EXPECT_TRUE(SamePath(std::u16string(kRoot) + u"\\" + d->second.links[0].path, c.link))
      << Utf8(d->second.links[0].path);
  EXPECT_EQ(d->second.links[0].target, NtPath(c.target));
}

TEST_F(LinksCleanupTest, ALinkGoesAsTheLinkAndItsTargetStaysWhole) {
  const std::u16string stale = EndpointKey(stale_);
  const CleanupLinkCase cases[] = {
      {"a link inside a stale settings key", Join(stale, u"Corvane"), kSecretKey},
      {"a stale key that is itself a link", stale, kSecretKey},
      {"a link below a feature key of a stale key", Join(stale, u"Kestin\\Bands"), kSecretKey},
      {"a link to the autostart key", Join(stale, u"Ambrel"), kRunKey},
      {"a link to the product root", Join(stale, u"Istra"), kRoot},
      {"a link to the settings of a listed endpoint", Join(stale, u"Evrin"), EndpointKey(live_)},
      {"a link whose target is not there", Join(stale, u"Galvor"), u"SOFTWARE\\Nowhere"},
  };
  for (const CleanupLinkCase& c : cases) {
    SCOPED_TRACE(c.label);
    machine_.DeleteKey(u"Software\\Vexlo Labs");
    machine_.DeleteKey(u"SOFTWARE\\Secret");
    machine_.DeleteKey(kRunKey);
    Build();
    if (SamePath(c.link, stale)) machine_.DeleteKey(stale);
    MakeLink(machine_, c.link, c.target);
    // What must stay: the target, and what the other subkeys of the root hold.
    const std::string targetBefore = KeysText(Subtree(machine_, c.target));
    const std::string liveBefore = KeysText(Subtree(machine_, EndpointKey(live_)));
    const std::string featureBefore = KeysText(Subtree(machine_, Join(kRoot, u"Ambrel")));

    CleanupTold told;
    EXPECT_EQ(CleanupPassStatus(faults_, &told), kSOk);

    if (!SamePath(c.target, kRoot)) {
      EXPECT_EQ(KeysText(Subtree(machine_, c.target)), targetBefore)
          << "the link's target keeps every key and value";
    }
    EXPECT_EQ(KeysText(Subtree(machine_, EndpointKey(live_))), liveBefore);
    EXPECT_EQ(KeysText(Subtree(machine_, Join(kRoot, u"Ambrel"))), featureBefore);
    EXPECT_FALSE(machine_.KeyExists(c.link)) << "the link went";
    EXPECT_FALSE(machine_.KeyExists(stale)) << "the stale key went";
    ExpectLinkTold(told, c);
  }
}

struct CleanupSwapCase {
  const char* label;
  SwappingPlatform::Swap swap;
};

TEST_F(LinksCleanupTest, AKeySwappedForALinkDuringTheDeletionGainsNothing) {
  // Cleanup decides from the names it enumerated, then deletes key by key,
  // each tested on the handle it then deletes through. A key replaced by a
  // link between those calls is deleted as the link or not at all; the
  // link's target is never emptied.
  const std::u16string stale = EndpointKey(stale_);
  const std::u16string kestin = Join(stale, u"Kestin");
  const CleanupSwapCase cases[] = {
      {"the stale key, after the root was enumerated", {"RegEnumKeyEx", kRoot, stale, kSecretKey}},
      {"the stale key, after its link test",
       {"RegQueryValueEx", stale + u"|" + kSymbolicLinkValueName, stale, kSecretKey}},
      {"a feature key of the stale key, after its link test",
       {"RegQueryValueEx", kestin + u"|" + kSymbolicLinkValueName, kestin, kSecretKey}},
      {"a feature key, after the stale key's subkeys were enumerated",
       {"RegEnumKeyEx", stale, kestin, kRunKey}},
  };
  for (const CleanupSwapCase& c : cases) {
    SCOPED_TRACE(c.label);
    machine_.DeleteKey(u"Software\\Vexlo Labs");
    machine_.DeleteKey(u"SOFTWARE\\Secret");
    machine_.DeleteKey(kRunKey);
    Build();
    const std::string targetBefore = KeysText(Subtree(machine_, c.swap.target));
    const std::string liveBefore = KeysText(Subtree(machine_, EndpointKey(live_)));

    SwappingPlatform swapping(machine_, c.swap);
    EXPECT_EQ(CleanupPassStatus(swapping), kSOk);
    EXPECT_TRUE(swapping.swapped()) << "the call watched for was made";
    EXPECT_EQ(KeysText(Subtree(machine_, c.swap.target)), targetBefore)
        << "the link's target keeps every key and value";
    EXPECT_EQ(KeysText(Subtree(machine_, EndpointKey(live_))), liveBefore);
  }
}

TEST_F(LinksCleanupTest, ALinkWhoseTargetIsNamedDuringTheDeletionGainsNothing) {
  // A stale key made a link without a target is a plain key to every test,
  // until its creator names the target: a key opened below a handle of it is
  // then in the target's tree. Whenever the target is named, after any test
  // of the key, the target keeps every key and value.
  const std::u16string stale = EndpointKey(stale_);
  const std::u16string linkTest = stale + u"|" + kSymbolicLinkValueName;
  const auto setUp = [&] {
    machine_.DeleteKey(u"Software\\Vexlo Labs");
    machine_.DeleteKey(u"SOFTWARE\\Secret");
    Build();
    machine_.DeleteKey(stale);
    MakeLinkWithoutTarget(machine_, stale);
  };
  setUp();
  machine_.ResetCalls();
  EXPECT_EQ(CleanupPassStatus(faults_), kSOk);
  const int tests = static_cast<int>(CallsOn(machine_, "RegQueryValueEx", linkTest));
  ASSERT_GE(tests, 1) << "cleanup tests the stale key before it deletes below it";

  for (int occurrence = 1; occurrence <= tests; ++occurrence) {
    SCOPED_TRACE("the target named after test " + std::to_string(occurrence));
    setUp();
    const std::string targetBefore = KeysText(Subtree(machine_, kSecretKey));
    SwappingPlatform::Swap swap{"RegQueryValueEx", linkTest, stale, kSecretKey};
    swap.targetOnly = true;
    swap.occurrence = occurrence;
    SwappingPlatform swapping(machine_, swap);
    EXPECT_EQ(CleanupPassStatus(swapping), kSOk);
    EXPECT_TRUE(swapping.swapped()) << "the call watched for was made";
    EXPECT_EQ(KeysText(Subtree(machine_, kSecretKey)), targetBefore)
        << "the link's target keeps every key and value";
  }
}

}  // namespace
}  // namespace vexlo::test
