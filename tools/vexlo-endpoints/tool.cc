#include "tool.h"

#include <algorithm>
#include <iostream>

#include "demo_machine.h"
#include "endpoint_notes.h"
#include "endpoints_report.h"
#include "entry/passes.h"
#include "error_names.h"
#include "files.h"
#include "ids/known_ids.h"
#include "ids/utf.h"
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
// made it and how to apply it.
std::string WithDiffComments(const std::string& diff, const Options& options) {
  const std::size_t headerEnd = diff.find('\n') + 1;
  std::string comments = std::string("\n; What vexlo-endpoints ") +
                         (options.command == Command::kInitialize ? "initialize" : "cleanup") +
                         (options.user ? " (as a standard user)" : "") +
                         " changed on the snapshot it was given.\n"
                         "; Apply it to that machine from an elevated prompt: reg import FILE\n"
                         "; (from a 32-bit prompt: reg import FILE /reg:64, to reach the 64-bit "
                         "registry).\n"
                         "; reg import does not apply the \"; security:\" lines: the installer's "
                         "repair, or\n"
                         "; running the initialise export, gives the keys their access lists.\n";
  return diff.substr(0, headerEnd) + comments + diff.substr(headerEnd);
}

// Whether any key of `keys` lies below `path`.
bool HasSubkeys(const std::vector<RegKeyImage>& keys, std::u16string_view path) {
  for (const RegKeyImage& key : keys) {
    if (key.path.size() > path.size() && InSubtree(key.path, path)) return true;
  }
  return false;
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

  EmulatedMachine machine;
  // Nothing reads the call log; a pass over a large machine would fill
  // memory with it (some 67 million calls for 1000 endpoints with IDT
  // classes registered).
  machine.SetCallLog(false);
  if (!LoadSnapshots(options, in, err, &machine)) return kExitUsage;
  const std::vector<const char*> warnings = MachineWarnings(machine);
  if (options.command == Command::kCleanup && !options.allowPartial &&
      std::find(warnings.begin(), warnings.end(), std::string("no-render-key")) != warnings.end()) {
    err << kProgram
        << ": cleanup: the snapshot has no MMDevices\\Audio\\Render key, so cleanup "
           "would delete nothing (a partial export?); give --allow-partial to run it "
           "anyway\n";
    return kExitUsage;
  }
  for (const char* warning : warnings) {
    err << kProgram << ": warning: " << WarningSentence(warning) << "\n";
  }
  // Judged on the machine as loaded, before the command changes it.
  const std::optional<RootAccessFinding> rootAccess = CheckRootAccessList(machine);
  if (rootAccess) err << kProgram << ": warning: " << RootAccessListSentence(*rootAccess) << "\n";
  if (options.user) machine.SetToken(EmulatedMachine::Token::kStandardUser);

  // Every key's own descriptor goes out, also those the keys the command
  // created inherited, so that a saved machine loads with its access lists.
  const std::vector<RegKeyImage> before = machine.ExportWithOwnDescriptors();
  std::vector<PendingOutput> outputs;
  std::string failure;  // non-empty: the command ran and failed (status 1)
  PassAccount account;  // what initialize or cleanup did
  switch (options.command) {
    case Command::kEndpoints: {
      EndpointReport report = ReadEndpointReport(machine);
      MachineNotes notes = ReadMachineNotes(machine, report);
      if (rootAccess) notes.warnings.push_back(kRootAccessListChanged);
      std::string error;
      if (!SelectEndpoints(options.selectors, &report, &notes, &error)) {
        return UsageError(error, err);
      }
      outputs.push_back({kStdStream, options.json ? RenderJson(report, notes)
                                                  : RenderTable(report, notes, options.wide)});
      if (Failed(report.status)) {
        failure = std::string("endpoints failed: status ") +
                  DescribeLastError(static_cast<std::uint32_t>(report.status));
      }
      break;
    }
    case Command::kInitialize: {
      // The pass runs once, and tells what it did.
      PassWitness witness(machine);
      const InitializeRun result = RunInitialize(machine, witness);
      const MachineNotes names = ReadMachineNotes(machine, result.report);
      if (result.returned == 0) {
        failure = "initialize failed: last error " + DescribeLastError(result.lastError);
      }
      account = AccountForInitialize(result.report, names, witness, options.user);
      if (options.strict && account.leftUndone && failure.empty()) {
        failure = std::string(kProgram) + ": --strict: initialize left endpoints unseeded";
      }
      break;
    }
    case Command::kCleanup: {
      const EndpointReport listed = ReadEndpointReport(machine);
      const MachineNotes names = ReadMachineNotes(machine, listed);
      PassWitness witness(machine);
      // The cleanup export's work: it always returns 1.
      const ExportResult result = RunExport(machine, [&] {
        CleanupPassStatus(machine, &witness);
        return 1;
      });
      if (result.lastError != 0) {
        // The cleanup export reports success even when it could not list the
        // endpoints (and so deleted nothing); say so rather than stay silent.
        err << kProgram << ": warning: cleanup deleted nothing: last error "
            << DescribeLastError(result.lastError) << "\n";
      }
      account = AccountForCleanup(machine, listed, names, witness,
                                  HasSubkeys(before, kProductRootPath), options.user);
      if (options.strict && account.leftUndone) {
        failure = std::string(kProgram) + ": --strict: cleanup kept every key: " +
                  (witness.renderUnreadable() ? "the Render key could not be read"
                                              : "an endpoint could not be tied to one");
      }
      break;
    }
  }

  const std::vector<RegKeyImage> after = machine.ExportWithOwnDescriptors();
  const bool defaultDiff = options.command != Command::kEndpoints && !options.save && !options.diff;
  std::vector<std::string> outputWarnings;  // told once the outputs are written
  const auto regOutput = [&](const std::string& name, std::string text) {
    if (EncodingFor(options, name) == RegEncoding::kUtf16Le) {
      text = RegTextAsUtf16Le(text);
    } else if (HoldsKeptSurrogate(text)) {
      // This tool reads such a name back as it was; an editor or another
      // reader would not, and would not say so.
      outputWarnings.push_back(
          (name == kStdStream ? std::string("standard output") : name) +
          ": a name holds an unpaired UTF-16 surrogate, written in its 3-byte form, which is "
          "not UTF-8: only vexlo-endpoints reads it back as the same name (--encoding "
          "utf-16le keeps it for every reader)");
    }
    outputs.push_back({name, std::move(text)});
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
    std::string text = WriteRegDiff(before, after, &unwritable, &unwritableLinks);
    if (refused(name)) return kExitUsage;
    regOutput(name, WithDiffComments(std::move(text), options));
  }
  if (options.save) {
    std::string text = WriteRegText(after, &unwritable, &unwritableLinks);
    if (refused(*options.save)) return kExitUsage;
    regOutput(*options.save, std::move(text));
  }

  std::string error;
  if (!WriteOutputs(outputs, out, &error)) {
    err << kProgram << ": " << error << "\n";
    return kExitUsage;
  }
  for (const std::string& warning : outputWarnings) {
    err << kProgram << ": warning: " << warning << "\n";
  }
  for (const std::string& line : account.lines) err << line << "\n";
  if (!failure.empty()) {
    err << failure << "\n";
    return kExitPassFailed;
  }
  return kExitOk;
}

}  // namespace vexlo::tool
