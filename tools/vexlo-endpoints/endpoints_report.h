#pragma once

// The endpoints command: every render endpoint of the machine, as the
// initialise pass itself tells it (run on a scratch copy of the machine):
// whether that pass lists it and why, whether it seeds it, and where it
// seeds the endpoint's settings.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "discovery/endpoint_record.h"
#include "entry/passes.h"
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
  // For a listed endpoint, as the pass decided: "would-seed" (it needs
  // seeding: the pass seeds it), "initialised", "skipped-idt-host",
  // "blocked-by-link" when it needs seeding but a registry link stands on
  // the way to its settings (or in place of a global feature key): the pass
  // writes nothing through it and leaves the endpoint unseeded, or
  // "root-refused" when it needs seeding but the pass stops at the product
  // root before it seeds anything (a standard user, who may not apply the
  // root's access list), or could not open the root to seed it. None for a
  // listed endpoint the pass did not reach (its enumeration failed).
  const char* seeding = nullptr;
  std::optional<std::u16string> settingsKey;  // below HKEY_LOCAL_MACHINE
  std::optional<LinkMet> link;                // for "blocked-by-link": which key, where it points
  Status rootStatus = kErrorSuccess;          // for "root-refused": the pass's error
};

struct EndpointReport {
  HResult status = kSOk;  // the pass's failed enumeration; rows read before it stay
  // What preparing the product root gave: kErrorSuccess, or the Win32 error
  // the initialise pass failed with before it enumerated.
  Status rootStatus = kErrorSuccess;
  std::vector<EndpointRow> rows;
};

// What the initialise pass does with every render endpoint of `machine`, run
// on a scratch copy of it (ScratchCopy) so that `machine` is left as it is:
// one row for every device of the pass's all-states collection, in
// collection order, with the pass's own verdicts. Initialises COM on the
// calling thread for the pass and uninitialises it afterwards. Where the
// pass stops at the product root before it lists any endpoint (a standard
// user, who may not give the root its access list), the rows are what an
// administrator's pass does there, each endpoint that needs seeding refused
// at the root ("root-refused", rootStatus the error the pass stopped with).
EndpointReport ReadEndpointReport(const EmulatedMachine& machine);
// The same on `scratch` itself, which the pass changes (and whose token it
// makes the administrator's where the pass stops at the root), with the pass's
// platform calls made through `platform`, which stands for `scratch` (a
// test's fault-injecting wrapper around it); `deviceKey` names the endpoint
// key of a device `platform` handed out.
using DeviceKeyOf = std::function<std::optional<std::u16string>(const Device*)>;
EndpointReport ReadEndpointReport(EmulatedMachine& scratch, Platform& platform,
                                  const DeviceKeyOf& deviceKey);

// A machine of its own with `machine`'s keys, values, links and access
// lists, its caller's token and registry view, and no call log: what a pass
// run on it changes never reaches `machine`.
std::unique_ptr<EmulatedMachine> ScratchCopy(const EmulatedMachine& machine);

// What Vexlo_InitializeEndpoints's work did on `machine` itself, run as a
// host that has initialised COM on its thread: what it returned and the last
// error it left, and its endpoints reported from what this pass did, as
// ReadEndpointReport reports them (where the pass stopped at the product
// root, from a scratch copy). `witness` is told everything the pass tells.
struct InitializeRun {
  int returned = 0;
  std::uint32_t lastError = 0;
  EndpointReport report;
};
InitializeRun RunInitialize(EmulatedMachine& machine, PassObserver& witness);

}  // namespace vexlo::tool
