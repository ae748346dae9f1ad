#pragma once

#include <string_view>

namespace vexlo::tool {

// The built-in demo machine: the bytes of examples/demo-machine.reg, embedded
// at build time.
std::string_view DemoMachineText();

// The name parse messages give the built-in text.
inline constexpr char kDemoMachineName[] = "demo-machine.reg (built in)";

}  // namespace vexlo::tool
