#pragma once

// What the endpoints report tells people besides the passes' own verdicts:
// the names the customer sees, the state in words, what stands in the way of
// the effect on an endpoint, and what the snapshot as a whole lacks. All of
// it is read straight from the machine; none of it changes what a pass does.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "endpoints_report.h"
#include "platform/emulated/emulated_machine.h"

namespace vexlo::tool {

struct EndpointNotes {
  std::optional<std::u16string> name;     // the device's friendly name, when stored as text
  std::optional<std::u16string> adapter;  // the adapter's friendly name, likewise
  // "product-in-unread-slot", "system-effects-disabled", "state-flags",
  // "seeds-nothing", "link-on-settings-path", "root-refused", in that order,
  // each when it applies.
  std::vector<const char*> notes;
};

// A default the initialise pass does not copy because its name holds a NUL:
// the key (the product root or a global feature key) and the value's name,
// whole.
struct DefaultWithNul {
  std::u16string key;
  std::u16string name;
};

struct MachineNotes {
  std::vector<EndpointNotes> endpoints;  // one for each row of the report, in its order
  // "no-render-key", "no-product-root", "wow64-product-keys",
  // "defaults-with-nul", in that order.
  std::vector<const char*> warnings;
  std::vector<DefaultWithNul> defaultsWithNul;  // in the order the pass reads them
};

// The warnings of the machine as a whole. Reads the product root's keys
// through the machine's registry calls, each key opened as itself (a link
// there is not followed).
std::vector<const char*> MachineWarnings(EmulatedMachine& machine);

// The defaults (values of the product root and of its global feature keys)
// whose name holds a NUL, read likewise.
std::vector<DefaultWithNul> DefaultsWithNul(EmulatedMachine& machine);

// The names and notes of every row of `report`, read from `machine`, and the
// machine's warnings.
MachineNotes ReadMachineNotes(EmulatedMachine& machine, const EndpointReport& report);

// "active", "disabled", "not-present" or "unplugged" when the state is exactly
// one of the four; null otherwise.
const char* StateName(std::optional<std::uint32_t> state);

// A note or warning code said as a sentence, for people.
std::string NoteSentence(const std::string& code);
std::string WarningSentence(const std::string& code);

// "{0.0.0.00000000}." and the endpoint's key: the ID the device API gives it.
std::u16string ItemIdOf(const std::u16string& key);

}  // namespace vexlo::tool
