// Deleting the settings keys of endpoints the platform no longer lists.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "entry/exports.h"
#include "entry/passes.h"
#include "ids/known_ids.h"
#include "support/machine_builders.h"
#include "support/machine_fixture.h"

namespace vexlo::test {
namespace {

constexpr std::uint32_t kUntouched = 4242;

class CleanupTest : public MachineTest {
 protected:
  void AddSettingsKey(std::u16string_view name, bool withFeatures = false) {
    SetValues(machine_, EndpointKey(name), {DwordVal(kMarkerName, kMarker)});
    if (withFeatures) {
      SetValues(machine_, Join(EndpointKey(name), u"Ambrel"), {DwordVal(u"Depth", 1)});
      SetValues(machine_, Join(EndpointKey(name), u"Kestin\\Deeper"), {DwordVal(u"X", 1)});
    }
  }
  std::vector<std::u16string> RootSubkeys() const {
    std::vector<std::u16string> out;
    for (const std::u16string& s : SubkeysOf(machine_, kRoot)) out.push_back(s);
    return out;
  }
};

TEST_F(CleanupTest, KeepsKnownEndpointsAndNonEndpointKeys) {
  EndpointSetup(machine_, EndpointId(1));  // active, no effects
  EndpointSetup(machine_, EndpointId(2), kDeviceStateDisabled);
  EndpointSetup(machine_, EndpointId(3), kDeviceStateUnplugged).PreMix(kProductClsidText);
  EndpointSetup(machine_, EndpointId(4), kDeviceStateNotPresent);
  // Listed, but their records cannot be read: tied to their keys by their IDs.
  EndpointSetup(machine_, EndpointId(5)).PreMix(kProductClsidText);  // store cannot be opened
  faults_.AddFault({"OpenPropertyStore", EndpointId(5), 0, kEFail});
  EndpointSetup(machine_, EndpointId(6)).Property(kEndpointIdName, kRegDword, DwordData(6));
  EndpointSetup(machine_, EndpointId(7)).Property(kEndpointIdName, kRegSz, Sz(u"Unavailable"));
  // Identifier property naming endpoint 12 in lower case: both keys are its.
  EndpointSetup(machine_, EndpointId(8))
      .Property(kEndpointIdName, kRegSz, Sz(AsciiLower(EndpointId(12))));

  SetValues(machine_, kRoot, {DwordVal(u"Volume", 50), SzVal(u"{Brace}", u"root value")});
  AddSettingsKey(AsciiLower(EndpointId(1)));  // differs only in letter case
  AddSettingsKey(EndpointId(2), true);
  AddSettingsKey(EndpointId(3));
  AddSettingsKey(EndpointId(4));
  AddSettingsKey(EndpointId(5));
  AddSettingsKey(EndpointId(6));
  AddSettingsKey(EndpointId(7));
  AddSettingsKey(EndpointId(8));
  AddSettingsKey(EndpointId(9), true);  // gone, with feature keys below it
  AddSettingsKey(EndpointId(12));
  AddSettingsKey(u"{");
  AddSettingsKey(u"{not a GUID at all");
  AddSettingsKey(kNullGuidText);
  AddSettingsKey(u"{" + EndpointId(1).substr(1) + u" ");
  SetValues(machine_, Join(kRoot, u"Ambrel"), {DwordVal(u"Depth", 1)});
  machine_.CreateKey(Join(kRoot, u"zz{"));
  machine_.CreateKey(Join(kRoot, u" {blank first}"));
  SetValues(machine_, PluginKey(kGfxPrefix, u"Gone"), {DwordVal(kMarkerName, kMarker)});
  machine_.SetLastError(kUntouched);

  EXPECT_EQ(Vexlo_CleanupEndpoints(), 1);

  std::vector<std::u16string> expected = {
      u" {blank first}", u"Ambrel",     u"zz{",        AsciiLower(EndpointId(1)),
      EndpointId(2),     EndpointId(3), EndpointId(4), EndpointId(5),
      EndpointId(6),     EndpointId(7), EndpointId(8), EndpointId(12)};
  std::vector<std::u16string> actual = RootSubkeys();
  for (std::u16string& s : expected) s = AsciiLower(s);
  for (std::u16string& s : actual) s = AsciiLower(s);
  std::sort(expected.begin(), expected.end());
  std::sort(actual.begin(), actual.end());
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(
      ValuesOf(machine_, kRoot),
      (std::vector<RegValueImage>{DwordVal(u"Volume", 50), SzVal(u"{Brace}", u"root value")}));
  EXPECT_EQ(SubkeysOf(machine_, EndpointKey(EndpointId(2))).size(), 2u) << "kept whole";
  EXPECT_TRUE(machine_.KeyExists(PluginKey(kGfxPrefix, u"Gone"))) << "plug-in keys are not ours";
  EXPECT_EQ(machine_.GetLastError(), kUntouched);
}

// A listed device whose record cannot be read keeps its settings, tied by
// its ID; a truly stale key beside it still goes. When the ID cannot be read
// either, the device may own any key: nothing at all is deleted, and the
// last-error value says why.
TEST_F(CleanupTest, ListedDevicesKeepTheirKeysWhateverCanBeRead) {
  struct Case {
    const char* label;
    std::vector<faults::FaultingPlatform::Fault> faults;
    bool kept;                // endpoint 1's key
    std::uint32_t lastError;  // kUntouched: not set
  };
  const std::u16string id = EndpointId(1);
  const Case cases[] = {
      {"everything readable", {}, true, kUntouched},
      {"store cannot be opened", {{"OpenPropertyStore", id, 0, kEFail}}, true, kUntouched},
      {"identifier cannot be read",
       {{"GetValue", id + u"|{1DA5D803", 0, kEOutOfMemory}},
       true,
       kUntouched},
      {"ID cannot be read", {{"GetId", id, 0, kEFail}}, true, kUntouched},
      {"store and ID cannot be read",
       {{"OpenPropertyStore", id, 0, kEFail}, {"GetId", id, 0, kEOutOfMemory}},
       true,
       static_cast<std::uint32_t>(kEOutOfMemory)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    faults_.ClearFaults();
    machine_.DeleteKey(kRoot);
    machine_.DeleteKey(kRender);
    EndpointSetup(machine_, id, kDeviceStateDisabled).PreMix(kProductClsidText);
    EndpointSetup(machine_, EndpointId(2));
    AddSettingsKey(id, true);
    AddSettingsKey(EndpointId(2));
    AddSettingsKey(EndpointId(9), true);  // no such device
    for (const faults::FaultingPlatform::Fault& f : c.faults) faults_.AddFault(f);
    machine_.SetLastError(kUntouched);
    machine_.ResetCalls();

    EXPECT_EQ(Vexlo_CleanupEndpoints(), 1);

    EXPECT_EQ(machine_.GetLastError(), c.lastError);
    EXPECT_TRUE(machine_.KeyExists(Join(EndpointKey(id), u"Kestin\\Deeper")));
    EXPECT_TRUE(machine_.KeyExists(EndpointKey(EndpointId(2))));
    const bool deletesNothing = c.lastError != kUntouched;
    EXPECT_EQ(machine_.KeyExists(EndpointKey(EndpointId(9))), deletesNothing);
    if (deletesNothing) {
      EXPECT_EQ(CallsOn(machine_, "RegOpenKeyEx", kRoot), 0u) << "the root is not opened";
    }
  }
}

// IDs that end in no braced GUID tie nothing; a record without a GUID text
// neither. Both together stop the pass.
TEST_F(CleanupTest, DeviceIdsAreTiedByTheGuidThatEndsThem) {
  struct Case {
    const char* label;
    std::u16string renderKeyName;
    std::uint32_t identifierType;
    std::vector<std::uint8_t> identifier;
    bool deletes;
  };
  const Case cases[] = {
      {"GUID key, identifier not text", EndpointId(3), kRegDword, DwordData(3), true},
      {"GUID key in lower case, identifier not a GUID", AsciiLower(EndpointId(3)), kRegSz,
       Sz(u"Speakers"), true},
      {"key not a GUID, identifier a GUID", u"Speakers", kRegSz, Sz(EndpointId(3)), true},
      {"neither", u"Speakers", kRegSz, Sz(u"Speakers"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    machine_.DeleteKey(kRoot);
    machine_.DeleteKey(kRender);
    EndpointSetup(machine_, c.renderKeyName)
        .Property(kEndpointIdName, c.identifierType, c.identifier);
    AddSettingsKey(EndpointId(3));
    AddSettingsKey(EndpointId(9));
    machine_.SetLastError(kUntouched);
    EXPECT_EQ(Vexlo_CleanupEndpoints(), 1);
    EXPECT_TRUE(machine_.KeyExists(EndpointKey(EndpointId(3))));
    EXPECT_EQ(machine_.KeyExists(EndpointKey(EndpointId(9))), !c.deletes);
    EXPECT_EQ(
        machine_.GetLastError(),
        c.deletes ? kUntouched : static_cast<std::uint32_t>(HResultFromWin32(kErrorInvalidData)));
  }
}

TEST_F(CleanupTest, EveryBraceKeyGoesWhenNoEndpointIsListed) {
  machine_.CreateKey(kRender);
  AddSettingsKey(EndpointId(1), true);
  AddSettingsKey(EndpointId(2));
  SetValues(machine_, Join(kRoot, u"Kestin"), {DwordVal(u"Level", 3)});
  EXPECT_EQ(Vexlo_CleanupEndpoints(), 1);
  EXPECT_EQ(RootSubkeys(), (std::vector<std::u16string>{u"Kestin"}));
  EXPECT_EQ(ValuesOf(machine_, Join(kRoot, u"Kestin")),
            (std::vector<RegValueImage>{DwordVal(u"Level", 3)}));
}

TEST_F(CleanupTest, FailedEnumerationDeletesNothing) {
  struct Case {
    const char* label;
    bool withoutCom;
    faults::FaultingPlatform::Fault fault;  // operation empty: none
    HResult status;
  };
  const Case cases[] = {
      {"Item fails", false, {"Item", u"", 2, kEFail}, kEFail},
      {"enumerator cannot be created",
       false,
       {"CoCreateInstance", u"", 0, kRegdbEClassNotReg},
       kRegdbEClassNotReg},
      {"thread without COM", true, {}, kCoENotInitialized},
  };
  EndpointSetup(machine_, EndpointId(1));
  EndpointSetup(machine_, EndpointId(2));
  AddSettingsKey(EndpointId(3));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    faults_.ClearFaults();
    if (c.withoutCom) LeaveCom();
    if (!c.fault.operation.empty()) faults_.AddFault(c.fault);
    machine_.ResetCalls();
    EXPECT_EQ(Vexlo_CleanupEndpoints(), 1);
    EXPECT_EQ(machine_.GetLastError(), static_cast<std::uint32_t>(c.status));
    EXPECT_TRUE(machine_.KeyExists(EndpointKey(EndpointId(3))));
    EXPECT_EQ(CallsOn(machine_, "RegOpenKeyEx", kRoot), 0u) << "the root is not opened";
    // The same pass again, with the fault counted afresh, for its status.
    faults_.ClearFaults();
    if (!c.fault.operation.empty()) faults_.AddFault(c.fault);
    machine_.SetLastError(0);
    EXPECT_EQ(CleanupPassStatus(), c.status);
    EXPECT_TRUE(machine_.KeyExists(EndpointKey(EndpointId(3))));
    EXPECT_EQ(machine_.GetLastError(), static_cast<std::uint32_t>(c.status));
  }
}

TEST_F(CleanupTest, MissingOrUnopenableRootIsNoFailure) {
  EndpointSetup(machine_, EndpointId(1));
  machine_.SetLastError(kUntouched);
  EXPECT_EQ(CleanupPassStatus(), kSOk);
  EXPECT_EQ(Vexlo_CleanupEndpoints(), 1);
  EXPECT_FALSE(machine_.KeyExists(kRoot));
  EXPECT_EQ(machine_.GetLastError(), kUntouched);

  // A standard user may not delete below the installed root.
  ASSERT_TRUE(CreateProductRootKey());
  AddSettingsKey(EndpointId(9));
  machine_.SetToken(EmulatedMachine::Token::kStandardUser);
  EXPECT_EQ(Vexlo_CleanupEndpoints(), 1);
  EXPECT_TRUE(machine_.KeyExists(EndpointKey(EndpointId(9))));
  EXPECT_EQ(machine_.GetLastError(), kUntouched);
}

TEST_F(CleanupTest, KeyThatCannotBeDeletedStaysAndTheOthersGo) {
  EndpointSetup(machine_, EndpointId(1));
  AddSettingsKey(EndpointId(2));
  AddSettingsKey(EndpointId(3));
  AddSettingsKey(EndpointId(4));
  faults_.AddFault({"NtDeleteKey", EndpointId(3), 0, kErrorAccessDenied});
  EXPECT_EQ(Vexlo_CleanupEndpoints(), 1);
  EXPECT_EQ(RootSubkeys(), (std::vector<std::u16string>{EndpointId(3)}));
}

TEST_F(CleanupTest, SubkeyEnumerationErrorLimitsTheCandidates) {
  EndpointSetup(machine_, EndpointId(1));
  AddSettingsKey(EndpointId(2));
  AddSettingsKey(EndpointId(3));
  AddSettingsKey(EndpointId(4));
  faults_.AddFault({"RegEnumKeyEx", u"", 2, kErrorNoSystemResources});
  EXPECT_EQ(Vexlo_CleanupEndpoints(), 1);
  EXPECT_EQ(RootSubkeys(), (std::vector<std::u16string>{EndpointId(3), EndpointId(4)}));
}

TEST_F(CleanupTest, AllNamesAreCollectedBeforeTheFirstDeletion) {
  EndpointSetup(machine_, EndpointId(1));
  for (int n = 2; n <= 15; ++n) AddSettingsKey(EndpointId(n));
  machine_.ResetCalls();
  EXPECT_EQ(Vexlo_CleanupEndpoints(), 1);
  EXPECT_TRUE(RootSubkeys().empty());
  // Each key goes by its handle, never by name.
  EXPECT_EQ(machine_.CallCount("NtDeleteKey"), 14u);
  EXPECT_EQ(machine_.CallCount("RegDeleteTree"), 0u);
  // Deleting a key enumerates that key's subkeys, never the root's again.
  bool deleting = false;
  for (const EmulatedMachine::Call& c : machine_.Calls()) {
    if (c.operation == "NtDeleteKey") deleting = true;
    if (deleting && c.operation == "RegEnumKeyEx") {
      EXPECT_FALSE(SamePath(c.path, kRoot));
    }
  }
}

TEST_F(CleanupTest, LongKeyNamesAreEnumeratedWhole) {
  // 255 characters, the longest key name: the name buffer holds it.
  const std::u16string name = u"{" + Repeat(u'a', 254);
  AddSettingsKey(name);
  machine_.CreateKey(kRender);
  EXPECT_EQ(Vexlo_CleanupEndpoints(), 1);
  EXPECT_TRUE(RootSubkeys().empty());
}

}  // namespace
}  // namespace vexlo::test
