/*
 * Answers for the Win32 fixture in builds without that backend; *unavailable lets tests skip, not
 * fail.
 */
#include "faults/sweep_machines.h"

namespace vexlo::faults {

bool HaveWin32Backend() { return false; }

std::unique_ptr<SweepMachine> MakeWin32SweepMachine(std::string* whyNot, bool* unavailable) {
  *whyNot = "this build has no Win32 backend";
  *unavailable = true;
  return nullptr;
}

}  // namespace vexlo::faults
