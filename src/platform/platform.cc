/*
 * Returns a property value to its empty state, ignoring null.
 */
#include "platform/platform.h"

namespace vexlo {

void PropVariantClear(PropVariant* value) {
  if (value == nullptr) return;
  value->vt = kVtEmpty;
  value->ulVal = 0;
  value->text.clear();
  value->blob.clear();
}

}  // namespace vexlo
