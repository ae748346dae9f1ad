#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vexlo::tool {

enum class Command { kEndpoints, kInitialize, kCleanup };

// The name that stands for standard input or output.
inline constexpr char kStdStream[] = "-";

struct Options {
  std::vector<std::string> machines;  // in the order given; empty: the demo machine
  bool user = false;
  std::optional<std::string> save;
  std::optional<std::string> diff;
  bool json = false;
  Command command = Command::kEndpoints;
};

struct ParsedOptions {
  Options options;
  std::string error;  // non-empty: a usage error, said in one line
};

// Reads the arguments after the program name. Options and the command may
// come in any order.
ParsedOptions ParseOptions(const std::vector<std::string>& args);

// The synopsis, as printed after a usage error.
const char* UsageText();

}  // namespace vexlo::tool
