#include "endpoints_report.h"

#include <algorithm>
#include <cstdio>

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

const char* SeedingCode(SeedingVerdict verdict) {
  switch (verdict) {
    case SeedingVerdict::kWouldSeed:
      return "would-seed";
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
  RowReader(EmulatedMachine& machine, const DeviceKeyOf& deviceKey, std::vector<EndpointRow>* rows)
      : machine_(machine), deviceKey_(deviceKey), rows_(rows) {}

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
    row.seeding = SeedingCode(decision.verdict);
    row.settingsKey = decision.settingsKey;
  }

 private:
  EmulatedMachine& machine_;
  const DeviceKeyOf& deviceKey_;
  std::vector<EndpointRow>* rows_;
  std::vector<std::size_t> listedRows_;  // the row of each listed record
};

}  // namespace

EndpointReport ReadEndpointReport(EmulatedMachine& machine) {
  return ReadEndpointReport(machine, machine, [&machine](const Device* device) {
    return machine.DeviceKeyPath(device);
  });
}

EndpointReport ReadEndpointReport(EmulatedMachine& machine, Platform& platform,
                                  const DeviceKeyOf& deviceKey) {
  EndpointReport report;
  const ScopedComApartment com(platform);
  RowReader reader(machine, deviceKey, &report.rows);
  report.status = JudgeInitializePass(reader);
  return report;
}

namespace {

// --- Text ---

void AppendEscape(char16_t unit, std::string* out) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(unit));
  out->append(buffer);
}

// UTF-16 to UTF-8 for the table and JSON. Control characters and unpaired
// surrogates, which have no UTF-8 form, are written as \uXXXX escapes (JSON
// reads such an escape back as that very unit, so nothing is lost there);
// `json` also escapes '"' and '\'.
std::string Printable(std::u16string_view s, bool json) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const char32_t c = NextCodePoint(s, &i);
    if (IsSurrogate(c) || c < 0x20 || c == 0x7F) {
      AppendEscape(static_cast<char16_t>(c), &out);
      continue;
    }
    if (json && (c == u'"' || c == u'\\')) {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
      continue;
    }
    AppendUtf8CodePoint(&out, c);
  }
  return out;
}

std::string JsonString(std::u16string_view s) { return "\"" + Printable(s, true) + "\""; }

std::string JsonClass(const GuidText& cls) {
  return cls.IsSet() ? JsonString(RenderGuid(cls.guid).text) : "null";
}

const char* StateName(std::uint32_t state) {
  switch (state) {
    case kDeviceStateActive:
      return "active";
    case kDeviceStateDisabled:
      return "disabled";
    case kDeviceStateNotPresent:
      return "not present";
    case kDeviceStateUnplugged:
      return "unplugged";
    default:
      return "";
  }
}

std::size_t DisplayWidth(const std::string& utf8) {
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

}  // namespace

std::string RenderJson(const EndpointReport& report) {
  std::string out = "{\"endpoints\": [";
  for (std::size_t i = 0; i < report.rows.size(); ++i) {
    const EndpointRow& r = report.rows[i];
    out += i == 0 ? "\n" : ",\n";
    out += "  {\"key\": " + JsonString(r.key);
    out += ", \"state\": " + (r.state ? std::to_string(*r.state) : std::string("null"));
    out += ", \"identified\": " + std::string(r.identified ? "true" : "false");
    out += ", \"endpointId\": " + JsonString(r.endpointId.text);
    out += ", \"preMixClass\": " + JsonClass(r.preMixClass);
    out += ", \"postMixClass\": " + JsonClass(r.postMixClass);
    out += ", \"includeFlag\": " + std::to_string(r.includeFlag);
    out += ", \"hostKind\": " + std::to_string(r.hostKind);
    out += ", \"listed\": " + std::string(r.listed ? "true" : "false");
    out += ", \"why\": [";
    for (std::size_t k = 0; k < r.why.size(); ++k) {
      out += (k == 0 ? "\"" : ", \"") + std::string(r.why[k]) + "\"";
    }
    out += "]";
    out += ", \"seeding\": " + (r.seeding ? "\"" + std::string(r.seeding) + "\"" : "null");
    out += ", \"settingsKey\": " + (r.settingsKey ? JsonString(*r.settingsKey) : "null");
    out += "}";
  }
  out += report.rows.empty() ? "]}\n" : "\n]}\n";
  return out;
}

std::string RenderTable(const EndpointReport& report) {
  // The columns people read first lead.
  std::vector<std::vector<std::string>> cells = {{"KEY", "STATE", "LISTED", "WHY", "SEEDING",
                                                  "ENDPOINT ID", "PRE-MIX CLASS", "POST-MIX CLASS",
                                                  "INCLUDE", "HOST", "SETTINGS KEY"}};
  const auto orDash = [](const std::string& s) { return s.empty() ? std::string("-") : s; };
  const auto cls = [&](const GuidText& g) {
    return g.IsSet() ? Printable(RenderGuid(g.guid).text, false) : std::string("-");
  };
  for (const EndpointRow& r : report.rows) {
    std::string state = "-";
    if (r.state) {
      state = std::to_string(*r.state);
      const std::string name = StateName(*r.state);
      if (!name.empty()) state += " " + name;
    }
    std::string why;
    for (const char* code : r.why) why += (why.empty() ? "" : ",") + std::string(code);
    cells.push_back({orDash(Printable(r.key, false)), state, r.listed ? "yes" : "no", orDash(why),
                     r.seeding ? r.seeding : "-", orDash(Printable(r.endpointId.text, false)),
                     cls(r.preMixClass), cls(r.postMixClass), std::to_string(r.includeFlag),
                     std::to_string(r.hostKind),
                     r.settingsKey ? orDash(Printable(*r.settingsKey, false)) : "-"});
  }
  std::vector<std::size_t> widths(cells[0].size(), 0);
  for (const auto& line : cells) {
    for (std::size_t c = 0; c < line.size(); ++c) {
      widths[c] = std::max(widths[c], DisplayWidth(line[c]));
    }
  }
  std::string out;
  for (const auto& line : cells) {
    std::string text;
    for (std::size_t c = 0; c < line.size(); ++c) {
      text += line[c];
      if (c + 1 < line.size()) text += std::string(widths[c] - DisplayWidth(line[c]) + 2, ' ');
    }
    out += text + "\n";
  }
  return out;
}

}  // namespace vexlo::tool
