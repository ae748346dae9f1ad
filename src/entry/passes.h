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

// Deletes the endpoint keys below the product root that no device the
// platform lists, in any state, can be tied to: by the identifier text of its
// record or by the endpoint GUID that ends its ID string. Always 1. A failed
// enumeration, or a listed device tied to nothing (record and ID both
// unreadable), deletes nothing and sets the last-error value: the HRESULT of
// the failure, of the device's GetId, or 0x8007000D for an ID that ends in no
// GUID.
int CleanupPass();

// The same pass, telling what the thread's last-error value cannot: S_OK when
// it could tell which keys to keep (a missing root leaves nothing to delete),
// else the status it also set as the last-error value when it deleted
// nothing. Other calls of the pass may leave a last-error value behind on
// success.
HResult CleanupPassStatus();

// The plain exports' work, shared with their rundll32 forms.
int InitializeEndpoints();

}  // namespace vexlo
