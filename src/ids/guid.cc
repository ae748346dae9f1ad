/*
 * Compares GUIDs as raw memory.
 */
#include "ids/guid.h"

#include <cstring>

namespace vexlo {

bool GuidEqual(const Guid& a, const Guid& b) {
  // 4 + 2 + 2 + 8 bytes leave no padding to upset memcmp.
  static_assert(sizeof(Guid) == 16, "Guid must be 16 bytes");
  return std::memcmp(&a, &b, sizeof(Guid)) == 0;
}

}  // namespace vexlo
