// Helpers of scripts/perf-report:
//
//   vexlo_bench_tool counts [N...]          platform calls per endpoint of each
//                                           pass, as a Markdown table
//   vexlo_bench_tool snapshot FILE utf8|utf16le MB
//                                           writes a synthetic .reg snapshot
//                                           of about MB megabytes
//   vexlo_bench_tool load FILE              reads FILE, parses it and applies
//                                           it to an emulated machine, as the
//                                           host tool loads --machine FILE
//   vexlo_bench_tool pass seed|initialised|cleanup N [idt] [log]
//                                           one pass on a machine of N
//                                           endpoints (with IDT classes,
//                                           keeping the call log): its calls
//                                           and time, for profilers
//   vexlo_bench_tool machine FILE N [idt]   writes the machine of N endpoints
//                                           that needs seeding (with IDT
//                                           classes) as a .reg file, for the
//                                           host tool's --machine
//   vexlo_bench_tool counts-wine [N...]     every platform call of the first
//                                           and the all-marked initialise on
//                                           the machine of scripts/wine-bench
//                                           (5 active endpoints and N not
//                                           present), per endpoint, from the
//                                           call log, as Markdown tables

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_machines.h"
#include "entry/passes.h"
#include "files.h"
#include "tools/regtext/reg_text.h"

namespace vexlo::bench {
namespace {

constexpr const char* kOperations[] = {
    "RegOpenKeyEx", "RegCreateKeyEx",    "RegQueryValueEx", "RegSetValueEx", "RegEnumValue",
    "RegEnumKeyEx", "NtDeleteKey",       "NtQueryKeyName",  "RegCloseKey",   "EnumAudioEndpoints",
    "Item",         "OpenPropertyStore", "GetValue",        "GetId"};

struct Scenario {
  const char* name;
  bool idt;
  bool initialised;
  bool cleanup;
};

constexpr Scenario kScenarios[] = {
    {"initialise, all need seeding", false, false, false},
    {"initialise, all need seeding, IDT classes", true, false, false},
    {"initialise, already initialised", false, true, false},
    {"initialise, already initialised, IDT classes", true, true, false},
    {"cleanup, N stale keys", false, true, true},
};

std::string PerEndpoint(std::uint64_t count, int n) {
  char buffer[32];
  const double v = static_cast<double>(count) / n;
  std::snprintf(buffer, sizeof(buffer),
                v == static_cast<double>(static_cast<long long>(v)) ? "%.0f" : "%.2f", v);
  return buffer;
}

int Counts(const std::vector<int>& sizes) {
  std::cout << "| pass | N | all calls |";
  for (const char* op : kOperations) std::cout << " " << op << " |";
  std::cout << "\n|---|---:|---:|";
  for (std::size_t i = 0; i < std::size(kOperations); ++i) std::cout << "---:|";
  std::cout << "\n";
  for (const Scenario& s : kScenarios) {
    for (int n : sizes) {
      MachineShape shape{n, s.idt, s.cleanup ? n : 0};
      EmulatedMachine built;
      BuildMachine(shape, &built);
      std::vector<RegEdit> edits = EditsOf(built.Export());
      PassMachine m(edits);
      if (s.initialised) {
        InitializeEndpoints(m.machine());
        m.machine().ResetCalls();
      }
      const int ok = s.cleanup ? CleanupPass(m.machine()) : InitializeEndpoints(m.machine());
      if (ok != 1) {
        std::cerr << s.name << ", N=" << n << ": the pass failed\n";
        return 1;
      }
      std::cout << "| " << s.name << " | " << n << " | "
                << PerEndpoint(m.machine().CallCount(""), n) << " |";
      for (const char* op : kOperations) {
        std::cout << " " << PerEndpoint(m.machine().CallCount(op), n) << " |";
      }
      std::cout << "\n" << std::flush;
    }
  }
  return 0;
}

using OperationCounts = std::map<std::string, std::int64_t>;

// The calls of one initialise on the machine of scripts/wine-bench with
// `notPresent` not-present endpoints besides the five active ones: the first
// pass, or (`marked`) the pass after it. Empty when a pass failed or did not
// mark every endpoint.
std::optional<OperationCounts> WineMachineCalls(int notPresent, bool marked) {
  constexpr int kActive = 5;
  EmulatedMachine built;
  BuildWineBenchMachine(kActive, notPresent, &built);
  PassMachine m(EditsOf(built.Export()), true);
  if (marked && InitializeEndpoints(m.machine()) != 1) return std::nullopt;
  m.machine().ResetCalls();
  if (InitializeEndpoints(m.machine()) != 1) return std::nullopt;
  OperationCounts counts;
  for (const EmulatedMachine::Call& c : m.machine().Calls()) ++counts[c.operation];
  for (int i = 0; i < kActive + notPresent; ++i) {
    if (!EndpointSeeded(m.machine(), i)) return std::nullopt;
  }
  std::int64_t total = 0;
  for (const auto& [op, n] : counts) total += n;
  counts["all calls"] = total;
  return counts;
}

std::string Fixed(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer),
                v == static_cast<double>(static_cast<long long>(v)) ? "%.0f" : "%.2f", v);
  return buffer;
}

int WineCounts(const std::vector<int>& sizes) {
  for (const bool marked : {false, true}) {
    std::vector<OperationCounts> rows;
    for (int n : sizes) {
      std::optional<OperationCounts> counts = WineMachineCalls(n, marked);
      if (!counts) {
        std::cerr << "N=" << n << ": the pass failed or left an endpoint unmarked\n";
        return 1;
      }
      rows.push_back(std::move(*counts));
    }
    // The exact cost of one more endpoint: the largest machine and one
    // endpoint more.
    const std::optional<OperationCounts> more = WineMachineCalls(sizes.back() + 1, marked);
    if (!more) return 1;
    std::cout << "\n"
              << (marked ? "All-marked initialise" : "First initialise")
              << ": calls per endpoint (5 active + N not present)\n\n| call |";
    for (int n : sizes) std::cout << " N=" << n << " |";
    std::cout << " one more endpoint |\n|---|";
    for (std::size_t i = 0; i <= sizes.size(); ++i) std::cout << "---:|";
    std::cout << "\n";
    OperationCounts names = *more;
    for (const OperationCounts& r : rows) names.insert(r.begin(), r.end());
    const auto row = [&](const std::string& op) {
      std::cout << "| " << op << " |";
      for (std::size_t i = 0; i < sizes.size(); ++i) {
        const auto it = rows[i].find(op);
        const double n = it == rows[i].end() ? 0 : static_cast<double>(it->second);
        std::cout << " " << Fixed(n / (sizes[i] + 5)) << " |";
      }
      const auto last = rows.back().find(op);
      const auto next = more->find(op);
      std::cout << " "
                << (next == more->end() ? 0 : next->second) -
                       (last == rows.back().end() ? 0 : last->second)
                << " |\n";
    };
    row("all calls");
    for (const auto& [op, n] : names) {
      if (op != "all calls") row(op);
    }
  }
  std::cout << std::flush;
  return 0;
}

// Writes `text` to `file`: 0, or 1 with a line on standard error.
int WriteFile(const std::string& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) {
    std::cerr << file << ": cannot be written\n";
    return 1;
  }
  return 0;
}

int Snapshot(const std::string& file, const std::string& encoding, long megabytes) {
  if ((encoding != "utf8" && encoding != "utf16le") || megabytes <= 0) return 2;
  // About MB megabytes either way: UTF-16LE takes twice the bytes per key.
  const std::size_t bytes = static_cast<std::size_t>(megabytes) << 20;
  std::string text = encoding == "utf16le" ? ToUtf16LeCrlf(SyntheticSnapshot(bytes / 2))
                                           : SyntheticSnapshot(bytes);
  return WriteFile(file, text);
}

int Load(const std::string& file) {
  // Read as the host tool reads --machine FILE.
  std::istringstream noInput;
  tool::InputBytes input;
  std::string error;
  if (!tool::ReadInput(file, noInput, &input, &error)) {
    std::cerr << error << "\n";
    return 1;
  }
  const std::string_view bytes = input.view();
  // As the host tool loads a snapshot: the edits go to the machine as they
  // are read.
  EmulatedMachine machine;
  std::size_t edits = 0;
  const RegParseResult parsed = ParseRegText(bytes, file, [&](std::vector<RegEdit>&& batch) {
    edits += batch.size();
    machine.Apply(std::move(batch));
  });
  if (parsed.error) {
    std::cerr << parsed.error->Message() << "\n";
    return 2;
  }
  // Freeing a large tree is not part of loading it: leave without tearing
  // the machine down.
  std::cout << edits << " edits\n" << std::flush;
  std::_Exit(0);
}

int Pass(const std::string& kind, int n, bool idt, bool callLog) {
  const bool cleanup = kind == "cleanup";
  if (kind != "seed" && kind != "initialised" && !cleanup) return 2;
  EmulatedMachine built;
  BuildMachine(MachineShape{n, idt, cleanup ? n : 0}, &built);
  PassMachine m(EditsOf(built.Export()), callLog);
  if (kind != "seed") InitializeEndpoints(m.machine());
  m.machine().ResetCalls();
  const auto started = std::chrono::steady_clock::now();
  const int ok = cleanup ? CleanupPass(m.machine()) : InitializeEndpoints(m.machine());
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
  std::cout << m.machine().CallCount("") << " calls " << took.count() << " ms\n";
  return ok == 1 ? 0 : 1;
}

int Machine(const std::string& file, int n, bool idt) {
  EmulatedMachine built;
  BuildMachine(MachineShape{n, idt, 0}, &built);
  const std::string text = WriteRegText(built.Export());
  return WriteFile(file, text);
}

int Usage() {
  std::cerr << "usage: vexlo_bench_tool counts [N...]\n"
               "       vexlo_bench_tool snapshot FILE utf8|utf16le MB\n"
               "       vexlo_bench_tool load FILE\n"
               "       vexlo_bench_tool pass seed|initialised|cleanup N [idt] [log]\n"
               "       vexlo_bench_tool machine FILE N [idt]\n"
               "       vexlo_bench_tool counts-wine [N...]\n";
  return 2;
}

}  // namespace
}  // namespace vexlo::bench

int main(int argc, char** argv) {
  using namespace vexlo::bench;
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage();
  if (args[0] == "counts") {
    std::vector<int> sizes;
    for (std::size_t i = 1; i < args.size(); ++i) sizes.push_back(std::atoi(args[i].c_str()));
    if (sizes.empty()) sizes = {1, 10, 100, 1000};
    for (int n : sizes) {
      if (n <= 0) return Usage();
    }
    return Counts(sizes);
  }
  if (args[0] == "counts-wine") {
    std::vector<int> sizes;
    for (std::size_t i = 1; i < args.size(); ++i) sizes.push_back(std::atoi(args[i].c_str()));
    if (sizes.empty()) sizes = {50, 100, 200, 400};
    for (int n : sizes) {
      if (n < 0) return Usage();
    }
    return WineCounts(sizes);
  }
  if (args[0] == "snapshot" && args.size() == 4) {
    return Snapshot(args[1], args[2], std::atol(args[3].c_str()));
  }
  if (args[0] == "load" && args.size() == 2) return Load(args[1]);
  if (args[0] == "machine" && (args.size() == 3 || args.size() == 4)) {
    const int n = std::atoi(args[2].c_str());
    if (n <= 0 || (args.size() == 4 && args[3] != "idt")) return Usage();
    return Machine(args[1], n, args.size() == 4);
  }
  if (args[0] == "pass" && args.size() >= 3) {
    const int n = std::atoi(args[2].c_str());
    bool idt = false;
    bool log = false;
    for (std::size_t i = 3; i < args.size(); ++i) {
      if (args[i] == "idt") {
        idt = true;
      } else if (args[i] == "log") {
        log = true;
      } else {
        return Usage();
      }
    }
    if (n <= 0) return Usage();
    return Pass(args[1], n, idt, log);
  }
  return Usage();
}
