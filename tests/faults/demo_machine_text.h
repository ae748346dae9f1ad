#pragma once

#include <string_view>

namespace vexlo::tool {

// The bytes of examples/demo-machine.reg, embedded at build time (the host
// tool's embedding script, so the text is the tool's demo machine).
std::string_view DemoMachineRegText();

}  // namespace vexlo::tool
