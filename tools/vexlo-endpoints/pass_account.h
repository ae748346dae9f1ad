#pragma once

// What a pass really did, told on standard error so that nobody mistakes
// "nothing changed" for "nothing to do": the library's own decisions as the
// pass tells them, held against what the report said it would do.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "endpoint_notes.h"
#include "endpoints_report.h"
#include "entry/passes.h"
#include "platform/emulated/emulated_machine.h"

namespace vexlo::tool {

// Told by a real pass what it decided, device by device; the endpoints by
// their key below MMDevices\Audio\Render.
class PassWitness final : public PassObserver {
 public:
  explicit PassWitness(const EmulatedMachine& machine) : machine_(machine) {}

  void OnProductRoot(Status status) override;
  void OnDevice(Device& device, const DeviceReading& reading) override;
  void OnSeeding(const EndpointRecord& record, const SeedingDecision& decision) override;
  void OnUntiedDevice(Device& device, const DeviceReading& reading, HResult status) override;
  void OnRenderUnreadable(HResult status) override;
  void OnCleanupKey(const CleanupKeyDecision& decision) override;

  struct Untied {
    std::u16string key;
    HResult status;
  };
  struct CleanupKey {
    std::u16string name;
    CleanupVerdict verdict;
    Status status;
    std::vector<LinkMet> links;  // deleted as themselves, paths below the product root
    // kKeptTied: the Render key of the device that tied it, and how.
    std::u16string tiedTo;
    CleanupTie tiedBy = CleanupTie::kNone;
  };

  const std::map<std::u16string, SeedingDecision>& seeding() const { return seeding_; }
  const std::vector<Untied>& untied() const { return untied_; }
  const std::vector<CleanupKey>& cleanupKeys() const { return cleanupKeys_; }
  // Initialise: what preparing the product root gave.
  Status rootStatus() const { return rootStatus_; }
  // Cleanup: the status it reported for a Render key it could not read.
  const std::optional<HResult>& renderUnreadable() const { return renderUnreadable_; }

 private:
  const EmulatedMachine& machine_;
  std::vector<std::u16string> listedKeys_;  // the key of each listed record, in list order
  std::vector<std::u16string> deviceKeys_;  // the key of each device told, in order
  std::map<std::u16string, SeedingDecision> seeding_;  // by endpoint key
  std::vector<Untied> untied_;
  std::vector<CleanupKey> cleanupKeys_;
  std::optional<HResult> renderUnreadable_;
  Status rootStatus_ = kErrorSuccess;
};

struct PassAccount {
  std::vector<std::string> lines;  // for standard error, in order
  bool leftUndone = false;         // what --strict fails on
};

// Initialise: the summary, then each endpoint of `report` (the report of the
// pass itself, RunInitialize) that needed seeding (would-seed,
// blocked-by-link or root-refused, or listed and not reached) whose marker
// the pass did not write, with why as the pass told it (a registry link it
// met: which key, and where it points; the product root it stopped at or
// could not open; the call that failed), then the defaults it did not copy
// because their name holds a NUL.
PassAccount AccountForInitialize(const EndpointReport& report, const MachineNotes& names,
                                 const PassWitness& witness, bool standardUser);

// Cleanup: each settings key deleted (or that could not be), with its
// reason and the registry links met in it (deleted as the links, their
// targets kept), each key it kept for the device tied to it (its name and
// state, and whether its identifier or its device ID ties it), each key it
// kept because the Render key still has a subkey
// of its name, each key it left alone because of its name, or the endpoints
// (or the unreadable Render key) that kept it from deleting anything; when
// it deleted nothing, why. `rootHasSubkeys`: the product root had subkeys
// before the pass.
PassAccount AccountForCleanup(const EmulatedMachine& machine, const EndpointReport& endpoints,
                              const MachineNotes& names, const PassWitness& witness,
                              bool rootHasSubkeys, bool standardUser);

}  // namespace vexlo::tool
