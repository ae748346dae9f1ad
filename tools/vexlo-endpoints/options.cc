/*
 * Turns the argument list into a checked Options, or into one usage error, from two tables: the
 * commands and the options, whose rows also supply the synopsis and the help. ParseOptions first
 * looks for a help or version request, then walks the arguments once, calling each option's
 * setter, which writes through ParseState into the result. Checks that depend on the whole line,
 * such as two outputs on one stream, run afterwards, since options and command may come in any
 * order. The first error ends the parse, so the order of the checks decides which message the user
 * sees.
 */
#include "options.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include "ids/guid_text.h"
#include "ids/utf.h"
#include "tools/regtext/reg_text.h"

namespace vexlo::tool {

namespace {

// The commands, in the order the usage and the help name them.
struct CommandSpec {
  Command command;
  const char* name;
  const char* argument;  // what may follow it ("[SELECTOR]..."), or nullptr
  const char* help;      // lines of its help, the first one after its name
};

constexpr CommandSpec kCommands[] = {
    {Command::kEndpoints, "endpoints", "[SELECTOR]...",
     "list every render endpoint: its name, whether initialize would\n"
     "list it, why, whether it would be seeded, and what stands in the\n"
     "way; a SELECTOR (key, item ID or part of the name) shows only\n"
     "the endpoints it matches"},
    {Command::kInitialize, "initialize", nullptr,
     "run the initialise export; prints its diff by default, and on\n"
     "standard error what it seeded and what it could not"},
    {Command::kCleanup, "cleanup", nullptr,
     "run the cleanup export; prints its diff by default, and on\n"
     "standard error what it deleted and why, and what it kept for\n"
     "which device"},
    {Command::kCheck, "check", nullptr,
     "exit 0 when the machine is as initialize leaves it, else 1 with\n"
     "one reason a line (--json: one object); with --strict it also\n"
     "counts what initialize cannot mend and needs a person"},
    {Command::kCollect, "collect", "FILE",
     "(Windows) write this computer's render endpoint, product and\n"
     "IDT keys, with their access lists, to FILE as a .reg snapshot\n"
     "for support; a standard user may run it"},
};

// A set of commands.
using Commands = unsigned;
// The enumerator's value is the bit's position: kEndpoints (0) gives 1 and kCheck (3) gives 8, so
// endpoints and check together make 9. Values must stay below the width of unsigned.
constexpr Commands Bit(Command command) { return 1u << static_cast<unsigned>(command); }
// A new command must be added here by hand, or each option that uses this set would be a usage
// error with it.
constexpr Commands kEveryCommand = Bit(Command::kEndpoints) | Bit(Command::kInitialize) |
                                   Bit(Command::kCleanup) | Bit(Command::kCheck) |
                                   Bit(Command::kCollect);

// What the options set while the command line is read.
struct ParseState {
  // Refers into the result ParseOptions is filling, so a setter's write needs no copying back and
  // the state must not outlive that result.
  Options& options;
  bool codepageGiven = false;
  std::u16string mount = u"SOFTWARE";
  bool mountPending = false;  // a --mount that no --machine has followed yet
};

// Sets what an option means; returns a usage error, or empty. A flag's
// value is empty.
using Setter = std::string (*)(ParseState& state, const std::string& name,
                               const std::string& value);

// ParseOptions remembers given options as pointers to rows of this type, so a row's address is its
// identity: an alias and its full name find the same row and count as one option.
struct OptionSpec {
  const char* name;      // "--machine"
  const char* alias;     // another spelling ("-h"), or nullptr
  const char* argument;  // "FILE", ..., or nullptr for a flag
  // What it is in the synopsis; nullptr: given with another option's there
  // (--mount, with --machine) or on a line of its own (--help, --version).
  const char* synopsis;
  // The commands it applies to: with any other it is a usage error.
  Commands commands;
  const char* help;  // lines of its help
  // A missing value, said as a usage error; nullptr: "NAME needs a ARGUMENT
  // argument".
  const char* missing;
  // Runs as soon as the option is met, before the main walk reaches later arguments, so it can
  // check the value but not rely on the command.
  Setter set;
};

std::optional<Command> CommandNamed(const std::string& name) {
  for (const CommandSpec& spec : kCommands) {
    if (name == spec.name) return spec.command;
  }
  return std::nullopt;
}

// Taken by value to be folded to lower case in place, ASCII letters only, so no locale plays a
// part: "UTF-8" matches, "utf8" without its hyphen does not.
std::optional<RegEncoding> EncodingNamed(std::string name) {
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (name == "utf-16le") return RegEncoding::kUtf16Le;
  if (name == "utf-8") return RegEncoding::kUtf8;
  return std::nullopt;
}

ParsedOptions Fail(std::string error) {
  ParsedOptions parsed;
  parsed.error = std::move(error);
  return parsed;
}

// A separate FILE argument is "-" or a name that does not look like an
// option, so that a forgotten FILE ("--save --json") is not taken for a file
// named "--json". A file whose name begins with '-' can be given as
// "./-name" or "--save=-name".
bool IsFileArgument(const std::string& arg) {
  return arg == kStdStream || (!arg.empty() && arg[0] != '-');
}

// "HKLM\KEY" or "HKEY_LOCAL_MACHINE\KEY" (any case; a trailing backslash
// is dropped) as a path below HKEY_LOCAL_MACHINE; empty when it names no
// key below it.
std::u16string MountPath(const std::string& value) {
  // Trailing backslashes go before the root is compared, so "HKLM\" shrinks to "HKLM", is no
  // longer than the root and ends as empty rather than as a key with no name.
  std::u16string path = Utf16(value);
  while (!path.empty() && path.back() == u'\\') path.pop_back();
  for (const std::u16string_view root :
       {std::u16string_view(u"HKEY_LOCAL_MACHINE\\"), std::u16string_view(u"HKLM\\")}) {
    // The path must be longer than the root, which leaves at least one character for front()
    // below. Only the compared prefix is folded, so "hklm\Software" gives "Software" with its case
    // kept.
    if (path.size() > root.size() && AsciiUpper(path.substr(0, root.size())) == root) {
      path.erase(0, root.size());
      // A key name is never empty.
      if (path.front() == u'\\' || path.find(u"\\\\") != std::u16string::npos) return {};
      return path;
    }
  }
  return {};
}

// What of a key path below HKEY_LOCAL_MACHINE lies beyond the registry's
// limits (the same as for snapshots); empty when nothing does.
std::string BeyondLimits(std::u16string_view path) {
  std::size_t levels = 1;
  std::size_t start = 0;
  // Runs one step past the end so that the last name is measured like the others. For "A\BC" the
  // separator at 1 closes a name of 1 character and raises the levels to 2; the end at 4 closes
  // one of 2 and adds no level. Lengths are in UTF-16 units.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != u'\\') continue;
    if (i - start > kMaxKeyNameLength) {
      return "a key name of " + std::to_string(i - start) + " characters; the registry allows 255";
    }
    if (i < path.size()) ++levels;
    start = i + 1;
  }
  if (levels > kMaxKeyDepth) {
    return std::to_string(levels) + " levels deep; the registry allows 512";
  }
  return {};
}

// A code page number: decimal digits, 1 to 65535.
std::optional<std::uint32_t> CodepageNamed(const std::string& text) {
  // Five digits bound the sum at 99999, which cannot overflow 32 bits; the range test below then
  // refuses what exceeds 65535. Leading zeros count towards the five: "01252" is 1252, "001252" is
  // refused.
  if (text.empty() || text.size() > 5) return std::nullopt;
  std::uint32_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (n == 0 || n > 65535) return std::nullopt;
  return n;
}

// --live and collect: the machine is this computer, so no snapshot is
// given; collect takes its FILE where a SELECTOR would stand and writes
// nothing else.
std::string LiveUsageError(Options* o) {
  // Changes the options as well as judging them: collect's FILE was gathered as a selector, so it
  // is moved to collectFile and the selectors are emptied. ParseOptions must call this before its
  // check that refuses selectors for commands other than endpoints, or "collect out.reg" would
  // fail there.
  if (o->command == Command::kCollect) {
    if (o->selectors.empty()) return "collect needs a FILE argument";
    if (o->selectors.size() > 1) return "collect takes one FILE: " + o->selectors[1];
    o->collectFile = o->selectors.front();
    o->selectors.clear();
    if (!o->machines.empty()) return "collect reads this computer; --machine does not apply";
    // --user, --save, --diff, --strict and --allow-partial accept every command in the table, so
    // for collect only this test turns them away.
    if (o->save || o->diff || o->json || o->wide || o->user || o->strict || o->allowPartial) {
      return "collect takes no other option than --encoding and --live";
    }
    o->live = true;
  }
  if (o->live && !o->machines.empty()) {
    return "--live reads this computer; --machine does not apply";
  }
  return {};
}

std::string SetMachine(ParseState& s, const std::string&, const std::string& value) {
  // The two lists grow together, which keeps mounts[i] the mount of machines[i]. The mount itself
  // is not reset: "--machine a --mount HKLM\X --machine b --machine c" pairs a with SOFTWARE, and
  // b and c with X.
  s.options.machines.push_back(value);
  s.options.mounts.push_back(s.mount);
  s.mountPending = false;
  return {};
}

std::string SetMount(ParseState& s, const std::string&, const std::string& value) {
  s.mount = MountPath(value);
  if (s.mount.empty()) {
    return "--mount " + value + ": expected a key below HKEY_LOCAL_MACHINE (HKLM\\...)";
  }
  if (const std::string beyond = BeyondLimits(s.mount); !beyond.empty()) {
    return "--mount " + value + ": " + beyond;
  }
  // Cleared by the next --machine. A second --mount before that replaces the first without an
  // error.
  s.mountPending = true;
  return {};
}

std::string SetOnce(std::optional<std::string>* target, const std::string& name,
                    const std::string& value) {
  if (*target) return name + " given twice";
  *target = value;
  return {};
}

std::string SetSave(ParseState& s, const std::string& name, const std::string& value) {
  return SetOnce(&s.options.save, name, value);
}

std::string SetDiff(ParseState& s, const std::string& name, const std::string& value) {
  return SetOnce(&s.options.diff, name, value);
}

std::string SetEncoding(ParseState& s, const std::string&, const std::string& value) {
  const std::optional<RegEncoding> encoding = EncodingNamed(value);
  // The value is judged before the repeat, so a bad second --encoding is reported for its value.
  if (!encoding) return "--encoding " + value + ": expected utf-16le or utf-8";
  if (s.options.encoding) return "--encoding given twice";
  s.options.encoding = encoding;
  return {};
}

std::string SetCodepage(ParseState& s, const std::string&, const std::string& value) {
  const std::optional<std::uint32_t> codepage = CodepageNamed(value);
  if (!codepage) return "--codepage " + value + ": expected a code page number, such as 1252";
  if (s.codepageGiven) return "--codepage given twice";
  // Needed because options.codepage starts with a default and cannot itself show that the option
  // was given.
  s.codepageGiven = true;
  s.options.codepage = *codepage;
  return {};
}

// The member to set is a template argument because a Setter is a plain function pointer and
// carries no data; each flag in the table gets its own instance. Giving a flag twice changes
// nothing.
template <bool Options::*Flag>
std::string SetFlag(ParseState& s, const std::string&, const std::string&) {
  s.options.*Flag = true;
  return {};
}

// --help and --version are answered before anything else is read.
std::string Answered(ParseState&, const std::string&, const std::string&) { return {}; }

// Every option, in the order the synopsis and the help name them.
constexpr OptionSpec kOptions[] = {
    {"--machine", nullptr, "FILE", "[[--mount KEY] --machine FILE]...", kEveryCommand,
     "a .reg snapshot to build the machine from; repeat to apply\n"
     "several in order; - reads standard input; without any, the\n"
     "built-in demo machine. A registry hive file (what\n"
     "reg save writes) is read too, with every key's access list\n"
     "(Linux build); it stands for HKLM\\SOFTWARE",
     nullptr, SetMachine},
    {"--mount", nullptr, "KEY", nullptr, kEveryCommand,
     "the key (HKLM\\...) that the hive files after it stand for", nullptr, SetMount},
    {"--live", nullptr, nullptr, "[--live]", kEveryCommand,
     "(Windows) the machine is this computer's registry, read\n"
     "without any right to write; initialize and cleanup only\n"
     "show what they would do",
     nullptr, SetFlag<&Options::live>},
    {"--user", nullptr, nullptr, "[--user]", kEveryCommand,
     "run with a standard user's token instead of an administrator's", nullptr,
     SetFlag<&Options::user>},
    {"--save", nullptr, "FILE", "[--save FILE]", kEveryCommand,
     "write the whole machine after the command (- : standard output)", nullptr, SetSave},
    {"--diff", nullptr, "FILE", "[--diff FILE]", kEveryCommand,
     "write what the command changed (- : standard output)", nullptr, SetDiff},
    {"--encoding", nullptr, "E", "[--encoding E]", kEveryCommand,
     "utf-16le or utf-8, for every .reg output (default: UTF-16LE\n"
     "with a byte-order mark and CRLF for files, UTF-8 for\n"
     "standard output)",
     "--encoding needs an argument: utf-16le or utf-8", SetEncoding},
    {"--codepage", nullptr, "N", "[--codepage N]", kEveryCommand,
     "the ANSI code page of REGEDIT4 input (default 1252)",
     "--codepage needs a code page number, such as 1252", SetCodepage},
    {"--json", nullptr, nullptr, "[--json]", Bit(Command::kEndpoints) | Bit(Command::kCheck),
     "with endpoints and check: print JSON instead of text", nullptr, SetFlag<&Options::json>},
    {"--wide", nullptr, nullptr, "[--wide]", Bit(Command::kEndpoints),
     "with endpoints: every column, not only those that fit 120", nullptr, SetFlag<&Options::wide>},
    {"--strict", nullptr, nullptr, "[--strict]", kEveryCommand,
     "exit 1 when a pass left work undone that it should have done;\n"
     "with check: also count what needs a person",
     nullptr, SetFlag<&Options::strict>},
    {"--allow-partial", nullptr, nullptr, "[--allow-partial]", kEveryCommand,
     "run cleanup even on a snapshot without a Render key", nullptr,
     SetFlag<&Options::allowPartial>},
    {"--help", "-h", nullptr, nullptr, kEveryCommand, "print this help and exit", nullptr,
     Answered},
    {"--version", nullptr, nullptr, nullptr, kEveryCommand, "print the version and exit", nullptr,
     Answered},
};

const OptionSpec* OptionNamed(const std::string& name) {
  for (const OptionSpec& spec : kOptions) {
    if (name == spec.name || (spec.alias != nullptr && name == spec.alias)) return &spec;
  }
  return nullptr;
}

// "the endpoints command only", "the endpoints and check commands only".
std::string CommandsOnly(Commands commands) {
  std::vector<std::string> names;
  for (const CommandSpec& spec : kCommands) {
    if ((commands & Bit(spec.command)) != 0) names.push_back(spec.name);
  }
  std::string out = "the ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The last name is joined with " and ", earlier ones with ", ": three names read "a, b and c",
    // two read "a and b".
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out + (names.size() == 1 ? " command only" : " commands only");
}

constexpr char kProgram[] = "vexlo-endpoints";
constexpr std::size_t kSynopsisWidth = 110;  // the synopsis wraps before this

std::string MakeSynopsis() {
  const std::string first = std::string("usage: ") + kProgram + " ";
  const std::string indent(first.size(), ' ');
  std::string out = first;
  std::size_t lineWidth = first.size();
  bool lineHasItem = false;
  for (const OptionSpec& spec : kOptions) {
    if (spec.synopsis == nullptr) continue;
    const std::string item = spec.synopsis;
    // Counts the space before the item too. After --diff FILE the first line is 102 wide, and
    // "[--encoding E]" needs 15 more, 117 in all, so it wraps. An item on a fresh line is not
    // wrapped again, so one wider than the limit cannot leave an empty line.
    if (lineHasItem && lineWidth + 1 + item.size() > kSynopsisWidth) {
      out += "\n" + indent;
      lineWidth = indent.size();
      lineHasItem = false;
    }
    if (lineHasItem) {
      out += ' ';
      ++lineWidth;
    }
    out += item;
    lineWidth += item.size();
    lineHasItem = true;
  }
  out += "\n" + indent + "COMMAND [SELECTOR]...\n";
  out += std::string("       ") + kProgram + " collect FILE\n";
  out += std::string("       ") + kProgram + " --help | --version\n";
  out += "commands: ";
  for (std::size_t i = 0; i < std::size(kCommands); ++i) {
    out += std::string(i == 0 ? "" : ", ") + kCommands[i].name;
  }
  return out + "\n";
}

// Help lines: `first` then the lines of `text`, each further line indented
// to where the first one's text begins.
std::string HelpEntry(const std::string& first, const char* text) {
  const std::string indent(first.size(), ' ');
  std::string out = first;
  // Each line break is followed by the indent, so the texts in the tables must not end in a line
  // break: that would leave a line of blanks.
  for (const char* p = text; *p != '\0'; ++p) {
    out += *p;
    if (*p == '\n') out += indent;
  }
  return out + "\n";
}

constexpr std::size_t kHelpColumn = 15;        // where a command's help begins
constexpr std::size_t kOptionHelpColumn = 19;  // where an option's help begins

std::string MakeHelp(const std::string& synopsis) {
  std::string out =
      synopsis +
      "\n"
      "Runs the endpoint passes on an emulated machine built from registry snapshots\n"
      "(.reg or hive files) and shows what they would change. The registry of this\n"
      "computer is only read, and only with --live or collect (Windows build).\n"
      "\n"
      "Commands:\n";
  for (const CommandSpec& spec : kCommands) {
    std::string first = std::string("  ") + spec.name;
    if (spec.argument != nullptr) {
      // Its help below it, at the help column.
      out += first + " " + spec.argument + "\n";
      first.clear();
    }
    // resize also cuts, so a command without an argument must keep its name short of the column: "
    // initialize" is 12 of 15. A cleared `first` becomes 15 blanks, which sets the help under the
    // name.
    first.resize(kHelpColumn, ' ');
    out += HelpEntry(first, spec.help);
  }
  out += "\nOptions:\n";
  for (const OptionSpec& spec : kOptions) {
    std::string first = "  ";
    if (spec.alias != nullptr) first += std::string(spec.alias) + ", ";
    first += spec.name;
    if (spec.argument != nullptr) first += std::string(" ") + spec.argument;
    // Cannot cut: the width is at least two more than the text. "  --allow-partial" is 17
    // characters and so lands exactly on 19; a longer entry would push only its own help to the
    // right.
    first.resize(std::max(first.size() + 2, kOptionHelpColumn), ' ');
    out += HelpEntry(first, spec.help);
  }
  return out +
         "\n"
         "--opt VALUE and --opt=VALUE are the same; -- ends the options.\n"
         "Exit status: 0 the command ran; 1 the export failed (or, with --strict, left\n"
         "work undone); 2 usage error, unreadable or malformed input, or an output that\n"
         "cannot be written (nothing is written). check: 0 the machine is as initialize\n"
         "leaves it, 1 it is not, 2 bad input.\n";
}

}  // namespace

const char* CommandName(Command command) {
  for (const CommandSpec& spec : kCommands) {
    if (spec.command == command) return spec.name;
  }
  return "";
}

const char* UsageText() {
  // Built on the first call and kept until the program ends, which is what keeps the returned
  // pointer valid.
  static const std::string usage = MakeSynopsis();
  return usage.c_str();
}

const char* HelpText() {
  static const std::string help = MakeHelp(UsageText());
  return help.c_str();
}

RegEncoding EncodingFor(const Options& options, const std::string& name) {
  // An explicit --encoding wins for standard output as well; the name matters only without one.
  if (options.encoding) return *options.encoding;
  return name == kStdStream ? RegEncoding::kUtf8 : RegEncoding::kUtf16Le;
}

// The first loop is a pass of its own, so "--bogus --help" prints the help rather than an error.
// It does not know which words are values: "--save --help" also asks for help.
ParsedOptions ParseOptions(const std::vector<std::string>& args) {
  // --help and --version answer whatever else the line holds, up to "--".
  for (const std::string& arg : args) {
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") {
      ParsedOptions parsed;
      parsed.options.request = Request::kHelp;
      return parsed;
    }
    if (arg == "--version") {
      ParsedOptions parsed;
      parsed.options.request = Request::kVersion;
      return parsed;
    }
  }

  ParsedOptions parsed;
  Options& o = parsed.options;
  ParseState state{o};
  std::optional<Command> command;
  std::vector<const OptionSpec*> given;  // each option given, once
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      std::string name = arg;
      std::optional<std::string> inlineValue;
      const std::size_t equals = arg.find('=');
      // Only the long spelling is split, at its first '=': "--save=a=b" gives the value "a=b",
      // while "-h=x" stays whole and is unknown.
      if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
        name = arg.substr(0, equals);
        inlineValue = arg.substr(equals + 1);
      }
      const OptionSpec* spec = OptionNamed(name);
      if (spec == nullptr) return Fail("unknown option " + arg);
      if (std::find(given.begin(), given.end(), spec) == given.end()) given.push_back(spec);
      if (spec->argument == nullptr) {
        if (inlineValue) return Fail(name + " takes no value");
        if (std::string error = spec->set(state, name, {}); !error.empty()) return Fail(error);
        continue;
      }
      std::string value;
      if (inlineValue) {
        value = *inlineValue;
      } else if (i + 1 < args.size() && IsFileArgument(args[i + 1])) {
        // Steps past the value so that the loop does not read it again. When the next word looks
        // like an option, the index stays and the empty value is reported below: "--save --json"
        // says that --save needs a FILE.
        value = args[++i];
      }
      // "--save=" ends here as well, so the setter of an option with an argument is not called
      // with an empty value.
      if (value.empty()) {
        return Fail(spec->missing != nullptr ? std::string(spec->missing)
                                             : name + " needs a " + spec->argument + " argument");
      }
      if (std::string error = spec->set(state, name, value); !error.empty()) return Fail(error);
      continue;
    }
    // After "--" the same word is plain text, which is how "collect -- -" sends the snapshot to
    // standard output.
    if (!optionsEnded && arg == kStdStream) return Fail("unknown option " + arg);
    const std::optional<Command> named = CommandNamed(arg);
    if (command && named) return Fail("more than one command: " + arg);
    if (command) {
      // After the command: which endpoints to show.
      o.selectors.push_back(arg);
      continue;
    }
    if (!named) return Fail("unknown command " + arg);
    command = named;
  }
  if (!command) return Fail("no command given");
  if (state.mountPending) {
    return Fail("--mount applies to the --machine files after it; none follows");
  }
  o.command = *command;
  if (const std::string live = LiveUsageError(&o); !live.empty()) return Fail(live);
  if (!o.selectors.empty() && o.command != Command::kEndpoints) {
    return Fail(std::string(CommandName(o.command)) + " takes no SELECTOR: " + o.selectors.front());
  }
  // --wide is judged before the standard streams, --json after them.
  const auto misplaced = [&](const char* name) -> std::string {
    const OptionSpec* spec = OptionNamed(name);
    if (std::find(given.begin(), given.end(), spec) == given.end() ||
        (spec->commands & Bit(o.command)) != 0) {
      return {};
    }
    return std::string(name) + " applies to " + CommandsOnly(spec->commands);
  };
  if (std::string error = misplaced("--wide"); !error.empty()) return Fail(error);

  int stdinCount = 0;
  for (const std::string& m : o.machines) stdinCount += m == kStdStream ? 1 : 0;
  if (stdinCount > 1) return Fail("--machine - given more than once: standard input is read once");
  // Walks the options in the order they were first given and reports the first one out of place;
  // "cleanup --json" gets "--json applies to the endpoints and check commands only".
  for (const OptionSpec* spec : given) {
    if (std::string error = misplaced(spec->name); !error.empty()) return Fail(error);
  }
  const bool saveToStdout = o.save && *o.save == kStdStream;
  const bool diffToStdout = o.diff && *o.diff == kStdStream;
  if (saveToStdout && diffToStdout) {
    return Fail("--save - and --diff - would both write to standard output");
  }
  if (o.command == Command::kEndpoints && (saveToStdout || diffToStdout)) {
    return Fail("endpoints prints its list on standard output; --save/--diff need a FILE");
  }
  if (o.command == Command::kCheck && (saveToStdout || diffToStdout)) {
    return Fail("check prints its reasons on standard output; --save/--diff need a FILE");
  }
  // Names are compared as typed. Two "-" have already been refused above with a message of their
  // own.
  if (o.save && o.diff && *o.save == *o.diff && !saveToStdout) {
    return Fail("--save and --diff name the same file");
  }
  return parsed;
}

}  // namespace vexlo::tool
