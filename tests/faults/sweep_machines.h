#pragma once

// The machines the fault sweep runs the passes on.

#include <string>

#include "platform/emulated/emulated_machine.h"

namespace vexlo::faults {

// examples/demo-machine.reg, read with the .reg reader and applied. A reader
// error shows as an empty machine and a non-empty *error.
void BuildDemoMachine(EmulatedMachine& machine, std::string* error);

// An endpoint whose settings go to an IDT plug-in key: the product is its
// pre-mix class and the IDT LFX class its post-mix class, so the plug-in
// lookup finds SOFTWARE\IDT\APO\GFX\LineOut\plugins\Vexlo, which already
// holds a value of its own. Besides it: an endpoint seeded by an earlier
// pass, consistent with its defaults, and the settings of an endpoint that
// is gone.
void BuildIdtPluginMachine(EmulatedMachine& machine);

}  // namespace vexlo::faults
