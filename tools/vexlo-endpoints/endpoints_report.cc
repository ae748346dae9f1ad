#include "endpoints_report.h"

#include <algorithm>
#include <utility>

#include "entry/passes.h"
#include "ids/guid_text.h"
#include "ids/known_ids.h"
#include "ids/utf.h"
#include "platform/com_apartment.h"

namespace vexlo::tool {

namespace {

std::u16string LastComponent(const std::u16string& path) {
  const std::size_t slash = path.rfind(u'\\');
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

std::optional<std::uint32_t> DeviceState(const EmulatedMachine& machine,
                                         const std::u16string& keyPath) {
  const std::optional<RegValueImage> v = machine.Value(keyPath, u"DeviceState");
  if (!v || v->type != kRegDword || v->data.size() != 4) return std::nullopt;
  return static_cast<std::uint32_t>(v->data[0]) | (static_cast<std::uint32_t>(v->data[1]) << 8) |
         (static_cast<std::uint32_t>(v->data[2]) << 16) |
         (static_cast<std::uint32_t>(v->data[3]) << 24);
}

// The codes of the contract for what the reader found and why the pass
// lists the endpoint, in their order.
std::vector<const char*> WhyCodes(const DeviceReading& reading) {
  switch (reading.outcome) {
    case ReadOutcome::kStoreUnreadable:
      return {"store-unreadable"};
    case ReadOutcome::kNoIdentifier:
      return {"no-identifier"};
    case ReadOutcome::kIdentified:
      break;
  }
  std::vector<const char*> why;
  if (reading.record.endpointId.text.empty()) why.push_back("identifier-not-guid");
  if (reading.reasons & kSelectedByPreMix) why.push_back("product-pre-mix");
  if (reading.reasons & kSelectedByPostMix) why.push_back("product-post-mix");
  if (reading.reasons & kSelectedByIncludeFlag) why.push_back("include-flag");
  if (reading.reasons & kSelectedByIdtHost) why.push_back("idt-host");
  if (!reading.listed()) why.push_back("no-product");
  return why;
}

// The seeding code of a listed endpoint. `refusal`: kErrorSuccess, or the
// error the pass stopped at the product root with before it seeded anything
// (the decision is then an administrator's pass's on the same machine).
const char* SeedingCode(const SeedingDecision& decision, Status refusal) {
  switch (decision.verdict) {
    case SeedingVerdict::kWouldSeed:
      if (refusal != kErrorSuccess) return "root-refused";
      return decision.link ? "blocked-by-link" : "would-seed";
    case SeedingVerdict::kInitialised:
      return "initialised";
    case SeedingVerdict::kSkippedIdtHost:
      return "skipped-idt-host";
    case SeedingVerdict::kRootUnopened:
      return "root-refused";
  }
  return nullptr;
}

// One row for every device the initialise pass's enumeration reads, with
// the pass's own verdicts; told on to `also`, when given.
class RowReader final : public PassObserver {
 public:
  RowReader(const EmulatedMachine& machine, DeviceKeyOf deviceKey, EndpointReport* report,
            Status refusal = kErrorSuccess, PassObserver* also = nullptr)
      : machine_(machine),
        deviceKey_(std::move(deviceKey)),
        rows_(&report->rows),
        refusal_(refusal),
        also_(also) {}

  void OnProductRoot(Status status) override {
    rootStatus_ = status;
    if (also_ != nullptr) also_->OnProductRoot(status);
  }

  void OnDevice(Device& device, const DeviceReading& reading) override {
    EndpointRow row;
    const std::u16string keyPath = deviceKey_(&device).value_or(u"");
    row.key = LastComponent(keyPath);
    row.state = DeviceState(machine_, keyPath);
    row.identified = reading.identified();
    row.endpointId = reading.record.endpointId;
    row.preMixClass = reading.record.preMixClass;
    row.postMixClass = reading.record.postMixClass;
    row.includeFlag = reading.record.includeFlag;
    row.hostKind = reading.record.hostKind;
    row.listed = reading.listed();
    row.why = WhyCodes(reading);
    if (row.listed) listedRows_.push_back(rows_->size());
    rows_->push_back(std::move(row));
    if (also_ != nullptr) also_->OnDevice(device, reading);
  }

  void OnSeeding(const EndpointRecord& record, const SeedingDecision& decision) override {
    EndpointRow& row = (*rows_)[listedRows_[decision.index]];
    row.seeding = SeedingCode(decision, refusal_);
    row.settingsKey = decision.settingsKey;
    row.link = decision.link;
    if (decision.verdict == SeedingVerdict::kWouldSeed) row.rootStatus = refusal_;
    if (decision.verdict == SeedingVerdict::kRootUnopened) {
      row.rootStatus = refusal_ != kErrorSuccess ? refusal_ : decision.failure;
    }
    if (also_ != nullptr) also_->OnSeeding(record, decision);
  }

  // What the last root preparation of a pass told.
  Status rootStatus() const { return rootStatus_; }

 private:
  const EmulatedMachine& machine_;
  const DeviceKeyOf deviceKey_;
  std::vector<EndpointRow>* rows_;
  const Status refusal_;
  PassObserver* also_;
  Status rootStatus_ = kErrorSuccess;
  std::vector<std::size_t> listedRows_;  // the row of each listed record
};

// Runs the export's work (the root prepared, then the pass) through
// `platform`, or with `prepareRoot` false the pass alone, telling `reader`.
// The status of the pass's enumeration: S_OK also where it stopped at the
// root before it.
HResult RunPass(Platform& platform, RowReader& reader, bool prepareRoot) {
  const bool done =
      prepareRoot ? InitializeEndpoints(platform, &reader) != 0 : InitializePass(platform, &reader);
  if (done || reader.rootStatus() != kErrorSuccess) return kSOk;
  // The pass failed at its enumeration: the last error holds its HRESULT.
  return static_cast<HResult>(platform.GetLastError());
}

DeviceKeyOf KeysOf(const EmulatedMachine& machine) {
  return [&machine](const Device* device) { return machine.DeviceKeyPath(device); };
}

}  // namespace

std::unique_ptr<EmulatedMachine> ScratchCopy(const EmulatedMachine& machine) {
  std::unique_ptr<EmulatedMachine> copy = machine.Copy();
  copy->SetCallLog(false);
  return copy;
}

EndpointReport ReadEndpointReport(const EmulatedMachine& machine) {
  const std::unique_ptr<EmulatedMachine> scratch = ScratchCopy(machine);
  return ReadEndpointReport(*scratch, *scratch, KeysOf(*scratch));
}

EndpointReport ReadEndpointReport(EmulatedMachine& scratch, Platform& platform,
                                  const DeviceKeyOf& deviceKey) {
  EndpointReport report;
  const ScopedComApartment com(platform);
  RowReader reader(scratch, deviceKey, &report);
  report.status = RunPass(platform, reader, true);
  report.rootStatus = reader.rootStatus();
  if (report.rootStatus == kErrorSuccess) return report;

  // The pass stopped at the root before it listed anything. What it would
  // have had to seed is what an administrator's pass does on the same
  // machine, from its root preparation on, or, where that stops at the root
  // too, from its enumeration (the seeding loop then tells each endpoint
  // that the root could not be opened).
  EndpointReport judged;
  judged.rootStatus = report.rootStatus;
  scratch.SetToken(EmulatedMachine::Token::kElevatedAdministrator);
  RowReader administrator(scratch, deviceKey, &judged, report.rootStatus);
  judged.status = RunPass(platform, administrator, true);
  if (administrator.rootStatus() != kErrorSuccess) {
    RowReader unprepared(scratch, deviceKey, &judged, report.rootStatus);
    judged.status = RunPass(platform, unprepared, false);
  }
  return judged;
}

InitializeRun RunInitialize(EmulatedMachine& machine, PassObserver& witness) {
  InitializeRun run;
  {
    const ScopedComApartment com(machine);
    // The thread's last error starts clear, so what is left there is the
    // export's.
    machine.SetLastError(0);
    RowReader reader(machine, KeysOf(machine), &run.report, kErrorSuccess, &witness);
    run.returned = InitializeEndpoints(machine, &reader);
    run.lastError = machine.GetLastError();
    run.report.rootStatus = reader.rootStatus();
    if (run.returned == 0 && run.report.rootStatus == kErrorSuccess) {
      run.report.status = static_cast<HResult>(run.lastError);
    }
  }
  // Stopped at the root: which endpoints it left unseeded there.
  if (run.report.rootStatus != kErrorSuccess) run.report = ReadEndpointReport(machine);
  return run;
}

}  // namespace vexlo::tool
