// Fails every platform call a pass makes, one at a time, and checks that the
// pass still ends cleanly: nothing left open, the documented result and last
// error, and nothing changed that the pass must not change.
//
// A clean run of the pass records its calls. Every failable call in that log
// is then failed in its own run on a fresh copy of the machine: registry and
// security calls with ERROR_ACCESS_DENIED, ERROR_FILE_NOT_FOUND and
// ERROR_NO_SYSTEM_RESOURCES, COM and device calls with E_FAIL and
// E_OUTOFMEMORY. The runs are deterministic up to the failed call, so the
// n-th call of an operation in the faulted run is the one of the clean run.
//
// Not failed: AddRef, Release, LocalFree, GetLastError, SetLastError and
// CoUninitialize have no status to fail with; RegCloseKey has one, but the
// library (like every Windows program) cannot act on a failed close, and an
// emulated close that fails keeps the handle, which would only count as a
// leak of the emulation's own making.
//
// A pass fails only when the product root cannot be prepared or the pass's
// own endpoint enumeration fails (creating the enumerator, listing the
// endpoints, counting them, or fetching one of them); the nested
// enumerations made while an endpoint is seeded, and every read of one
// endpoint, are skipped silently.

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "entry/exports.h"
#include "faults/pass_invariants.h"
#include "faults/sweep_machines.h"
#include "ids/guid_text.h"
#include "platform/emulated/emulated_machine.h"
#include "platform/platform.h"
#include "support/machine_builders.h"

namespace vexlo::faults {
namespace {

// A last-error value no call of the pass produces, set before each run.
constexpr std::uint32_t kSentinel = 0x5EED0BADu;

enum class Pass { kInitialize, kCleanup };

enum class Family { kRegistry, kCom, kNotFailable, kUnknown };

Family FamilyOf(const std::string& operation) {
  static const std::map<std::string, Family> kFamilies = {
      {"RegOpenKeyEx", Family::kRegistry},
      {"RegCreateKeyEx", Family::kRegistry},
      {"RegQueryValueEx", Family::kRegistry},
      {"RegSetValueEx", Family::kRegistry},
      {"RegEnumValue", Family::kRegistry},
      {"RegEnumKeyEx", Family::kRegistry},
      {"RegDeleteTree", Family::kRegistry},
      {"ConvertStringSecurityDescriptorToSecurityDescriptor", Family::kRegistry},
      {"RegSetKeySecurity", Family::kRegistry},
      {"CoCreateInstance", Family::kCom},
      {"EnumAudioEndpoints", Family::kCom},
      {"GetCount", Family::kCom},
      {"Item", Family::kCom},
      {"OpenPropertyStore", Family::kCom},
      {"GetValue", Family::kCom},
      {"RegCloseKey", Family::kNotFailable},
      {"AddRef", Family::kNotFailable},
      {"Release", Family::kNotFailable},
      {"LocalFree", Family::kNotFailable},
      {"GetLastError", Family::kNotFailable},
      {"SetLastError", Family::kNotFailable},
      {"CoUninitialize", Family::kNotFailable},
  };
  const auto it = kFamilies.find(operation);
  return it == kFamilies.end() ? Family::kUnknown : it->second;
}

const std::vector<std::int32_t>& StatusesFor(Family family) {
  static const std::vector<std::int32_t> kRegistry = {kErrorAccessDenied, kErrorFileNotFound,
                                                      kErrorNoSystemResources};
  static const std::vector<std::int32_t> kCom = {kEFail, kEOutOfMemory};
  return family == Family::kCom ? kCom : kRegistry;
}

struct MachineCase {
  const char* name;
  Pass pass;
  bool demo;              // else the IDT plug-in machine
  std::size_t endpoints;  // render endpoints in any state
  int shards;             // the faulted runs are split for ctest to run in parallel
};

std::ostream& operator<<(std::ostream& os, const MachineCase& c) { return os << c.name; }

const MachineCase kMachineCases[] = {
    {"DemoInitialize", Pass::kInitialize, true, 5, 4},
    {"DemoCleanup", Pass::kCleanup, true, 5, 1},
    {"IdtPluginInitialize", Pass::kInitialize, false, 3, 1},
    {"IdtPluginCleanup", Pass::kCleanup, false, 3, 1},
};

struct PassRun {
  int result = -1;
  std::uint32_t lastError = 0;
  std::vector<RegKeyImage> before;
  std::vector<RegKeyImage> after;
  std::vector<EmulatedMachine::Call> calls;
  std::size_t openHandles = 0;
  std::size_t liveObjects = 0;
};

// One call of the clean run that a faulted run fails.
struct FaultPoint {
  std::size_t logIndex = 0;
  std::string operation;
  std::uint64_t nth = 0;  // among the calls of its operation, 1-based
  std::u16string path;
  Family family = Family::kUnknown;
  bool failsPass = false;
};

class Sweeper {
 public:
  explicit Sweeper(const MachineCase& c) : case_(c) {}

  void Build(EmulatedMachine& machine) {
    if (case_.demo) {
      std::string error;
      BuildDemoMachine(machine, &error);
      ASSERT_TRUE(error.empty()) << error;
    } else {
      BuildIdtPluginMachine(machine);
    }
  }

  // Runs the pass on a fresh machine, on a thread with COM, with the given
  // fault (if any) active only during the pass.
  PassRun RunPass(const EmulatedMachine::Fault* fault) {
    PassRun run;
    EmulatedMachine machine;
    Build(machine);
    ScopedPlatform scope(machine);
    const HResult com = machine.CoInitialize();
    EXPECT_TRUE(Succeeded(com)) << "CoInitialize " << com;
    run.before = machine.Export();
    machine.SetLastError(kSentinel);
    machine.ResetCalls();
    if (fault != nullptr) machine.AddFault(*fault);
    run.result =
        case_.pass == Pass::kInitialize ? Vexlo_InitializeEndpoints() : Vexlo_CleanupEndpoints();
    machine.ClearFaults();
    run.calls = machine.Calls();
    run.lastError = machine.GetLastError();
    if (Succeeded(com)) machine.CoUninitialize();
    run.after = machine.Export();
    run.openHandles = machine.OpenHandleCount();
    run.liveObjects = machine.LiveObjectCount();
    return run;
  }

  // The failable calls of a clean run, each classified by whether its
  // failure fails the pass.
  std::vector<FaultPoint> FaultPoints(const std::vector<EmulatedMachine::Call>& calls) {
    std::vector<FaultPoint> points;
    std::map<std::string, std::uint64_t> seen;
    int enumerators = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const EmulatedMachine::Call& call = calls[i];
      const Family family = FamilyOf(call.operation);
      EXPECT_NE(family, Family::kUnknown) << "unclassified platform call " << call.operation;
      if (call.operation == "CoCreateInstance") ++enumerators;
      if (family == Family::kNotFailable || family == Family::kUnknown) continue;
      FaultPoint p;
      p.logIndex = i;
      p.operation = call.operation;
      p.nth = ++seen[call.operation];
      p.path = call.path;
      p.family = family;
      // Before the first enumerator: the root preparation of the initialise
      // pass. With the first enumerator: the pass's own enumeration, whose
      // creation, listing, count and items fail the pass; what is read of
      // each device is not.
      const bool rootPreparation = case_.pass == Pass::kInitialize && enumerators == 0;
      const bool ownEnumeration =
          enumerators == 1 &&
          (call.operation == "CoCreateInstance" || call.operation == "EnumAudioEndpoints" ||
           call.operation == "GetCount" || call.operation == "Item");
      p.failsPass = rootPreparation || ownEnumeration;
      points.push_back(std::move(p));
    }
    return points;
  }

  // What every run must satisfy, faulted (point set) or clean.
  void CheckRun(const PassRun& run, const FaultPoint* point, std::int32_t status) {
    EXPECT_EQ(run.openHandles, 0u) << "registry handles left open";
    EXPECT_EQ(run.liveObjects, 0u) << "COM objects or descriptors left alive";
    const bool failsPass = point != nullptr && point->failsPass;
    const bool initialize = case_.pass == Pass::kInitialize;
    EXPECT_EQ(run.result, initialize && failsPass ? 0 : 1);
    if (failsPass) {
      EXPECT_EQ(run.lastError, static_cast<std::uint32_t>(status));
    } else {
      EXPECT_EQ(run.lastError, kSentinel) << "the last-error value was touched";
    }
    if (initialize) {
      // A query that reports a value absent although it is there may lead
      // the pass to write that one value: nothing can tell it from absence.
      MayChange exempt;
      if (point != nullptr && point->operation == "RegQueryValueEx" &&
          status == kErrorFileNotFound) {
        exempt = OnlyValueAt(point->path);
      }
      const std::string violation = CheckOnlyAdded(run.before, run.after, exempt);
      EXPECT_TRUE(violation.empty()) << violation;
    } else if (failsPass) {
      const std::string violation = CheckUnchanged(run.before, run.after);
      EXPECT_TRUE(violation.empty()) << "after a failed enumeration: " << violation;
    } else {
      const std::string violation = CheckOnlyEndpointKeysDeleted(run.before, run.after);
      EXPECT_TRUE(violation.empty()) << violation;
    }
  }

 private:
  const MachineCase& case_;
};

std::size_t RunsFor(const std::vector<FaultPoint>& points, bool failingThePass) {
  std::size_t runs = 0;
  for (const FaultPoint& p : points) {
    if (p.failsPass == failingThePass) runs += StatusesFor(p.family).size();
  }
  return runs;
}

// The plan of a pass: which calls its clean run makes and which of them fail
// it. Only the root preparation and the pass's own enumeration may.
class FaultPlanTest : public ::testing::TestWithParam<MachineCase> {};

TEST_P(FaultPlanTest, OnlyRootPreparationAndOwnEnumerationFailThePass) {
  const MachineCase& c = GetParam();
  Sweeper sweeper(c);
  const PassRun clean = sweeper.RunPass(nullptr);
  const std::vector<FaultPoint> points = sweeper.FaultPoints(clean.calls);

  std::vector<std::string> failing;
  for (const FaultPoint& p : points) {
    if (p.failsPass) failing.push_back(p.operation);
  }
  std::vector<std::string> expected;
  if (c.pass == Pass::kInitialize) {
    expected = {"RegCreateKeyEx", "ConvertStringSecurityDescriptorToSecurityDescriptor",
                "RegSetKeySecurity"};
  }
  for (const char* op : {"CoCreateInstance", "EnumAudioEndpoints", "GetCount"}) {
    expected.push_back(op);
  }
  expected.insert(expected.end(), c.endpoints, "Item");
  EXPECT_EQ(failing, expected);
  if (c.pass == Pass::kInitialize) {
    ASSERT_FALSE(points.empty());
    EXPECT_EQ(AsciiLower(points[0].path), AsciiLower(kProductRootPath));
  }

  const std::size_t runs = RunsFor(points, true) + RunsFor(points, false);
  RecordProperty("failable_calls", static_cast<int>(points.size()));
  RecordProperty("faulted_runs", static_cast<int>(runs));
  std::cout << "[  SWEEP   ] " << c.name << ": K=" << points.size() << " failable calls, " << runs
            << " faulted runs (" << RunsFor(points, true) << " of them fail the pass), in "
            << c.shards << (c.shards == 1 ? " shard\n" : " shards\n");
}

INSTANTIATE_TEST_SUITE_P(Machines, FaultPlanTest, ::testing::ValuesIn(kMachineCases),
                         [](const ::testing::TestParamInfo<MachineCase>& info) {
                           return std::string(info.param.name);
                         });

struct Shard {
  MachineCase machine;
  int index;  // the points whose position modulo machine.shards is index
};

std::vector<Shard> AllShards() {
  std::vector<Shard> shards;
  for (const MachineCase& c : kMachineCases) {
    for (int i = 0; i < c.shards; ++i) shards.push_back(Shard{c, i});
  }
  return shards;
}

std::ostream& operator<<(std::ostream& os, const Shard& s) {
  return os << s.machine.name << " shard " << s.index + 1 << "/" << s.machine.shards;
}

class FaultSweepTest : public ::testing::TestWithParam<Shard> {};

TEST_P(FaultSweepTest, EveryFailedCallEndsThePassCleanly) {
  const MachineCase& c = GetParam().machine;
  Sweeper sweeper(c);
  const PassRun clean = sweeper.RunPass(nullptr);
  {
    SCOPED_TRACE("clean run");
    sweeper.CheckRun(clean, nullptr, 0);
  }
  // The clean run did the pass's work, so the faulted runs have work to break.
  EXPECT_FALSE(CheckUnchanged(clean.before, clean.after).empty()) << "the pass changed nothing";

  const std::vector<FaultPoint> points = sweeper.FaultPoints(clean.calls);
  ASSERT_FALSE(points.empty());
  std::size_t runs = 0;
  for (std::size_t i = static_cast<std::size_t>(GetParam().index); i < points.size();
       i += static_cast<std::size_t>(c.shards)) {
    const FaultPoint& point = points[i];
    for (const std::int32_t status : StatusesFor(point.family)) {
      SCOPED_TRACE("call " + std::to_string(point.logIndex) + ": " + point.operation + " #" +
                   std::to_string(point.nth) + " on " + Utf8(point.path) + " fails with " +
                   std::to_string(status));
      const EmulatedMachine::Fault fault{point.operation, u"", point.nth, status};
      const PassRun run = sweeper.RunPass(&fault);
      ++runs;
      // The fault hit the call it was meant for.
      ASSERT_LT(point.logIndex, run.calls.size());
      EXPECT_EQ(run.calls[point.logIndex].operation, point.operation);
      EXPECT_EQ(run.calls[point.logIndex].path, point.path);
      sweeper.CheckRun(run, &point, status);
      // A fault in the library shows in many runs; a few are enough to see.
      if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() >=
          50) {
        FAIL() << "stopping after 50 failed checks";
      }
    }
  }
  EXPECT_GT(runs, 0u);
  RecordProperty("faulted_runs", static_cast<int>(runs));
  std::cout << "[  SWEEP   ] " << c.name << " shard " << GetParam().index + 1 << "/" << c.shards
            << ": " << runs << " faulted runs\n";
}

INSTANTIATE_TEST_SUITE_P(Machines, FaultSweepTest, ::testing::ValuesIn(AllShards()),
                         [](const ::testing::TestParamInfo<Shard>& info) {
                           return std::string(info.param.machine.name) + "_" +
                                  std::to_string(info.param.index + 1) + "of" +
                                  std::to_string(info.param.machine.shards);
                         });

}  // namespace
}  // namespace vexlo::faults
