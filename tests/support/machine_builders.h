#pragma once

// Names, value data and small builders for putting endpoints, IDT keys and
// product defaults on an emulated machine, and for reading the tree back.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "ids/guid_text.h"
#include "ids/known_ids.h"
#include "platform/emulated/emulated_machine.h"
#include "platform/holders.h"
#include "platform/platform.h"
#include "platform/reg_image.h"
#include "support/id_printers.h"
#include "value_data.h"

namespace vexlo {

// So that failing comparisons of registry values show what differed.
inline bool operator==(const RegValueImage& a, const RegValueImage& b) {
  return AsciiLower(a.name) == AsciiLower(b.name) && a.type == b.type && a.data == b.data;
}
inline void PrintTo(const RegValueImage& v, std::ostream* os) {
  *os << "\"" << Utf8(v.name) << "\" type " << v.type << " [";
  for (std::size_t i = 0; i < v.data.size(); ++i) {
    if (i == 16) {
      *os << " ... " << v.data.size() << " bytes";
      break;
    }
    *os << (i ? " " : "") << static_cast<unsigned>(v.data[i]);
  }
  *os << "]";
}

namespace test {

// --- Names the library reads and writes ---
inline constexpr char16_t kRender[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render";
inline constexpr char16_t kRoot[] = u"Software\\Vexlo Labs\\APO";
inline constexpr char16_t kIdtLfxKey[] = u"Software\\IDT\\APO\\LFX";
inline constexpr char16_t kIdtGfxKey[] = u"Software\\IDT\\APO\\GFX";
inline constexpr char16_t kIdtClassValue[] = u"ApoClsIdIDT";

inline constexpr char16_t kPreMixName[] = u"{D04E05A6-594B-4FB6-A80D-01AF5EED7D1D},1";
inline constexpr char16_t kPostMixName[] = u"{D04E05A6-594B-4FB6-A80D-01AF5EED7D1D},2";
inline constexpr char16_t kIdtNameName[] = u"{D04E05A6-594B-4fb6-A80D-01AF5EED7D1D},9";
inline constexpr char16_t kIncludeName[] = u"{E4A7C2B9-1D58-4F63-A0B2-7C9E3D5F8146},0";
inline constexpr char16_t kEndpointIdName[] = u"{1DA5D803-D492-4EDD-8C23-E0C0FFEE7F0E},4";
inline constexpr char16_t kProductValueName[] = u"{B81D4C6E-7F20-4A93-8D5C-1E6F0A2B9C37},5";
inline constexpr char16_t kMarkerName[] = u"VexloEndpointIsInitialized";
inline constexpr std::uint32_t kMarker = 0x01040101;
// The IDT endpoint name as a property key.
inline constexpr PropertyKey kIdtNamePkey{kFxPropertySet, 9};

// --- Classes ---
inline constexpr char16_t kProductClsidText[] = u"{6A2F9D10-3B47-4C85-9E21-D0B7C4F3A958}";
inline constexpr char16_t kOtherClassText[] = u"{0B5C8E3A-2D41-4F7B-9A6E-5C1D2E3F4A5B}";
inline constexpr char16_t kIdtLfxClassText[] = u"{C1A2B3D4-E5F6-4789-8ABC-DEF012345678}";
inline constexpr char16_t kIdtGfxClassText[] = u"{D2B3C4E5-F607-4891-9BCD-EF0123456789}";
inline constexpr char16_t kNullGuidText[] = u"{00000000-0000-0000-0000-000000000000}";

inline constexpr char16_t kFeatureNames[11][8] = {u"Ambrel", u"Brisen",  u"Corvane", u"Dallow",
                                                  u"Evrin",  u"Fennick", u"Galvor",  u"Harlune",
                                                  u"Istra",  u"Jorvel",  u"Kestin"};

// The n-th test endpoint (1 to 15); they sort below Render in the order of n.
inline std::u16string EndpointId(int n) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string id = u"{0000000?-7E57-4E0D-8A11-0123456789AB}";
  id[8] = kHex[n & 0xF];
  return id;
}

inline std::u16string Join(std::u16string_view a, std::u16string_view b) {
  std::u16string out(a);
  out += u'\\';
  out += b;
  return out;
}
inline std::u16string RenderKey(std::u16string_view id) { return Join(kRender, id); }
inline std::u16string FxKey(std::u16string_view id) { return Join(RenderKey(id), u"FxProperties"); }
inline std::u16string PropertiesKey(std::u16string_view id) {
  return Join(RenderKey(id), u"Properties");
}
inline std::u16string EndpointKey(std::u16string_view id) { return Join(kRoot, id); }
inline std::u16string PluginKey(std::u16string_view sidePrefix, std::u16string_view name) {
  std::u16string out(sidePrefix);
  out += name;
  out += u"\\plugins\\Vexlo";
  return out;
}
inline constexpr char16_t kLfxPrefix[] = u"SOFTWARE\\IDT\\APO\\LFX\\";
inline constexpr char16_t kGfxPrefix[] = u"SOFTWARE\\IDT\\APO\\GFX\\";

// --- Value data: Raw, Sz, DwordData, Bytes and Repeat are in value_data.h ---
// A class text padded after its terminator so that the stored string has
// `chars` characters before its final 0: readers that stop at the first 0
// still see the class, so only the length decides.
inline std::vector<std::uint8_t> PaddedClass(std::u16string_view cls, std::size_t chars) {
  std::u16string s(cls);
  s.push_back(u'\0');
  while (s.size() < chars) s.push_back(u'x');
  return Sz(s);
}

inline RegValueImage Val(std::u16string name, std::uint32_t type, std::vector<std::uint8_t> data) {
  RegValueImage v;
  v.name = std::move(name);
  v.type = type;
  v.data = std::move(data);
  return v;
}
inline RegValueImage DwordVal(std::u16string name, std::uint32_t v) {
  return Val(std::move(name), kRegDword, DwordData(v));
}
inline RegValueImage SzVal(std::u16string name, std::u16string_view s) {
  return Val(std::move(name), kRegSz, Sz(s));
}

// --- Putting things on the machine ---
inline void SetValues(EmulatedMachine& m, std::u16string_view path,
                      const std::vector<RegValueImage>& values) {
  m.CreateKey(path);
  for (const RegValueImage& v : values) m.SetValue(path, v.name, v.type, v.data);
}

// A render endpoint in the MMDevices layout: DeviceState, a Properties key
// and, once a class or FX value is set, an FxProperties key.
class EndpointSetup {
 public:
  EndpointSetup(EmulatedMachine& m, std::u16string id, std::uint32_t state = kDeviceStateActive)
      : m_(m), id_(std::move(id)) {
    m_.SetDword(RenderKey(id_), u"DeviceState", state);
    m_.CreateKey(PropertiesKey(id_));
  }
  EndpointSetup& Fx(std::u16string_view name, std::uint32_t type, std::vector<std::uint8_t> data) {
    m_.SetValue(FxKey(id_), name, type, std::move(data));
    return *this;
  }
  EndpointSetup& Property(std::u16string_view name, std::uint32_t type,
                          std::vector<std::uint8_t> data) {
    m_.SetValue(PropertiesKey(id_), name, type, std::move(data));
    return *this;
  }
  EndpointSetup& PreMix(std::u16string_view cls) { return Fx(kPreMixName, kRegSz, Sz(cls)); }
  EndpointSetup& PostMix(std::u16string_view cls) { return Fx(kPostMixName, kRegSz, Sz(cls)); }
  EndpointSetup& Include(std::uint32_t flag) {
    return Property(kIncludeName, kRegDword, DwordData(flag));
  }
  EndpointSetup& IdtNameProperty(std::u16string_view name) {
    return Property(kIdtNameName, kRegSz, Sz(name));
  }
  EndpointSetup& IdtNameFx(std::u16string_view name) { return Fx(kIdtNameName, kRegSz, Sz(name)); }
  EndpointSetup& ProductValue(std::uint32_t v) {
    return Fx(kProductValueName, kRegDword, DwordData(v));
  }
  const std::u16string& id() const { return id_; }

 private:
  EmulatedMachine& m_;
  std::u16string id_;
};

inline void SetIdtClass(EmulatedMachine& m, std::u16string_view sideKey, std::u16string_view cls) {
  m.SetString(sideKey, kIdtClassValue, cls);
}

// --- Reading the machine back ---
inline bool SamePath(std::u16string_view a, std::u16string_view b) {
  return AsciiLower(a) == AsciiLower(b);
}

// The values of a key in its value order; empty when the key is missing.
inline std::vector<RegValueImage> ValuesOf(const EmulatedMachine& m, std::u16string_view path) {
  for (const RegKeyImage& k : m.Export()) {
    if (SamePath(k.path, path)) return k.values;
  }
  return {};
}

// The names of a key's direct subkeys, in registry order.
inline std::vector<std::u16string> SubkeysOf(const EmulatedMachine& m, std::u16string_view path) {
  std::vector<std::u16string> out;
  const std::u16string prefix = AsciiLower(path) + u"\\";
  for (const RegKeyImage& k : m.Export()) {
    const std::u16string lower = AsciiLower(k.path);
    if (lower.size() <= prefix.size() || lower.compare(0, prefix.size(), prefix) != 0) continue;
    const std::u16string rest = k.path.substr(prefix.size());
    if (rest.find(u'\\') == std::u16string::npos) out.push_back(rest);
  }
  return out;
}

// The paths of the recorded calls of one operation, in call order.
inline std::vector<std::u16string> CallPaths(const EmulatedMachine& m, std::string_view op) {
  std::vector<std::u16string> out;
  for (const EmulatedMachine::Call& c : m.Calls()) {
    if (c.operation == op) out.push_back(c.path);
  }
  return out;
}

// How many recorded calls of `op` name a path that contains `part`
// (compared without regard to case).
inline std::size_t CallsOn(const EmulatedMachine& m, std::string_view op,
                           std::u16string_view part) {
  std::size_t n = 0;
  const std::u16string needle = AsciiLower(part);
  for (const EmulatedMachine::Call& c : m.Calls()) {
    if (c.operation == op && AsciiLower(c.path).find(needle) != std::u16string::npos) ++n;
  }
  return n;
}

// Opens a key through `platform`; an empty holder on failure.
inline UniqueHkey OpenKey(Platform& platform, std::u16string_view path, std::uint32_t access) {
  UniqueHkey key(platform);
  const std::u16string p(path);
  const Status s = platform.RegOpenKeyEx(HkeyLocalMachine(), p.c_str(), 0, access, key.put());
  EXPECT_EQ(s, kErrorSuccess) << "open " << Utf8(path);
  return key;
}

}  // namespace test
}  // namespace vexlo
