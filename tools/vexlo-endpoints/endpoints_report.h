#pragma once

// The endpoints command: every render endpoint of the machine, read as the
// initialise pass reads it, with whether that pass would list it and why,
// whether it would seed it, and where it would seed the endpoint's settings.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "discovery/endpoint_record.h"
#include "platform/emulated/emulated_machine.h"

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
  // For a listed endpoint: "would-seed", "initialised" or "skipped-idt-host".
  const char* seeding = nullptr;
  std::optional<std::u16string> settingsKey;  // below HKEY_LOCAL_MACHINE
};

struct EndpointReport {
  HResult status = kSOk;  // the first failing device call; rows read before it stay
  std::vector<EndpointRow> rows;
  std::vector<std::string> warnings;  // codes for the machine as a whole
};

// Reads every render endpoint in the all-states collection of `machine`,
// which must be the current platform, in collection order. Initialises COM
// on the calling thread for the reading and uninitialises it afterwards.
// Leaves SelectedApoClass() at the product CLSID, as the initialise pass does.
EndpointReport ReadEndpointReport(EmulatedMachine& machine);

// `endpoints --json`: one object, one endpoint per line, after the
// machine's warnings when there are any.
std::string RenderJson(const EndpointReport& report);
// The same facts as an aligned table.
std::string RenderTable(const EndpointReport& report);

}  // namespace vexlo::tool
