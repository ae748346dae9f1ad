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
#include "root_access.h"

namespace vexlo::tool {

struct EndpointNotes {
  std::optional<std::u16string> name;     // the device's friendly name, when stored as text
  std::optional<std::u16string> adapter;  // the adapter's friendly name, likewise
  // "product-in-unread-slot", "system-effects-disabled", "state-flags",
  // "seeds-nothing", "link-on-settings-path", "root-refused",
  // "endpoint-disabled", "marked-incomplete", "settings-access-denied", in
  // that order, each when it applies.
  std::vector<const char*> notes;
  // What keeps the product's effect from running on the endpoint, where the
  // product is on it (listed, or in a slot the passes do not read):
  // "product-in-unread-slot" (when not listed for another reason),
  // "system-effects-disabled", "endpoint-disabled", in that order.
  std::vector<const char*> cannotRun;
  // For "product-in-unread-slot": the pids of the FxProperties slots that
  // hold the product (5, 6, 7 or the lists 13, 14, 15), in that order.
  std::vector<std::int32_t> unreadSlots;
  // For "marked-incomplete": the feature keys its settings key lacks, in
  // seeding order.
  std::vector<std::u16string> missingFeatureKeys;
  // For "settings-access-denied": the keys of its settings where standard
  // users lack rights the root's inheritable entries give.
  std::vector<KeyAccessFinding> settingsAccess;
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

// What a slot pid of "product-in-unread-slot" is: "stream effect", ...
const char* UnreadSlotName(std::int32_t pid);
// The value name of a slot (or of the system-effects switch) in FxProperties.
std::u16string FxValueName(std::int32_t pid);
std::u16string SystemEffectsValueName();
// The include flag's value name in the endpoint's Properties key.
std::u16string IncludeFlagValueName();

// "{0.0.0.00000000}." and the endpoint's key: the ID the device API gives it.
std::u16string ItemIdOf(const std::u16string& key);

}  // namespace vexlo::tool
