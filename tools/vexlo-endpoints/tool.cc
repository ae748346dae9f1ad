#include "tool.h"

#include <algorithm>
#include <iostream>
#include <unordered_map>

#include "check.h"
#include "collect.h"
#include "demo_machine.h"
#include "endpoint_notes.h"
#include "endpoints_report.h"
#include "entry/passes.h"
#include "error_names.h"
#include "files.h"
#include "ids/known_ids.h"
#include "ids/utf.h"
#include "live_machine.h"
#include "options.h"
#include "pass_account.h"
#include "platform/com_apartment.h"
#include "platform/emulated/emulated_machine.h"
#include "report_text.h"
#include "root_access.h"
#include "tool_version.h"
#include "tools/hive/hive_reader.h"
#include "tools/regtext/reg_text.h"

namespace vexlo::tool {

namespace {

constexpr char kProgram[] = "vexlo-endpoints";

int UsageError(const std::string& message, std::ostream& err) {
  err << kProgram << ": " << message << "\n" << UsageText();
  return kExitUsage;
}

// Reads every snapshot (.reg text, or a hive file mounted where the options
// say) into the machine, applying each one's edits as they are read. A
// snapshot that cannot be read or parsed fails the load before anything
// runs, and the caller then discards the machine. The demo machine stands in
// for none.
bool LoadSnapshots(const Options& options, std::istream& in, std::ostream& err,
                   EmulatedMachine* machine) {
  const auto parse = [&](std::string_view bytes, const std::string& name) {
    const RegParseResult parsed = ParseRegText(
        bytes, name, [&](std::vector<RegEdit>&& edits) { machine->Import(std::move(edits)); },
        options.codepage);
    if (parsed.error) {
      err << parsed.error->Message() << "\n";
      return false;
    }
    for (const std::string& warning : parsed.warnings) err << warning << "\n";
    return true;
  };
  // A hive gives every key its own descriptor, as the hive stores it.
  const auto readHive = [&](std::string_view bytes, const std::string& name,
                            const std::u16string& mount) {
    const HiveReadResult read = ReadHive(bytes, name, mount, [&](std::vector<RegEdit>&& edits) {
      machine->Apply(std::move(edits));
    });
    if (read.error) {
      err << *read.error << "\n";
      return false;
    }
    for (const std::string& warning : read.warnings) err << warning << "\n";
    return true;
  };
  if (options.machines.empty()) return parse(DemoMachineText(), kDemoMachineName);
  for (std::size_t i = 0; i < options.machines.size(); ++i) {
    const std::string& name = options.machines[i];
    InputBytes bytes;
    std::string error;
    if (!ReadInput(name, in, &bytes, &error)) {
      err << kProgram << ": " << error << "\n";
      return false;
    }
    const std::string shown = name == kStdStream ? std::string("-") : name;
    const bool loaded = LooksLikeHive(bytes.view())
                            ? readHive(bytes.view(), shown, options.mounts[i])
                            : parse(bytes.view(), shown);
    if (!loaded) return false;
  }
  return true;
}

struct ExportResult {
  int returned = 0;
  std::uint32_t lastError = 0;
};

// Runs an export as a host that has initialised COM on its thread: the
// thread's last error starts clear, so what is left there is the export's.
template <typename Export>
ExportResult RunExport(EmulatedMachine& machine, Export exportFunction) {
  ExportResult result;
  const ScopedComApartment com(machine);
  machine.SetLastError(0);
  result.returned = exportFunction();
  result.lastError = machine.GetLastError();
  return result;
}

// The comment lines a diff begins with, right below its header line: what
// made it and how to apply it, then `more`.
std::string WithDiffComments(const std::string& diff, const Options& options,
                             const std::string& more) {
  const std::size_t headerEnd = diff.find('\n') + 1;
  std::string comments = std::string("\n; What vexlo-endpoints ") + CommandName(options.command) +
                         (options.user ? " (as a standard user)" : "") +
                         (options.live ? " would change on this computer (nothing was changed).\n"
                                       : " changed on the snapshot it was given.\n") +
                         "; Apply it to that machine from an elevated prompt: reg import FILE\n"
                         "; (from a 32-bit prompt: reg import FILE /reg:64, to reach the 64-bit "
                         "registry).\n"
                         "; reg import does not apply the \"; security:\" lines: the installer's "
                         "repair, or\n"
                         "; running the initialise export, gives the keys their access lists.\n" +
                         more;
  return diff.substr(0, headerEnd) + comments + diff.substr(headerEnd);
}

// Whether any key of `keys` lies below `path`.
bool HasSubkeys(const std::vector<RegKeyImage>& keys, std::u16string_view path) {
  for (const RegKeyImage& key : keys) {
    if (key.path.size() > path.size() && InSubtree(key.path, path)) return true;
  }
  return false;
}

// The machine a command runs on, loaded, and what was judged of it before
// the command changed it.
struct Session {
  const Options& options;
  std::ostream& err;
  EmulatedMachine& machine;
  // The product root's access list, judged on the machine as loaded.
  std::optional<RootAccessFinding> rootAccess;
  // Every key's own descriptor, also those the keys the command created
  // inherited, so that a saved machine loads with its access lists.
  std::vector<RegKeyImage> before;
  RootAccessState rootState = RootAccessState::kUnknown;  // as loaded
};

// What a command gives: its outputs besides the .reg files, and how it ended.
struct CommandOutcome {
  std::vector<PendingOutput> outputs;
  std::string usageError;  // non-empty: a usage error after all (status 2)
  std::string failure;     // non-empty: the command ran and failed (status 1)
  std::string fatal;       // non-empty: the command could not judge (status 2)
  int status = kExitOk;    // without a failure
  PassAccount account;     // what initialize or cleanup did
};

// The endpoints as a pass reported them (ReadEndpointReport: what it would do
// on the machine as it is), and what stands in their way. Says on standard error, for each endpoint, the
// settings keys standard users lack rights on, which no pass repairs.
struct Judged {
  EndpointReport report;
  MachineNotes notes;
};

Judged JudgeMachine(const Session& session, EndpointReport report) {
  Judged judged;
  judged.report = std::move(report);
  judged.notes = ReadMachineNotes(session.machine, judged.report);
  for (std::size_t i = 0; i < judged.report.rows.size(); ++i) {
    const EndpointRow& row = judged.report.rows[i];
    const EndpointNotes& notes = judged.notes.endpoints[i];
    if (notes.settingsAccess.empty()) continue;
    session.err << kProgram << ": warning: endpoint " << Printable(row.key, false)
                << (notes.name ? " \"" + Printable(*notes.name, false) + "\"" : std::string())
                << ": " << EndpointNoteText("settings-access-denied", row, notes) << "\n";
  }
  return judged;
}

// Builds the machine from the snapshots and says on standard error what the
// machine as a whole lacks. False: stop with status 2 (said already).
bool PrepareMachine(const Options& options, std::istream& in, std::ostream& err,
                    EmulatedMachine* machine, std::optional<RootAccessFinding>* rootAccess) {
  // Nothing reads the call log; a pass over a large machine would fill
  // memory with it (some 67 million calls for 1000 endpoints with IDT
  // classes registered).
  machine->SetCallLog(false);
  if (!(options.live ? LoadLiveMachine(err, machine) : LoadSnapshots(options, in, err, machine))) {
    return false;
  }
  const std::vector<const char*> warnings = MachineWarnings(*machine);
  if (options.command == Command::kCleanup && !options.allowPartial &&
      std::find(warnings.begin(), warnings.end(), std::string("no-render-key")) != warnings.end()) {
    err << kProgram
        << ": cleanup: the snapshot has no MMDevices\\Audio\\Render key, so cleanup "
           "would delete nothing (a partial export?); give --allow-partial to run it "
           "anyway\n";
    return false;
  }
  for (const char* warning : warnings) {
    err << kProgram << ": warning: " << WarningSentence(warning) << "\n";
  }
  *rootAccess = CheckRootAccessList(*machine);
  if (*rootAccess) {
    err << kProgram << ": warning: " << RootAccessListSentence(**rootAccess) << "\n";
  }
  if (options.user) machine->SetToken(EmulatedMachine::Token::kStandardUser);
  return true;
}

CommandOutcome EndpointsCommand(Session& session) {
  CommandOutcome outcome;
  Judged judged = JudgeMachine(session, ReadEndpointReport(session.machine));
  EndpointReport& report = judged.report;
  MachineNotes& notes = judged.notes;
  if (session.rootAccess) notes.warnings.push_back(kRootAccessListChanged);
  if (!SelectEndpoints(session.options.selectors, &report, &notes, &outcome.usageError)) {
    return outcome;
  }
  outcome.outputs.push_back({kStdStream, session.options.json
                                             ? RenderJson(report, notes)
                                             : RenderTable(report, notes, session.options.wide)});
  if (Failed(report.status)) {
    outcome.failure = std::string("endpoints failed: status ") +
                      DescribeLastError(static_cast<std::uint32_t>(report.status));
  }
  return outcome;
}

CommandOutcome InitializeCommand(Session& session) {
  CommandOutcome outcome;
  // The pass runs once, and tells what it did.
  PassWitness witness(session.machine);
  const InitializeRun result = RunInitialize(session.machine, witness);
  const Judged after = JudgeMachine(session, result.report);
  if (result.returned == 0) {
    outcome.failure = "initialize failed: last error " + DescribeLastError(result.lastError);
  }
  outcome.account =
      AccountForInitialize(after.report, after.notes, witness, session.options.user);
  if (session.options.strict && outcome.account.leftUndone && outcome.failure.empty()) {
    outcome.failure = std::string(kProgram) + ": --strict: initialize left endpoints unseeded";
  }
  return outcome;
}

CommandOutcome CleanupCommand(Session& session) {
  CommandOutcome outcome;
  const Judged before = JudgeMachine(session, ReadEndpointReport(session.machine));
  PassWitness witness(session.machine);
  // The cleanup export's work: it always returns 1.
  const ExportResult result = RunExport(session.machine, [&] {
    CleanupPassStatus(session.machine, &witness);
    return 1;
  });
  if (result.lastError != 0) {
    // The cleanup export reports success even when it could not list the
    // endpoints (and so deleted nothing); say so rather than stay silent.
    session.err << kProgram << ": warning: cleanup deleted nothing: last error "
                << DescribeLastError(result.lastError) << "\n";
  }
  outcome.account =
      AccountForCleanup(session.machine, before.report, before.notes, witness,
                        HasSubkeys(session.before, kProductRootPath), session.options.user);
  if (session.options.strict && outcome.account.leftUndone) {
    outcome.failure = std::string(kProgram) + ": --strict: cleanup kept every key: " +
                      (witness.renderUnreadable() ? "the Render key could not be read"
                                                  : "an endpoint could not be tied to one");
  }
  return outcome;
}

bool SameValues(const RegKeyImage& a, const RegKeyImage& b) {
  if (a.values.size() != b.values.size()) return false;
  for (std::size_t i = 0; i < a.values.size(); ++i) {
    const RegValueImage& x = a.values[i];
    const RegValueImage& y = b.values[i];
    if (x.name != y.name || x.type != y.type || x.data != y.data) return false;
  }
  return true;
}

// The keys of `after` that `before` lacks or held otherwise: other values,
// another descriptor of their own (not the product root's, which is judged
// by its entries), a link made or undone.
std::vector<std::u16string> ChangedKeys(const std::vector<RegKeyImage>& before,
                                        const std::vector<RegKeyImage>& after) {
  std::unordered_map<std::u16string, const RegKeyImage*> inBefore;
  for (const RegKeyImage& key : before) inBefore.emplace(AsciiUpper(key.path), &key);
  std::vector<std::u16string> changed;
  for (const RegKeyImage& key : after) {
    const auto it = inBefore.find(AsciiUpper(key.path));
    const bool root = RegistryNameEqual(key.path, kProductRootPath);
    if (it == inBefore.end() || !SameValues(key, *it->second) || key.link != it->second->link ||
        (!root && key.sddl != it->second->sddl)) {
      changed.push_back(key.path);
    }
  }
  return changed;
}

CommandOutcome CheckCommand(Session& session) {
  CommandOutcome outcome;
  const Judged judged = JudgeMachine(session, ReadEndpointReport(session.machine));
  if (Failed(judged.report.status)) {
    outcome.fatal = std::string(kProgram) + ": check: the endpoints could not be read (status " +
                    DescribeLastError(static_cast<std::uint32_t>(judged.report.status)) +
                    "), so the machine cannot be judged";
    return outcome;
  }
  // What the export would change, learnt by running it on a copy.
  const std::unique_ptr<EmulatedMachine> copy = ScratchCopy(session.machine);
  PassWitness witness(*copy);
  RunExport(*copy, [&] { return InitializeEndpoints(*copy, &witness); });
  ScratchInitialise scratch;
  scratch.changedKeys = ChangedKeys(session.before, copy->ExportWithOwnDescriptors());
  scratch.seeding = &witness.seeding();
  const CheckVerdict verdict = CheckMachine(judged.report, judged.notes, session.rootState,
                                            session.rootAccess, scratch, session.options.strict);
  outcome.outputs.push_back(
      {kStdStream, session.options.json ? RenderCheckJson(verdict) : RenderCheckText(verdict)});
  for (const std::string& line : verdict.unjudged)
    outcome.account.lines.push_back("check: " + line);
  if (verdict.reasons.empty()) {
    outcome.account.lines.push_back(
        "check: ok: the machine is as initialize leaves it" +
        std::string(session.options.strict ? ", and nothing stands in the effect's way" : ""));
  } else {
    outcome.account.lines.push_back("check: " + std::to_string(verdict.reasons.size()) +
                                    " reason(s): the machine is not as initialize leaves it" +
                                    std::string(session.options.strict ? " (strict)" : ""));
    outcome.status = kExitPassFailed;
  }
  return outcome;
}

// Where the snapshot gave a key no access list of its own (a reg export
// carries none), a descriptor the command gave it may be the one it had:
// the diff does not state it as a change, it says so in a comment.
std::string UnknownDescriptorsAsComments(const std::string& command,
                                         const std::vector<RegKeyImage>& before,
                                         std::vector<RegKeyImage>* after) {
  std::unordered_map<std::u16string, const RegKeyImage*> inBefore;
  for (const RegKeyImage& key : before) inBefore.emplace(AsciiUpper(key.path), &key);
  std::string comments;
  for (RegKeyImage& key : *after) {
    const auto it = inBefore.find(AsciiUpper(key.path));
    if (it == inBefore.end() || !it->second->inheritsDescriptor || it->second->sddl == key.sddl) {
      continue;
    }
    comments += "; HKEY_LOCAL_MACHINE\\" + Printable(key.path, false) +
                ": the snapshot gives this key no access list\n"
                "; of its own (a reg export carries none), so whether " +
                command +
                " changed it cannot be told.\n"
                "; " +
                command + " gives it this one, which this file does not set:\n;   " +
                Printable(key.sddl, false) + "\n";
    key.sddl = it->second->sddl;
    key.inheritsDescriptor = true;
  }
  return comments;
}

// The .reg outputs the options ask for (the diff by default for initialize
// and cleanup), appended to *outputs. False: an output cannot hold what it
// would have to (said already; status 2).
bool AddRegOutputs(const Session& session, std::vector<PendingOutput>* outputs,
                   std::vector<std::string>* outputWarnings) {
  const Options& options = session.options;
  std::ostream& err = session.err;
  const std::vector<RegKeyImage> after = session.machine.ExportWithOwnDescriptors();
  const bool pass = options.command == Command::kInitialize || options.command == Command::kCleanup;
  const bool defaultDiff = pass && !options.save && !options.diff;
  const auto regOutput = [&](const std::string& name, std::string text) {
    if (EncodingFor(options, name) == RegEncoding::kUtf16Le) {
      text = RegTextAsUtf16Le(text);
    } else if (HoldsKeptSurrogate(text)) {
      // This tool reads such a name back as it was; an editor or another
      // reader would not, and would not say so.
      outputWarnings->push_back(
          (name == kStdStream ? std::string("standard output") : name) +
          ": a name holds an unpaired UTF-16 surrogate, written in its 3-byte form, which is "
          "not UTF-8: only vexlo-endpoints reads it back as the same name (--encoding "
          "utf-16le keeps it for every reader)");
    }
    outputs->push_back({name, std::move(text)});
  };
  // A name .reg text cannot hold would make the output say something else
  // than the machine: such an output is not written at all.
  // So would a key whose registry link the text cannot state.
  std::vector<std::u16string> unwritable;
  std::vector<RegLinkUnwritable> unwritableLinks;
  const auto refused = [&](const std::string& name) {
    if (unwritable.empty() && unwritableLinks.empty()) return false;
    err << kProgram << ": " << (name == kStdStream ? std::string("standard output") : name);
    if (!unwritable.empty()) {
      err << ": a .reg file cannot hold the name " << Printable(unwritable.front(), false)
          << " (it holds a line break or a NUL)";
    } else {
      err << ": a .reg file cannot hold the key HKEY_LOCAL_MACHINE\\"
          << Printable(unwritableLinks.front().path, false)
          << " as it is: " << unwritableLinks.front().Text();
    }
    err << "; nothing written\n";
    return true;
  };
  if (options.diff || defaultDiff) {
    const std::string name = options.diff.value_or(kStdStream);
    std::vector<RegKeyImage> changed = after;
    const std::string comments =
        UnknownDescriptorsAsComments(CommandName(options.command), session.before, &changed);
    std::string text = WriteRegDiff(session.before, changed, &unwritable, &unwritableLinks);
    if (refused(name)) return false;
    regOutput(name, WithDiffComments(std::move(text), options, comments));
  }
  if (options.save) {
    std::string text = WriteRegText(after, &unwritable, &unwritableLinks);
    if (refused(*options.save)) return false;
    regOutput(*options.save, std::move(text));
  }
  return true;
}

}  // namespace

int Run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        std::ostream& err) {
  const ParsedOptions parsed = ParseOptions(args);
  if (!parsed.error.empty()) return UsageError(parsed.error, err);
  const Options& options = parsed.options;
  if (options.request != Request::kRun) {
    out << (options.request == Request::kHelp
                ? std::string(HelpText())
                : std::string(kProgram) + " " + VEXLO_ENDPOINTS_VERSION + "\n");
    out.flush();
    return out ? kExitOk : kExitUsage;
  }
  if (options.save && options.diff && *options.save != kStdStream && *options.diff != kStdStream &&
      SameFile(*options.save, *options.diff)) {
    return UsageError("--save and --diff name the same file", err);
  }
  if (options.live && !LiveMachineSupported()) {
    return UsageError(
        "--live and collect read this computer's registry: they need the Windows build of "
        "vexlo-endpoints",
        err);
  }
  if (options.command == Command::kCollect) return Collect(options, out, err);

  EmulatedMachine machine;
  Session session{options, err, machine, std::nullopt, {}};
  if (!PrepareMachine(options, in, err, &machine, &session.rootAccess)) return kExitUsage;
  session.rootState = JudgeRootAccess(machine);
  session.before = machine.ExportWithOwnDescriptors();

  CommandOutcome outcome;
  switch (options.command) {
    case Command::kEndpoints:
      outcome = EndpointsCommand(session);
      break;
    case Command::kInitialize:
      outcome = InitializeCommand(session);
      break;
    case Command::kCleanup:
      outcome = CleanupCommand(session);
      break;
    case Command::kCheck:
      outcome = CheckCommand(session);
      break;
    case Command::kCollect:  // answered above
      break;
  }
  if (!outcome.usageError.empty()) return UsageError(outcome.usageError, err);
  if (!outcome.fatal.empty()) {
    err << outcome.fatal << "\n";
    return kExitUsage;
  }

  std::vector<std::string> outputWarnings;  // told once the outputs are written
  if (!AddRegOutputs(session, &outcome.outputs, &outputWarnings)) return kExitUsage;
  std::string error;
  if (!WriteOutputs(outcome.outputs, out, &error)) {
    err << kProgram << ": " << error << "\n";
    return kExitUsage;
  }
  for (const std::string& warning : outputWarnings) {
    err << kProgram << ": warning: " << warning << "\n";
  }
  for (const std::string& line : outcome.account.lines) err << line << "\n";
  if (!outcome.failure.empty()) {
    err << outcome.failure << "\n";
    return kExitPassFailed;
  }
  return outcome.status;
}

}  // namespace vexlo::tool
