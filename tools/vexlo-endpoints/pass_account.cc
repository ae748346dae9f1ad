#include "pass_account.h"

#include "error_names.h"
#include "ids/known_ids.h"
#include "report_text.h"

namespace vexlo::tool {

namespace {

std::u16string KeyOf(const EmulatedMachine& machine, const Device& device) {
  const std::u16string path = machine.DeviceKeyPath(&device).value_or(u"");
  const std::size_t slash = path.rfind(u'\\');
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// "{KEY} "Name"", or the key alone when the endpoint has no name.
std::string Endpoint(const std::u16string& key, const EndpointReport& report,
                     const MachineNotes& names) {
  std::string text = Printable(key, false);
  for (std::size_t i = 0; i < report.rows.size(); ++i) {
    if (report.rows[i].key != key || !names.endpoints[i].name) continue;
    text += " \"" + Printable(*names.endpoints[i].name, false) + "\"";
    break;
  }
  return text;
}

bool Is(const char* code, const char* wanted) {
  return code != nullptr && std::string(code) == wanted;
}

}  // namespace

void PassWitness::OnDevice(Device& device, const DeviceReading& reading) {
  if (reading.listed()) listedKeys_.push_back(KeyOf(machine_, device));
}

void PassWitness::OnSeeding(const EndpointRecord&, const SeedingDecision& decision) {
  if (decision.index < listedKeys_.size()) seeding_[listedKeys_[decision.index]] = decision;
}

void PassWitness::OnUntiedDevice(Device& device, const DeviceReading&, HResult status) {
  untied_.push_back({KeyOf(machine_, device), status});
}

void PassWitness::OnCleanupKey(const CleanupKeyDecision& decision) {
  cleanupKeys_.push_back({std::u16string(decision.name), decision.verdict, decision.status});
}

PassAccount AccountForInitialize(const EndpointReport& before, const MachineNotes& names,
                                 const PassWitness& witness, bool passFailed, bool standardUser) {
  PassAccount account;
  std::size_t seeded = 0;
  std::size_t initialised = 0;
  std::size_t skipped = 0;
  std::vector<std::string> unseeded;
  for (const EndpointRow& row : before.rows) {
    if (Is(row.seeding, "initialised")) ++initialised;
    if (Is(row.seeding, "skipped-idt-host")) ++skipped;
    if (!Is(row.seeding, "would-seed")) continue;
    const auto told = witness.seeding().find(row.key);
    if (told != witness.seeding().end() && told->second.seeded) {
      ++seeded;
      continue;
    }
    std::string why;
    if (told != witness.seeding().end() && told->second.failure != kErrorSuccess) {
      why = "last error " + DescribeLastError(told->second.failure);
    } else if (told != witness.seeding().end() && !told->second.settingsKey) {
      why = "no settings key can be named for it (its identifier is not a GUID)";
    } else if (told != witness.seeding().end()) {
      why = "its marker was not written";
    } else if (passFailed) {
      why = "the pass failed before it reached it";
    } else {
      why = std::string("the pass could not open the product root for writing") +
            (standardUser ? " (a standard user)" : "");
    }
    unseeded.push_back("initialize: not seeded: " + Endpoint(row.key, before, names) + ": " + why);
  }
  account.lines.push_back("initialize: " + std::to_string(seeded) + " seeded, " +
                          std::to_string(initialised) + " already initialised, " +
                          std::to_string(skipped) + " skipped (IDT host), " +
                          std::to_string(unseeded.size()) + " not seeded");
  account.lines.insert(account.lines.end(), unseeded.begin(), unseeded.end());
  account.leftUndone = !unseeded.empty();
  return account;
}

PassAccount AccountForCleanup(const EmulatedMachine& machine, const EndpointReport& endpoints,
                              const MachineNotes& names, const PassWitness& witness,
                              bool rootHasSubkeys, bool standardUser) {
  PassAccount account;
  const std::string root = Printable(kProductRootPath, false);
  for (const PassWitness::Untied& untied : witness.untied()) {
    account.lines.push_back("cleanup: deleted nothing: endpoint " +
                            Endpoint(untied.key, endpoints, names) +
                            " could not be tied to a settings key (" +
                            DescribeLastError(static_cast<std::uint32_t>(untied.status)) + ")");
  }
  account.leftUndone = !witness.untied().empty();
  std::size_t kept = 0;
  std::size_t deleted = 0;
  for (const PassWitness::CleanupKey& key : witness.cleanupKeys()) {
    const std::string path = root + "\\" + Printable(key.name, false);
    switch (key.verdict) {
      case CleanupVerdict::kDeleted:
        ++deleted;
        account.lines.push_back("cleanup: deleted " + path + ": no listed endpoint is tied to it");
        break;
      case CleanupVerdict::kDeleteFailed:
        account.lines.push_back("cleanup: could not delete " + path +
                                " (no listed endpoint is tied to it): last error " +
                                DescribeLastError(key.status));
        break;
      case CleanupVerdict::kKeptTied:
        ++kept;
        break;
      case CleanupVerdict::kKeptNotEndpointKey:
        break;
    }
  }
  if (!witness.untied().empty() || deleted != 0) return account;
  if (!machine.KeyExists(kProductRootPath)) {
    account.lines.push_back("cleanup: deleted nothing: there is no product root");
  } else if (witness.cleanupKeys().empty() && rootHasSubkeys) {
    account.lines.push_back(
        std::string("cleanup: deleted nothing: the pass could not open the product root to "
                    "delete below it") +
        (standardUser ? " (a standard user)" : ""));
  } else {
    account.lines.push_back("cleanup: deleted nothing: " + std::to_string(kept) +
                            " settings key(s), each tied to a listed endpoint");
  }
  return account;
}

}  // namespace vexlo::tool
