/*
 * Describes the test process on a POSIX host; a 32-bit build reports k32BitMachine, never
 * k32BitOn64Bit.
 */
#include <unistd.h>

#include "backend.h"

namespace vexlo::contract {

bool RunningUnderWine() { return false; }

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(getpid()); }

emulated::Caller HostCaller() {
  return sizeof(void*) == 8 ? emulated::Caller::k64Bit : emulated::Caller::k32BitMachine;
}

}  // namespace vexlo::contract
