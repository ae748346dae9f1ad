#include "platform/platform.h"

namespace vexlo {

namespace {
Platform* g_override = nullptr;
}  // namespace

void PropVariantClear(PropVariant* value) {
  if (value == nullptr) return;
  value->vt = kVtEmpty;
  value->ulVal = 0;
  value->text.clear();
  value->blob.clear();
}

Platform& CurrentPlatform() { return g_override != nullptr ? *g_override : DefaultPlatform(); }

ScopedPlatform::ScopedPlatform(Platform& platform) : previous_(g_override) {
  g_override = &platform;
}

ScopedPlatform::~ScopedPlatform() { g_override = previous_; }

}  // namespace vexlo
