#pragma once

namespace vexlo::faults {

// True when this Windows program runs under Wine (its ntdll exports
// wine_get_version; Windows' does not).
bool RunningUnderWine();

}  // namespace vexlo::faults
