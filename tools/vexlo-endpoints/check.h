#pragma once

// The check command: whether the machine is as the initialise export leaves
// it, for a deployment system's detection rule, with the export (or a repair
// of the package) as its remediation. It counts only what that remediation
// mends, so that a machine it cannot mend is not repaired again and again;
// strict, it also counts what stands in the way and needs a person.

#include <map>
#include <string>
#include <vector>

#include "endpoint_notes.h"
#include "endpoints_report.h"
#include "root_access.h"
#include "settings/seeding.h"

namespace vexlo::tool {

struct CheckReason {
  const char* code;
  // The endpoint's key (as in the endpoints report) for an endpoint's
  // reason, the product root's path below HKEY_LOCAL_MACHINE for the root's.
  std::u16string key;
  std::string text;  // for people
};

struct CheckVerdict {
  std::vector<CheckReason> reasons;  // empty: as initialise leaves it
  // Said on standard error: what the snapshot could not tell (the root's
  // access list of a plain .reg export).
  std::vector<std::string> unjudged;
};

// What the initialise export did on a scratch copy of the machine.
struct ScratchInitialise {
  // The keys it created or whose values it changed (below
  // HKEY_LOCAL_MACHINE); the product root's access list is judged apart.
  std::vector<std::u16string> changedKeys;
  // What the pass told of each endpoint it seeded or tried to, by key.
  const std::map<std::u16string, SeedingDecision>* seeding = nullptr;
};

// What keeps the machine from being as initialise leaves it: each endpoint
// whose settings the export on a scratch copy changed (an endpoint it seeds
// again without changing anything, as one whose settings are an IDT plug-in
// key, counts as left as it is), the product root missing or with another
// access list; with the report's verdicts and notes for what initialise
// cannot mend, which `strict` also counts.
CheckVerdict CheckMachine(const EndpointReport& report, const MachineNotes& notes,
                          RootAccessState root, const std::optional<RootAccessFinding>& rootAccess,
                          const ScratchInitialise& scratch, bool strict);

// One line a reason: "CODE KEY: TEXT".
std::string RenderCheckText(const CheckVerdict& verdict);
// {"schema": 3, "ok": BOOL, "reasons": [{"code": ..., "key": ..., "text": ...}]}
std::string RenderCheckJson(const CheckVerdict& verdict);

}  // namespace vexlo::tool
