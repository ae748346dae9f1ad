/*
 * Tells in plain lines what an initialize or cleanup pass did, and why it left out the rest.
 * PassWitness is called while the pass runs and records its decisions, naming endpoints by their
 * key; afterwards one of the AccountFor functions joins those records with the rows of the
 * endpoint report and words them. Decisions name a device by its position, so OnDevice must have
 * been called for a device before any decision that points at it. Both functions also set
 * leftUndone, from endpoints not seeded or from a cleanup that held back.
 */
#include "pass_account.h"

#include "error_names.h"
#include "ids/known_ids.h"
#include "report_text.h"

namespace vexlo::tool {

namespace {

std::u16string KeyOf(const EmulatedMachine& machine, const Device& device) {
  // Gives the last part of the device's key path, the form in which report rows name their key. A
  // device without a path gives an empty string.
  const std::u16string path = machine.DeviceKeyPath(&device).value_or(u"");
  const std::size_t slash = path.rfind(u'\\');
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// "{KEY} "Name"", or the key alone when the endpoint has no name.
std::string Endpoint(const std::u16string& key, const EndpointReport& report,
                     const MachineNotes& names) {
  std::string text = Printable(key, false);
  // rows[i] and endpoints[i] describe the same endpoint, so the two lists must have the same
  // length and order.
  for (std::size_t i = 0; i < report.rows.size(); ++i) {
    if (report.rows[i].key != key || !names.endpoints[i].name) continue;
    text += " \"" + Printable(*names.endpoints[i].name, false) + "\"";
    break;
  }
  return text;
}

// ""Name", active", or what of that the report knows, for the endpoint of
// Render key `key`.
std::string NameAndState(const std::u16string& key, const EndpointReport& report,
                         const MachineNotes& names) {
  for (std::size_t i = 0; i < report.rows.size(); ++i) {
    const EndpointRow& row = report.rows[i];
    if (row.key != key) continue;
    std::string text;
    if (names.endpoints[i].name) text = "\"" + Printable(*names.endpoints[i].name, false) + "\", ";
    // A state without a known name is shown as its number, which keeps it apart from a state the
    // report does not have.
    if (const char* state = StateName(row.state)) {
      text += state;
    } else if (row.state) {
      text += "state " + std::to_string(*row.state);
    } else {
      text += "no state";
    }
    return text;
  }
  return "not in the report";
}

bool Is(const char* code, const char* wanted) {
  // The null test comes first: a row's verdict may be null, and a std::string cannot be made from
  // a null pointer. The text is compared, not the address.
  return code != nullptr && std::string(code) == wanted;
}

// What cleanup did with the links it met in a key: "; KEY is a link to
// TARGET: deleted as the link, its target kept" for each.
std::string LinksText(const std::vector<LinkMet>& links) {
  std::string text;
  for (const LinkMet& link : links) {
    // The link's path is relative to the product root, so the root is put back before it is
    // worded. The leading "; " lets callers append the result as it is, and no links give an empty
    // text.
    const LinkMet below{std::u16string(kProductRootPath) + u"\\" + link.path, link.target};
    text += "; " + LinkText(below) + ": deleted as the link, its target kept";
  }
  return text;
}

}  // namespace

void PassWitness::OnDevice(Device& device, const DeviceReading& reading) {
  // Two lists because decisions count in two ways: seeding by position among listed devices,
  // cleanup ties by position among all. With A unlisted and B listed, B is 0 for OnSeeding and 1
  // for OnCleanupKey.
  deviceKeys_.push_back(KeyOf(machine_, device));
  if (reading.listed()) listedKeys_.push_back(deviceKeys_.back());
}

void PassWitness::OnSeeding(const EndpointRecord&, const SeedingDecision& decision) {
  if (decision.index < listedKeys_.size()) seeding_[listedKeys_[decision.index]] = decision;
}

void PassWitness::OnUntiedDevice(Device& device, const DeviceReading&, HResult status) {
  untied_.push_back({KeyOf(machine_, device), status});
}

void PassWitness::OnProductRoot(Status status) { rootStatus_ = status; }

void PassWitness::OnRenderUnreadable(HResult status) { renderUnreadable_ = status; }

void PassWitness::OnCleanupKey(const CleanupKeyDecision& decision) {
  std::u16string tiedTo;
  if (decision.verdict == CleanupVerdict::kKeptTied && decision.tiedDevice < deviceKeys_.size()) {
    tiedTo = deviceKeys_[decision.tiedDevice];
  }
  cleanupKeys_.push_back({std::u16string(decision.name), decision.verdict, decision.status,
                          decision.links, std::move(tiedTo), decision.tiedBy});
}

PassAccount AccountForInitialize(const EndpointReport& report, const MachineNotes& names,
                                 const PassWitness& witness, bool standardUser) {
  PassAccount account;
  std::size_t seeded = 0;
  std::size_t initialised = 0;
  std::size_t skipped = 0;
  std::vector<std::string> unseeded;
  std::size_t withNul = 0;  // defaults passed over, summed over the endpoints
  // Only whether the sum is zero matters below; the values themselves are named from
  // names.defaultsWithNul.
  for (const auto& [key, decision] : witness.seeding()) withNul += decision.valuesWithNul;
  for (const EndpointRow& row : report.rows) {
    if (Is(row.seeding, "initialised")) ++initialised;
    if (Is(row.seeding, "skipped-idt-host")) ++skipped;
    // A listed endpoint with no verdict is one the pass did not reach.
    const bool unreached = row.listed && row.seeding == nullptr;
    // Keeps the endpoints that seeding was due for. The report says what was expected; whether it
    // happened comes from the witness below.
    if (!Is(row.seeding, "would-seed") && !Is(row.seeding, "blocked-by-link") &&
        !Is(row.seeding, "root-refused") && !unreached) {
      continue;
    }
    const auto told = witness.seeding().find(row.key);
    if (told != witness.seeding().end() && told->second.seeded) {
      ++seeded;
      continue;
    }
    // The first reason that fits wins: with a link and an error code both set, the link is named.
    // The last two cases are for endpoints the witness heard nothing of, where the root's status
    // tells a pass that stopped there from any other failure.
    std::string why;
    if (told != witness.seeding().end() && told->second.verdict == SeedingVerdict::kRootUnopened) {
      why = "the pass could not open the product root for writing: last error " +
            DescribeLastError(told->second.failure) + (standardUser ? " (a standard user)" : "");
    } else if (told != witness.seeding().end() && told->second.link) {
      why = "a registry link stands in the way of its seeding: " + LinkText(*told->second.link) +
            "; nothing was written through it";
    } else if (told != witness.seeding().end() && told->second.failure != kErrorSuccess) {
      why = "last error " + DescribeLastError(told->second.failure);
    } else if (told != witness.seeding().end() && !told->second.settingsKey) {
      why = "no settings key can be named for it (its identifier is not a GUID)";
    } else if (told != witness.seeding().end()) {
      why = "its marker was not written";
    } else if (witness.rootStatus() != kErrorSuccess) {
      why = "the pass stopped at the product root: " + RootRefusal(witness.rootStatus());
    } else {
      // Told of nothing else: its enumeration failed.
      why = "the pass failed before it reached it";
    }
    unseeded.push_back("initialize: not seeded: " + Endpoint(row.key, report, names) + ": " + why);
  }
  // Written after the loop because it needs the totals, yet placed before the reasons, which is
  // why those were gathered apart in `unseeded`.
  account.lines.push_back("initialize: " + std::to_string(seeded) + " seeded, " +
                          std::to_string(initialised) + " already initialised, " +
                          std::to_string(skipped) + " skipped (IDT host), " +
                          std::to_string(unseeded.size()) + " not seeded");
  account.lines.insert(account.lines.end(), unseeded.begin(), unseeded.end());
  if (withNul != 0) {
    for (const DefaultWithNul& value : names.defaultsWithNul) {
      account.lines.push_back("initialize: not copied: " + Printable(value.key, false) + " \"" +
                              Printable(value.name, false) +
                              "\": its name holds a NUL, which no Win32 call can name");
    }
  }
  // Skipped endpoints and defaults not copied do not count as work undone.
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
  if (witness.renderUnreadable()) {
    account.lines.push_back(
        "cleanup: deleted nothing: no settings key can be told stale: the Render key HKLM\\" +
        Printable(kRenderEndpointsPath, false) + " could not be read, last error " +
        DescribeLastError(static_cast<std::uint32_t>(*witness.renderUnreadable())));
  }
  // Either cause held the whole cleanup back, so a single untied endpoint is enough to leave work
  // undone.
  account.leftUndone = !witness.untied().empty() || witness.renderUnreadable().has_value();
  std::size_t kept = 0;
  std::size_t keptInRender = 0;
  std::size_t deleted = 0;
  for (const PassWitness::CleanupKey& key : witness.cleanupKeys()) {
    const std::string path = root + "\\" + Printable(key.name, false);
    switch (key.verdict) {
      case CleanupVerdict::kDeleted:
        ++deleted;
        account.lines.push_back("cleanup: deleted " + path + ": no listed endpoint is tied to it" +
                                LinksText(key.links));
        break;
      case CleanupVerdict::kDeleteFailed:
        account.lines.push_back("cleanup: could not delete " + path +
                                " (no listed endpoint is tied to it): last error " +
                                DescribeLastError(key.status) + LinksText(key.links));
        break;
      case CleanupVerdict::kKeptTied:
        ++kept;
        account.lines.push_back(
            "cleanup: kept " + path + ": tied to endpoint " + Printable(key.tiedTo, false) + " (" +
            NameAndState(key.tiedTo, endpoints, names) + ") by its " +
            (key.tiedBy == CleanupTie::kIdentifier ? "identifier property" : "device ID"));
        break;
      case CleanupVerdict::kKeptInRender:
        ++keptInRender;
        account.lines.push_back("cleanup: kept " + path +
                                ": no listed endpoint is tied to it, but the Render key has a "
                                "subkey of its name (an endpoint the device enumerator did not "
                                "list)");
        break;
      // Adds no line and no count: such a key shows up nowhere in the account.
      case CleanupVerdict::kKeptNotEndpointKey:
        break;
      case CleanupVerdict::kKeptNameWithNul:
        account.lines.push_back("cleanup: left alone " + path +
                                ": its name holds a NUL, which no Win32 call can name (its "
                                "cut-short name is another key's)");
        break;
      case CleanupVerdict::kKeptNameTooLong:
        account.lines.push_back("cleanup: left alone " + path + ": its name has " +
                                std::to_string(key.name.size()) + " characters, more than the " +
                                std::to_string(kMaxKeyNameChars) + " a key name may have");
        break;
    }
  }
  // The closing line explains an empty result, so it is skipped when something was deleted or a
  // line above already says "deleted nothing".
  if (!witness.untied().empty() || witness.renderUnreadable() || deleted != 0) return account;
  // The order matters: a missing root is told first, then a root that has subkeys of which the
  // witness met none, which means it was not opened for deleting. A root without subkeys passes
  // both tests and reads "0 settings key(s)".
  if (!machine.KeyExists(kProductRootPath)) {
    account.lines.push_back("cleanup: deleted nothing: there is no product root");
  } else if (witness.cleanupKeys().empty() && rootHasSubkeys) {
    account.lines.push_back(
        std::string("cleanup: deleted nothing: the pass could not open the product root to "
                    "delete below it") +
        (standardUser ? " (a standard user)" : ""));
  } else if (keptInRender == 0) {
    account.lines.push_back("cleanup: deleted nothing: " + std::to_string(kept) +
                            " settings key(s), each tied to a listed endpoint");
  } else {
    // With 2 keys tied and 1 kept for the Render key, the line reads "2 settings key(s) tied to a
    // listed endpoint, 1 kept for their Render key".
    account.lines.push_back("cleanup: deleted nothing: " + std::to_string(kept) +
                            " settings key(s) tied to a listed endpoint, " +
                            std::to_string(keptInRender) + " kept for their Render key");
  }
  return account;
}

}  // namespace vexlo::tool
