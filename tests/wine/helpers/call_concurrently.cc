// Calls both plain exports of the library from several threads of one
// process at once, as a service or a setup program with worker threads may:
//
//   call_concurrently DLL THREADS ROUNDS
//
// Every thread sets up COM for itself, waits until all are ready, then makes
// ROUNDS calls: thread i calls Vexlo_InitializeEndpoints in round r when
// i + r is even, else Vexlo_CleanupEndpoints. Prints "calls N returned-0 M"
// and, for each call that returned 0, its last error. Exit status 0 when
// every call returned 1, 1 otherwise, 2 for a usage error or a DLL or export
// that cannot be loaded.

#include <windows.h>
//
#include <objbase.h>

#include <cstdio>
#include <cwchar>
#include <vector>

namespace {

using Pass = int(WINAPIV*)();

struct Shared {
  Pass initialize = nullptr;
  Pass cleanup = nullptr;
  int rounds = 0;
  HANDLE go = nullptr;  // manual-reset: set once every thread is ready
  LONG ready = 0;
  LONG calls = 0;
  LONG failures = 0;
};

struct Job {
  Shared* shared;
  int index;
};

DWORD WINAPI Work(void* parameter) {
  const Job& job = *static_cast<Job*>(parameter);
  Shared& shared = *job.shared;
  const HRESULT com = CoInitialize(nullptr);
  InterlockedIncrement(&shared.ready);
  WaitForSingleObject(shared.go, INFINITE);
  for (int round = 0; round < shared.rounds; ++round) {
    const bool initialize = (job.index + round) % 2 == 0;
    SetLastError(0);
    const int result = initialize ? shared.initialize() : shared.cleanup();
    const DWORD error = GetLastError();
    InterlockedIncrement(&shared.calls);
    if (result != 1) {
      InterlockedIncrement(&shared.failures);
      std::printf("thread %d round %d %s returned %d, last error 0x%08lX\n", job.index, round,
                  initialize ? "initialize" : "cleanup", result, error);
    }
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: call_concurrently DLL THREADS ROUNDS\n");
    return 2;
  }
  const int threads = static_cast<int>(std::wcstol(argv[2], nullptr, 10));
  const int rounds = static_cast<int>(std::wcstol(argv[3], nullptr, 10));
  if (threads < 1 || threads > 64 || rounds < 1) {
    std::fprintf(stderr, "call_concurrently: THREADS 1 to 64, ROUNDS at least 1\n");
    return 2;
  }
  HMODULE dll = LoadLibraryExW(argv[1], nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (dll == nullptr) {
    std::fprintf(stderr, "LoadLibraryExW: %lu\n", GetLastError());
    return 2;
  }
  Shared shared;
  shared.rounds = rounds;
  shared.initialize = reinterpret_cast<Pass>(
      reinterpret_cast<void*>(GetProcAddress(dll, "Vexlo_InitializeEndpoints")));
  shared.cleanup = reinterpret_cast<Pass>(
      reinterpret_cast<void*>(GetProcAddress(dll, "Vexlo_CleanupEndpoints")));
  shared.go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (shared.initialize == nullptr || shared.cleanup == nullptr || shared.go == nullptr) {
    std::fprintf(stderr, "call_concurrently: exports or event missing: %lu\n", GetLastError());
    FreeLibrary(dll);
    return 2;
  }

  std::vector<Job> jobs(static_cast<std::size_t>(threads));
  std::vector<HANDLE> handles;
  for (int i = 0; i < threads; ++i) {
    jobs[static_cast<std::size_t>(i)] = Job{&shared, i};
    HANDLE h = CreateThread(nullptr, 0, Work, &jobs[static_cast<std::size_t>(i)], 0, nullptr);
    if (h == nullptr) {
      std::fprintf(stderr, "CreateThread: %lu\n", GetLastError());
      return 2;
    }
    handles.push_back(h);
  }
  while (InterlockedCompareExchange(&shared.ready, 0, 0) < threads) Sleep(1);
  SetEvent(shared.go);
  WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE, INFINITE);
  for (HANDLE h : handles) CloseHandle(h);
  CloseHandle(shared.go);
  FreeLibrary(dll);

  std::printf("calls %ld returned-0 %ld\n", shared.calls, shared.failures);
  return shared.failures == 0 && shared.calls == threads * rounds ? 0 : 1;
}
