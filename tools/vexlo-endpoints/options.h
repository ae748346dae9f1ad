#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/regtext/reg_text.h"

namespace vexlo::tool {

enum class Command { kEndpoints, kInitialize, kCleanup, kCheck, kCollect };

// How a .reg output is encoded.
enum class RegEncoding {
  kUtf16Le,  // byte-order mark, CRLF line ends: what regedit writes, what reg import reads
  kUtf8,     // no byte-order mark, LF line ends: for people and pipes
};

// What the command line asks for besides running a command.
enum class Request { kRun, kHelp, kVersion };

// The name that stands for standard input or output.
inline constexpr char kStdStream[] = "-";

struct Options {
  Request request = Request::kRun;
  std::vector<std::string> machines;  // in the order given; empty: the demo machine
  // Where machines[i] is mounted when it is a hive file: the --mount given
  // before it (below HKEY_LOCAL_MACHINE), else u"SOFTWARE".
  std::vector<std::u16string> mounts;
  bool user = false;
  std::optional<std::string> save;
  std::optional<std::string> diff;
  bool json = false;
  std::optional<RegEncoding> encoding;  // empty: UTF-16LE for files, UTF-8 for standard output
  std::uint32_t codepage = kDefaultAnsiCodepage;  // of REGEDIT4 input without a byte-order mark
  bool wide = false;                              // endpoints: every column
  bool strict = false;                            // status 1 when a pass left work undone
  bool allowPartial = false;                      // cleanup without a Render key
  bool live = false;  // the machine is this computer's registry, read only (live_machine.h)
  Command command = Command::kEndpoints;
  std::vector<std::string> selectors;  // endpoints: which endpoints to show; empty: all
  std::string collectFile;             // collect: where the snapshot goes ("-": standard output)
};

struct ParsedOptions {
  Options options;
  std::string error;  // non-empty: a usage error, said in one line
};

// Reads the arguments after the program name. Options and the command may
// come in any order; "--opt VALUE" and "--opt=VALUE" are the same; "--" ends
// the options. --help (-h) and --version answer at once, whatever else is
// given.
ParsedOptions ParseOptions(const std::vector<std::string>& args);

// The encoding of a .reg output written to `name` ("-": standard output).
RegEncoding EncodingFor(const Options& options, const std::string& name);

// The command's name on the command line.
const char* CommandName(Command command);

// The synopsis, as printed after a usage error.
const char* UsageText();
// --help: the synopsis, every command and every option.
const char* HelpText();

}  // namespace vexlo::tool
