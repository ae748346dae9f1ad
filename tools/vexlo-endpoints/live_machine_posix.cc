// Builds without a Windows registry read no live machine.

#include "live_machine.h"

namespace vexlo::tool {

bool LiveMachineSupported() { return false; }

LiveReadResult ReadLiveMachine(EmulatedMachine*) { return {}; }

}  // namespace vexlo::tool
