#include <unistd.h>

#include "backend.h"

namespace vexlo::contract {

bool RunningUnderWine() { return false; }

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(getpid()); }

}  // namespace vexlo::contract
