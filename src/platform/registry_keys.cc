#include "platform/registry_keys.h"

namespace vexlo {

Status OpenKey(Hkey parent, const char16_t* path, std::uint32_t access, UniqueHkey* key) {
  return CurrentPlatform().RegOpenKeyEx(parent, path, 0, access | kKeyWow64_64Key, key->put());
}

Status CreateKey(Hkey parent, const char16_t* path, std::uint32_t access, UniqueHkey* key,
                 std::uint32_t* disposition) {
  std::uint32_t ignored = 0;
  return CurrentPlatform().RegCreateKeyEx(parent, path, 0, nullptr, 0, access | kKeyWow64_64Key,
                                          nullptr, key->put(),
                                          disposition != nullptr ? disposition : &ignored);
}

}  // namespace vexlo
