// Deleting the settings keys of endpoints the platform no longer lists.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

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

  EXPECT_EQ(CleanupPass(faults_), 1);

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

    EXPECT_EQ(CleanupPass(faults_), 1);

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
    EXPECT_EQ(CleanupPass(faults_), 1);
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
  EXPECT_EQ(CleanupPass(faults_), 1);
  EXPECT_EQ(RootSubkeys(), (std::vector<std::u16string>{u"Kestin"}));
  EXPECT_EQ(ValuesOf(machine_, Join(kRoot, u"Kestin")),
            (std::vector<RegValueImage>{DwordVal(u"Level", 3)}));
}

// What a cleanup pass told its observer.
class CleanupWitness : public PassObserver {
 public:
  void OnRenderUnreadable(HResult status) override { renderUnreadable.push_back(status); }
  void OnCleanupKey(const CleanupKeyDecision& decision) override {
    verdicts[AsciiLower(decision.name)] = decision.verdict;
  }
  std::vector<HResult> renderUnreadable;
  std::map<std::u16string, CleanupVerdict> verdicts;  // by folded name
};

// The enumerator shows one logon session's endpoints, the Render key every
// endpoint the machine has: a key named by a Render subkey stays, whatever
// the enumerator lists, besides the keys of the devices it lists. Here the
// emulated enumerator leaves out Render keys whose DeviceState is missing,
// not a 4-byte REG_DWORD, or holds no state bit.
TEST_F(CleanupTest, KeysOfEndpointsTheMachineStillHasStayWhateverTheEnumeratorLists) {
  struct Unlisted {
    const char* what;
    std::u16string renderKey;  // its name below Render
    std::optional<RegValueImage> state;
  };
  const std::vector<Unlisted> unlisted = {
      {"no DeviceState", EndpointId(21), std::nullopt},
      {"DeviceState as text", EndpointId(22), SzVal(u"DeviceState", u"1")},
      {"DeviceState without a state bit", EndpointId(23), DwordVal(u"DeviceState", 0x10000000)},
      {"no DeviceState, named in lower case", AsciiLower(EndpointId(24)), std::nullopt},
  };
  struct Case {
    const char* label;
    bool withListedDevice;
  };
  for (const Case& c :
       {Case{"the enumerator lists a subset", true}, Case{"the enumerator lists nothing", false}}) {
    SCOPED_TRACE(c.label);
    machine_.DeleteKey(kRoot);
    machine_.DeleteKey(kRender);
    machine_.CreateKey(kRender);
    if (c.withListedDevice) {
      EndpointSetup(machine_, EndpointId(1));
      AddSettingsKey(EndpointId(1));
    }
    for (const Unlisted& u : unlisted) {
      SetValues(machine_, PropertiesKey(u.renderKey), {SzVal(kEndpointIdName, u.renderKey)});
      if (u.state) SetValues(machine_, RenderKey(u.renderKey), {*u.state});
      // Named as the settings locator names it, in upper case.
      AddSettingsKey(AsciiUpper(u.renderKey), true);
    }
    AddSettingsKey(EndpointId(9), true);  // neither listed nor in Render
    machine_.SetLastError(kUntouched);

    CleanupWitness witness;
    EXPECT_EQ(CleanupPassStatus(faults_, &witness), kSOk);

    EXPECT_EQ(machine_.GetLastError(), kUntouched);
    EXPECT_TRUE(witness.renderUnreadable.empty());
    EXPECT_FALSE(machine_.KeyExists(EndpointKey(EndpointId(9))));
    EXPECT_EQ(witness.verdicts[AsciiLower(EndpointId(9))], CleanupVerdict::kDeleted);
    for (const Unlisted& u : unlisted) {
      SCOPED_TRACE(u.what);
      EXPECT_TRUE(machine_.KeyExists(Join(EndpointKey(u.renderKey), u"Kestin\\Deeper")));
      EXPECT_EQ(witness.verdicts[AsciiLower(u.renderKey)], CleanupVerdict::kKeptInRender);
    }
    if (c.withListedDevice) {
      EXPECT_TRUE(machine_.KeyExists(EndpointKey(EndpointId(1))));
      EXPECT_EQ(witness.verdicts[AsciiLower(EndpointId(1))], CleanupVerdict::kKeptTied);
    }
  }
}

// Render names are compared as the ties compare: letters A-Z folded, nothing
// else, the whole name.
TEST_F(CleanupTest, RenderNamesMatchAsTheTiesMatch) {
  struct Case {
    std::u16string renderKey;
    std::u16string settingsKey;
    bool kept;
  };
  const std::u16string id = EndpointId(21);
  const Case cases[] = {
      {id, AsciiLower(id), true},
      {AsciiLower(id), id, true},
      {id + u" ", id, false},
      {id, id + u"-old", false},
      {u"{É" + id.substr(2), u"{é" + id.substr(2), false},  // no folding beyond A-Z
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.renderKey) + " / " + Utf8(c.settingsKey));
    machine_.DeleteKey(kRoot);
    machine_.DeleteKey(kRender);
    machine_.CreateKey(RenderKey(c.renderKey));
    AddSettingsKey(c.settingsKey);
    EXPECT_EQ(CleanupPass(faults_), 1);
    EXPECT_EQ(machine_.KeyExists(EndpointKey(c.settingsKey)), c.kept);
  }
}

// A Render key that cannot be read lets no key be told stale: nothing is
// deleted, the observer is told, and the last-error value is the HRESULT of
// the call's Win32 error.
TEST_F(CleanupTest, UnreadableRenderKeyDeletesNothing) {
  struct Case {
    const char* label;
    bool noRenderKey;
    std::u16string renderSddl;  // empty: as it is
    std::optional<faults::FaultingPlatform::Fault> fault;
    HResult status;
  };
  const Case cases[] = {
      {"no Render key", true, u"", std::nullopt, HResultFromWin32(kErrorFileNotFound)},
      // Only the system may enumerate it.
      {"Render key not to be enumerated", false, u"D:P(A;CI;KA;;;SY)(A;CI;CC;;;BA)", std::nullopt,
       HResultFromWin32(kErrorAccessDenied)},
      {"its enumeration fails", false, u"",
       faults::FaultingPlatform::Fault{"RegEnumKeyEx", u"MMDevices\\Audio\\Render", 2,
                                       kErrorNoSystemResources},
       HResultFromWin32(kErrorNoSystemResources)},
      {"a name too long for the buffer", false, u"",
       faults::FaultingPlatform::Fault{"RegEnumKeyEx", u"MMDevices\\Audio\\Render", 1,
                                       kErrorMoreData},
       HResultFromWin32(kErrorMoreData)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    faults_.ClearFaults();
    machine_.DeleteKey(kRoot);
    machine_.DeleteKey(kRender);
    if (!c.noRenderKey) {
      EndpointSetup(machine_, EndpointId(1));
      EndpointSetup(machine_, EndpointId(2));
      AddSettingsKey(EndpointId(1));
    }
    if (!c.renderSddl.empty()) {
      ASSERT_TRUE(machine_.SetKeySddl(kRender, c.renderSddl));
    }
    if (c.fault) faults_.AddFault(*c.fault);
    AddSettingsKey(EndpointId(9), true);
    machine_.SetLastError(kUntouched);
    machine_.ResetCalls();

    CleanupWitness witness;
    EXPECT_EQ(CleanupPassStatus(faults_, &witness), c.status);

    EXPECT_EQ(machine_.GetLastError(), static_cast<std::uint32_t>(c.status));
    EXPECT_EQ(witness.renderUnreadable, std::vector<HResult>{c.status});
    EXPECT_TRUE(witness.verdicts.empty());
    EXPECT_TRUE(machine_.KeyExists(Join(EndpointKey(EndpointId(9)), u"Kestin\\Deeper")));
    EXPECT_EQ(CallsOn(machine_, "RegOpenKeyEx", kRoot), 0u) << "the root is not opened";

    // The export likewise.
    faults_.ClearFaults();
    if (c.fault) faults_.AddFault(*c.fault);
    machine_.SetLastError(kUntouched);
    EXPECT_EQ(CleanupPass(faults_), 1);
    EXPECT_EQ(machine_.GetLastError(), static_cast<std::uint32_t>(c.status));
    EXPECT_TRUE(machine_.KeyExists(EndpointKey(EndpointId(9))));
    if (!c.renderSddl.empty()) machine_.SetKeySddl(kRender, u"");
  }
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
    EXPECT_EQ(CleanupPass(faults_), 1);
    EXPECT_EQ(machine_.GetLastError(), static_cast<std::uint32_t>(c.status));
    EXPECT_TRUE(machine_.KeyExists(EndpointKey(EndpointId(3))));
    EXPECT_EQ(CallsOn(machine_, "RegOpenKeyEx", kRoot), 0u) << "the root is not opened";
    // The same pass again, with the fault counted afresh, for its status.
    faults_.ClearFaults();
    if (!c.fault.operation.empty()) faults_.AddFault(c.fault);
    machine_.SetLastError(0);
    EXPECT_EQ(CleanupPassStatus(faults_), c.status);
    EXPECT_TRUE(machine_.KeyExists(EndpointKey(EndpointId(3))));
    EXPECT_EQ(machine_.GetLastError(), static_cast<std::uint32_t>(c.status));
  }
}

TEST_F(CleanupTest, MissingOrUnopenableRootIsNoFailure) {
  EndpointSetup(machine_, EndpointId(1));
  machine_.SetLastError(kUntouched);
  EXPECT_EQ(CleanupPassStatus(faults_), kSOk);
  EXPECT_EQ(CleanupPass(faults_), 1);
  EXPECT_FALSE(machine_.KeyExists(kRoot));
  EXPECT_EQ(machine_.GetLastError(), kUntouched);

  // A standard user may not delete below the installed root.
  ASSERT_TRUE(CreateProductRootKey(faults_));
  AddSettingsKey(EndpointId(9));
  machine_.SetToken(EmulatedMachine::Token::kStandardUser);
  EXPECT_EQ(CleanupPass(faults_), 1);
  EXPECT_TRUE(machine_.KeyExists(EndpointKey(EndpointId(9))));
  EXPECT_EQ(machine_.GetLastError(), kUntouched);
}

TEST_F(CleanupTest, KeyThatCannotBeDeletedStaysAndTheOthersGo) {
  EndpointSetup(machine_, EndpointId(1));
  AddSettingsKey(EndpointId(2));
  AddSettingsKey(EndpointId(3));
  AddSettingsKey(EndpointId(4));
  faults_.AddFault({"NtDeleteKey", EndpointId(3), 0, kErrorAccessDenied});
  EXPECT_EQ(CleanupPass(faults_), 1);
  EXPECT_EQ(RootSubkeys(), (std::vector<std::u16string>{EndpointId(3)}));
}

TEST_F(CleanupTest, SubkeyEnumerationErrorLimitsTheCandidates) {
  EndpointSetup(machine_, EndpointId(1));
  AddSettingsKey(EndpointId(2));
  AddSettingsKey(EndpointId(3));
  AddSettingsKey(EndpointId(4));
  // The root's enumeration (the Render key's is another).
  faults_.AddFault({"RegEnumKeyEx", u"Vexlo Labs", 2, kErrorNoSystemResources});
  EXPECT_EQ(CleanupPass(faults_), 1);
  EXPECT_EQ(RootSubkeys(), (std::vector<std::u16string>{EndpointId(3), EndpointId(4)}));
}

TEST_F(CleanupTest, AllNamesAreCollectedBeforeTheFirstDeletion) {
  EndpointSetup(machine_, EndpointId(1));
  for (int n = 2; n <= 15; ++n) AddSettingsKey(EndpointId(n));
  machine_.ResetCalls();
  EXPECT_EQ(CleanupPass(faults_), 1);
  EXPECT_TRUE(RootSubkeys().empty());
  // Each key goes by its handle (the seam has no delete by name).
  EXPECT_EQ(machine_.CallCount("NtDeleteKey"), 14u);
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
  EXPECT_EQ(CleanupPass(faults_), 1);
  EXPECT_TRUE(RootSubkeys().empty());
}

}  // namespace
}  // namespace vexlo::test
