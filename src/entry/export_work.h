#pragma once

// The rundll32 exports' work, on a platform of the caller's choosing. The
// exported functions (exports.h) take no platform: each runs its work on the
// build's own, DefaultPlatform(), the plain ones as InitializeEndpoints and
// CleanupPass (passes.h). Tests hand these a machine of their own.

#include "platform/platform.h"

namespace vexlo {

// COM set up on `platform` for the call (ScopedComApartment), then the
// pass. The four arguments of a rundll32 entry point are ignored.
void InitializeRundll32Export(Platform& platform, void* window, void* instance, char* commandLine,
                              int show);
void CleanupRundll32Export(Platform& platform, void* window, void* instance, char* commandLine,
                           int show);

}  // namespace vexlo
