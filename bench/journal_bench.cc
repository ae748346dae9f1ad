// Initialise over the rollback journal, and its rollback, when a user has
// planted N values on the product root and made the endpoint's settings key
// (any user may do both): seeding copies every planted value into that key,
// and each copy is one journal entry. The timed region is one custom action;
// the machine is built and checked with the timer paused.
//
// The emulated machine finds a value by its name through an index kept
// beside the key's list, so a write to a key of n values costs about the
// same whatever n. The "Spread" benchmarks journal the same numbers of
// values spread over keys of 100 values each: a difference between the two
// is the cost of one crowded key, and what grows faster than n in either is
// the journal's own.

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_machines.h"
#include "ids/utf.h"
#include "journal_entry.h"
#include "journal_store.h"
#include "journal_undo.h"
#include "journaling_platform.h"
#include "rollback_actions.h"

namespace vexlo::bench {
namespace {

constexpr char16_t kProductCode[] = u"{0D3F6A2B-1C4E-4B7A-9E21-5A6B7C8D9E0F}";
constexpr char16_t kRoot[] = u"Software\\Vexlo Labs\\APO";
constexpr char16_t kJournal[] =
    u"Software\\Vexlo Labs\\Setup Journal\\{0D3F6A2B-1C4E-4B7A-9E21-5A6B7C8D9E0F}";

std::u16string SettingsKey() { return std::u16string(kRoot) + u"\\" + BenchEndpointId(0); }

std::u16string PlantedName(int i) { return u"Planted" + Utf16(std::to_string(i)); }

// One endpoint, the product's defaults, `planted` more root values and the
// endpoint's settings key, empty; `initialised`: after a journaled
// initialise (the journal is kept, as when a later action of the install
// fails). Built once per process.
const std::vector<RegEdit>& PlantedEdits(int planted, bool initialised) {
  static std::map<std::pair<int, bool>, std::vector<RegEdit>> cache;
  const auto key = std::make_pair(planted, initialised);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  std::vector<RegEdit> edits;
  if (initialised) {
    PassMachine m(PlantedEdits(planted, false));
    setup::RunJournaledInitializeAction(m.machine(), kProductCode);
    edits = EditsOf(m.machine().Export());
  } else {
    EmulatedMachine built;
    BuildMachine(MachineShape{1, false, 0}, &built);
    built.CreateKey(SettingsKey());
    for (int i = 0; i < planted; ++i) built.SetDword(kRoot, PlantedName(i).c_str(), 1);
    edits = EditsOf(built.Export());
  }
  return cache.emplace(key, std::move(edits)).first->second;
}

// Values of the journal key and below it: its entries.
std::size_t JournalValues(const EmulatedMachine& machine) {
  std::size_t n = 0;
  for (const RegKeyImage& k : machine.Export()) {
    if (k.path.compare(0, std::char_traits<char16_t>::length(kJournal), kJournal) == 0) {
      n += k.values.size();
    }
  }
  return n;
}

void BM_JournaledInitializePlanted(benchmark::State& state) {
  const int planted = static_cast<int>(state.range(0));
  const std::vector<RegEdit>& edits = PlantedEdits(planted, false);
  std::unique_ptr<PassMachine> m;
  std::size_t entries = 0;
  for (auto _ : state) {
    state.PauseTiming();
    m.reset();
    m = std::make_unique<PassMachine>(edits);
    state.ResumeTiming();

    const setup::ActionReport report =
        setup::RunJournaledInitializeAction(m->machine(), kProductCode);

    state.PauseTiming();
    entries = JournalValues(m->machine());
    if (report.status != 0 || !EndpointSeeded(m->machine(), 0) ||
        !m->machine().Value(SettingsKey(), PlantedName(planted - 1)) ||
        entries < static_cast<std::size_t>(planted) || m->machine().OpenHandleCount() != 0) {
      state.SkipWithError("initialise did not seed and journal every planted value");
      break;
    }
    state.ResumeTiming();
  }
  state.counters["planted"] = planted;
  state.counters["entries"] = static_cast<double>(entries);
  if (m) state.counters["calls"] = static_cast<double>(m->machine().CallCount(""));
}

void BM_RollbackPlanted(benchmark::State& state) {
  const int planted = static_cast<int>(state.range(0));
  const std::vector<RegEdit>& edits = PlantedEdits(planted, true);
  std::unique_ptr<PassMachine> m;
  for (auto _ : state) {
    state.PauseTiming();
    m.reset();
    m = std::make_unique<PassMachine>(edits);
    state.ResumeTiming();

    const setup::ActionReport report = setup::RunRollbackAction(m->machine(), kProductCode);

    state.PauseTiming();
    const std::optional<RegKeyImage> settings = [&]() -> std::optional<RegKeyImage> {
      for (RegKeyImage& k : m->machine().Export()) {
        if (k.path == SettingsKey()) return std::move(k);
      }
      return std::nullopt;
    }();
    if (report.status != 0 || report.message.find("could not") != std::string::npos || !settings ||
        !settings->values.empty() || m->machine().KeyExists(kJournal) ||
        m->machine().OpenHandleCount() != 0) {
      state.SkipWithError(("the rollback did not undo every entry: " + report.message).c_str());
      break;
    }
    state.ResumeTiming();
  }
  state.counters["planted"] = planted;
  if (m) state.counters["calls"] = static_cast<double>(m->machine().CallCount(""));
}

constexpr int kValuesPerKey = 100;

std::u16string SpreadKey(int k) {
  return std::u16string(kRoot) + u"\\Spread" + Utf16(std::to_string(k));
}

// Writes `entries` values (that were not there) through `platform`,
// kValuesPerKey to each key, each key opened by its whole path.
void WriteSpread(Platform& platform, int entries) {
  const std::uint32_t one = 1;
  for (int k = 0; k < entries / kValuesPerKey; ++k) {
    Hkey key = nullptr;
    platform.RegCreateKeyEx(HkeyLocalMachine(), SpreadKey(k).c_str(), 0, nullptr, 0,
                            kKeyQueryValue | kKeySetValue | kKeyWow64_64Key, nullptr, &key,
                            nullptr);
    for (int v = 0; v < kValuesPerKey; ++v) {
      platform.RegSetValueEx(key, PlantedName(v).c_str(), kRegDword,
                             reinterpret_cast<const std::uint8_t*>(&one), sizeof one);
    }
    platform.RegCloseKey(key);
  }
}

// The defaults and entries / kValuesPerKey empty keys below the root;
// `journaled`: after WriteSpread over a journal, which is kept.
const std::vector<RegEdit>& SpreadEdits(int entries, bool journaled) {
  static std::map<std::pair<int, bool>, std::vector<RegEdit>> cache;
  const auto key = std::make_pair(entries, journaled);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  std::vector<RegEdit> edits;
  if (journaled) {
    PassMachine m(SpreadEdits(entries, false));
    {
      setup::JournalStore journal(m.machine(), kProductCode);
      journal.Begin();
      setup::JournalingPlatform journaling(m.machine(), journal);
      WriteSpread(journaling, entries);
    }
    edits = EditsOf(m.machine().Export());
  } else {
    EmulatedMachine built;
    BuildMachine(MachineShape{0, false, 0}, &built);
    for (int k = 0; k < entries / kValuesPerKey; ++k) built.CreateKey(SpreadKey(k));
    edits = EditsOf(built.Export());
  }
  return cache.emplace(key, std::move(edits)).first->second;
}

void BM_JournaledWritesSpread(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  const std::vector<RegEdit>& edits = SpreadEdits(entries, false);
  std::unique_ptr<PassMachine> m;
  for (auto _ : state) {
    state.PauseTiming();
    m.reset();
    m = std::make_unique<PassMachine>(edits);
    state.ResumeTiming();

    {
      setup::JournalStore journal(m->machine(), kProductCode);
      journal.Begin();
      setup::JournalingPlatform journaling(m->machine(), journal);
      WriteSpread(journaling, entries);
    }

    state.PauseTiming();
    if (JournalValues(m->machine()) != static_cast<std::size_t>(entries) ||
        !m->machine().Value(SpreadKey(entries / kValuesPerKey - 1),
                            PlantedName(kValuesPerKey - 1)) ||
        m->machine().OpenHandleCount() != 0) {
      state.SkipWithError("not every value was journaled and written");
      break;
    }
    state.ResumeTiming();
  }
  state.counters["entries"] = entries;
  if (m) state.counters["calls"] = static_cast<double>(m->machine().CallCount(""));
}

void BM_RollbackSpread(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  const std::vector<RegEdit>& edits = SpreadEdits(entries, true);
  std::unique_ptr<PassMachine> m;
  for (auto _ : state) {
    state.PauseTiming();
    m.reset();
    m = std::make_unique<PassMachine>(edits);
    state.ResumeTiming();

    const setup::ActionReport report = setup::RunRollbackAction(m->machine(), kProductCode);

    state.PauseTiming();
    if (report.message.find("could not") != std::string::npos ||
        m->machine().Value(SpreadKey(0), PlantedName(0)) ||
        m->machine().Value(SpreadKey(entries / kValuesPerKey - 1),
                           PlantedName(kValuesPerKey - 1)) ||
        m->machine().KeyExists(kJournal) || m->machine().OpenHandleCount() != 0) {
      state.SkipWithError(("the rollback did not undo every entry: " + report.message).c_str());
      break;
    }
    state.ResumeTiming();
  }
  state.counters["entries"] = entries;
  if (m) state.counters["calls"] = static_cast<double>(m->machine().CallCount(""));
}

void PlantedCounts(benchmark::internal::Benchmark* b) {
  b->ArgName("planted");
  for (int n : {10000, 20000, 100000}) b->Arg(n);
  b->Iterations(1)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_JournaledInitializePlanted)->Apply(PlantedCounts);
BENCHMARK(BM_RollbackPlanted)->Apply(PlantedCounts);

void SpreadCounts(benchmark::internal::Benchmark* b) {
  b->ArgName("entries");
  for (int n : {10000, 100000}) b->Arg(n);
  b->Iterations(1)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_JournaledWritesSpread)->Apply(SpreadCounts);
BENCHMARK(BM_RollbackSpread)->Apply(SpreadCounts);

}  // namespace
}  // namespace vexlo::bench
