// Kept apart from the Platform code: <windows.h> renames the Reg* methods.
#include <windows.h>

#include "faults/wine_host.h"

namespace vexlo::faults {

bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace vexlo::faults
