#include <windows.h>

// The library keeps no state between calls: its only statics are constants
// (rendered names, the SDDL text), built on first use under the compiler's
// thread-safe initialisation. The entry routine has nothing to do and
// succeeds for every reason.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
