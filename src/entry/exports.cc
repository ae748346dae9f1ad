#include "entry/exports.h"

#include "entry/export_work.h"
#include "entry/passes.h"
#include "platform/com_apartment.h"

namespace vexlo {

void InitializeRundll32Export(Platform& platform, void*, void*, char*, int) {
  const ScopedComApartment com(platform);
  InitializeEndpoints(platform);
}

void CleanupRundll32Export(Platform& platform, void*, void*, char*, int) {
  const ScopedComApartment com(platform);
  CleanupPass(platform);
}

}  // namespace vexlo

// The exports take no arguments: they run on the build's own platform, the
// Win32 backend in a Windows build (the process's emulated machine
// elsewhere).
extern "C" {

int Vexlo_InitializeEndpoints() { return vexlo::InitializeEndpoints(vexlo::DefaultPlatform()); }

void VEXLO_CALLBACK Vexlo_InitializeEndpoints_Rundll32(void* window, void* instance,
                                                       char* commandLine, int show) {
  vexlo::InitializeRundll32Export(vexlo::DefaultPlatform(), window, instance, commandLine, show);
}

int Vexlo_CleanupEndpoints() { return vexlo::CleanupPass(vexlo::DefaultPlatform()); }

void VEXLO_CALLBACK Vexlo_CleanupEndpoints_Rundll32(void* window, void* instance, char* commandLine,
                                                    int show) {
  vexlo::CleanupRundll32Export(vexlo::DefaultPlatform(), window, instance, commandLine, show);
}
}
