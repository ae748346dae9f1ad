#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vexlo::setup {

// What a custom action tells the installer: its return code and the lines it
// writes to the installer log, each as a message of its own: the one that
// says what it did, then the details.
struct ActionReport {
  std::uint32_t status;  // ERROR_SUCCESS or ERROR_INSTALL_FAILURE
  std::string message;
  std::vector<std::string> details = {};
};

constexpr std::uint32_t kErrorSuccess = 0;
constexpr std::uint32_t kErrorInstallFailure = 1603;

// Both set up COM for the calling thread as the rundll32 exports do
// (CoInitialize; CoUninitialize only when it succeeded), clear the thread's
// last-error value, run the export's pass on `platform` (the installer's
// entry points give the build's own, DefaultPlatform()) and read the last
// error it left.

// ERROR_INSTALL_FAILURE when Vexlo_InitializeEndpoints returned 0; the message
// then carries its last error in hexadecimal with its name.
ActionReport RunInitializeAction(Platform& platform);

// The cleanup pass (as Vexlo_CleanupEndpoints runs it). Always ERROR_SUCCESS:
// an uninstall goes on whatever cleanup could not do. When the pass could
// not tell which keys belong to present endpoints (the endpoints could not be
// listed, one could not be tied to a key, or the Render key could not be
// read), so deleted nothing, the message says so, with the status the pass
// set as the last error. Each stale settings key the pass could not delete
// (wholly) is a detail line of its own, with its error.
ActionReport RunCleanupAction(Platform& platform);

}  // namespace vexlo::setup
