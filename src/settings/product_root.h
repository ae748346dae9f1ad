#pragma once

// Opening the product root as the passes do: anyone may create keys below
// it, and so make a key there a registry link, while its parent is the
// administrators' and the system's alone. The root itself is opened as
// itself and refused when it is a link; the keys below it are then reached
// one component at a time relative to it (safe_keys.h).

#include <cstdint>

#include "ids/known_ids.h"
#include "platform/holders.h"
#include "platform/platform.h"
#include "platform/safe_keys.h"

namespace vexlo {

// Opens the product root with `access` (and query rights, for the link
// test) in the 64-bit view, through the platform of *root, into *root. kErrorSuccess, the failing
// call's status, or kErrorStoppedOnSymlink when the root is a link (*met, when given, says where it
// points).
inline Status OpenProductRoot(std::uint32_t access, UniqueHkey* root, LinkMet* met = nullptr) {
  return OpenKeyBelowTrusted(root->platform(), kProductRootParentPath, kProductRootName, access,
                             root, met);
}

}  // namespace vexlo
