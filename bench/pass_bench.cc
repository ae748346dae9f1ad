// The initialise and cleanup passes on emulated machines of growing size.
// Each timed region is one export call; building, checking and destroying
// the machine happen with the timer paused.

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_machines.h"
#include "entry/passes.h"

namespace vexlo::bench {
namespace {

// The prepared tree of a shape, built once per process.
const std::vector<RegEdit>& PreparedEdits(const MachineShape& shape, bool initialised) {
  static std::map<std::tuple<int, bool, int, bool>, std::vector<RegEdit>> cache;
  const auto key = std::make_tuple(shape.endpoints, shape.idtClasses, shape.staleKeys, initialised);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  EmulatedMachine built;
  BuildMachine(shape, &built);
  std::vector<RegEdit> edits = EditsOf(built.Export());
  if (initialised) {
    PassMachine m(edits);
    InitializeEndpoints(m.machine());
    edits = EditsOf(m.machine().Export());
  }
  return cache.emplace(key, std::move(edits)).first->second;
}

void Report(benchmark::State& state, const EmulatedMachine& machine, int endpoints) {
  state.SetItemsProcessed(state.iterations() * endpoints);
  state.counters["endpoints"] = endpoints;
  state.counters["calls_per_endpoint"] = static_cast<double>(machine.CallCount("")) / endpoints;
  state.counters["enumerations_per_endpoint"] =
      static_cast<double>(machine.CallCount("EnumAudioEndpoints")) / endpoints;
}

// The initialise pass over N endpoints that all need seeding.
void BM_InitializeSeeding(benchmark::State& state) {
  const MachineShape shape{static_cast<int>(state.range(0)), state.range(1) != 0, 0};
  const std::vector<RegEdit>& edits = PreparedEdits(shape, false);
  std::unique_ptr<PassMachine> m;
  for (auto _ : state) {
    state.PauseTiming();
    m.reset();
    m = std::make_unique<PassMachine>(edits);
    state.ResumeTiming();

    const int ok = InitializeEndpoints(m->machine());

    state.PauseTiming();
    if (ok != 1 || !EndpointSeeded(m->machine(), shape.endpoints - 1) ||
        m->machine().OpenHandleCount() != 0) {
      state.SkipWithError("the pass did not seed every endpoint");
      break;
    }
    state.ResumeTiming();
  }
  if (m) Report(state, m->machine(), shape.endpoints);
}

// The initialise pass on the same machines, already initialised: nothing to
// seed, every endpoint costs its marker test only.
void BM_InitializeAlreadyInitialised(benchmark::State& state) {
  const MachineShape shape{static_cast<int>(state.range(0)), state.range(1) != 0, 0};
  PassMachine m(PreparedEdits(shape, true));
  for (auto _ : state) {
    state.PauseTiming();
    m.machine().ResetCalls();
    state.ResumeTiming();

    const int ok = InitializeEndpoints(m.machine());

    state.PauseTiming();
    if (ok != 1 || m.machine().OpenHandleCount() != 0 ||
        m.machine().CallCount("RegCreateKeyEx") != 1) {  // the root key only
      state.SkipWithError("the pass did more than test the markers");
      break;
    }
    state.ResumeTiming();
  }
  Report(state, m.machine(), shape.endpoints);
}

// The cleanup pass: N initialised endpoints and N stale keys to delete.
void BM_Cleanup(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const MachineShape shape{n, false, n};
  const std::vector<RegEdit>& edits = PreparedEdits(shape, true);
  std::unique_ptr<PassMachine> m;
  for (auto _ : state) {
    state.PauseTiming();
    m.reset();
    m = std::make_unique<PassMachine>(edits);
    state.ResumeTiming();

    const int ok = CleanupPass(m->machine());

    state.PauseTiming();
    // Each stale key and the one feature key below it go by their handles.
    if (ok != 1 || m->machine().CallCount("NtDeleteKey") != 2 * static_cast<std::uint64_t>(n) ||
        !EndpointSeeded(m->machine(), n - 1)) {
      state.SkipWithError("the pass did not delete exactly the stale keys");
      break;
    }
    state.ResumeTiming();
  }
  if (m) Report(state, m->machine(), n);
}

// The cleanup pass on a machine where users planted N subkeys below the
// product root (anyone may create keys there), each named like an endpoint
// key of a device that does not exist, so cleanup deletes every one; ten
// initialised endpoints keep theirs. The enumeration of N subkeys by index
// is what grows with N.
void BM_CleanupPlantedSubkeys(benchmark::State& state) {
  constexpr int kEndpoints = 10;
  const int planted = static_cast<int>(state.range(0));
  const MachineShape shape{kEndpoints, false, planted};
  const std::vector<RegEdit>& edits = PreparedEdits(shape, true);
  std::unique_ptr<PassMachine> m;
  for (auto _ : state) {
    state.PauseTiming();
    m.reset();
    m = std::make_unique<PassMachine>(edits);
    state.ResumeTiming();

    const int ok = CleanupPass(m->machine());

    state.PauseTiming();
    const std::u16string root = u"Software\\Vexlo Labs\\APO\\";
    if (ok != 1 || m->machine().KeyExists(root + StaleKeyId(0)) ||
        m->machine().KeyExists(root + StaleKeyId(planted - 1)) ||
        !EndpointSeeded(m->machine(), kEndpoints - 1) || m->machine().OpenHandleCount() != 0) {
      state.SkipWithError("the pass did not delete exactly the planted keys");
      break;
    }
    state.ResumeTiming();
  }
  state.counters["planted"] = planted;
  if (m) {
    state.counters["RegEnumKeyEx"] = static_cast<double>(m->machine().CallCount("RegEnumKeyEx"));
  }
}

void EndpointCounts(benchmark::internal::Benchmark* b) {
  b->ArgNames({"endpoints", "idt"});
  for (int idt : {0, 1}) {
    for (int n : {1, 10, 100, 1000}) b->Args({n, idt});
  }
}

BENCHMARK(BM_InitializeSeeding)->Apply(EndpointCounts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InitializeAlreadyInitialised)->Apply(EndpointCounts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cleanup)
    ->ArgName("endpoints")
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CleanupPlantedSubkeys)
    ->ArgName("planted")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vexlo::bench
