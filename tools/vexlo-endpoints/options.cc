#include "options.h"

#include <utility>

namespace vexlo::tool {

namespace {

std::optional<Command> CommandNamed(const std::string& name) {
  if (name == "endpoints") return Command::kEndpoints;
  if (name == "initialize") return Command::kInitialize;
  if (name == "cleanup") return Command::kCleanup;
  return std::nullopt;
}

ParsedOptions Fail(std::string error) {
  ParsedOptions parsed;
  parsed.error = std::move(error);
  return parsed;
}

// A FILE argument is "-" or a name that does not look like an option, so that
// a forgotten FILE ("--save --json") is not taken for a file named "--json".
// A file whose name begins with '-' can be given as "./-name".
bool IsFileArgument(const std::string& arg) {
  return arg == kStdStream || (!arg.empty() && arg[0] != '-');
}

}  // namespace

const char* UsageText() {
  return "usage: vexlo-endpoints [--machine FILE]... [--user] [--save FILE] [--diff FILE] "
         "[--json] COMMAND\n"
         "commands: endpoints, initialize, cleanup\n";
}

ParsedOptions ParseOptions(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  Options& o = parsed.options;
  std::optional<Command> command;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--machine" || arg == "--save" || arg == "--diff") {
      if (i + 1 >= args.size() || !IsFileArgument(args[i + 1])) {
        return Fail(arg + " needs a FILE argument");
      }
      const std::string& file = args[++i];
      if (arg == "--machine") {
        o.machines.push_back(file);
        continue;
      }
      std::optional<std::string>& target = arg == "--save" ? o.save : o.diff;
      if (target) return Fail(arg + " given twice");
      target = file;
      continue;
    }
    if (arg == "--user") {
      o.user = true;
      continue;
    }
    if (arg == "--json") {
      o.json = true;
      continue;
    }
    if (!arg.empty() && arg[0] == '-') return Fail("unknown option " + arg);
    const std::optional<Command> named = CommandNamed(arg);
    if (!named) return Fail("unknown command " + arg);
    if (command) return Fail("more than one command: " + arg);
    command = named;
  }
  if (!command) return Fail("no command given");
  o.command = *command;

  int stdinCount = 0;
  for (const std::string& m : o.machines) stdinCount += m == kStdStream ? 1 : 0;
  if (stdinCount > 1) return Fail("--machine - given more than once: standard input is read once");
  if (o.json && o.command != Command::kEndpoints) {
    return Fail("--json applies to the endpoints command only");
  }
  const bool saveToStdout = o.save && *o.save == kStdStream;
  const bool diffToStdout = o.diff && *o.diff == kStdStream;
  if (saveToStdout && diffToStdout) {
    return Fail("--save - and --diff - would both write to standard output");
  }
  if (o.command == Command::kEndpoints && (saveToStdout || diffToStdout)) {
    return Fail("endpoints prints its list on standard output; --save/--diff need a FILE");
  }
  if (o.save && o.diff && *o.save == *o.diff && !saveToStdout) {
    return Fail("--save and --diff name the same file");
  }
  return parsed;
}

}  // namespace vexlo::tool
