#pragma once

#include <string>

#include "platform/platform.h"

namespace vexlo {

// The access list of the product root, as SDDL.
const std::u16string& ProductRootSddl();

// Creates or opens the product root and applies its access list. On false the
// thread's last-error value holds the Win32 error.
bool CreateProductRootKey();

// Lists the endpoints that use the product's effect and seeds those not yet
// initialised. True unless the endpoints could not be enumerated (the
// last-error value then holds the HRESULT).
bool InitializePass();

// Deletes the endpoint keys below the product root whose endpoint the platform
// no longer lists in any state. Always 1; a failed enumeration deletes nothing
// and sets the last-error value.
int CleanupPass();

// The same pass, telling what the thread's last-error value cannot: S_OK when
// the endpoints were listed (a missing root leaves nothing to delete), else
// the enumeration's failed status, also set as the last-error value. Other
// calls of the pass may leave a last-error value behind on success.
HResult CleanupPassStatus();

// The plain exports' work, shared with their rundll32 forms.
int InitializeEndpoints();

}  // namespace vexlo
