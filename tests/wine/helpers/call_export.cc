// Calls one of the library's plain exports the way an installer that is not
// an MSI should (README, "For installer authors"): load the DLL by its full
// path, set up COM for the thread, call, and read the last-error value at
// once when the result is 0.
//
//   call_export DLL Vexlo_InitializeEndpoints|Vexlo_CleanupEndpoints
//
// Prints "returned N" and, after 0, "last error 0xXXXXXXXX". Exit status 0
// when the export returned 1, 1 when it returned 0, 2 when the DLL or the
// export cannot be loaded or for a usage error.

#include <windows.h>
//
#include <objbase.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: call_export DLL EXPORT\n");
    return 2;
  }
  // The DLL's own folder first for what it loads, not the caller's.
  HMODULE dll = LoadLibraryExW(argv[1], nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (dll == nullptr) {
    std::fprintf(stderr, "LoadLibraryExW: %lu\n", GetLastError());
    return 2;
  }
  char name[64];
  if (WideCharToMultiByte(CP_ACP, 0, argv[2], -1, name, sizeof name, nullptr, nullptr) == 0) {
    FreeLibrary(dll);
    return 2;
  }
  using Pass = int(WINAPIV*)();
  const auto pass = reinterpret_cast<Pass>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
  if (pass == nullptr) {
    std::fprintf(stderr, "GetProcAddress %s: %lu\n", name, GetLastError());
    FreeLibrary(dll);
    return 2;
  }

  const HRESULT com = CoInitialize(nullptr);
  SetLastError(0);
  const int result = pass();
  const DWORD error = GetLastError();  // before any other call can change it
  if (SUCCEEDED(com)) CoUninitialize();
  FreeLibrary(dll);

  std::printf("returned %d\n", result);
  if (result == 0) std::printf("last error 0x%08lX\n", error);
  return result == 1 ? 0 : 1;
}
