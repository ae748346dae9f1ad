// Registry links a standard user planted below the product root, before the
// initialise pass or during it. Everyone may create keys there and a key's
// creator may create it as a link to any key of the machine: the elevated
// pass must never write through one, nor read one's target as settings. An
// endpoint whose way to its settings holds a link is not seeded, not marked,
// and counts as failed, with the link and its target told.

#include <gtest/gtest.h>

#include <algorithm>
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

// What the initialise pass told of each listed endpoint, by identifier.
struct SeedingTold : PassObserver {
  std::map<std::u16string, SeedingDecision> seeding;
  void OnSeeding(const EndpointRecord& record, const SeedingDecision& d) override {
    seeding[record.endpointId.text.str()] = d;
  }
};

class LinksInitialiseTest : public MachineTest {
 protected:
  // Two endpoints that carry the product, neither seeded yet; the root's
  // defaults and the Ambrel feature's; the keys the links point at.
  void Build() {
    SetValues(machine_, kRoot, {DwordVal(u"Volume", 50), SzVal(u"Debugger", u"C:\\evil.exe")});
    SetValues(machine_, Join(kRoot, u"Ambrel"), {DwordVal(u"Depth", 1)});
    EndpointSetup(machine_, EndpointId(1)).PostMix(kProductClsidText);
    EndpointSetup(machine_, EndpointId(2)).PostMix(kProductClsidText);
    PutTargets(machine_);
  }
};

struct LinkCase {
  const char* label;
  std::u16string link;    // below HKLM: made a link to `target`
  std::u16string target;  // below HKLM
  // The endpoints whose seeding the link blocks; the others are seeded.
  std::vector<std::u16string> blocked;
};

// What Windows starts in place of a program when its key names a debugger.
constexpr char16_t kIfeoEntry[] =
    u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options\\notepad.exe";

// The decision of an endpoint that `c` blocks, or does not.
void ExpectLinkTold(const SeedingDecision& d, bool blocked, const LinkCase& c) {
  EXPECT_EQ(d.verdict, SeedingVerdict::kWouldSeed);
  if (!blocked) {
    EXPECT_FALSE(d.link.has_value());
    return;
  }
  EXPECT_EQ(d.failure, kErrorStoppedOnSymlink);
  ASSERT_TRUE(d.link.has_value());
  EXPECT_TRUE(SamePath(d.link->path, c.link)) << Utf8(d.link->path);
  EXPECT_EQ(d.link->target, NtPath(c.target));
}

TEST_F(LinksInitialiseTest, NoLinkIsWrittenThroughAndEachIsTold) {
  const std::u16string e1 = EndpointId(1);
  const std::u16string e2 = EndpointId(2);
  const LinkCase cases[] = {
      {"a feature key of an endpoint, to the autostart key",
       Join(EndpointKey(e1), u"Ambrel"),
       kRunKey,
       {e1}},
      {"the endpoint key of an endpoint not yet seeded", EndpointKey(e2), kSecretKey, {e2}},
      {"a global feature key, to a secret key", Join(kRoot, u"Ambrel"), kSecretKey, {e1, e2}},
      {"a global feature key that the product does not have",
       Join(kRoot, u"Brisen"),
       kSecretKey,
       {e1, e2}},
      {"an endpoint key, to a debugger entry not there yet (a create through the link would "
       "make it)",
       EndpointKey(e2),
       kIfeoEntry,
       {e2}},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.label);
    machine_.DeleteKey(u"Software\\Vexlo Labs");
    machine_.DeleteKey(u"SOFTWARE\\Secret");
    machine_.DeleteKey(kRunKey);
    machine_.DeleteKey(kIfeoEntry);
    Build();
    machine_.CreateKey(
        u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options");
    MakeLink(machine_, c.link, c.target);
    const std::string targetBefore = KeysText(Subtree(machine_, c.target));

    SeedingTold told;
    EXPECT_EQ(InitializeEndpoints(faults_, &told), 1);

    EXPECT_EQ(KeysText(Subtree(machine_, c.target)), targetBefore)
        << "the link's target keeps every key and value";
    EXPECT_TRUE(IsLink(machine_, c.link)) << "the link stays as it was";
    for (const std::u16string& id : {e1, e2}) {
      SCOPED_TRACE(Utf8(id));
      const bool blocked = std::find(c.blocked.begin(), c.blocked.end(), id) != c.blocked.end();
      const auto d = told.seeding.find(id);
      if (d == told.seeding.end()) {
        ADD_FAILURE() << "not told";
      } else {
        ExpectLinkTold(d->second, blocked, c);
        EXPECT_EQ(d->second.settingsKey, EndpointKey(id)) << "where its settings go, link or not";
      }
      EXPECT_EQ(told.seeding[id].seeded, !blocked);
      // No value of the target reached the endpoint's settings.
      for (const RegKeyImage& key : Subtree(machine_, EndpointKey(id))) {
        for (const RegKeyImage& secret : Subtree(machine_, c.target)) {
          for (const RegValueImage& v : secret.values) {
            EXPECT_FALSE(machine_.Value(key.path, v.name) == v)
                << Utf8(key.path) << " holds " << Utf8(v.name) << " of the target";
          }
        }
      }
      EXPECT_EQ(machine_.Value(EndpointKey(id), kMarkerName).has_value(), !blocked)
          << "only an endpoint no link blocks is marked";
    }
  }
}

TEST_F(LinksInitialiseTest, AProductRootThatIsALinkIsRefused) {
  // Only an administrator can make the root a link (its parent is theirs),
  // but the pass refuses it all the same: it sets no access list there and
  // seeds nothing.
  Build();
  machine_.DeleteKey(kRoot);
  MakeLink(machine_, kRoot, kSecretKey);
  const std::string targetBefore = KeysText(Subtree(machine_, kSecretKey));
  machine_.SetLastError(0);
  machine_.ResetCalls();

  EXPECT_EQ(InitializeEndpoints(faults_), 0);

  EXPECT_EQ(machine_.GetLastError(), static_cast<std::uint32_t>(kErrorStoppedOnSymlink));
  EXPECT_EQ(KeysText(Subtree(machine_, kSecretKey)), targetBefore);
  EXPECT_EQ(machine_.CallCount("RegSetKeySecurity"), 0u);

  // Each pass opens the root as itself on its own, and goes no further.
  SeedingTold told;
  EXPECT_TRUE(InitializePass(faults_, &told));
  ASSERT_FALSE(told.seeding.empty());
  for (const auto& [id, d] : told.seeding) {
    SCOPED_TRACE(Utf8(id));
    // Nothing is seeded below a root that is a link, and the loop says so.
    EXPECT_EQ(d.verdict, SeedingVerdict::kRootUnopened);
    EXPECT_FALSE(d.seeded);
    EXPECT_EQ(d.failure, kErrorStoppedOnSymlink);
    ASSERT_TRUE(d.link.has_value());
    EXPECT_TRUE(SamePath(d.link->path, kRoot)) << Utf8(d.link->path);
    EXPECT_EQ(d.link->target, NtPath(kSecretKey));
  }
  EXPECT_EQ(CleanupPassStatus(faults_), kSOk);
  EXPECT_EQ(KeysText(Subtree(machine_, kSecretKey)), targetBefore);
}

struct SwapCase {
  const char* label;
  SwappingPlatform::Swap swap;
};

TEST_F(LinksInitialiseTest, AKeySwappedForALinkAfterItsTestGainsNothing) {
  // The pass tests each key on the handle it then uses: replacing the key by
  // a link right after its test leaves the pass working on the key that was
  // tested (now deleted), never on the link's target.
  const std::u16string e1 = EndpointId(1);
  const std::u16string endpoint = EndpointKey(e1);
  const std::u16string feature = Join(endpoint, u"Ambrel");
  const SwapCase cases[] = {
      {"the endpoint key, after its link test",
       {"RegQueryValueEx", endpoint + u"|" + kSymbolicLinkValueName, endpoint, kRunKey}},
      {"the endpoint key, after its marker was read",
       {"RegQueryValueEx", endpoint + u"|" + kMarkerName, endpoint, kRunKey}},
      {"a feature key, after its link test",
       {"RegQueryValueEx", feature + u"|" + kSymbolicLinkValueName, feature, kRunKey}},
      {"the root, after its link test in the pass",
       {"RegQueryValueEx", std::u16string(kRoot) + u"|" + kSymbolicLinkValueName,
        std::u16string(kRoot), kSecretKey}},
  };
  for (const SwapCase& c : cases) {
    SCOPED_TRACE(c.label);
    machine_.DeleteKey(u"Software\\Vexlo Labs");
    machine_.DeleteKey(kRunKey);
    machine_.DeleteKey(u"SOFTWARE\\Secret");
    Build();
    // Keys that exist before the pass, unmarked: the pass tests them.
    machine_.CreateKey(feature);
    EXPECT_TRUE(CreateProductRootKey(faults_));
    const std::string targetBefore = KeysText(Subtree(machine_, c.swap.target));

    SwappingPlatform swapping(machine_, c.swap);
    SeedingTold told;
    EXPECT_TRUE(InitializePass(swapping, &told));
    EXPECT_TRUE(swapping.swapped()) << "the call watched for was made";
    EXPECT_EQ(KeysText(Subtree(machine_, c.swap.target)), targetBefore)
        << "nothing was written into the link's target";
    EXPECT_TRUE(IsLink(machine_, c.swap.key));
    const auto e = told.seeding.find(e1);
    if (e != told.seeding.end()) {
      EXPECT_FALSE(e->second.seeded) << "the key it seeded went during the pass";
    }
  }
}

TEST_F(LinksInitialiseTest, ALinkWhoseTargetIsNamedDuringThePassGainsNothing) {
  // A key's creator may make it a link without a target, which every test
  // finds a plain key, and name the target at any moment afterwards: a key
  // opened or created below a handle of it is then in the target's tree.
  // Whenever the target is named, after any of the pass's tests of the key,
  // nothing is written into the target.
  const std::u16string e1 = EndpointId(1);
  const std::u16string endpoint = EndpointKey(e1);
  const std::u16string linkTest = endpoint + u"|" + kSymbolicLinkValueName;
  const auto setUp = [&] {
    machine_.DeleteKey(u"Software\\Vexlo Labs");
    machine_.DeleteKey(kRunKey);
    Build();
    EXPECT_TRUE(CreateProductRootKey(faults_));
    MakeLinkWithoutTarget(machine_, endpoint);
  };
  // How often the pass tests the key: the target is named after each test
  // in turn.
  setUp();
  machine_.ResetCalls();
  EXPECT_TRUE(InitializePass(faults_));
  const int tests = static_cast<int>(CallsOn(machine_, "RegQueryValueEx", linkTest));
  ASSERT_GE(tests, 1) << "the marker test tests the key";

  for (int occurrence = 1; occurrence <= tests; ++occurrence) {
    SCOPED_TRACE("the target named after test " + std::to_string(occurrence));
    setUp();
    const std::string targetBefore = KeysText(Subtree(machine_, kRunKey));
    SwappingPlatform::Swap swap{"RegQueryValueEx", linkTest, endpoint, kRunKey};
    swap.targetOnly = true;
    swap.occurrence = occurrence;
    SwappingPlatform swapping(machine_, swap);
    SeedingTold told;
    EXPECT_TRUE(InitializePass(swapping, &told));
    EXPECT_TRUE(swapping.swapped()) << "the call watched for was made";
    EXPECT_EQ(KeysText(Subtree(machine_, kRunKey)), targetBefore)
        << "nothing was written or created in the link's target";
    const auto e = told.seeding.find(e1);
    ASSERT_NE(e, told.seeding.end());
    EXPECT_FALSE(e->second.seeded) << "the endpoint's way holds a link";
    // Refused as a link, or denied by the link key itself, whichever the
    // pass met first.
    EXPECT_NE(e->second.failure, kErrorSuccess);
  }
}

}  // namespace
}  // namespace vexlo::test
