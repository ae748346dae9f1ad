/*
 * Lists the emulated machine alone, for builds without Win32.
 */
#include "backend.h"

namespace vexlo::contract {

std::vector<BackendInfo> AllBackends() { return {EmulatedBackend()}; }

}  // namespace vexlo::contract
