#include <windows.h>

#include "backend.h"

namespace vexlo::contract {

// Wine's ntdll exports wine_get_version; Windows' does not.
bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::uint32_t CurrentProcessId() { return GetCurrentProcessId(); }

}  // namespace vexlo::contract
