// The installer's custom actions: what they return to the installer, the log
// line they write, and the thread's COM state and last-error value around
// the pass.

#include "setup_actions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/machine_builders.h"
#include "support/machine_fixture.h"

namespace vexlo::test {
namespace {

constexpr std::uint32_t kStale = 0x00002A2Au;  // left on the thread by the installer

class SetupActionsTest : public MachineTest {
 protected:
  // Endpoint 1 uses the product's effect; endpoint 9 is gone but has settings.
  void Machine() {
    EndpointSetup(machine_, EndpointId(1)).PreMix(kProductClsidText);
    SetValues(machine_, kRoot, {DwordVal(u"Volume", 50)});
  }
  void AddStaleSettings() {
    SetValues(machine_, EndpointKey(EndpointId(9)), {DwordVal(kMarkerName, kMarker)});
  }

 public:
  // The effects of the two passes, also named by the cases of a table.
  bool Seeded() const {
    return machine_.Value(EndpointKey(EndpointId(1)), kMarkerName).has_value();
  }
  bool StaleDeleted() const { return !machine_.KeyExists(EndpointKey(EndpointId(9))); }

 protected:
  HResult Probe(std::uint32_t mode) {
    const HResult hr = machine_.CoInitializeEx(mode);
    if (Succeeded(hr)) machine_.CoUninitialize();
    return hr;
  }
};

TEST_F(SetupActionsTest, InitializeSucceedsAndSaysSo) {
  Machine();
  machine_.SetLastError(kStale);
  machine_.ResetCalls();
  const setup::ActionReport report = setup::RunInitializeAction(faults_);
  EXPECT_EQ(report.status, 0u);
  EXPECT_EQ(report.message, "InitializeEndpointsAction: endpoints initialised");
  EXPECT_TRUE(Seeded());
  EXPECT_EQ(machine_.CallCount("CoInitialize"), 1u);
  EXPECT_EQ(machine_.CallCount("CoUninitialize"), 1u) << "S_FALSE is balanced";
  EXPECT_EQ(Probe(kCoinitApartmentThreaded), kSFalse) << "still in the test's apartment";
}

TEST_F(SetupActionsTest, FailedInitializeFailsTheInstallAndNamesTheError) {
  struct Case {
    const char* label;
    faults::FaultingPlatform::Fault fault;
    const char* message;
  };
  const Case cases[] = {
      {"no device enumerator",
       {"CoCreateInstance", u"", 0, kRegdbEClassNotReg},
       "InitializeEndpointsAction: Vexlo_InitializeEndpoints failed: last error "
       "0x80040154 (2147746132) REGDB_E_CLASSNOTREG"},
      {"root not writable",
       {"RegCreateKeyEx", u"Vexlo Labs", 0, kErrorAccessDenied},
       "InitializeEndpointsAction: Vexlo_InitializeEndpoints failed: last error "
       "0x00000005 (5) ERROR_ACCESS_DENIED"},
      {"code without a name",
       {"CoCreateInstance", u"", 0, static_cast<HResult>(0x80991234u)},
       "InitializeEndpointsAction: Vexlo_InitializeEndpoints failed: last error "
       "0x80991234 (2157515316)"},
  };
  Machine();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    faults_.ClearFaults();
    faults_.AddFault(c.fault);
    machine_.SetLastError(kStale);
    machine_.ResetCalls();
    const setup::ActionReport report = setup::RunInitializeAction(faults_);
    EXPECT_EQ(report.status, 1603u) << "ERROR_INSTALL_FAILURE";
    EXPECT_EQ(report.message, c.message);
    EXPECT_FALSE(Seeded());
    EXPECT_EQ(machine_.CallCount("CoUninitialize"), 1u);
  }
}

TEST_F(SetupActionsTest, ActionsSetUpComOnlyWhereTheyMay) {
  struct Case {
    const char* label;
    setup::ActionReport (*run)(Platform&);
    bool (SetupActionsTest::*ran)() const;  // the pass's effect is there
  };
  const Case cases[] = {
      {"initialise", &setup::RunInitializeAction, &SetupActionsTest::Seeded},
      {"cleanup", &setup::RunCleanupAction, &SetupActionsTest::StaleDeleted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A thread without COM gets an apartment for the call and is left
    // without one.
    LeaveCom();
    machine_.DeleteKey(u"Software\\Vexlo Labs");
    Machine();
    AddStaleSettings();
    EXPECT_EQ(c.run(faults_).status, 0u);
    EXPECT_TRUE((this->*c.ran)());
    EXPECT_EQ(Probe(kCoinitApartmentThreaded), kSOk) << "COM was uninitialised again";

    // In a multithreaded apartment CoInitialize fails; the pass still runs
    // and the failed call is not balanced.
    ASSERT_EQ(machine_.CoInitializeEx(kCoinitMultithreaded), kSOk);
    machine_.DeleteKey(u"Software\\Vexlo Labs");
    Machine();
    AddStaleSettings();
    machine_.ResetCalls();
    EXPECT_EQ(c.run(faults_).status, 0u);
    EXPECT_TRUE((this->*c.ran)());
    EXPECT_EQ(machine_.CallCount("CoUninitialize"), 0u);
    EXPECT_EQ(Probe(kCoinitMultithreaded), kSFalse) << "still in the multithreaded apartment";
    machine_.CoUninitialize();
  }
}

TEST_F(SetupActionsTest, CleanupDeletesStaleSettings) {
  Machine();
  ASSERT_EQ(setup::RunInitializeAction(faults_).status, 0u);
  AddStaleSettings();
  // A value the installer's thread carries is not taken for the pass's.
  machine_.SetLastError(kStale);
  const setup::ActionReport report = setup::RunCleanupAction(faults_);
  EXPECT_EQ(report.status, 0u);
  EXPECT_EQ(report.message, "CleanupEndpointsAction: settings of removed endpoints deleted");
  EXPECT_TRUE(StaleDeleted());
  EXPECT_TRUE(Seeded()) << "the settings of a present endpoint are kept";
}

// Each stale key the pass could not delete is a line of the log of its own,
// with the error; the others still go.
TEST_F(SetupActionsTest, CleanupLogsEachKeyItCouldNotDelete) {
  Machine();
  AddStaleSettings();
  SetValues(machine_, EndpointKey(EndpointId(7)), {DwordVal(kMarkerName, kMarker)});
  SetValues(machine_, Join(EndpointKey(EndpointId(8)), u"Ambrel"), {DwordVal(u"Depth", 1)});
  // A user shut everyone else out of the key it made: it cannot be opened
  // to be deleted.
  ASSERT_TRUE(machine_.SetKeySddl(EndpointKey(EndpointId(7)),
                                  u"O:S-1-5-21-1004336348-1177238915-682003330-1001D:P(A;;KA;;;S-1-"
                                  u"5-21-1004336348-1177238915-682003330-1001)"));
  faults_.AddFault({"NtDeleteKey", Join(EndpointId(8), u"Ambrel"), 0, kErrorNoSystemResources});
  const setup::ActionReport report = setup::RunCleanupAction(faults_);
  EXPECT_EQ(report.status, 0u);
  EXPECT_EQ(report.message,
            "CleanupEndpointsAction: settings of removed endpoints deleted; 2 key(s) could not be "
            "deleted");
  EXPECT_EQ(report.details,
            (std::vector<std::string>{
                "CleanupEndpointsAction: could not delete Software\\Vexlo Labs\\APO\\" +
                    Utf8(EndpointId(7)) + ": error 0x00000005 (5) ERROR_ACCESS_DENIED",
                "CleanupEndpointsAction: could not delete Software\\Vexlo Labs\\APO\\" +
                    Utf8(EndpointId(8)) + ": error 0x000005AA (1450) ERROR_NO_SYSTEM_RESOURCES"}));
  EXPECT_TRUE(StaleDeleted()) << "the others go";
  EXPECT_TRUE(machine_.KeyExists(EndpointKey(EndpointId(7))));
  EXPECT_TRUE(machine_.KeyExists(Join(EndpointKey(EndpointId(8)), u"Ambrel")));

  // Once they can go, the log says nothing more.
  faults_.ClearFaults();
  ASSERT_TRUE(machine_.SetKeySddl(EndpointKey(EndpointId(7)), u""));
  const setup::ActionReport again = setup::RunCleanupAction(faults_);
  EXPECT_EQ(again.message, "CleanupEndpointsAction: settings of removed endpoints deleted");
  EXPECT_TRUE(again.details.empty());
  EXPECT_FALSE(machine_.KeyExists(EndpointKey(EndpointId(7))));
  EXPECT_FALSE(machine_.KeyExists(EndpointKey(EndpointId(8))));
}

TEST_F(SetupActionsTest, CleanupThatCannotListEndpointsNeverFailsTheUninstall) {
  struct Case {
    const char* label;
    faults::FaultingPlatform::Fault fault;
    const char* error;
  };
  const Case cases[] = {
      {"no device enumerator",
       {"CoCreateInstance", u"", 0, kRegdbEClassNotReg},
       "0x80040154 (2147746132) REGDB_E_CLASSNOTREG"},
      {"collection fails",
       {"EnumAudioEndpoints", u"", 0, kEOutOfMemory},
       "0x8007000E (2147942414) E_OUTOFMEMORY"},
  };
  Machine();
  AddStaleSettings();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    faults_.ClearFaults();
    faults_.AddFault(c.fault);
    const setup::ActionReport report = setup::RunCleanupAction(faults_);
    EXPECT_EQ(report.status, 0u);
    EXPECT_EQ(report.message,
              std::string("CleanupEndpointsAction: could not tell the settings of present "
                          "endpoints, none deleted: last error ") +
                  c.error);
    EXPECT_FALSE(StaleDeleted()) << "nothing deleted";
  }
}

}  // namespace
}  // namespace vexlo::test
