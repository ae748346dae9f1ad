#include "options.h"

#include <string>
#include <utility>

#include "ids/guid_text.h"
#include "ids/utf.h"
#include "tools/regtext/reg_text.h"

namespace vexlo::tool {

namespace {

std::optional<Command> CommandNamed(const std::string& name) {
  if (name == "endpoints") return Command::kEndpoints;
  if (name == "initialize") return Command::kInitialize;
  if (name == "cleanup") return Command::kCleanup;
  if (name == "collect") return Command::kCollect;
  return std::nullopt;
}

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

bool TakesValue(const std::string& name) {
  return name == "--machine" || name == "--save" || name == "--diff" || name == "--encoding" ||
         name == "--codepage" || name == "--mount";
}

// "HKLM\KEY" or "HKEY_LOCAL_MACHINE\KEY" (any case; a trailing backslash
// is dropped) as a path below HKEY_LOCAL_MACHINE; empty when it names no
// key below it.
std::u16string MountPath(const std::string& value) {
  std::u16string path = Utf16(value);
  while (!path.empty() && path.back() == u'\\') path.pop_back();
  for (const std::u16string_view root :
       {std::u16string_view(u"HKEY_LOCAL_MACHINE\\"), std::u16string_view(u"HKLM\\")}) {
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

bool IsFlag(const std::string& name) {
  return name == "--user" || name == "--json" || name == "--help" || name == "-h" ||
         name == "--version" || name == "--wide" || name == "--strict" ||
         name == "--allow-partial" || name == "--live";
}

// A code page number: decimal digits, 1 to 65535.
std::optional<std::uint32_t> CodepageNamed(const std::string& text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  std::uint32_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (n == 0 || n > 65535) return std::nullopt;
  return n;
}

constexpr char kSynopsis[] =
    "usage: vexlo-endpoints [[--mount KEY] --machine FILE]... [--user] [--save FILE] "
    "[--diff FILE] [--encoding E]\n"
    "                       [--codepage N] [--json] [--wide] [--strict] [--allow-partial]\n"
    "                       COMMAND [SELECTOR]...\n"
    "       vexlo-endpoints --live [--user] [--save FILE] [--diff FILE] [--json] [--wide] "
    "[--strict]\n"
    "                       COMMAND [SELECTOR]...\n"
    "       vexlo-endpoints collect FILE\n"
    "       vexlo-endpoints --help | --version\n"
    "commands: endpoints, initialize, cleanup, collect\n";

// --live and collect: the machine is this computer, so no snapshot is
// given; collect takes its FILE where a SELECTOR would stand and writes
// nothing else.
std::string LiveUsageError(Options* o) {
  if (o->command == Command::kCollect) {
    if (o->selectors.empty()) return "collect needs a FILE argument";
    if (o->selectors.size() > 1) return "collect takes one FILE: " + o->selectors[1];
    o->collectFile = o->selectors.front();
    o->selectors.clear();
    if (!o->machines.empty()) return "collect reads this computer; --machine does not apply";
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

}  // namespace

const char* UsageText() { return kSynopsis; }

const char* HelpText() {
  static const std::string help =
      std::string(kSynopsis) +
      "\n"
      "Runs the endpoint passes on an emulated machine built from registry snapshots\n"
      "(.reg or hive files) and shows what they would change. The real registry is\n"
      "never used.\n"
      "\n"
      "Commands:\n"
      "  endpoints [SELECTOR]...\n"
      "               list every render endpoint: its name, whether initialize would\n"
      "               list it, why, whether it would be seeded, and what stands in the\n"
      "               way; a SELECTOR (key, item ID or part of the name) shows only\n"
      "               the endpoints it matches\n"
      "  initialize   run the initialise export; prints its diff by default, and on\n"
      "               standard error what it seeded and what it could not\n"
      "  cleanup      run the cleanup export; prints its diff by default, and on\n"
      "               standard error what it deleted and why\n"
      "  collect FILE (Windows) write this computer's render endpoint, product and\n"
      "               IDT keys, with their access lists, to FILE as a .reg snapshot\n"
      "               for support; a standard user may run it\n"
      "\n"
      "Options:\n"
      "  --machine FILE   a .reg snapshot to build the machine from; repeat to apply\n"
      "                   several in order; - reads standard input; without any, the\n"
      "                   built-in demo machine. A registry hive file (what\n"
      "                   reg save writes) is read too, with every key's access list\n"
      "                   (Linux build); it stands for HKLM\\SOFTWARE\n"
      "  --mount KEY      the key (HKLM\\...) that the hive files after it stand for\n"
      "  --live           (Windows) the machine is this computer's registry, read\n"
      "                   without any right to write; initialize and cleanup only\n"
      "                   show what they would do\n"
      "  --user           run with a standard user's token instead of an administrator's\n"
      "  --save FILE      write the whole machine after the command (- : standard output)\n"
      "  --diff FILE      write what the command changed (- : standard output)\n"
      "  --encoding E     utf-16le or utf-8, for every .reg output (default: UTF-16LE\n"
      "                   with a byte-order mark and CRLF for files, UTF-8 for\n"
      "                   standard output)\n"
      "  --codepage N     the ANSI code page of REGEDIT4 input (default 1252)\n"
      "  --json           with endpoints: print JSON instead of a table\n"
      "  --wide           with endpoints: every column, not only those that fit 120\n"
      "  --strict         exit 1 when a pass left work undone that it should have done\n"
      "  --allow-partial  run cleanup even on a snapshot without a Render key\n"
      "  -h, --help       print this help and exit\n"
      "  --version        print the version and exit\n"
      "\n"
      "--opt VALUE and --opt=VALUE are the same; -- ends the options.\n"
      "Exit status: 0 the command ran; 1 the export failed (or, with --strict, left\n"
      "work undone); 2 usage error, unreadable or malformed input, or an output that\n"
      "cannot be written (nothing is written).\n";
  return help.c_str();
}

RegEncoding EncodingFor(const Options& options, const std::string& name) {
  if (options.encoding) return *options.encoding;
  return name == kStdStream ? RegEncoding::kUtf8 : RegEncoding::kUtf16Le;
}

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
  std::optional<Command> command;
  bool optionsEnded = false;
  bool codepageGiven = false;
  std::u16string mount = u"SOFTWARE";
  bool mountPending = false;  // a --mount that no --machine has followed yet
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
      if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
        name = arg.substr(0, equals);
        inlineValue = arg.substr(equals + 1);
      }
      if (IsFlag(name)) {
        if (inlineValue) return Fail(name + " takes no value");
        if (name == "--user") o.user = true;
        if (name == "--json") o.json = true;
        if (name == "--wide") o.wide = true;
        if (name == "--strict") o.strict = true;
        if (name == "--allow-partial") o.allowPartial = true;
        if (name == "--live") o.live = true;
        continue;
      }
      if (!TakesValue(name)) return Fail("unknown option " + arg);
      std::string value;
      if (inlineValue) {
        value = *inlineValue;
      } else if (i + 1 < args.size() && IsFileArgument(args[i + 1])) {
        value = args[++i];
      }
      if (name == "--encoding") {
        if (value.empty()) return Fail("--encoding needs an argument: utf-16le or utf-8");
        const std::optional<RegEncoding> encoding = EncodingNamed(value);
        if (!encoding) return Fail("--encoding " + value + ": expected utf-16le or utf-8");
        if (o.encoding) return Fail("--encoding given twice");
        o.encoding = encoding;
        continue;
      }
      if (name == "--codepage") {
        if (value.empty()) return Fail("--codepage needs a code page number, such as 1252");
        const std::optional<std::uint32_t> codepage = CodepageNamed(value);
        if (!codepage)
          return Fail("--codepage " + value + ": expected a code page number, such as 1252");
        if (codepageGiven) return Fail("--codepage given twice");
        codepageGiven = true;
        o.codepage = *codepage;
        continue;
      }
      if (name == "--mount") {
        if (value.empty()) return Fail("--mount needs a KEY argument");
        mount = MountPath(value);
        if (mount.empty()) {
          return Fail("--mount " + value + ": expected a key below HKEY_LOCAL_MACHINE (HKLM\\...)");
        }
        if (const std::string beyond = BeyondLimits(mount); !beyond.empty()) {
          return Fail("--mount " + value + ": " + beyond);
        }
        mountPending = true;
        continue;
      }
      if (value.empty()) return Fail(name + " needs a FILE argument");
      if (name == "--machine") {
        o.machines.push_back(value);
        o.mounts.push_back(mount);
        mountPending = false;
        continue;
      }
      std::optional<std::string>& target = name == "--save" ? o.save : o.diff;
      if (target) return Fail(name + " given twice");
      target = value;
      continue;
    }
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
  if (mountPending) return Fail("--mount applies to the --machine files after it; none follows");
  o.command = *command;
  if (const std::string live = LiveUsageError(&o); !live.empty()) return Fail(live);
  if (!o.selectors.empty() && o.command != Command::kEndpoints) {
    return Fail(std::string(o.command == Command::kInitialize ? "initialize" : "cleanup") +
                " takes no SELECTOR: " + o.selectors.front());
  }
  if (o.wide && o.command != Command::kEndpoints) {
    return Fail("--wide applies to the endpoints command only");
  }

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
