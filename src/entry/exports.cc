#include "entry/exports.h"

#include "entry/passes.h"
#include "platform/platform.h"

namespace {

// CoUninitialize balances only a CoInitialize that succeeded (S_OK or
// S_FALSE); a thread already in a multithreaded apartment is left as it was.
template <typename Work>
void InComApartment(Work work) {
  vexlo::Platform& platform = vexlo::CurrentPlatform();
  const vexlo::HResult hr = platform.CoInitialize();
  work();
  if (vexlo::Succeeded(hr)) platform.CoUninitialize();
}

}  // namespace

extern "C" {

int Vexlo_InitializeEndpoints() { return vexlo::InitializeEndpoints(); }

void VEXLO_CALLBACK Vexlo_InitializeEndpoints_Rundll32(void*, void*, char*, int) {
  InComApartment([] { vexlo::InitializeEndpoints(); });
}

int Vexlo_CleanupEndpoints() { return vexlo::CleanupPass(); }

void VEXLO_CALLBACK Vexlo_CleanupEndpoints_Rundll32(void*, void*, char*, int) {
  InComApartment([] { vexlo::CleanupPass(); });
}

}
