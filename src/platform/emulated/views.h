#pragma once

// The registry views of a 64-bit machine, as WOW64 redirects a 32-bit
// program's registry calls: below HKLM\SOFTWARE the 32-bit view holds its
// own keys in SOFTWARE\Wow6432Node, apart from the shared keys, which both
// views reach. A call names its view with KEY_WOW64_64KEY or
// KEY_WOW64_32KEY in its access, or gets its caller's own.

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/constants.h"

namespace vexlo::emulated {

enum class Caller { k64Bit, k32BitOn64Bit, k32BitMachine };

// True when a call with `access` reaches the 32-bit view of a 64-bit
// machine. A 32-bit machine has one view and ignores both flags. Asked on
// every open and create, so it is inline.
inline bool ReachesThe32BitView(Caller caller, std::uint32_t access) {
  switch (caller) {
    case Caller::k64Bit:
      return (access & kKeyWow64_32Key) != 0 && (access & kKeyWow64_64Key) == 0;
    case Caller::k32BitOn64Bit:
      return (access & kKeyWow64_64Key) == 0;
    case Caller::k32BitMachine:
      return false;
  }
  return false;
}

// Rewrites a key path from HKEY_LOCAL_MACHINE, split into parts, to where
// it lies in the 32-bit view: SOFTWARE\X becomes SOFTWARE\Wow6432Node\X,
// SOFTWARE itself SOFTWARE\Wow6432Node. A path that already names
// Wow6432Node, a path outside SOFTWARE and a shared key are left as they
// are; the COM registrations below SOFTWARE\Classes that are not shared
// (CLSID, Interface and a few more) go to SOFTWARE\Classes\Wow6432Node.
// Names compare as the registry compares them. The inserted parts point to
// static text.
void RedirectTo32BitView(std::vector<std::u16string_view>* parts);

}  // namespace vexlo::emulated
