#pragma once

// The library's exported functions, undecorated, with C linkage.

#if defined(_WIN32)
#define VEXLO_EXPORT  // exported by the module definition file
#define VEXLO_CALLBACK __stdcall
#else
#define VEXLO_EXPORT __attribute__((visibility("default")))
#define VEXLO_CALLBACK
#endif

extern "C" {

// Prepares the product root and seeds every endpoint that uses the product's
// effect. 1 on success; 0 when the root cannot be prepared or the endpoints
// cannot be enumerated (the thread's last-error value then says why). The
// caller has initialised COM on its thread.
VEXLO_EXPORT int Vexlo_InitializeEndpoints();

// The same in the shape of a rundll32 entry point; sets up COM for the call.
// The four arguments are ignored.
VEXLO_EXPORT void VEXLO_CALLBACK Vexlo_InitializeEndpoints_Rundll32(void* window, void* instance,
                                                                  char* commandLine, int show);

// Deletes the settings keys of endpoints the platform no longer knows. Always
// 1; a failed enumeration sets the thread's last-error value.
VEXLO_EXPORT int Vexlo_CleanupEndpoints();

VEXLO_EXPORT void VEXLO_CALLBACK Vexlo_CleanupEndpoints_Rundll32(void* window, void* instance,
                                                               char* commandLine, int show);
}
