/*
 * Describes the running Win32 process: whether Wine hosts it, its id, and its bitness against the
 * machine's.
 */
#include <windows.h>

#include "backend.h"

namespace vexlo::contract {

// Wine's ntdll exports wine_get_version; Windows' does not.
bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::uint32_t CurrentProcessId() { return GetCurrentProcessId(); }

emulated::Caller HostCaller() {
  if (sizeof(void*) == 8) return emulated::Caller::k64Bit;
  BOOL wow64 = FALSE;
  // A failed IsWow64Process call counts as no WOW64, so the answer falls through to k32BitMachine.
  if (IsWow64Process(GetCurrentProcess(), &wow64) && wow64) return emulated::Caller::k32BitOn64Bit;
  return emulated::Caller::k32BitMachine;
}

}  // namespace vexlo::contract
