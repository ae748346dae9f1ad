#include "entry/exports.h"

#include "entry/passes.h"
#include "platform/com_apartment.h"

extern "C" {

int Vexlo_InitializeEndpoints() { return vexlo::InitializeEndpoints(); }

void VEXLO_CALLBACK Vexlo_InitializeEndpoints_Rundll32(void*, void*, char*, int) {
  const vexlo::ScopedComApartment com;
  vexlo::InitializeEndpoints();
}

int Vexlo_CleanupEndpoints() { return vexlo::CleanupPass(); }

void VEXLO_CALLBACK Vexlo_CleanupEndpoints_Rundll32(void*, void*, char*, int) {
  const vexlo::ScopedComApartment com;
  vexlo::CleanupPass();
}
}
