/*
 * Builds the registry trees and .reg texts that benchmark passes run on. A builder fills one
 * emulated machine, EditsOf flattens that machine's export into a list of edits, and PassMachine
 * replays the list, so many runs can start from the same tree with the call counters at zero.
 * After a pass, EndpointSeeded looks for the marker under the product root. The synthetic
 * snapshots take a separate path: numbered keys are written out as text in chunks, and that text
 * can then be re-encoded as UTF-16LE.
 */
#include "bench/bench_machines.h"

#include <cstdio>

#include "ids/guid_text.h"
#include "ids/known_ids.h"
#include "tools/regtext/reg_text.h"

namespace vexlo::bench {

namespace {

constexpr char16_t kRender[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render";
constexpr char16_t kRoot[] = u"Software\\Vexlo Labs\\APO";
constexpr char16_t kPreMixName[] = u"{D04E05A6-594B-4FB6-A80D-01AF5EED7D1D},1";
constexpr char16_t kPostMixName[] = u"{D04E05A6-594B-4FB6-A80D-01AF5EED7D1D},2";
constexpr char16_t kIdtNameName[] = u"{D04E05A6-594B-4fb6-A80D-01AF5EED7D1D},9";
constexpr char16_t kProductValueName[] = u"{B81D4C6E-7F20-4A93-8D5C-1E6F0A2B9C37},5";
constexpr char16_t kMarkerName[] = u"VexloEndpointIsInitialized";
constexpr char16_t kProductClass[] = u"{6A2F9D10-3B47-4C85-9E21-D0B7C4F3A958}";
constexpr char16_t kIdtLfxClass[] = u"{C1A2B3D4-E5F6-4789-8ABC-DEF012345678}";
constexpr char16_t kIdtGfxClass[] = u"{D2B3C4E5-F607-4891-9BCD-EF0123456789}";

// Fills the digits from the last one back, so unused leading places keep their zero: 26 gives
// 0000001A. The fixed width keeps the first group of the GUID texts at eight digits.
std::u16string Hex8(unsigned v) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string out(8, u'0');
  for (int k = 7; k >= 0; --k) {
    out[static_cast<std::size_t>(k)] = kHex[v & 0xF];
    v >>= 4;
  }
  return out;
}

std::u16string Decimal(long long v) { return Utf16(std::to_string(v)); }

std::u16string Join(std::u16string_view a, std::u16string_view b) {
  std::u16string out(a);
  out += u'\\';
  out += b;
  return out;
}

// Lays out each UTF-16 unit low byte first, whatever the host's byte order, and ends with a
// two-byte null: "A" becomes 41 00 00 00.
std::vector<std::uint8_t> Sz(std::u16string_view s) {
  std::vector<std::uint8_t> out;
  out.reserve(s.size() * 2 + 2);
  for (char16_t c : s) {
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

// Little-endian: 0x12345678 becomes 78 56 34 12. EndpointSeeded compares stored data with these
// exact bytes.
std::vector<std::uint8_t> Dword(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

RegValueImage Val(std::u16string name, std::uint32_t type, std::vector<std::uint8_t> data) {
  RegValueImage v;
  v.name = std::move(name);
  v.type = type;
  v.data = std::move(data);
  return v;
}

// Global defaults and feature keys: a few of each, as a product install
// writes them.
void PutDefaults(EmulatedMachine* m) {
  m->SetDword(kRoot, u"Enabled", 1);
  m->SetString(kRoot, u"Preset", u"Music");
  m->SetDword(kRoot, u"Volume", 80);
  m->SetValue(kRoot, u"Curve", kRegBinary, std::vector<std::uint8_t>(64, 0x3C));
  m->SetString(kRoot, u"Profile", u"%ProgramFiles%\\Vexlo Labs\\default.vxp", kRegExpandSz);
  const std::u16string features[] = {u"Ambrel", u"Corvane", u"Galvor", u"Kestin"};
  for (const std::u16string& f : features) {
    const std::u16string key = Join(kRoot, f);
    m->SetDword(key, u"Enabled", 1);
    m->SetDword(key, u"Level", 50);
    m->SetValue(key, u"Table", kRegBinary, std::vector<std::uint8_t>(32, 0x11));
  }
}

}  // namespace

// The cast gives negative indexes a text of their own as well: -1 becomes FFFFFFFF.
std::u16string BenchEndpointId(int i) {
  return u"{" + Hex8(static_cast<unsigned>(i)) + u"-7E57-4E0D-8A11-0123456789AB}";
}

// The second group differs from the one in BenchEndpointId, so a stale key never names a bench
// endpoint, even for the same i.
std::u16string StaleKeyId(int i) {
  return u"{" + Hex8(static_cast<unsigned>(i)) + u"-DEAD-4E0D-8A11-0123456789AB}";
}

void BuildMachine(const MachineShape& shape, EmulatedMachine* m) {
  PutDefaults(m);
  // Only the registration depends on this flag; the endpoints below name the IDT LFX class as
  // their pre-mix class either way.
  if (shape.idtClasses) {
    m->SetString(u"Software\\IDT\\APO\\LFX", u"ApoClsIdIDT", kIdtLfxClass);
    m->SetString(u"Software\\IDT\\APO\\GFX", u"ApoClsIdIDT", kIdtGfxClass);
  }
  for (int i = 0; i < shape.endpoints; ++i) {
    const std::u16string endpoint = Join(kRender, BenchEndpointId(i));
    const std::u16string fx = Join(endpoint, u"FxProperties");
    m->SetDword(endpoint, u"DeviceState", kDeviceStateActive);
    m->CreateKey(Join(endpoint, u"Properties"));
    m->SetString(fx, kPreMixName, kIdtLfxClass);
    m->SetString(fx, kPostMixName, kProductClass);
    m->SetString(fx, kIdtNameName, u"IdtEndpoint" + Decimal(i));
    m->SetDword(fx, kProductValueName, 7);
  }
  for (int i = 0; i < shape.staleKeys; ++i) {
    const std::u16string key = Join(kRoot, StaleKeyId(i));
    // The stale key carries the same marker that EndpointSeeded looks for, so it resembles the
    // settings key of an endpoint that was once seeded.
    m->SetDword(key, kMarkerName, kMarkerValue);
    m->SetDword(key, u"Volume", 80);
    // The subkey makes each stale key a small tree instead of a leaf; Windows refuses to delete a
    // key that still has subkeys.
    m->SetDword(Join(key, u"Ambrel"), u"Level", 50);
  }
}

void BuildWineBenchMachine(int active, int notPresent, EmulatedMachine* m) {
  m->SetDword(kRoot, u"Volume", 50);
  m->SetString(u"SOFTWARE\\IDT\\APO\\LFX", u"ApoClsIdIDT", kIdtLfxClass);
  m->SetString(u"SOFTWARE\\IDT\\APO\\GFX", u"ApoClsIdIDT", kIdtGfxClass);
  // One index runs through both groups: with 5 active and 2 not present, endpoints 0 to 4 are
  // active and 5 and 6 are not. Callers can therefore check all of them with EndpointSeeded over 0
  // to 6.
  for (int i = 0; i < active + notPresent; ++i) {
    const std::u16string endpoint = Join(kRender, BenchEndpointId(i));
    const std::u16string fx = Join(endpoint, u"FxProperties");
    const bool present = i < active;
    m->SetDword(endpoint, u"DeviceState", present ? kDeviceStateActive : kDeviceStateNotPresent);
    m->SetString(Join(endpoint, u"Properties"), u"{a45c254e-df1c-4efd-8020-67d146a850e0},14",
                 (present ? u"Active " : u"Not present ") + Decimal(i));
    m->SetString(fx, kPreMixName, kIdtLfxClass);
    m->SetString(fx, kPostMixName, kProductClass);
    m->SetString(fx, kIdtNameName, u"Bench endpoint " + Decimal(i));
  }
}

// Each key's create edit comes before its value edits, so a key without values, such as an empty
// Properties key, survives the replay. A key with three values gives four edits. Paths and values
// are copied, so the result may outlive the export it came from.
std::vector<RegEdit> EditsOf(const std::vector<RegKeyImage>& keys) {
  std::vector<RegEdit> edits;
  for (const RegKeyImage& k : keys) {
    RegEdit create;
    create.kind = RegEdit::Kind::kCreateKey;
    create.path = k.path;
    edits.push_back(std::move(create));
    for (const RegValueImage& v : k.values) {
      RegEdit set;
      set.kind = RegEdit::Kind::kSetValue;
      set.path = k.path;
      set.value = v;
      edits.push_back(std::move(set));
    }
  }
  return edits;
}

PassMachine::PassMachine(const std::vector<RegEdit>& edits, bool callLog) {
  machine_.SetCallLog(callLog);
  machine_.Apply(edits);
  machine_.CoInitialize();
  // Has to stay last: it drops whatever the set-up above counted, so that the counts belong to the
  // pass alone.
  machine_.ResetCalls();
}

// Balances the CoInitialize in the constructor. COM counts initialisation per thread, so destroy
// the object on the thread that made it.
PassMachine::~PassMachine() { machine_.CoUninitialize(); }

bool EndpointSeeded(const EmulatedMachine& machine, int i) {
  const std::optional<RegValueImage> marker =
      machine.Value(Join(kRoot, BenchEndpointId(i)), kMarkerName);
  // A missing marker, another value type or different data all count as not seeded.
  return marker && marker->type == kRegDword && marker->data == Dword(kMarkerValue);
}

// --- Synthetic snapshots ---

namespace {

// One device-like key of a large machine, about 1.2 kB of .reg text.
RegKeyImage SyntheticKey(long long n) {
  RegKeyImage k;
  // Splitting n keeps the paths distinct with at most 1000 devices in a group: 2345 becomes
  // Group2\Device345.
  k.path = u"SOFTWARE\\Vexlo Bench\\Group" + Decimal(n / 1000) + u"\\Device" + Decimal(n % 1000);
  k.values.push_back(Val(u"FriendlyName", kRegSz,
                         Sz(u"Lautsprecher (Ger\u00e4t " + Decimal(n) + u") \u2013 \u20ac")));
  k.values.push_back(Val(u"Index", kRegDword, Dword(static_cast<std::uint32_t>(n))));
  std::vector<std::uint8_t> blob(160);
  // The cast keeps the low byte, so the pattern wraps: for n = 10 the first byte is 310 - 256 =
  // 54.
  for (std::size_t b = 0; b < blob.size(); ++b) blob[b] = static_cast<std::uint8_t>(n * 31 + b);
  k.values.push_back(Val(u"Blob", kRegBinary, std::move(blob)));
  k.values.push_back(Val(u"Driver", kRegExpandSz,
                         Sz(u"%SystemRoot%\\System32\\drivers\\vexlo" + Decimal(n) + u".sys")));
  // Sz already ends each string with its own null; the two zero bytes pushed after the second
  // string are the extra null that closes a multi-string list.
  std::vector<std::uint8_t> multi = Sz(u"first");
  for (std::uint8_t b : Sz(u"second \"quoted\" \\ path")) multi.push_back(b);
  multi.push_back(0);
  multi.push_back(0);
  k.values.push_back(Val(u"Names", kRegMultiSz, std::move(multi)));
  k.values.push_back(Val(u"Stamp", kRegQword, std::vector<std::uint8_t>(8, 0x42)));
  // Quotes in a value name and backslashes in string data both need escaping in .reg text.
  k.values.push_back(Val(u"Label \"quoted\"", kRegSz, Sz(u"C:\\Program Files\\Vexlo")));
  return k;
}

}  // namespace

std::string SyntheticSnapshot(std::size_t minBytes) {
  constexpr long long kChunk = 1000;
  std::string text;
  // The size is checked between whole chunks, so the text can overshoot by nearly a chunk: asking
  // for 1 byte still gives 1000 keys, while 0 gives an empty string. Advancing by kChunk keeps key
  // numbers from repeating, and only one chunk of key images is held at a time.
  for (long long first = 0; text.size() < minBytes; first += kChunk) {
    std::vector<RegKeyImage> keys;
    keys.reserve(kChunk);
    for (long long n = first; n < first + kChunk; ++n) keys.push_back(SyntheticKey(n));
    const std::string chunk = WriteRegText(keys);
    // Every chunk starts with the same header line; keep the first only.
    text.append(text.empty() ? chunk : chunk.substr(chunk.find('\n') + 1));
  }
  return text;
}

std::string ToUtf16LeCrlf(const std::string& utf8) {
  const std::u16string wide = Utf16(utf8);
  std::string out;
  // Two bytes per unit, two for the byte-order mark, and room for one added carriage return per 16
  // units. This is only an estimate; the string grows if lines are shorter.
  out.reserve(wide.size() * 2 + wide.size() / 8 + 2);
  out.push_back(static_cast<char>(0xFF));
  out.push_back(static_cast<char>(0xFE));
  auto put = [&out](char16_t c) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  };
  for (char16_t c : wide) {
    // Expects bare LF line ends, as a CR already in the input would be doubled. One LF becomes the
    // bytes 0D 00 0A 00.
    if (c == u'\n') put(u'\r');
    put(c);
  }
  return out;
}

}  // namespace vexlo::bench
