// A rundll32 entry point that does nothing: what rundll32 itself costs
// (starting, loading a DLL, its window, calling the entry point), for
// scripts/wine-bench to take off the DLL's initialise next to the start of
// least_work.

#include <windows.h>

extern "C" void CALLBACK Noop_Rundll32(HWND, HINSTANCE, LPSTR, int) {}
