#pragma once

// Whether the product root's access list is still the one the initialise
// pass sets, and which rights standard users lost when it is not. Only a
// snapshot that carries access lists (a hive file, or a saved machine's
// "; security:" lines) can tell; a plain .reg export says nothing of them.

#include <cstdint>
#include <optional>
#include <string>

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

}  // namespace vexlo::tool
