#include "tool.h"

#include <iostream>

#include "demo_machine.h"
#include "endpoints_report.h"
#include "entry/exports.h"
#include "error_names.h"
#include "files.h"
#include "options.h"
#include "platform/emulated/emulated_machine.h"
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
        bytes, name, [&](std::vector<RegEdit>&& edits) { machine->Apply(std::move(edits)); });
    if (parsed.error) {
      err << parsed.error->Message() << "\n";
      return false;
    }
    for (const std::string& warning : parsed.warnings) err << warning << "\n";
    return true;
  };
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
  machine.SetLastError(0);
  const HResult com = machine.CoInitialize();
  result.returned = exportFunction();
  result.lastError = machine.GetLastError();
  if (Succeeded(com)) machine.CoUninitialize();
  return result;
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
  // Judged on the machine as loaded, before the command changes it.
  const std::optional<RootAccessFinding> rootAccess = CheckRootAccessList(machine);
  if (rootAccess) err << kProgram << ": warning: " << RootAccessListSentence(*rootAccess) << "\n";
  if (options.user) machine.SetToken(EmulatedMachine::Token::kStandardUser);
  ScopedPlatform scope(machine);

  // Every key's own descriptor goes out, also those the keys the command
  // created inherited, so that a saved machine loads with its access lists.
  const std::vector<RegKeyImage> before = machine.ExportWithOwnDescriptors();
  std::vector<PendingOutput> outputs;
  std::string failure;  // non-empty: the command ran and failed (status 1)
  switch (options.command) {
    case Command::kEndpoints: {
      EndpointReport report = ReadEndpointReport(machine);
      if (rootAccess) report.warnings.push_back(kRootAccessListChanged);
      outputs.push_back({kStdStream, options.json ? RenderJson(report) : RenderTable(report)});
      if (Failed(report.status)) {
        failure = std::string("endpoints failed: status ") +
                  DescribeLastError(static_cast<std::uint32_t>(report.status));
      }
      break;
    }
    case Command::kInitialize: {
      const ExportResult result = RunExport(machine, [] { return Vexlo_InitializeEndpoints(); });
      if (result.returned == 0) {
        failure = "initialize failed: last error " + DescribeLastError(result.lastError);
      }
      break;
    }
    case Command::kCleanup: {
      const ExportResult result = RunExport(machine, [] { return Vexlo_CleanupEndpoints(); });
      if (result.returned == 0) {
        failure = "cleanup failed: last error " + DescribeLastError(result.lastError);
      } else if (result.lastError != 0) {
        // The cleanup export reports success even when it could not list the
        // endpoints (and so deleted nothing); say so rather than stay silent.
        err << kProgram << ": warning: cleanup deleted nothing: last error "
            << DescribeLastError(result.lastError) << "\n";
      }
      break;
    }
  }

  const std::vector<RegKeyImage> after = machine.ExportWithOwnDescriptors();
  const bool defaultDiff = options.command != Command::kEndpoints && !options.save && !options.diff;
  const auto regOutput = [&](const std::string& name, std::string text) {
    if (EncodingFor(options, name) == RegEncoding::kUtf16Le) text = RegTextAsUtf16Le(text);
    outputs.push_back({name, std::move(text)});
  };
  if (options.diff || defaultDiff) {
    regOutput(options.diff.value_or(kStdStream), WriteRegDiff(before, after));
  }
  if (options.save) regOutput(*options.save, WriteRegText(after));

  std::string error;
  if (!WriteOutputs(outputs, out, &error)) {
    err << kProgram << ": " << error << "\n";
    return kExitUsage;
  }
  if (!failure.empty()) {
    err << failure << "\n";
    return kExitPassFailed;
  }
  return kExitOk;
}

}  // namespace vexlo::tool
