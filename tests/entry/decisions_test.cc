// What the passes tell an observer they decided, against what they really
// do.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "entry/passes.h"
#include "ids/known_ids.h"
#include "support/machine_builders.h"
#include "support/machine_fixture.h"

namespace vexlo::test {
namespace {

// Everything an observer is told, by endpoint text or key name.
struct Told : PassObserver {
  // Copies of the two values, in the order the devices were told, so an index into devices is the
  // same place number that a cleanup decision gives as tiedDevice.
  struct Device_ {
    ReadOutcome outcome;
    SelectionReasons reasons;
  };
  std::vector<Device_> devices;
  // A second record with the same identifier overwrites the first here. seedingOrder keeps one
  // entry per call, so only it shows repeats and order.
  std::map<std::u16string, SeedingDecision> seeding;  // by identifier text
  std::vector<std::u16string> seedingOrder;
  std::map<std::u16string, CleanupKeyDecision> cleanup;  // by key name
  std::vector<std::u16string> cleanupOrder;
  std::vector<HResult> untied;

  void OnDevice(Device&, const DeviceReading& r) override {
    devices.push_back({r.outcome, r.reasons});
  }
  void OnSeeding(const EndpointRecord& record, const SeedingDecision& d) override {
    seeding[record.endpointId.text.str()] = d;
    seedingOrder.push_back(record.endpointId.text.str());
  }
  void OnCleanupKey(const CleanupKeyDecision& d) override {
    // The name is copied before anything is stored, because d.name is a view and both containers
    // outlive the call.
    const std::u16string name(d.name);
    cleanup[name] = d;
    cleanup[name].name = {};  // the view ends with the call
    cleanupOrder.push_back(name);
  }
  void OnUntiedDevice(Device&, const DeviceReading&, HResult status) override {
    untied.push_back(status);
  }
};

class DecisionsTest : public MachineTest {
 protected:
  // 1 seeded by the pass, 2 initialised, 3 hosted by the IDT APO, 4 listed
  // with an identifier that is not a GUID, 5 not listed, 6 store unreadable,
  // 7 settings in its IDT plug-in key.
  void Build() {
    // The root value is the default that seeding writes into an endpoint's settings key; a test
    // can fail that one write by naming Volume.
    SetValues(machine_, kRoot, {DwordVal(u"Volume", 50)});
    EndpointSetup(machine_, EndpointId(1)).PostMix(kProductClsidText);
    EndpointSetup(machine_, EndpointId(2)).PreMix(kProductClsidText);
    // A marker already in its settings key is what makes endpoint 2 initialised rather than one to
    // seed.
    SetValues(machine_, EndpointKey(EndpointId(2)), {DwordVal(kMarkerName, 1)});
    SetIdtClass(machine_, kIdtLfxKey, kIdtLfxClassText);
    // Endpoint 3 has the IDT class in its pre-mix slot and its plug-in key under the LFX prefix,
    // and nothing of the product's own class. Endpoint 7 has the product class in pre-mix and the
    // IDT class in post-mix, with its key under the GFX prefix, so it is seeded, but into that
    // plug-in key.
    EndpointSetup(machine_, EndpointId(3)).PreMix(kIdtLfxClassText).IdtNameProperty(u"Hosted");
    machine_.CreateKey(PluginKey(kLfxPrefix, u"Hosted"));
    EndpointSetup(machine_, EndpointId(4))
        .Include(1)
        .Property(kEndpointIdName, kRegSz, Sz(u"Speakers"));
    EndpointSetup(machine_, EndpointId(5)).PreMix(kOtherClassText);
    EndpointSetup(machine_, EndpointId(6)).PreMix(kProductClsidText);
    // The product class is set on endpoint 6, yet with its store unreadable no reason to select it
    // is found, so it is told as a device and never as a seeding record.
    faults_.AddFault({"OpenPropertyStore", EndpointId(6), 0, kEFail});
    EndpointSetup(machine_, EndpointId(7))
        .PreMix(kProductClsidText)
        .PostMix(kIdtLfxClassText)
        .IdtNameProperty(u"LineOut");
    machine_.CreateKey(PluginKey(kGfxPrefix, u"LineOut"));
  }
};

TEST_F(DecisionsTest, InitialiseTellsEachDeviceAndEachListedEndpoint) {
  Build();
  // Only the write of Volume into endpoint 1's key fails. The pass still returns 1 and goes on to
  // the later endpoints.
  faults_.AddFault(
      {"RegSetValueEx", EndpointKey(EndpointId(1)) + u"|Volume", 0, kErrorAccessDenied});
  Told told;
  ASSERT_EQ(InitializeEndpoints(faults_, &told), 1);

  // One row per endpoint of Build, in order. A reason of 0 means the device was read but not
  // selected, as for endpoint 5, whose class is another one.
  const std::vector<std::pair<ReadOutcome, SelectionReasons>> devices = {
      {ReadOutcome::kIdentified, kSelectedByPostMix},
      {ReadOutcome::kIdentified, kSelectedByPreMix},
      {ReadOutcome::kIdentified, kSelectedByIdtHost},
      {ReadOutcome::kIdentified, kSelectedByIncludeFlag},
      {ReadOutcome::kIdentified, 0},
      {ReadOutcome::kStoreUnreadable, 0},
      {ReadOutcome::kIdentified, kSelectedByPreMix},
  };
  ASSERT_EQ(told.devices.size(), devices.size());
  for (std::size_t i = 0; i < devices.size(); ++i) {
    // Traces the endpoint number rather than the index: index 5 is endpoint 6.
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(told.devices[i].outcome, devices[i].first);
    EXPECT_EQ(told.devices[i].reasons, devices[i].second);
  }

  // Seven devices give five records, as endpoints 5 and 6 have no reason to be selected. Endpoint
  // 4 is listed by its include flag, though its identifier is no GUID.
  EXPECT_EQ(told.seedingOrder, (std::vector<std::u16string>{EndpointId(1), EndpointId(2),
                                                            EndpointId(3), u"", EndpointId(7)}));
  // References into a std::map stay valid when later lookups insert, so this one may be held
  // across the other uses of operator[].
  const SeedingDecision& failed = told.seeding[EndpointId(1)];
  EXPECT_EQ(failed.verdict, SeedingVerdict::kWouldSeed);
  EXPECT_FALSE(failed.seeded) << "a default could not be written";
  EXPECT_EQ(failed.failure, kErrorAccessDenied);
  EXPECT_EQ(failed.settingsKey, EndpointKey(EndpointId(1)));
  // The marker is withheld when a default fails, so the half-written key does not pass for an
  // initialised one.
  EXPECT_FALSE(machine_.Value(EndpointKey(EndpointId(1)), kMarkerName).has_value());

  EXPECT_EQ(told.seeding[EndpointId(2)].verdict, SeedingVerdict::kInitialised);
  EXPECT_EQ(told.seeding[EndpointId(3)].verdict, SeedingVerdict::kSkippedIdtHost);

  const SeedingDecision& noGuid = told.seeding[u""];
  // The verdict alone does not say that anything was written: this record and endpoint 1 both read
  // kWouldSeed with seeded false, and only failure and settingsKey tell them apart.
  EXPECT_EQ(noGuid.verdict, SeedingVerdict::kWouldSeed);
  EXPECT_FALSE(noGuid.seeded);
  EXPECT_FALSE(noGuid.settingsKey.has_value()) << "no settings key can be named";
  EXPECT_EQ(noGuid.failure, kErrorSuccess) << "no call failed";

  const SeedingDecision& plugin = told.seeding[EndpointId(7)];
  EXPECT_TRUE(plugin.seeded);
  EXPECT_EQ(plugin.failure, kErrorSuccess);
  // The key told is where the marker really lands, here the plug-in key and not the one named by
  // the endpoint's identifier.
  EXPECT_EQ(plugin.settingsKey, PluginKey(kGfxPrefix, u"LineOut"));
  EXPECT_TRUE(machine_.Value(PluginKey(kGfxPrefix, u"LineOut"), kMarkerName).has_value());
}

TEST_F(DecisionsTest, ProductValueThatCannotBeReadIsTheFailure) {
  // The product value sits in the endpoint's FX key, so the fault hits a read of the source, not a
  // write to the settings. It ends the seeding of this endpoint, but the pass still returns 1.
  EndpointSetup(machine_, EndpointId(1)).PreMix(kProductClsidText).ProductValue(3);
  faults_.AddFault({"RegQueryValueEx", FxKey(EndpointId(1)) + u"|" + kProductValueName, 0,
                    kErrorNoSystemResources});
  Told told;
  ASSERT_EQ(InitializeEndpoints(faults_, &told), 1);
  EXPECT_FALSE(told.seeding[EndpointId(1)].seeded);
  EXPECT_EQ(told.seeding[EndpointId(1)].failure, kErrorNoSystemResources);
}

// The same identifier twice: the later record finds the marker the pass
// wrote for the earlier one, and an initialised endpoint is told with the
// key whose marker it holds.
TEST_F(DecisionsTest, ALaterRecordOfTheSameIdentifierFindsTheMarkerOfTheEarlier) {
  Build();
  // Device 8 carries endpoint 1's identifier in its property. The first record seeds that key and
  // writes its marker; the record of device 8 then resolves to the same key and finds it.
  EndpointSetup(machine_, EndpointId(8))
      .PreMix(kProductClsidText)
      .Property(kEndpointIdName, kRegSz, Sz(EndpointId(1)));

  Told done;
  ASSERT_EQ(InitializeEndpoints(faults_, &done), 1);
  // The order list proves there were two records for endpoint 1, first and last, since the map can
  // hold only one.
  EXPECT_EQ(done.seedingOrder,
            (std::vector<std::u16string>{EndpointId(1), EndpointId(2), EndpointId(3), u"",
                                         EndpointId(7), EndpointId(1)}));
  // The map keeps the later of the two records of endpoint 1.
  EXPECT_EQ(done.seeding[EndpointId(1)].verdict, SeedingVerdict::kInitialised);
  EXPECT_EQ(done.seeding[EndpointId(1)].settingsKey, EndpointKey(EndpointId(1)));
  EXPECT_EQ(done.seeding[EndpointId(2)].verdict, SeedingVerdict::kInitialised);
  EXPECT_EQ(done.seeding[EndpointId(2)].settingsKey, EndpointKey(EndpointId(2)));
  EXPECT_EQ(done.seeding[u""].verdict, SeedingVerdict::kWouldSeed);
  EXPECT_FALSE(done.seeding[u""].settingsKey.has_value()) << "no GUID, no settings key";
  EXPECT_EQ(done.seeding[EndpointId(7)].settingsKey, PluginKey(kGfxPrefix, u"LineOut"));
}

// A seeding loop that cannot open the product root seeds nothing and says
// so for every record, with the open's status; an IDT host is skipped all
// the same.
TEST_F(DecisionsTest, ARootTheLoopCannotOpenIsToldForEveryRecord) {
  struct Case {
    const char* label;
    bool root;  // the root is there, but its open fails
    Status status;
  };
  const Case cases[] = {
      {"no root", false, kErrorFileNotFound},
      {"the open denied", true, kErrorAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    machine_.DeleteKey(u"Software\\Vexlo Labs");
    // Faults are cleared before Build, not after it, because Build adds the one that makes
    // endpoint 6 unreadable.
    faults_.ClearFaults();
    Build();
    // Deleting the root takes endpoint 2's marker with it. In the other case that marker is still
    // there, and endpoint 2 is told as kRootUnopened all the same, so the root's open comes before
    // the marker counts.
    if (!c.root) machine_.DeleteKey(kRoot);
    if (c.root) faults_.AddFault({"RegOpenKeyEx", kRoot, 0, c.status});
    // Taken after the root was removed, so the comparison covers the pass alone.
    const std::vector<RegKeyImage> before = machine_.Export();
    Told told;
    EXPECT_TRUE(InitializePass(faults_, &told));
    EXPECT_EQ(told.seedingOrder, (std::vector<std::u16string>{EndpointId(1), EndpointId(2),
                                                              EndpointId(3), u"", EndpointId(7)}));
    for (const auto& [id, d] : told.seeding) {
      SCOPED_TRACE(Utf8(id));
      EXPECT_FALSE(d.seeded);
      // Skipping an IDT host does not depend on the root, so its verdict is the same in both
      // cases.
      if (id == EndpointId(3)) {
        EXPECT_EQ(d.verdict, SeedingVerdict::kSkippedIdtHost);
        continue;
      }
      EXPECT_EQ(d.verdict, SeedingVerdict::kRootUnopened);
      EXPECT_EQ(d.failure, c.status);
      EXPECT_FALSE(d.settingsKey.has_value());
    }
    const std::vector<RegKeyImage> after = machine_.Export();
    ASSERT_EQ(after.size(), before.size()) << "nothing was written";
  }
}

TEST_F(DecisionsTest, CleanupTellsEveryKeyBelowTheRoot) {
  EndpointSetup(machine_, EndpointId(1));
  // The key name is the lower-case form of the device's ID. It must still count as tied, and it is
  // told in the spelling the key has.
  SetValues(machine_, EndpointKey(AsciiLower(EndpointId(1))), {DwordVal(kMarkerName, 1)});
  SetValues(machine_, EndpointKey(EndpointId(2)), {DwordVal(kMarkerName, 1)});
  SetValues(machine_, EndpointKey(EndpointId(3)), {DwordVal(kMarkerName, 1)});
  machine_.CreateKey(Join(kRoot, u"Ambrel"));
  // Endpoints 2 and 3 have no device, so both keys are stale; this fault lets one deletion fail.
  // The pass status stays kSOk, and the failure shows only in that key's decision.
  faults_.AddFault({"NtDeleteKey", EndpointId(3), 0, kErrorAccessDenied});
  Told told;
  EXPECT_EQ(CleanupPassStatus(faults_, &told), kSOk);
  EXPECT_EQ(told.cleanupOrder, (std::vector<std::u16string>{u"Ambrel", AsciiLower(EndpointId(1)),
                                                            EndpointId(2), EndpointId(3)}));
  EXPECT_EQ(told.cleanup[u"Ambrel"].verdict, CleanupVerdict::kKeptNotEndpointKey);
  EXPECT_EQ(told.cleanup[AsciiLower(EndpointId(1))].verdict, CleanupVerdict::kKeptTied);
  EXPECT_EQ(told.cleanup[EndpointId(2)].verdict, CleanupVerdict::kDeleted);
  EXPECT_EQ(told.cleanup[EndpointId(3)].verdict, CleanupVerdict::kDeleteFailed);
  EXPECT_EQ(told.cleanup[EndpointId(3)].status, kErrorAccessDenied);
  EXPECT_FALSE(machine_.KeyExists(EndpointKey(EndpointId(2))));
  EXPECT_TRUE(machine_.KeyExists(EndpointKey(EndpointId(3))));
  EXPECT_TRUE(told.untied.empty());
}

// A kept key names the first device that tied it (its place among the
// devices told) and what of it did: the identifier where both name the key.
TEST_F(DecisionsTest, CleanupTellsWhichDeviceTiesEachKeptKey) {
  EndpointSetup(machine_, EndpointId(1));
  // Device 2 names key 5 by its identifier and key 2 by its device ID, so one device keeps two
  // keys. Device 3's identifier names none, which leaves its device ID to keep key 3.
  EndpointSetup(machine_, EndpointId(2)).Property(kEndpointIdName, kRegSz, Sz(EndpointId(5)));
  EndpointSetup(machine_, EndpointId(3)).Property(kEndpointIdName, kRegSz, Sz(u"Speakers"));
  for (const int n : {1, 2, 3, 5, 9}) {
    SetValues(machine_, EndpointKey(EndpointId(n)), {DwordVal(kMarkerName, 1)});
  }
  Told told;
  EXPECT_EQ(CleanupPassStatus(faults_, &told), kSOk);
  // Checked first because tiedDevice is an index into this list: 1 stands for the device of
  // endpoint 2.
  ASSERT_EQ(told.devices.size(), 3u);
  struct Case {
    int key;
    std::size_t device;
    CleanupTie by;
  };
  const std::vector<Case> cases = {
      {1, 0, CleanupTie::kIdentifier},  // its identifier is its key name, as its device ID's
      {2, 1, CleanupTie::kDeviceId},    // its identifier names another key
      {5, 1, CleanupTie::kIdentifier},
      {3, 2, CleanupTie::kDeviceId},  // its identifier is no GUID
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const CleanupKeyDecision& d = told.cleanup[EndpointId(c.key)];
    EXPECT_EQ(d.verdict, CleanupVerdict::kKeptTied);
    EXPECT_EQ(d.tiedDevice, c.device);
    EXPECT_EQ(d.tiedBy, c.by);
  }
  EXPECT_EQ(told.cleanup[EndpointId(9)].verdict, CleanupVerdict::kDeleted);
  EXPECT_EQ(told.cleanup[EndpointId(9)].tiedBy, CleanupTie::kNone);
}

TEST_F(DecisionsTest, CleanupNamesTheDeviceThatStoppedIt) {
  EndpointSetup(machine_, EndpointId(1));
  EndpointSetup(machine_, EndpointId(2));
  SetValues(machine_, EndpointKey(EndpointId(9)), {DwordVal(kMarkerName, 1)});
  // The two faults together leave device 2 with neither an identifier nor a device ID, so no key
  // can be matched to it. Cleanup then stops before it deletes anything, as any key might be that
  // device's, and returns the status of GetId, not the store's kEFail.
  faults_.AddFault({"OpenPropertyStore", EndpointId(2), 0, kEFail});
  faults_.AddFault({"GetId", EndpointId(2), 0, kEOutOfMemory});
  Told told;
  EXPECT_EQ(CleanupPassStatus(faults_, &told), kEOutOfMemory);
  EXPECT_EQ(told.untied, (std::vector<HResult>{kEOutOfMemory}));
  ASSERT_EQ(told.devices.size(), 2u);
  EXPECT_EQ(told.devices[1].outcome, ReadOutcome::kStoreUnreadable);
  EXPECT_TRUE(told.cleanup.empty()) << "the root is not looked at";
  // Key 9 belongs to no device and would go in a completed pass; here it has to survive.
  EXPECT_TRUE(machine_.KeyExists(EndpointKey(EndpointId(9))));
}

}  // namespace
}  // namespace vexlo::test
