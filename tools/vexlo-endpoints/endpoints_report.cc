#include "endpoints_report.h"

#include <algorithm>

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

// The verdict of the seeding step, where the pass gets past the product root
// (`rootStatus` kErrorSuccess).
const char* SeedingCode(const SeedingDecision& decision, Status rootStatus) {
  switch (decision.verdict) {
    case SeedingVerdict::kWouldSeed:
      if (rootStatus != kErrorSuccess) return "root-refused";
      return decision.link ? "blocked-by-link" : "would-seed";
    case SeedingVerdict::kInitialised:
      return "initialised";
    case SeedingVerdict::kSkippedIdtHost:
      return "skipped-idt-host";
  }
  return nullptr;
}

// One row for every device the initialise pass's enumeration reads, with
// the library's own verdicts.
class RowReader final : public PassObserver {
 public:
  RowReader(EmulatedMachine& machine, const DeviceKeyOf& deviceKey, EndpointReport* report)
      : machine_(machine), deviceKey_(deviceKey), report_(report), rows_(&report->rows) {}

  void OnProductRoot(Status status) override { report_->rootStatus = status; }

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
  }

  void OnSeeding(const EndpointRecord&, const SeedingDecision& decision) override {
    EndpointRow& row = (*rows_)[listedRows_[decision.index]];
    row.seeding = SeedingCode(decision, report_->rootStatus);
    row.settingsKey = decision.settingsKey;
    row.link = decision.link;
    if (decision.verdict == SeedingVerdict::kWouldSeed) row.rootStatus = report_->rootStatus;
  }

 private:
  EmulatedMachine& machine_;
  const DeviceKeyOf& deviceKey_;
  EndpointReport* report_;
  std::vector<EndpointRow>* rows_;
  std::vector<std::size_t> listedRows_;  // the row of each listed record
};

}  // namespace

EndpointReport ReadEndpointReport(EmulatedMachine& machine) {
  return ReadEndpointReport(
      machine, machine, [&machine](const Device* device) { return machine.DeviceKeyPath(device); });
}

EndpointReport ReadEndpointReport(EmulatedMachine& machine, Platform& platform,
                                  const DeviceKeyOf& deviceKey) {
  EndpointReport report;
  const ScopedComApartment com(platform);
  RowReader reader(machine, deviceKey, &report);
  report.status = JudgeInitializePass(platform, reader);
  return report;
}

}  // namespace vexlo::tool
