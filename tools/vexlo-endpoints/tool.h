#pragma once

// The vexlo-endpoints program as a function, so that tests can run it with
// their own streams.

#include <iosfwd>
#include <string>
#include <vector>

namespace vexlo::tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitPassFailed = 1;
inline constexpr int kExitUsage = 2;

// Runs the tool with the arguments after the program name (UTF-8) and
// returns its exit status. Standard input is read only for "--machine -".
int Run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        std::ostream& err);

}  // namespace vexlo::tool
