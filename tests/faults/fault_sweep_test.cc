// Fails every platform call a pass makes, one at a time, and checks that the
// pass still ends cleanly: nothing left open, the documented result and last
// error, and nothing changed that the pass must not change.
//
// The pass runs through a FaultingPlatform wrapped around the machine's
// backend: the emulated machine natively and under Wine, and in a Windows
// build also the Win32 backend, which under Wine is Wine's own registry, COM
// and device enumerator. A clean run records the pass's calls. Every
// failable call in that log is then failed in its own run on a fresh copy of
// the machine: registry and security calls with ERROR_ACCESS_DENIED,
// ERROR_FILE_NOT_FOUND and ERROR_NO_SYSTEM_RESOURCES, COM and device calls
// with E_FAIL and E_OUTOFMEMORY. The runs are deterministic up to the failed
// call, so the n-th call of an operation in the faulted run is the one of the
// clean run.
//
// Not failed: AddRef, Release, LocalFree, GetLastError, SetLastError and
// CoUninitialize have no status to fail with; RegCloseKey has one, but the
// library (like every Windows program) cannot act on a failed close, and a
// close that fails keeps the handle, which would only count as a leak of the
// test's own making.
//
// A pass fails only when the product root cannot be prepared or the pass's
// own endpoint enumeration fails (creating the enumerator, listing the
// endpoints, counting them, or fetching one of them); the nested
// enumerations made while an endpoint is seeded, and every read of one
// endpoint, are skipped silently. Cleanup also deletes nothing, and says
// why, when the Render key, which it reads for the endpoints the machine
// knows, cannot be opened or enumerated.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "entry/passes.h"
#include "faults/pass_invariants.h"
#include "faults/sweep_machines.h"
#include "ids/guid_text.h"
#include "platform/emulated/emulated_machine.h"
#include "platform/platform.h"
#include "support/faulting_platform.h"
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
      {"RegDeleteValue", Family::kRegistry},
      {"NtDeleteKey", Family::kRegistry},
      {"NtQueryKeyName", Family::kRegistry},
      {"ConvertStringSecurityDescriptorToSecurityDescriptor", Family::kRegistry},
      {"RegSetKeySecurity", Family::kRegistry},
      {"CoCreateInstance", Family::kCom},
      {"EnumAudioEndpoints", Family::kCom},
      {"GetCount", Family::kCom},
      {"Item", Family::kCom},
      {"OpenPropertyStore", Family::kCom},
      {"GetId", Family::kCom},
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
  Fixture fixture;
  int shards;  // the faulted runs are split for ctest to run in parallel
};

std::ostream& operator<<(std::ostream& os, const MachineCase& c) { return os << c.name; }

std::vector<MachineCase> AllMachineCases() {
  std::vector<MachineCase> cases = {
      {"DemoInitialize", Pass::kInitialize, Fixture::kDemo, 4},
      {"DemoCleanup", Pass::kCleanup, Fixture::kDemo, 1},
      {"IdtPluginInitialize", Pass::kInitialize, Fixture::kIdtPlugin, 1},
      {"IdtPluginCleanup", Pass::kCleanup, Fixture::kIdtPlugin, 1},
      {"PlantedLinksInitialize", Pass::kInitialize, Fixture::kPlantedLinks, 4},
      {"PlantedLinksCleanup", Pass::kCleanup, Fixture::kPlantedLinks, 1},
  };
  // One shard each: these share the Wine prefix's keys and run in turns.
  if (HaveWin32Backend()) {
    cases.push_back({"Win32Initialize", Pass::kInitialize, Fixture::kWineEndpoints, 1});
    cases.push_back({"Win32Cleanup", Pass::kCleanup, Fixture::kWineEndpoints, 1});
  }
  return cases;
}

struct PassRun {
  bool ran = false;          // false: no machine (whyNot says why)
  bool unavailable = false;  // the machine cannot be had in this build or host
  bool emulated = false;
  std::string whyNot;
  int result = -1;
  std::uint32_t lastError = 0;
  std::size_t renderEndpoints = 0;
  std::set<std::u16string> listedDevices;  // folded endpoint GUIDs
  std::vector<RegKeyImage> before;
  std::vector<RegKeyImage> after;
  std::vector<FaultingPlatform::Call> calls;
  std::size_t openHandles = 0;
  std::size_t liveObjects = 0;
  // The emulated machine's own view of the run: its call log (of a clean
  // run) and what it still counts open after COM is shut down. Empty for a
  // real backend.
  std::vector<std::string> backendOperations;
  std::size_t backendOpenHandles = 0;
  std::size_t backendLiveObjects = 0;
};

// One call of the clean run that a faulted run fails.
struct FaultPoint {
  std::size_t logIndex = 0;
  std::string operation;
  std::uint64_t nth = 0;  // among the calls of its operation, 1-based
  std::u16string path;
  Family family = Family::kUnknown;
  bool failsPass = false;
  // Creating, listing, counting or fetching of an enumeration made by the
  // IDT plug-in lookups of the initialise pass (not the pass's own).
  bool lookupEnumeration = false;
  // Cleanup's open or enumeration of MMDevices\Audio\Render.
  bool renderRead = false;
};

// Whether a failed Render read with `status` stops the cleanup: the end of
// the enumeration is not a failure.
bool StopsCleanup(const FaultPoint& point, std::int32_t status) {
  return point.renderRead && !(point.operation == "RegEnumKeyEx" && status == kErrorNoMoreItems);
}

// The query of a key's SymbolicLinkValue: whether it is a registry link.
bool IsLinkTest(const FaultPoint& point) {
  const std::u16string suffix = std::u16string(u"|") + kSymbolicLinkValueName;
  return point.operation == "RegQueryValueEx" && point.path.size() > suffix.size() &&
         point.path.compare(point.path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The keys that hold the marker, folded: below the product root or the IDT
// key, where the settings of each seeded endpoint went.
std::set<std::u16string> MarkedKeys(const std::vector<RegKeyImage>& keys) {
  std::set<std::u16string> marked;
  for (const RegKeyImage& key : keys) {
    if (FindValue(key, kMarkerValueName) != nullptr) marked.insert(AsciiLower(key.path));
  }
  return marked;
}

class Sweeper {
 public:
  explicit Sweeper(const MachineCase& c) : case_(c) {}

  // Runs the pass on a fresh machine, on a thread with COM, with the given
  // call failing (if any) during the pass.
  PassRun RunPass(const FaultPoint* point, std::int32_t status) {
    PassRun run;
    std::unique_ptr<SweepMachine> machine =
        MakeSweepMachine(case_.fixture, &run.whyNot, &run.unavailable);
    if (!machine) return run;
    run.ran = true;
    run.renderEndpoints = machine->RenderEndpoints();
    Platform& backend = machine->platform();
    const HResult com = backend.CoInitialize();
    EXPECT_TRUE(Succeeded(com)) << "CoInitialize " << com;
    run.before = machine->Export();
    run.listedDevices = machine->ListedDevices();
    EmulatedMachine* emulated = machine->emulated();
    run.emulated = emulated != nullptr;
    {
      FaultingPlatform faulting(backend);
      if (point != nullptr) faulting.FailNth(point->operation, point->nth, status);
      backend.SetLastError(kSentinel);
      if (emulated != nullptr) emulated->ResetCalls();
      run.result =
          case_.pass == Pass::kInitialize ? InitializeEndpoints(faulting) : CleanupPass(faulting);
      if (emulated != nullptr && point == nullptr) {
        for (const EmulatedMachine::Call& call : emulated->Calls()) {
          run.backendOperations.push_back(call.operation);
        }
      }
      run.lastError = backend.GetLastError();
      run.calls = faulting.Calls();
      run.openHandles = faulting.OpenHandleCount();
      run.liveObjects = faulting.LiveObjectCount();
    }
    if (Succeeded(com)) backend.CoUninitialize();
    run.after = machine->Export();
    if (emulated != nullptr) {
      run.backendOpenHandles = emulated->OpenHandleCount();
      run.backendLiveObjects = emulated->LiveObjectCount();
    }
    return run;
  }

  // The failable calls of a clean run, each classified by whether its
  // failure fails the pass.
  std::vector<FaultPoint> FaultPoints(const std::vector<FaultingPlatform::Call>& calls) {
    std::vector<FaultPoint> points;
    std::map<std::string, std::uint64_t> seen;
    int enumerators = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const FaultingPlatform::Call& call = calls[i];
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
      p.lookupEnumeration =
          case_.pass == Pass::kInitialize && enumerators >= 2 &&
          (call.operation == "CoCreateInstance" || call.operation == "EnumAudioEndpoints" ||
           call.operation == "GetCount" || call.operation == "Item");
      p.renderRead = case_.pass == Pass::kCleanup &&
                     (call.operation == "RegOpenKeyEx" || call.operation == "RegEnumKeyEx") &&
                     AsciiLower(call.path) == AsciiLower(kRenderEndpointsPath);
      points.push_back(std::move(p));
    }
    return points;
  }

  // What every run must satisfy, faulted (point set) or clean. `clean`, when
  // given, is the clean run of the same machine.
  void CheckRun(const PassRun& run, const FaultPoint* point, std::int32_t status,
                const PassRun* clean = nullptr) {
    EXPECT_EQ(run.openHandles, 0u) << "registry handles left open";
    EXPECT_EQ(run.liveObjects, 0u) << "COM objects or descriptors left alive";
    EXPECT_EQ(run.backendOpenHandles, 0u) << "the backend counts registry handles left open";
    EXPECT_EQ(run.backendLiveObjects, 0u) << "the backend counts objects left alive";
    // The link test of the root reads an absent SymbolicLinkValue as "no
    // link": that fault prepares the root all the same.
    const bool failsPass = point != nullptr && point->failsPass &&
                           !(status == kErrorFileNotFound && IsLinkTest(*point));
    const bool initialize = case_.pass == Pass::kInitialize;
    EXPECT_EQ(run.result, initialize && failsPass ? 0 : 1);
    std::size_t sets = 0;
    for (const FaultingPlatform::Call& call : run.calls) sets += call.operation == "SetLastError";
    // A cleanup whose failed GetId leaves a device tied to nothing (its
    // record unreadable too) deletes nothing and says so.
    const bool untied =
        !initialize && !failsPass && sets > 0 && point != nullptr && point->operation == "GetId";
    if (untied) {
      EXPECT_EQ(run.lastError, static_cast<std::uint32_t>(status));
      const std::string violation = CheckUnchanged(run.before, run.after);
      EXPECT_TRUE(violation.empty()) << "with a device tied to nothing: " << violation;
      return;
    }
    // A Render key that cannot be read lets no key be told stale.
    if (point != nullptr && StopsCleanup(*point, status)) {
      EXPECT_EQ(sets, 1u);
      EXPECT_EQ(run.lastError, static_cast<std::uint32_t>(HResultFromWin32(status)));
      const std::string violation = CheckUnchanged(run.before, run.after);
      EXPECT_TRUE(violation.empty()) << "with the Render key unreadable: " << violation;
      return;
    }
    if (failsPass) {
      EXPECT_EQ(run.lastError, static_cast<std::uint32_t>(status));
    } else {
      EXPECT_EQ(sets, 0u) << "the pass set the last-error value";
      // The emulated machine's own calls never touch it, so there the value
      // must have stayed. A real platform's calls may change it on success
      // (Wine's COM leaves 14007 from its manifest lookups), which is theirs.
      if (run.emulated) {
        EXPECT_EQ(run.lastError, kSentinel) << "the last-error value was touched";
      }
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
      const std::string outside = CheckAddedOnlyInSettings(run.before, run.after);
      EXPECT_TRUE(outside.empty()) << outside;
      // A read that fails with ERROR_FILE_NOT_FOUND cannot be told from a
      // key or value that is not there, which the seeding may pass over.
      const bool absenceFaked =
          point != nullptr && status == kErrorFileNotFound &&
          (point->operation == "RegOpenKeyEx" || point->operation == "RegQueryValueEx");
      if (!absenceFaked) {
        const std::string incomplete = CheckMarkedSettingsComplete(run.before, run.after);
        EXPECT_TRUE(incomplete.empty()) << incomplete;
      }
      // The lookups search one list of the active endpoints; a list whose
      // enumeration failed is not kept, so the failure costs the one lookup
      // that met it: every other endpoint is marked where the clean run
      // marked it.
      if (clean != nullptr && point != nullptr && point->lookupEnumeration) {
        std::size_t lost = 0;
        std::string where;
        const std::set<std::u16string> marked = MarkedKeys(run.after);
        for (const std::u16string& key : MarkedKeys(clean->after)) {
          if (marked.count(key) != 0) continue;
          ++lost;
          where += " " + Utf8(key);
        }
        EXPECT_LE(lost, 1u) << "settings keys marked in the clean run but not here:" << where;
      }
    } else if (failsPass) {
      const std::string violation = CheckUnchanged(run.before, run.after);
      EXPECT_TRUE(violation.empty()) << "after a failed enumeration: " << violation;
    } else {
      const std::string violation = CheckOnlyEndpointKeysDeleted(run.before, run.after);
      EXPECT_TRUE(violation.empty()) << violation;
      EXPECT_FALSE(run.listedDevices.empty());
      const std::string deleted = CheckListedKeysKept(run.before, run.after, run.listedDevices);
      EXPECT_TRUE(deleted.empty()) << deleted;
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
  const PassRun clean = sweeper.RunPass(nullptr, 0);
  if (clean.unavailable) GTEST_SKIP() << clean.whyNot;
  ASSERT_TRUE(clean.ran) << clean.whyNot;
  const std::vector<FaultPoint> points = sweeper.FaultPoints(clean.calls);

  // The wrapper sees every call the backend sees, where the backend keeps a
  // log to compare with. References are left out: the backend also counts
  // the ones it takes itself when it hands an object out.
  if (!clean.backendOperations.empty()) {
    const auto calls = [](const std::vector<std::string>& operations) {
      std::vector<std::string> out;
      for (const std::string& op : operations) {
        if (op != "AddRef" && op != "Release") out.push_back(op);
      }
      return out;
    };
    std::vector<std::string> seen;
    for (const FaultingPlatform::Call& call : clean.calls) seen.push_back(call.operation);
    EXPECT_EQ(calls(seen), calls(clean.backendOperations));
  }

  std::vector<std::string> failing;
  for (const FaultPoint& p : points) {
    if (p.failsPass) failing.push_back(p.operation);
  }
  std::vector<std::string> expected;
  if (c.pass == Pass::kInitialize) {
    // The root's parent, the root below it as itself, the root's link test
    // (the machines hold the root already), its access list.
    expected = {"RegCreateKeyEx", "RegCreateKeyEx", "RegQueryValueEx",
                "ConvertStringSecurityDescriptorToSecurityDescriptor", "RegSetKeySecurity"};
  }
  for (const char* op : {"CoCreateInstance", "EnumAudioEndpoints", "GetCount"}) {
    expected.push_back(op);
  }
  ASSERT_GT(clean.renderEndpoints, 0u);
  expected.insert(expected.end(), clean.renderEndpoints, "Item");
  EXPECT_EQ(failing, expected);
  // Cleanup reads the Render key once: its open and an enumeration to the
  // end, after its own enumeration and before the root is opened.
  std::vector<std::string> renderReads;
  for (const FaultPoint& p : points) {
    if (p.renderRead) renderReads.push_back(p.operation);
  }
  if (c.pass == Pass::kCleanup) {
    ASSERT_FALSE(renderReads.empty());
    EXPECT_EQ(renderReads.front(), "RegOpenKeyEx");
    EXPECT_EQ(std::count(renderReads.begin(), renderReads.end(), "RegOpenKeyEx"), 1);
    EXPECT_GE(renderReads.size(), clean.renderEndpoints + 2);
  } else {
    EXPECT_TRUE(renderReads.empty());
  }
  if (c.pass == Pass::kInitialize) {
    ASSERT_GE(points.size(), 3u);
    EXPECT_EQ(AsciiLower(points[0].path), AsciiLower(kProductRootParentPath));
    EXPECT_EQ(AsciiLower(points[1].path), AsciiLower(kProductRootPath));
    EXPECT_TRUE(IsLinkTest(points[2])) << Utf8(points[2].path);
  }

  const std::size_t runs = RunsFor(points, true) + RunsFor(points, false);
  RecordProperty("failable_calls", static_cast<int>(points.size()));
  RecordProperty("faulted_runs", static_cast<int>(runs));
  std::cout << "[  SWEEP   ] " << c.name << ": K=" << points.size() << " failable calls, " << runs
            << " faulted runs (" << RunsFor(points, true) << " of them fail the pass), in "
            << c.shards << (c.shards == 1 ? " shard\n" : " shards\n");
}

INSTANTIATE_TEST_SUITE_P(Machines, FaultPlanTest, ::testing::ValuesIn(AllMachineCases()),
                         [](const ::testing::TestParamInfo<MachineCase>& info) {
                           return std::string(info.param.name);
                         });

// A device whose property store cannot be opened still keeps its settings
// through cleanup, while every key no listed device names goes: each store
// the pass opens in turn, on every cleanup machine (under Wine also with Wine's own
// enumerator).
class StoreFailureTest : public ::testing::TestWithParam<MachineCase> {};

TEST_P(StoreFailureTest, CleanupKeepsTheKeysOfDevicesWhoseStoreCannotBeOpened) {
  const MachineCase& c = GetParam();
  Sweeper sweeper(c);
  FaultPoint point;
  point.operation = "OpenPropertyStore";
  point.family = Family::kCom;
  for (point.nth = 1;; ++point.nth) {
    SCOPED_TRACE("store of device " + std::to_string(point.nth));
    const PassRun run = sweeper.RunPass(&point, kEFail);
    if (run.unavailable) GTEST_SKIP() << run.whyNot;
    ASSERT_TRUE(run.ran) << run.whyNot;
    sweeper.CheckRun(run, &point, kEFail);
    const std::set<std::u16string> had = ChildNames(run.before, kProductRootPath);
    const std::set<std::u16string> has = ChildNames(run.after, kProductRootPath);
    std::size_t stale = 0;
    for (const std::u16string& name : had) {
      if (name.empty() || name[0] != u'{' || run.listedDevices.count(name) != 0) continue;
      // A name holding a NUL is never acted on.
      if (name.find(u'\0') != std::u16string::npos) continue;
      ++stale;
      EXPECT_EQ(has.count(name), 0u) << Utf8(name) << " names no listed device and stays";
    }
    EXPECT_GT(stale, 0u) << "the fixture holds a stale key";
    std::uint64_t opens = 0;
    for (const FaultingPlatform::Call& call : run.calls) opens += call.operation == point.operation;
    if (point.nth >= opens) break;
  }
}

std::vector<MachineCase> CleanupMachineCases() {
  std::vector<MachineCase> cases;
  for (const MachineCase& c : AllMachineCases()) {
    if (c.pass == Pass::kCleanup) cases.push_back(c);
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Machines, StoreFailureTest, ::testing::ValuesIn(CleanupMachineCases()),
                         [](const ::testing::TestParamInfo<MachineCase>& info) {
                           return std::string(info.param.name);
                         });

struct Shard {
  MachineCase machine;
  int index;  // the points whose position modulo machine.shards is index
};

std::vector<Shard> AllShards() {
  std::vector<Shard> shards;
  for (const MachineCase& c : AllMachineCases()) {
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
  const PassRun clean = sweeper.RunPass(nullptr, 0);
  if (clean.unavailable) GTEST_SKIP() << clean.whyNot;
  ASSERT_TRUE(clean.ran) << clean.whyNot;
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
      const PassRun run = sweeper.RunPass(&point, status);
      ASSERT_TRUE(run.ran) << run.whyNot;
      ++runs;
      // The fault hit the call it was meant for.
      ASSERT_LT(point.logIndex, run.calls.size());
      EXPECT_EQ(run.calls[point.logIndex].operation, point.operation);
      EXPECT_EQ(run.calls[point.logIndex].path, point.path);
      sweeper.CheckRun(run, &point, status, &clean);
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
