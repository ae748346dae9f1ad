#include <windows.h>

// The process-wide state is built and destroyed with the module's statics;
// the entry routine has nothing else to do and succeeds for every reason.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
