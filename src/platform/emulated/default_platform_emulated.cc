#include "platform/emulated/emulated_machine.h"

namespace vexlo {

// The default platform of a build without the Win32 backend.
Platform& DefaultPlatform() { return ProcessEmulatedMachine(); }

}  // namespace vexlo
