// The rundll32 forms of the exports: arguments ignored, COM set up for the
// call and the thread's apartment left as it was found.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery/enumeration.h"
#include "entry/export_work.h"
#include "entry/passes.h"
#include "support/machine_builders.h"
#include "support/machine_fixture.h"

namespace vexlo::test {
namespace {

// One row of arguments for a rundll32 export. nullCommandLine passes a null pointer instead of
// commandLine's buffer, which keeps a null command line apart from an empty one.
struct Arguments {
  const char* label;
  void* window;
  void* instance;
  std::string commandLine;
  bool nullCommandLine;
  int show;
};

std::vector<Arguments> ArgumentTable() {
  // Static, so its address stays valid in the returned rows after the function ends.
  static int dummy = 0;
  return {
      {"all empty", nullptr, nullptr, "", true, 0},
      {"empty command line", &dummy, &dummy, "", false, 1},
      {"switches and quotes", &dummy, nullptr, "/cleanup --all \"C:\\Program Files\\x\" %TEMP%",
       false, 5},
      {"long command line", nullptr, &dummy, std::string(10000, 'x'), false, -1},
      {"non-ASCII bytes", &dummy, &dummy, "\xC3\xA4\xFF\x01", false, 0x7FFFFFFF},
  };
}

class ExportsTest : public MachineTest {
 protected:
  // The least the initialise pass needs to leave a marker: one endpoint that it selects and a root
  // holding a default.
  void Machine() {
    EndpointSetup(machine_, EndpointId(1)).PreMix(kProductClsidText);
    SetValues(machine_, kRoot, {DwordVal(u"Volume", 50)});
  }
  bool Seeded() const {
    return machine_.Value(EndpointKey(EndpointId(1)), kMarkerName).has_value();
  }
  // The apartment the thread is in, found without changing it: 0 none, else
  // the result of joining an apartment of the given mode.
  HResult Probe(std::uint32_t mode) {
    const HResult hr = machine_.CoInitializeEx(mode);
    // Each successful join has to be undone, S_FALSE included, or the probe itself would keep the
    // apartment alive.
    if (Succeeded(hr)) machine_.CoUninitialize();
    return hr;
  }
};

TEST_F(ExportsTest, InitializeRundll32IgnoresItsArguments) {
  for (const Arguments& a : ArgumentTable()) {
    SCOPED_TRACE(a.label);
    // Removes the marker of the previous row, which would otherwise make Seeded() true without any
    // work done.
    machine_.DeleteKey(u"Software\\Vexlo Labs");
    Machine();
    // A writable copy, since the export takes a mutable pointer; the row keeps the original to
    // compare with.
    std::string commandLine = a.commandLine;
    // Reset after the setup, so the counts below belong to the export alone.
    machine_.ResetCalls();
    InitializeRundll32Export(faults_, a.window, a.instance,
                             a.nullCommandLine ? nullptr : commandLine.data(), a.show);
    EXPECT_TRUE(Seeded());
    EXPECT_EQ(commandLine, a.commandLine) << "the command line is not touched";
    EXPECT_EQ(machine_.CallCount("CoInitialize"), 1u);
    EXPECT_EQ(machine_.CallCount("CoUninitialize"), 1u) << "S_FALSE is balanced";
    EXPECT_EQ(Probe(kCoinitApartmentThreaded), kSFalse) << "still in the test's apartment";
  }
}

TEST_F(ExportsTest, CleanupRundll32IgnoresItsArguments) {
  for (const Arguments& a : ArgumentTable()) {
    SCOPED_TRACE(a.label);
    machine_.DeleteKey(u"Software\\Vexlo Labs");
    Machine();
    // Key 2 has no device and key 1 has one: losing only the first shows that cleanup ran and
    // still told stale from live.
    SetValues(machine_, EndpointKey(EndpointId(2)), {DwordVal(kMarkerName, kMarker)});
    SetValues(machine_, EndpointKey(EndpointId(1)), {DwordVal(kMarkerName, kMarker)});
    std::string commandLine = a.commandLine;
    CleanupRundll32Export(faults_, a.window, a.instance,
                          a.nullCommandLine ? nullptr : commandLine.data(), a.show);
    EXPECT_FALSE(machine_.KeyExists(EndpointKey(EndpointId(2))));
    EXPECT_TRUE(machine_.KeyExists(EndpointKey(EndpointId(1))));
  }
}

TEST_F(ExportsTest, Rundll32OnAThreadWithoutComLeavesItWithout) {
  // Ends the fixture's apartment, so the export's own COM setup is the only one the work can rely
  // on.
  LeaveCom();
  Machine();
  InitializeRundll32Export(faults_, nullptr, nullptr, nullptr, 0);
  EXPECT_TRUE(Seeded());
  EndpointList list;
  // Enumeration needs COM on the thread, so its failure here proves that the export undid its own
  // setup after the work.
  EXPECT_EQ(EnumerateEndpoints(PassContext(faults_, GuidText{}), GuidText{}, true, &list),
            kCoENotInitialized)
      << "COM was uninitialised again";

  SetValues(machine_, EndpointKey(EndpointId(2)), {DwordVal(kMarkerName, kMarker)});
  CleanupRundll32Export(faults_, nullptr, nullptr, nullptr, 0);
  EXPECT_FALSE(machine_.KeyExists(EndpointKey(EndpointId(2))));
  EXPECT_EQ(EnumerateEndpoints(PassContext(faults_, GuidText{}), GuidText{}, true, &list),
            kCoENotInitialized);
}

TEST_F(ExportsTest, Rundll32InAMultithreadedApartmentWorksAndLeavesItAlone) {
  struct Case {
    const char* label;
    decltype(&InitializeRundll32Export) run;
  };
  const Case cases[] = {
      {"initialise", &InitializeRundll32Export},
      {"cleanup", &CleanupRundll32Export},
  };
  // The fixture's apartment has to be left first: joining a multithreaded one from inside it would
  // fail with RPC_E_CHANGED_MODE.
  LeaveCom();
  ASSERT_EQ(machine_.CoInitializeEx(kCoinitMultithreaded), kSOk);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    machine_.DeleteKey(u"Software\\Vexlo Labs");
    Machine();
    SetValues(machine_, EndpointKey(EndpointId(2)), {DwordVal(kMarkerName, kMarker)});
    machine_.ResetCalls();
    c.run(faults_, nullptr, nullptr, nullptr, 0);
    // The export asks for a mode the thread is not in and is refused. A CoUninitialize after that
    // refusal would release the test's own join and end the apartment.
    EXPECT_EQ(machine_.CallCount("CoInitialize"), 1u);
    EXPECT_EQ(machine_.CallCount("CoUninitialize"), 0u) << "RPC_E_CHANGED_MODE needs none";
    if (std::string(c.label) == "initialise") {
      EXPECT_TRUE(Seeded());
    } else {
      EXPECT_FALSE(machine_.KeyExists(EndpointKey(EndpointId(2))));
    }
    // Joining in the same mode gives S_FALSE and in the other mode RPC_E_CHANGED_MODE; together
    // they show which apartment the thread is still in.
    EXPECT_EQ(Probe(kCoinitMultithreaded), kSFalse) << "still in the multithreaded apartment";
    EXPECT_EQ(Probe(kCoinitApartmentThreaded), kRpcEChangedMode);
  }
  // Balances the test's own CoInitializeEx above.
  machine_.CoUninitialize();
}

TEST_F(ExportsTest, FailedCoInitializeStillRunsTheWork) {
  // With the thread's own apartment still in place the work succeeds; the
  // failed call is not balanced.
  Machine();
  // Only the export's CoInitialize fails. The fixture's apartment still serves the work, and a
  // CoUninitialize here would have ended it.
  faults_.AddFault({"CoInitialize", u"", 0, kEOutOfMemory});
  machine_.ResetCalls();
  InitializeRundll32Export(faults_, nullptr, nullptr, nullptr, 0);
  EXPECT_TRUE(Seeded());
  EXPECT_EQ(machine_.CallCount("CoUninitialize"), 0u);
  faults_.ClearFaults();
  EXPECT_EQ(Probe(kCoinitApartmentThreaded), kSFalse);
}

TEST_F(ExportsTest, PlainExportsReportTheirResult) {
  Machine();
  EXPECT_EQ(InitializeEndpoints(faults_), 1);
  EXPECT_EQ(CleanupPass(faults_), 1);
  // Both exports report 1 while COM is there. Without it, initialise returns 0, whereas cleanup
  // returns 1 as before and leaves its failure in the thread's last error, as CO_E_NOTINITIALIZED.
  LeaveCom();
  EXPECT_EQ(InitializeEndpoints(faults_), 0);
  EXPECT_EQ(CleanupPass(faults_), 1) << "cleanup always reports 1";
  EXPECT_EQ(machine_.GetLastError(), 0x800401F0u);
}

}  // namespace
}  // namespace vexlo::test
