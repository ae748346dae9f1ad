#pragma once

// Machines and snapshots the benchmarks and the call-count report run on:
// render endpoints that use the product's effect, the product's defaults, the
// IDT APO class registration, stale settings keys, and a large synthetic .reg
// snapshot.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/emulated/emulated_machine.h"
#include "platform/platform.h"
#include "platform/reg_image.h"

namespace vexlo::bench {

struct MachineShape {
  int endpoints = 0;
  // The IDT APO classes are registered (LFX and GFX "ApoClsIdIDT"): every
  // endpoint that is seeded then costs two nested enumerations.
  bool idtClasses = false;
  // Stale endpoint keys below the product root (no such endpoint exists).
  int staleKeys = 0;
};

// The i-th endpoint's GUID text (i from 0), upper-case, distinct for any int.
std::u16string BenchEndpointId(int i);
// The i-th stale key's GUID text.
std::u16string StaleKeyId(int i);

// Every endpoint is active, has the product class as its post-mix class, the
// IDT LFX class as its pre-mix class, an IDT name in FxProperties and the
// product property value; no IDT plug-in key exists, so every endpoint needs
// seeding and, with the IDT classes registered, both IDT lookups enumerate.
// The product root holds a few defaults and a few feature keys.
void BuildMachine(const MachineShape& shape, EmulatedMachine* machine);

// The machine scripts/wine-bench lays under Wine (bench/wine/bench_machine.py):
// `active` active endpoints and `notPresent` ones in state 4 (registry-only
// keys with a friendly name, as Wine lists them), each with the product class
// as its post-mix class, the IDT LFX class as its pre-mix class and an IDT
// name of its own; the IDT classes registered, no plug-in key; the product
// root holds one default and no feature key. Every endpoint needs seeding.
void BuildWineBenchMachine(int active, int notPresent, EmulatedMachine* machine);

// The edits that rebuild a machine's tree (descriptors are not carried).
std::vector<RegEdit> EditsOf(const std::vector<RegKeyImage>& keys);

// A machine to run one pass on (passes take machine()): built from prepared
// edits, with COM initialised on this thread. It counts calls
// but keeps no call log unless asked: the log of a pass over 1000 endpoints
// with IDT classes would hold some 67 million calls. Destroy it outside the
// timed region.
class PassMachine {
 public:
  explicit PassMachine(const std::vector<RegEdit>& edits, bool callLog = false);
  ~PassMachine();
  PassMachine(const PassMachine&) = delete;
  PassMachine& operator=(const PassMachine&) = delete;

  EmulatedMachine& machine() { return machine_; }

 private:
  EmulatedMachine machine_;
};

// Whether endpoint i carries the seeding marker in its settings key.
bool EndpointSeeded(const EmulatedMachine& machine, int i);

// --- Synthetic snapshots ---

// A whole-machine .reg text of at least `minBytes` bytes as the writer makes
// it (UTF-8, LF): keys with strings (some non-ASCII), DWORDs, binary data
// wrapped over continuation lines, expandable and multi-strings.
std::string SyntheticSnapshot(std::size_t minBytes);
// The same text as Windows' regedit writes it: UTF-16LE with a byte-order
// mark and CRLF line ends.
std::string ToUtf16LeCrlf(const std::string& utf8);

}  // namespace vexlo::bench
