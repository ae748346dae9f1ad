#pragma once

// Whether the product root's access list is still the one the initialise
// pass sets, and which rights standard users lost when it is not. Only a
// snapshot that carries access lists (a hive file, or a saved machine's
// "; security:" lines) can tell; a plain .reg export says nothing of them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/emulated/emulated_machine.h"

namespace vexlo::tool {

inline constexpr char kRootAccessListChanged[] = "root-access-list-changed";

struct RootAccessFinding {
  // Standard-user rights the access list that initialise sets grants and
  // this one does not: on the root, and on a key created below it (where
  // seeding writes each endpoint's settings).
  std::uint32_t missingOnRoot = 0;
  std::uint32_t missingBelow = 0;
};

// Empty when the root is missing, has no descriptor of its own, or its DACL
// holds the entries initialise sets (the same rights, flags and trustees in
// the same order).
std::optional<RootAccessFinding> CheckRootAccessList(const EmulatedMachine& machine);

// The warning as a sentence for standard error.
std::string RootAccessListSentence(const RootAccessFinding& finding);

// What can be told of the product root's access list.
enum class RootAccessState {
  kMissing,  // there is no root
  // The snapshot gives the root no access list of its own (a plain .reg
  // export carries none): whether it is the one initialise sets cannot be
  // told.
  kUnknown,
  kAsInitialiseSets,  // its DACL holds the entries initialise sets
  kChanged,           // another one (CheckRootAccessList says what users lost)
};
RootAccessState JudgeRootAccess(const EmulatedMachine& machine);

// A key below the product root where standard users lack rights that a key
// created below the root with the access list initialise sets would give
// them (through the root's inheritable entries).
struct KeyAccessFinding {
  std::u16string key;  // below HKEY_LOCAL_MACHINE
  std::uint32_t missing = 0;
};

// The keys of an endpoint's settings (`settingsKey` itself and each of its
// feature keys that exists) where standard users lack such rights, in that
// order. Only keys below the product root are judged, and only where the
// snapshot carries an access list for them (their own, their settings key's
// or the root's): a plain .reg export, which carries none, gives nothing.
// Initialise sets the root's access list only; it never changes these.
std::vector<KeyAccessFinding> CheckSettingsKeyAccess(const EmulatedMachine& machine,
                                                     const std::u16string& settingsKey);

// Key rights in words: "set value, create subkey".
std::string RightNames(std::uint32_t rights);

}  // namespace vexlo::tool
