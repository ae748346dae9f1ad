// Reading and writing a 100 MB .reg snapshot: UTF-8 as the host tool writes
// it, and UTF-16LE with CRLF as regedit writes it (half the keys in as many
// bytes).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/bench_machines.h"
#include "tools/regtext/reg_text.h"

namespace vexlo::bench {
namespace {

constexpr std::size_t kSnapshotBytes = 100u << 20;

// Each file about 100 MB: the UTF-16LE one holds half as much text.
const std::string& Snapshot(bool utf16) {
  if (utf16) {
    static const std::string wide = ToUtf16LeCrlf(SyntheticSnapshot(kSnapshotBytes / 2));
    return wide;
  }
  static const std::string utf8 = SyntheticSnapshot(kSnapshotBytes);
  return utf8;
}

const char* Label(bool utf16) { return utf16 ? "UTF-16LE" : "UTF-8"; }

// Decoding and parsing into edits.
void BM_RegParse(benchmark::State& state) {
  const bool utf16 = state.range(0) != 0;
  const std::string& bytes = Snapshot(utf16);
  for (auto _ : state) {
    RegParseResult parsed = ParseRegText(bytes, "snapshot.reg");
    if (parsed.error) {
      state.SkipWithError(parsed.error->Message().c_str());
      break;
    }
    state.PauseTiming();
    parsed = RegParseResult();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
  state.SetLabel(Label(utf16));
}

// What loading a snapshot into the host tool's machine takes: parsing and
// applying the edits to an empty emulated machine in batches as they are
// read, as the host tool does.
void BM_RegLoad(benchmark::State& state) {
  const bool utf16 = state.range(0) != 0;
  const std::string& bytes = Snapshot(utf16);
  for (auto _ : state) {
    auto machine = std::make_unique<EmulatedMachine>();
    const RegParseResult parsed =
        ParseRegText(bytes, "snapshot.reg",
                     [&](std::vector<RegEdit>&& edits) { machine->Apply(std::move(edits)); });
    if (parsed.error) {
      state.SkipWithError(parsed.error->Message().c_str());
      break;
    }
    state.PauseTiming();
    machine.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
  state.SetLabel(Label(utf16));
}

// Exporting the loaded machine and writing it as .reg text (always UTF-8).
void BM_RegSave(benchmark::State& state) {
  const bool utf16 = state.range(0) != 0;
  const std::string& bytes = Snapshot(utf16);
  EmulatedMachine machine;
  RegParseResult parsed = ParseRegText(bytes, "snapshot.reg");
  if (parsed.error) {
    state.SkipWithError(parsed.error->Message().c_str());
    return;
  }
  machine.Apply(parsed.edits);
  parsed = RegParseResult();
  std::size_t written = 0;
  for (auto _ : state) {
    std::string text = WriteRegText(machine.Export());
    written = text.size();
    state.PauseTiming();
    text = std::string();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(written));
  state.SetLabel(std::string("from ") + Label(utf16));
}

BENCHMARK(BM_RegParse)->ArgName("utf16")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegLoad)->ArgName("utf16")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegSave)->ArgName("utf16")->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vexlo::bench
