#pragma once

// The collect command: this computer's keys, as the tool reads them live,
// written as a .reg snapshot for support.

#include <iosfwd>

#include "options.h"
#include "platform/emulated/emulated_machine.h"

namespace vexlo::tool {

// Fills `machine` from this computer (--live); says on `err` which keys it
// could not read. False when this build reads no live machine.
bool LoadLiveMachine(std::ostream& err, EmulatedMachine* machine);

// Runs `collect FILE`; returns the exit status.
int Collect(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace vexlo::tool
