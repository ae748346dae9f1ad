#include "endpoints_report.h"

#include <algorithm>
#include <cstdio>

#include "discovery/enumeration.h"
#include "ids/guid_text.h"
#include "ids/known_ids.h"
#include "platform/holders.h"
#include "settings/features.h"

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

// Where seeding would put the endpoint's settings: the same binding as
// SeedEndpointSettings makes, with the endpoint's GUID rendered anew.
std::optional<std::u16string> SettingsKeyFor(const GuidText& endpointId) {
  VexloUniversalAPOUtilities utilities;
  if (!utilities.Bind(RenderGuid(kProductClsid), RenderGuid(endpointId.guid))) {
    return std::nullopt;
  }
  std::u16string path;
  if (!utilities.SettingsKeyPath(&path)) return std::nullopt;
  return path;
}

// The codes of the contract for what the reader found, in its order.
std::vector<const char*> WhyCodes(const EndpointRow& row, const ComPtr<Device>& device) {
  if (!row.identified) {
    // The reader does not say which step failed: its property store, or
    // the identifier in it.
    ComPtr<PropertyStore> store;
    if (Failed(device->OpenPropertyStore(kStgmRead, store.put()))) return {"store-unreadable"};
    return {"no-identifier"};
  }
  std::vector<const char*> why;
  if (row.endpointId.text.empty()) why.push_back("identifier-not-guid");
  const std::size_t reasons = why.size();
  if (row.preMixClass.guid == kProductClsid) why.push_back("product-pre-mix");
  if (row.postMixClass.guid == kProductClsid) why.push_back("product-post-mix");
  if (row.includeFlag != 0) why.push_back("include-flag");
  if (row.hostKind == kHostKindIdtPlugin) why.push_back("idt-host");
  if (why.size() == reasons) why.push_back("no-product");
  return why;
}

// Whether the endpoint key holds a marker that stops seeding, judged as the
// seeding step judges it: a value the 4-byte read cannot hold counts as set,
// else its bytes as a little-endian number must not be 0.
bool MarkerSet(const EmulatedMachine& machine, const std::u16string& endpointKey) {
  const std::optional<RegValueImage> v = machine.Value(endpointKey, kMarkerValueName);
  if (!v) return false;
  if (v->data.size() > 4) return true;
  std::uint32_t marker = 0;
  for (std::size_t i = 0; i < v->data.size(); ++i) marker |= std::uint32_t{v->data[i]} << (8 * i);
  return marker != 0;
}

EndpointRow ReadRow(EmulatedMachine& machine, const ComPtr<Device>& device,
                    const std::u16string& keyPath) {
  EndpointRow row;
  row.key = LastComponent(keyPath);
  row.state = DeviceState(machine, keyPath);
  EndpointRecord record;
  row.identified = ReadEndpointProperties(device, &record);
  row.endpointId = record.endpointId;
  row.preMixClass = record.preMixClass;
  row.postMixClass = record.postMixClass;
  row.includeFlag = record.includeFlag;
  row.hostKind = record.hostKind;
  row.listed = row.identified && SelectedByPass(record, RenderGuid(kGuidNull));
  row.why = WhyCodes(row, device);
  if (row.listed && row.hostKind == kHostKindNotHosted) {
    row.settingsKey = SettingsKeyFor(record.endpointId);
  }
  return row;
}

// What initialise does with each listed endpoint, in list order: an earlier
// endpoint seeded into the key a later one checks for its marker (the same
// identifier twice) leaves that one initialised.
void JudgeSeeding(const EmulatedMachine& machine, std::vector<EndpointRow>* rows) {
  std::vector<std::u16string> markedBefore;  // folded keys seeding writes a marker to
  for (EndpointRow& row : *rows) {
    if (!row.listed) continue;
    if (row.hostKind == kHostKindIdtPlugin) {
      row.seeding = "skipped-idt-host";
      continue;
    }
    // The pass opens the identifier below the root; an empty one opens the
    // root itself.
    std::u16string endpointKey = kProductRootPath;
    if (!row.endpointId.text.empty()) {
      endpointKey += u'\\';
      endpointKey += row.endpointId.text;
    }
    const std::u16string folded = AsciiUpper(endpointKey);
    if (MarkerSet(machine, endpointKey) ||
        std::find(markedBefore.begin(), markedBefore.end(), folded) != markedBefore.end()) {
      row.seeding = "initialised";
      continue;
    }
    row.seeding = "would-seed";
    if (row.settingsKey) markedBefore.push_back(AsciiUpper(*row.settingsKey));
  }
}

HResult ReadRows(EmulatedMachine& machine, std::vector<EndpointRow>* rows) {
  ComPtr<DeviceEnumerator> enumerator;
  HResult status = machine.CoCreateInstance(kClsidMMDeviceEnumerator, nullptr, kClsctxAll,
                                            kIidIMMDeviceEnumerator, enumerator.put_void());
  if (Failed(status)) return status;
  ComPtr<DeviceCollection> devices;
  status = enumerator->EnumAudioEndpoints(kERender, kDeviceStateMaskAll, devices.put());
  if (Failed(status)) return status;
  std::uint32_t count = 0;
  status = devices->GetCount(&count);
  if (Failed(status)) return status;
  for (std::uint32_t i = 0; i < count; ++i) {
    ComPtr<Device> device;
    status = devices->Item(i, device.put());
    if (Failed(status)) break;
    rows->push_back(ReadRow(machine, device, machine.DeviceKeyPath(device.get()).value_or(u"")));
  }
  JudgeSeeding(machine, rows);
  return status;
}

// --- Text ---


void AppendEscape(char16_t unit, std::string* out) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(unit));
  out->append(buffer);
}

// UTF-16 to UTF-8. Control characters and unpaired surrogates, which have no
// UTF-8 form, are written as \uXXXX escapes; `json` also escapes '"' and '\'.
std::string Printable(std::u16string_view s, bool json) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      AppendUtf8CodePoint(&out, 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (s[i + 1] - 0xDC00));
      ++i;
      continue;
    }
    if ((c >= 0xD800 && c <= 0xDFFF) || c < 0x20 || c == 0x7F) {
      AppendEscape(c, &out);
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

EndpointReport ReadEndpointReport(EmulatedMachine& machine) {
  EndpointReport report;
  SelectedApoClass() = RenderGuid(kProductClsid);
  const HResult com = machine.CoInitialize();
  report.status = ReadRows(machine, &report.rows);
  if (Succeeded(com)) machine.CoUninitialize();
  return report;
}

std::string RenderJson(const EndpointReport& report) {
  std::string out = "{";
  if (!report.warnings.empty()) {
    out += "\"warnings\": [";
    for (std::size_t i = 0; i < report.warnings.size(); ++i) {
      out += (i == 0 ? "\"" : ", \"") + report.warnings[i] + "\"";
    }
    out += "], ";
  }
  out += "\"endpoints\": [";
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
