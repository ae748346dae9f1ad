#pragma once

// The endpoints command: every render endpoint of the machine, read as the
// initialise pass reads it, with whether that pass would list it and why,
// whether it would seed it, and where it would seed the endpoint's settings.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "discovery/endpoint_record.h"
#include "platform/emulated/emulated_machine.h"
#include "platform/safe_keys.h"

namespace vexlo::tool {

struct EndpointRow {
  std::u16string key;                  // the endpoint's subkey name, as stored
  std::optional<std::uint32_t> state;  // its DeviceState
  bool identified = false;             // ReadEndpointProperties returned true
  // What the reader left in the record (the device is not kept).
  GuidText endpointId;
  GuidText preMixClass;
  GuidText postMixClass;
  IncludeFlag includeFlag = 0;
  HostKind hostKind = kHostKindNotExamined;
  bool listed = false;
  // Why it is listed or not: the codes that apply, in the order of the
  // contract ("store-unreadable", "no-identifier", "identifier-not-guid",
  // "product-pre-mix", "product-post-mix", "include-flag", "idt-host",
  // "no-product").
  std::vector<const char*> why;
  // For a listed endpoint: "would-seed", "initialised", "skipped-idt-host",
  // "blocked-by-link" when it needs seeding but a registry link stands on
  // the way to its settings (or in place of a global feature key): the pass
  // writes nothing through it and leaves the endpoint unseeded, or
  // "root-refused" when it needs seeding but the pass would stop at the
  // product root before it seeds anything (a standard user, who may not
  // apply the root's access list).
  const char* seeding = nullptr;
  std::optional<std::u16string> settingsKey;  // below HKEY_LOCAL_MACHINE
  std::optional<LinkMet> link;                // for "blocked-by-link": which key, where it points
  Status rootStatus = kErrorSuccess;          // for "root-refused": the pass's error
};

struct EndpointReport {
  HResult status = kSOk;  // the first failing device call; rows read before it stay
  // What preparing the product root would give: kErrorSuccess, or the Win32
  // error the initialise pass would fail with before it enumerates.
  Status rootStatus = kErrorSuccess;
  std::vector<EndpointRow> rows;
};

// Reads every render endpoint in the all-states collection of `machine`, in
// collection order. Initialises COM
// on the calling thread for the reading and uninitialises it afterwards.
EndpointReport ReadEndpointReport(EmulatedMachine& machine);
// The same with the report's platform calls made through `platform`, which
// stands for `machine` (a test's fault-injecting wrapper around it);
// `deviceKey` names the endpoint key of a device
// `platform` handed out.
using DeviceKeyOf = std::function<std::optional<std::u16string>(const Device*)>;
EndpointReport ReadEndpointReport(EmulatedMachine& machine, Platform& platform,
                                  const DeviceKeyOf& deviceKey);

}  // namespace vexlo::tool
