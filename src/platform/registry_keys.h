#pragma once

// Opening and creating registry keys: the one place where the library's
// keys get their registry view.
//
// Every key the library opens or creates below HKEY_LOCAL_MACHINE, and below
// a key it opened there, is in the 64-bit view (KEY_WOW64_64KEY): the audio
// engine that reads the settings is a 64-bit process and the endpoints are
// not in the 32-bit view, and the x86 build, loaded by a 32-bit program on
// 64-bit Windows, must reach the same keys as the x64 one instead of
// SOFTWARE\Wow6432Node. 32-bit Windows has one view and ignores the flag.
// The callers name only the rights they need.

#include <cstdint>

#include "platform/holders.h"
#include "platform/platform.h"

namespace vexlo {

// Inline: the passes open keys by the million on a large machine.

// RegOpenKeyEx of `path` below `parent` (options 0) with `access` in the
// 64-bit view, through the platform of *key, into *key (closed first). Its
// status.
inline Status OpenKey(Hkey parent, const char16_t* path, std::uint32_t access, UniqueHkey* key) {
  return key->platform().RegOpenKeyEx(parent, path, 0, access | kKeyWow64_64Key, key->put());
}

// RegCreateKeyEx of `path` below `parent` (no class, options 0, no security
// attributes) with `access` in the 64-bit view, through the platform of
// *key, into *key (closed first).
// Its status; *disposition, when given, receives the disposition.
inline Status CreateKey(Hkey parent, const char16_t* path, std::uint32_t access, UniqueHkey* key,
                        std::uint32_t* disposition = nullptr) {
  std::uint32_t ignored = 0;
  return key->platform().RegCreateKeyEx(parent, path, 0, nullptr, 0, access | kKeyWow64_64Key,
                                        nullptr, key->put(),
                                        disposition != nullptr ? disposition : &ignored);
}

}  // namespace vexlo
