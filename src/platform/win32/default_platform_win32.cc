/*
 * Hands out one process-wide Win32Platform, built on the first call.
 */
#include "platform/win32/win32_platform.h"

namespace vexlo {

Platform& DefaultPlatform() {
  static Win32Platform platform;
  return platform;
}

}  // namespace vexlo
