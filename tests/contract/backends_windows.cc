/*
 * Lists the emulated machine and the Win32 platform together.
 */
#include "backend.h"

namespace vexlo::contract {

std::vector<BackendInfo> AllBackends() { return {EmulatedBackend(), Win32Backend()}; }

}  // namespace vexlo::contract
