#pragma once

// COM for the calling thread, for the lifetime of a scope: the one way the
// exports, the host tool and the setup actions set it up.

#include "platform/platform.h"

namespace vexlo {

// CoInitialize (a single-threaded apartment) when made; CoUninitialize when
// destroyed, only when CoInitialize succeeded (S_OK, or S_FALSE for a thread
// already in such an apartment). A thread already in a multithreaded
// apartment (RPC_E_CHANGED_MODE) or a failed call is left as it was; the work
// in the scope runs in any case.
class ScopedComApartment {
 public:
  explicit ScopedComApartment(Platform& platform)
      : platform_(platform), status_(platform.CoInitialize()) {}
  ~ScopedComApartment() {
    if (Succeeded(status_)) platform_.CoUninitialize();
  }
  ScopedComApartment(const ScopedComApartment&) = delete;
  ScopedComApartment& operator=(const ScopedComApartment&) = delete;

  HResult status() const { return status_; }

 private:
  Platform& platform_;
  HResult status_;
};

}  // namespace vexlo
