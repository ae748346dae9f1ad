// Endpoints hosted by the IDT APO: its class values, the endpoint's IDT name,
// the plug-in key test, host detection and the plug-in key lookup.

#include "idt/idt_host.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "discovery/enumeration.h"
#include "ids/known_ids.h"
#include "settings/plugin_lookup.h"
#include "support/fake_device.h"
#include "support/machine_builders.h"
#include "support/machine_fixture.h"

namespace vexlo::test {
namespace {

// Runs the IDT host code against a faked registry and fake devices, largely from tables of cases
// that rebuild the keys they need. It follows the order in which detection works: an APO class is
// read for a side, the endpoint's name comes from its property store or its FxProperties key, and
// class, name and plug-in key together decide whether the endpoint is hosted. The last part turns
// to the lookup that enumerates endpoints and returns a plug-in key path. The cases share one
// machine per test, so they delete the keys of the case before and reset recorded calls before
// counting them.
class IdtTest : public MachineTest {};

// --- The IDT APO class values ---

struct ClassValueCase {
  const char* label;
  bool keyExists;
  // When this is false the type and data of the row are not used; with keyExists true that leaves
  // a bare key, which must read as no class.
  bool valueExists;
  std::uint32_t type;
  std::vector<std::uint8_t> data;
  // Expected both as the reader's return value and as the set state of the GUID it fills in.
  bool set;
};

// A class counts when the value is a terminated string type that parses as a braced GUID other
// than GUID_NULL. The two padded rows pin the length limit: 254 characters are still read, 255 are
// refused although the same class stands in front.
TEST_F(IdtTest, ReadIdtApoClsidTakesATerminatedBracedClass) {
  const std::u16string cls = kIdtLfxClassText;
  const ClassValueCase cases[] = {
      {"REG_SZ", true, true, kRegSz, Sz(cls), true},
      {"REG_EXPAND_SZ, not expanded", true, true, kRegExpandSz, Sz(cls), true},
      {"lower case", true, true, kRegSz, Sz(AsciiLower(cls)), true},
      {"254 characters", true, true, kRegSz, PaddedClass(cls, 254), true},
      {"255 characters", true, true, kRegSz, PaddedClass(cls, 255), false},
      {"no terminator", true, true, kRegSz, Raw(cls), false},
      {"GUID_NULL", true, true, kRegSz, Sz(kNullGuidText), false},
      {"not a braced GUID", true, true, kRegSz, Sz(u"IDT APO"), false},
      {"empty", true, true, kRegSz, Sz(u""), false},
      {"REG_BINARY", true, true, kRegBinary, Sz(cls), false},
      {"REG_DWORD", true, true, kRegDword, DwordData(1), false},
      {"value missing", true, false, 0, {}, false},
      {"key missing", false, false, 0, {}, false},
  };
  // Each row runs for both sides, so a reader that mixed up the two keys would fail on the class
  // put under the other one.
  for (IdtSide side : {IdtSide::kLfx, IdtSide::kGfx}) {
    const char16_t* key = side == IdtSide::kLfx ? kIdtLfxKey : kIdtGfxKey;
    const char16_t* otherKey = side == IdtSide::kLfx ? kIdtGfxKey : kIdtLfxKey;
    for (const ClassValueCase& c : cases) {
      SCOPED_TRACE(std::string(side == IdtSide::kLfx ? "LFX: " : "GFX: ") + c.label);
      // The whole tree goes first; otherwise a class from the previous row would still be there
      // for "value missing" and "key missing".
      machine_.DeleteKey(u"Software\\IDT");
      if (c.keyExists) machine_.CreateKey(key);
      if (c.valueExists) machine_.SetValue(key, kIdtClassValue, c.type, c.data);
      SetIdtClass(machine_, otherKey, kOtherClassText);  // the other side is not read
      // Starts from a valid class, so a failed read has to clear the output rather than just leave
      // it alone.
      GuidText out = RenderGuid(kProductClsid);
      EXPECT_EQ(ReadIdtApoClsid(faults_, side, &out), c.set);
      if (c.set) {
        // The lower-case row is held against the same constant as the others, not against the
        // spelling that was stored.
        EXPECT_EQ(out.text, cls);
      } else {
        EXPECT_FALSE(out.IsSet());
        // Parsed GUID_NULL keeps its text; nothing else leaves any.
        EXPECT_TRUE(out.text.empty() || out.text == kNullGuidText) << Utf8(out.text);
      }
    }
  }
}

// --- The endpoint's IDT name ---

struct NameCase {
  const char* label;
  // Prepares the fake device before the read: its open status, and the status and type of the name
  // in its property store.
  std::function<void(FakeDevice&)> store;
  // Without a value the FxProperties key still exists, so "nowhere" is about a missing value and
  // not a missing key.
  std::optional<RegValueImage> registry;  // in the endpoint's FxProperties key
  // Needed beside the name, because an empty name is expected both when nothing is found and when
  // the store itself holds an empty string.
  bool found;
  std::u16string name;
  bool registryRead;
};

// The store's answer is final when the store opens with S_OK and the property comes back with S_OK
// as a string; otherwise the registry is asked. The two sources treat an empty string differently:
// from the store it is the name, from the registry it is no name. Registry text ends at its first
// 0, so the seven characters abc, 0, def give "abc", and REG_EXPAND_SZ text comes back with its
// percent signs.
TEST_F(IdtTest, ReadIdtEndpointNameFromStoreThenRegistry) {
  // The inner lambda captures the text by value because it runs in the loop below, long after this
  // parameter is gone.
  const auto storeName = [](std::u16string n) {
    return [n](FakeDevice& d) { d.store.Set(kIdtNamePkey, kSOk, TextVariant(n)); };
  };
  const auto none = [](FakeDevice&) {};
  // Differs from the store's text, so the name that comes back shows which source supplied it.
  const RegValueImage fromFx = SzVal(kIdtNameName, u"FromFx");
  const NameCase cases[] = {
      {"store wins even when the registry differs", storeName(u"FromStore"), fromFx, true,
       u"FromStore", false},
      {"an empty string from the store is the name", storeName(u""), fromFx, true, u"", false},
      {"store value of another type",
       [](FakeDevice& d) { d.store.Set(kIdtNamePkey, kSOk, NumberVariant(kVtUi4, 1)); }, fromFx,
       true, u"FromFx", true},
      {"store success other than S_OK",
       [](FakeDevice& d) { d.store.Set(kIdtNamePkey, kSFalse, TextVariant(u"FromStore")); }, fromFx,
       true, u"FromFx", true},
      {"store failure",
       [](FakeDevice& d) { d.store.Set(kIdtNamePkey, kEFail, TextVariant(u"FromStore")); }, fromFx,
       true, u"FromFx", true},
      {"store cannot be opened", [](FakeDevice& d) { d.openStatus = kEFail; }, fromFx, true,
       u"FromFx", true},
      {"store opened with a status other than S_OK",
       [](FakeDevice& d) {
         // The store holds a good name here, so getting "FromFx" proves that the status of opening
         // it counts, even when that status is a success code.
         d.openStatus = kSFalse;
         d.store.Set(kIdtNamePkey, kSOk, TextVariant(u"FromStore"));
       },
       fromFx, true, u"FromFx", true},
      {"nowhere", none, std::nullopt, false, u"", true},
      {"registry REG_EXPAND_SZ", none, Val(kIdtNameName, kRegExpandSz, Sz(u"%Name%")), true,
       u"%Name%", true},
      {"registry 254 characters", none, SzVal(kIdtNameName, Repeat(u'n', 254)), true,
       Repeat(u'n', 254), true},
      {"registry 255 characters", none, SzVal(kIdtNameName, Repeat(u'n', 255)), false, u"", true},
      {"registry without terminator", none, Val(kIdtNameName, kRegSz, Raw(u"Speakers")), false, u"",
       true},
      {"registry odd byte count", none, Val(kIdtNameName, kRegSz, {0x41, 0, 0}), false, u"", true},
      {"registry empty string", none, SzVal(kIdtNameName, u""), false, u"", true},
      {"registry no data", none, Val(kIdtNameName, kRegSz, {}), false, u"", true},
      {"registry REG_BINARY", none, Val(kIdtNameName, kRegBinary, Sz(u"Speakers")), false, u"",
       true},
      {"registry up to the first 0", none,
       Val(kIdtNameName, kRegSz, Sz(std::u16string(u"abc\0def", 7))), true, u"abc", true},
      {"registry value name in upper case", none,
       SzVal(u"{D04E05A6-594B-4FB6-A80D-01AF5EED7D1D},9", u"Upper"), true, u"Upper", true},
  };
  const std::u16string id = EndpointId(1);
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Drops the endpoint with its FxProperties values, so that a name from an earlier row cannot
    // answer for this one.
    machine_.DeleteKey(RenderKey(id));
    EndpointSetup endpoint(machine_, id);
    machine_.CreateKey(FxKey(id));
    if (c.registry) endpoint.Fx(c.registry->name, c.registry->type, c.registry->data);
    FakeDevice device;
    c.store(device);
    // Comes after the setup, so that the count of FxProperties opens below covers the reader's own
    // calls.
    machine_.ResetCalls();
    // A failed read must empty the name; the rows that find nothing expect an empty string here,
    // not this text.
    std::u16string name = u"left over";
    EXPECT_EQ(ReadIdtEndpointName(faults_, &device, ParseGuid(id), &name), c.found);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(CallsOn(machine_, "RegOpenKeyEx", u"FxProperties") > 0, c.registryRead);
    EXPECT_EQ(device.refs(), 0u) << "the device is only lent";
    EXPECT_EQ(device.store.refs(), 0u) << "the store is released";
  }
}

// --- The plug-in key ---

TEST_F(IdtTest, IdtPluginKeyExistsGivesThePathOnlyWhenTheKeyExists) {
  // Three shapes of key: a plain name, a name that contains a backslash and so spans two key
  // levels, and a plugins key without the product's subkey, which must count as absent.
  machine_.CreateKey(u"SOFTWARE\\IDT\\APO\\LFX\\Speakers\\plugins\\Vexlo");
  machine_.CreateKey(u"SOFTWARE\\IDT\\APO\\GFX\\Front\\Left\\plugins\\Vexlo");
  machine_.CreateKey(u"SOFTWARE\\IDT\\APO\\GFX\\Speakers\\plugins");
  struct Case {
    IdtSide side;
    std::u16string name;
    std::u16string path;  // empty: absent
  };
  // The path is built from the name as passed: "speakers" finds the key created as "Speakers", yet
  // the path returned keeps the lower-case s. An empty name finds nothing.
  const Case cases[] = {
      {IdtSide::kLfx, u"Speakers", u"SOFTWARE\\IDT\\APO\\LFX\\Speakers\\plugins\\Vexlo"},
      {IdtSide::kLfx, u"speakers", u"SOFTWARE\\IDT\\APO\\LFX\\speakers\\plugins\\Vexlo"},
      {IdtSide::kGfx, u"Speakers", u""},
      {IdtSide::kGfx, u"Front\\Left", u"SOFTWARE\\IDT\\APO\\GFX\\Front\\Left\\plugins\\Vexlo"},
      {IdtSide::kLfx, u"Front\\Left", u""},
      {IdtSide::kLfx, u"", u""},
      {IdtSide::kLfx, u"Missing", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.name));
    std::u16string path = u"left over";
    EXPECT_EQ(IdtPluginKeyExists(faults_, c.side, c.name, &path), !c.path.empty());
    EXPECT_EQ(path, c.path);
  }
}

// The mixed case in "4fb6" is part of the expected text, although the registry reader above also
// finds the value under an all upper-case name. The 9 after the comma is the property id.
TEST(IdtNameKey, KeepsTheDriversSpelling) {
  EXPECT_EQ(IdtNameKey().text, u"{D04E05A6-594B-4fb6-A80D-01AF5EED7D1D},9");
  EXPECT_TRUE(GuidEqual(IdtNameKey().fmtid, kFxPropertySet));
  EXPECT_EQ(IdtNameKey().pid, 9);
}

// --- Host detection ---

struct DetectCase {
  const char* label;
  const char16_t* lfx;  // null: no class value
  const char16_t* gfx;
  const char16_t* pre;  // null: GUID_NULL
  const char16_t* post;
  // Whether the plug-in key for the name "Speakers" exists on this side; a matching class without
  // it does not make the endpoint hosted.
  bool lfxPlugin;
  bool gfxPlugin;
  HostKind expected;
};

// The LFX class is compared with the pre-mix class and the GFX class with the post-mix class,
// never crosswise. When both sides match, the GFX side has the last word: with L, G, L, G and just
// the LFX plug-in the result is not hosted, while with just the GFX plug-in it is hosted. If GFX
// does not match, the LFX result stands.
TEST_F(IdtTest, DetectIdtHostPairsEachSideWithItsOwnClass) {
  const char16_t* L = kIdtLfxClassText;
  const char16_t* G = kIdtGfxClassText;
  const char16_t* P = kProductClsidText;
  const char16_t* N = kNullGuidText;
  const DetectCase cases[] = {
      {"no IDT keys", nullptr, nullptr, L, G, true, true, kHostKindNotHosted},
      {"LFX class is the pre-mix class, plug-in present", L, nullptr, L, P, true, false,
       kHostKindIdtPlugin},
      {"LFX matches, GFX matches without plug-in: GFX decides", L, G, L, G, true, false,
       kHostKindNotHosted},
      {"LFX class is the post-mix class only", L, nullptr, P, L, true, true, kHostKindNotHosted},
      {"GFX class is the post-mix class, plug-in present", nullptr, G, P, G, false, true,
       kHostKindIdtPlugin},
      {"GFX class is the pre-mix class only", nullptr, G, G, P, true, true, kHostKindNotHosted},
      {"LFX matches without plug-in, GFX with", L, G, L, G, false, true, kHostKindIdtPlugin},
      {"LFX matches without plug-in, no GFX", L, nullptr, L, P, false, true, kHostKindNotHosted},
      {"both sides match with both plug-ins", L, G, L, G, true, true, kHostKindIdtPlugin},
      {"GUID_NULL class never matches an empty pre-mix", N, N, nullptr, nullptr, true, true,
       kHostKindNotHosted},
      {"one class on both sides, only the LFX plug-in", L, L, L, L, true, false,
       kHostKindNotHosted},
      {"one class on both sides, only the GFX plug-in", L, L, L, L, false, true,
       kHostKindIdtPlugin},
      {"classes set but the endpoint has neither", L, G, nullptr, nullptr, true, true,
       kHostKindNotHosted},
  };
  for (const DetectCase& c : cases) {
    SCOPED_TRACE(c.label);
    machine_.DeleteKey(u"Software\\IDT");
    machine_.DeleteKey(u"SOFTWARE\\IDT");
    if (c.lfx) SetIdtClass(machine_, kIdtLfxKey, c.lfx);
    if (c.gfx) SetIdtClass(machine_, kIdtGfxKey, c.gfx);
    if (c.lfxPlugin) machine_.CreateKey(PluginKey(kLfxPrefix, u"Speakers"));
    if (c.gfxPlugin) machine_.CreateKey(PluginKey(kGfxPrefix, u"Speakers"));
    FakeDevice device;
    // The name is the same in all rows and comes from the store, so the outcome depends on the
    // classes and plug-in keys alone.
    device.store.Set(kIdtNamePkey, kSOk, TextVariant(u"Speakers"));
    EndpointRecord record;
    record.device = ComPtr<Device>::Share(&device);
    record.endpointId = ParseGuid(EndpointId(1));
    // A null entry leaves the record's default class in place, which stands for an endpoint
    // without that effect.
    if (c.pre) record.preMixClass = ParseGuid(c.pre);
    if (c.post) record.postMixClass = ParseGuid(c.post);
    record.includeFlag = 4;
    // Starts from a value no row expects, so "not hosted" has to be written by the call and cannot
    // be left over.
    record.hostKind = kHostKindNotExamined;
    machine_.ResetCalls();
    DetectIdtHost(faults_, &record);
    EXPECT_EQ(record.hostKind, c.expected);
    // Both classes are read every time, LFX first.
    std::vector<std::u16string> classReads;
    // Keeps the opens of the two class keys and drops those of plug-in keys, which lie on longer
    // paths. Lower-casing makes the comparison about which key was opened and in what order, not
    // how it was spelled.
    for (const std::u16string& p : CallPaths(machine_, "RegOpenKeyEx")) {
      if (SamePath(p, kIdtLfxKey) || SamePath(p, kIdtGfxKey)) classReads.push_back(AsciiLower(p));
    }
    EXPECT_EQ(classReads,
              (std::vector<std::u16string>{AsciiLower(kIdtLfxKey), AsciiLower(kIdtGfxKey)}));
    // Nothing else in the record changes.
    EXPECT_EQ(record.includeFlag, 4u);
    EXPECT_EQ(record.endpointId.text, EndpointId(1));
    EXPECT_EQ(record.preMixClass.text, c.pre ? ParseGuid(c.pre).text : BracedText());
    EXPECT_EQ(record.device.get(), &device);
    // Assigning an empty record releases its reference to the device, so the count checked next
    // must be back at zero.
    record = EndpointRecord{};
    EXPECT_EQ(device.refs(), 0u);
  }
}

// How the class value may be spelled and still name the endpoint's class: as
// the class reader parses it (braced, digits in either case, read up to its
// first 0), on either side.
TEST_F(IdtTest, DetectIdtHostComparesTheClassesAsParsed) {
  const std::u16string L = kIdtLfxClassText;  // {C1A2B3D4-E5F6-4789-8ABC-DEF012345678}
  struct Case {
    const char* label;
    // Raw value bytes rather than text, so a row can put a 0 inside the string.
    std::vector<std::uint8_t> value;
    const char16_t* endpointClass;  // null: none
    bool hosted;
  };
  // The class text has 38 characters, with the braces at positions 0 and 37. So substr(1, 36)
  // loses both braces and substr(0, 37) loses the closing one. In the row with a 0 before the
  // closing brace, reading stops at that 0, which leaves the same 37 characters and no class.
  const Case cases[] = {
      {"the same text", Sz(L), kIdtLfxClassText, true},
      {"lower case", Sz(AsciiLower(L)), kIdtLfxClassText, true},
      {"mixed case", Sz(u"{c1A2b3D4-e5F6-4789-8aBC-dEf012345678}"), kIdtLfxClassText, true},
      {"the endpoint's class read in lower case", Sz(L), u"{c1a2b3d4-e5f6-4789-8abc-def012345678}",
       true},
      {"text after a 0", PaddedClass(L, 200), kIdtLfxClassText, true},
      {"another class", Sz(kOtherClassText), kIdtLfxClassText, false},
      {"one digit apart", Sz(u"{C1A2B3D4-E5F6-4789-8ABC-DEF012345679}"), kIdtLfxClassText, false},
      {"a letter past F folded", Sz(u"{C1A2B3D4-E5F6-4789-8ABC-DEg012345678}"), kIdtLfxClassText,
       false},
      {"no braces", Sz(L.substr(1, 36)), kIdtLfxClassText, false},
      {"blank behind", Sz(L + u" "), kIdtLfxClassText, false},
      {"a 0 before the closing brace", Sz(L.substr(0, 37) + std::u16string(1, u'\0') + u"}"),
       kIdtLfxClassText, false},
      {"closing brace missing", Sz(L.substr(0, 37)), kIdtLfxClassText, false},
      {"fullwidth digit", Sz(u"{C1A2B3D4-E5F6-4789-8ABC-DEF01234567\uFF18}"), kIdtLfxClassText,
       false},
      {"GUID_NULL on both", Sz(kNullGuidText), kNullGuidText, false},
      {"GUID_NULL against none", Sz(kNullGuidText), nullptr, false},
      {"empty against none", Sz(u""), nullptr, false},
  };
  for (IdtSide side : {IdtSide::kLfx, IdtSide::kGfx}) {
    const bool lfx = side == IdtSide::kLfx;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(lfx ? "LFX: " : "GFX: ") + c.label);
      machine_.DeleteKey(u"Software\\IDT");
      machine_.SetValue(lfx ? kIdtLfxKey : kIdtGfxKey, kIdtClassValue, kRegSz, c.value);
      // The plug-in key exists for every row, so the class comparison alone decides the result.
      machine_.CreateKey(PluginKey(lfx ? kLfxPrefix : kGfxPrefix, u"Speakers"));
      // The reader agrees: the value names the class exactly when it parses to it.
      GuidText read;
      ReadIdtApoClsid(faults_, side, &read);
      // Ties the table to the reader: a row is hosted exactly when the value parses to a class
      // equal to the endpoint's. GUID_NULL on both sides fails this, since it does not read as
      // set.
      EXPECT_EQ(c.hosted, read.IsSet() && c.endpointClass != nullptr &&
                              read.guid == ParseGuid(c.endpointClass).guid);
      FakeDevice device;
      device.store.Set(kIdtNamePkey, kSOk, TextVariant(u"Speakers"));
      EndpointRecord record;
      record.device = ComPtr<Device>::Share(&device);
      record.endpointId = ParseGuid(EndpointId(1));
      // A reference into the record, so the assignment below fills the class that belongs to the
      // side under test and leaves the other one unset.
      GuidText& cls = lfx ? record.preMixClass : record.postMixClass;
      if (c.endpointClass) cls = ParseGuid(c.endpointClass);
      DetectIdtHost(faults_, &record);
      EXPECT_EQ(record.hostKind, c.hosted ? kHostKindIdtPlugin : kHostKindNotHosted);
      record = EndpointRecord{};
    }
  }
}

// The name is needed to build a plug-in path, so without one the detection ends before any class
// is read. The class and plug-in key put in place here would match the pre-mix class if a name
// were found.
TEST_F(IdtTest, DetectIdtHostWithoutANameReadsNoIdtKey) {
  SetIdtClass(machine_, kIdtLfxKey, kIdtLfxClassText);
  machine_.CreateKey(PluginKey(kLfxPrefix, u"Speakers"));
  FakeDevice device;  // no name in the store, and no FxProperties key
  EndpointRecord record;
  record.device = ComPtr<Device>::Share(&device);
  record.endpointId = ParseGuid(EndpointId(2));
  record.preMixClass = ParseGuid(kIdtLfxClassText);
  machine_.ResetCalls();
  DetectIdtHost(faults_, &record);
  EXPECT_EQ(record.hostKind, kHostKindNotHosted);
  EXPECT_EQ(CallsOn(machine_, "RegOpenKeyEx", u"IDT"), 0u);
}

// The name "Rear" exists just in the endpoint's FxProperties key while the device's store has
// none, and the detection must still reach the GFX plug-in key built from it.
TEST_F(IdtTest, DetectIdtHostFallsBackToTheRegistryName) {
  SetIdtClass(machine_, kIdtGfxKey, kIdtGfxClassText);
  const std::u16string id = EndpointId(3);
  EndpointSetup(machine_, id).PostMix(kIdtGfxClassText).IdtNameFx(u"Rear");
  machine_.CreateKey(PluginKey(kGfxPrefix, u"Rear"));
  FakeDevice device;
  EndpointRecord record;
  record.device = ComPtr<Device>::Share(&device);
  record.endpointId = ParseGuid(id);
  record.postMixClass = ParseGuid(kIdtGfxClassText);
  DetectIdtHost(faults_, &record);
  EXPECT_EQ(record.hostKind, kHostKindIdtPlugin);
}

// --- The plug-in key lookup ---

class PluginLookupTest : public MachineTest {
 protected:
  // Empties the path and the call log before running the lookup on a new pass. Tests that check
  // what happens to an old path therefore call FindIdtPluginKey themselves.
  bool Find(std::u16string_view id, std::u16string* path) {
    *path = u"";
    machine_.ResetCalls();
    return FindIdtPluginKey(NewPass(), ParseGuid(id), path);
  }
};

// With no class on either side nothing can match, so the lookup must give up before it creates the
// device enumerator, even though plug-in keys exist on both sides.
TEST_F(PluginLookupTest, NoIdtClassMeansNoEnumeration) {
  const std::u16string id = EndpointId(1);
  EndpointSetup(machine_, id).PreMix(kProductClsidText).IdtNameProperty(u"Speakers");
  machine_.CreateKey(PluginKey(kLfxPrefix, u"Speakers"));
  machine_.CreateKey(PluginKey(kGfxPrefix, u"Speakers"));
  std::u16string path;
  EXPECT_FALSE(Find(id, &path));
  EXPECT_TRUE(path.empty());
  EXPECT_EQ(machine_.CallCount("CoCreateInstance"), 0u);
}

// The four rows differ in device state alone; class, name and plug-in key would lead to a result
// in each of them.
TEST_F(PluginLookupTest, OnlyActiveEndpointsAreFound) {
  SetIdtClass(machine_, kIdtLfxKey, kIdtLfxClassText);
  machine_.CreateKey(PluginKey(kGfxPrefix, u"Speakers"));
  const std::u16string id = EndpointId(2);
  struct Case {
    std::uint32_t state;
    bool found;
  };
  for (const Case c : {Case{kDeviceStateActive, true}, Case{kDeviceStateDisabled, false},
                       Case{kDeviceStateUnplugged, false}, Case{kDeviceStateNotPresent, false}}) {
    SCOPED_TRACE(c.state);
    // The endpoint is built anew per row, so the state of the previous one does not carry over.
    machine_.DeleteKey(RenderKey(id));
    EndpointSetup(machine_, id, c.state)
        .PreMix(kProductClsidText)
        .PostMix(kIdtLfxClassText)
        .IdtNameProperty(u"Speakers");
    std::u16string path;
    EXPECT_EQ(Find(id, &path), c.found);
    EXPECT_EQ(path, c.found ? PluginKey(kGfxPrefix, u"Speakers") : u"");
  }
}

// The side of the key follows from where the class sits on the endpoint, not from which IDT key it
// was read from: the LFX class as post-mix leads to the GFX key. If the class is both effects, the
// GFX key is the one looked for, and an LFX key alone gives nothing.
TEST_F(PluginLookupTest, TheMatchingEffectClassChoosesTheSide) {
  struct Case {
    const char* label;
    const char16_t* lfx;
    const char16_t* pre;
    const char16_t* post;
    // The rows with the IDT class in both places have no product class, so they need the flag for
    // the endpoint to be in the searched list at all. Zero writes no flag.
    std::uint32_t include;
    bool lfxPlugin;
    bool gfxPlugin;
    std::u16string expected;  // empty: not found
  };
  const char16_t* L = kIdtLfxClassText;
  const char16_t* P = kProductClsidText;
  const Case cases[] = {
      {"LFX class as pre-mix: the LFX key", L, L, P, 0, true, true,
       PluginKey(kLfxPrefix, u"Speakers")},
      {"LFX class as post-mix: the GFX key", L, P, L, 0, true, true,
       PluginKey(kGfxPrefix, u"Speakers")},
      {"LFX class as post-mix, only an LFX key", L, P, L, 0, true, false, u""},
      {"both classes the IDT class: the GFX key", L, L, L, 1, false, true,
       PluginKey(kGfxPrefix, u"Speakers")},
      {"both classes the IDT class, only an LFX key", L, L, L, 1, true, false, u""},
  };
  const std::u16string id = EndpointId(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    machine_.DeleteKey(RenderKey(id));
    machine_.DeleteKey(u"SOFTWARE\\IDT");
    SetIdtClass(machine_, kIdtLfxKey, c.lfx);
    if (c.lfxPlugin) machine_.CreateKey(PluginKey(kLfxPrefix, u"Speakers"));
    if (c.gfxPlugin) machine_.CreateKey(PluginKey(kGfxPrefix, u"Speakers"));
    EndpointSetup endpoint(machine_, id);
    endpoint.PreMix(c.pre).PostMix(c.post).IdtNameProperty(u"Speakers");
    if (c.include) endpoint.Include(c.include);
    std::u16string path;
    EXPECT_EQ(Find(id, &path), !c.expected.empty());
    EXPECT_EQ(path, c.expected);
  }
}

// The lookup makes one attempt per IDT class, and a missing key in the first does not end it.
// Neither effect is the product here, so the include flag is what brings the endpoint into the
// list.
TEST_F(PluginLookupTest, LfxAttemptWithoutPluginKeyGoesOnToGfx) {
  SetIdtClass(machine_, kIdtLfxKey, kIdtLfxClassText);
  SetIdtClass(machine_, kIdtGfxKey, kIdtGfxClassText);
  const std::u16string id = EndpointId(4);
  EndpointSetup(machine_, id)
      .PreMix(kIdtLfxClassText)
      .PostMix(kIdtGfxClassText)
      .Include(1)
      .IdtNameProperty(u"Speakers");
  machine_.CreateKey(PluginKey(kGfxPrefix, u"Speakers"));
  // Only the GFX attempt finds it: the LFX class is the pre-mix class, whose
  // LFX plug-in key is missing.
  std::u16string path;
  EXPECT_TRUE(Find(id, &path));
  EXPECT_EQ(path, PluginKey(kGfxPrefix, u"Speakers"));
}

// The LFX attempt's key is the answer when it finds one, though the GFX
// attempt would find another: the LFX class as post-mix leads to the GFX
// key, the GFX class as pre-mix would lead to the LFX one.
TEST_F(PluginLookupTest, TheLfxAttemptsKeyWinsWhenItFindsOne) {
  SetIdtClass(machine_, kIdtLfxKey, kIdtLfxClassText);
  SetIdtClass(machine_, kIdtGfxKey, kIdtGfxClassText);
  const std::u16string id = EndpointId(5);
  EndpointSetup(machine_, id)
      .PreMix(kIdtGfxClassText)
      .PostMix(kIdtLfxClassText)
      .Include(1)
      .IdtNameProperty(u"Speakers");
  // Both keys exist, so nothing but the order of the attempts decides which path is returned.
  machine_.CreateKey(PluginKey(kGfxPrefix, u"Speakers"));
  machine_.CreateKey(PluginKey(kLfxPrefix, u"Speakers"));
  std::u16string path;
  EXPECT_TRUE(Find(id, &path));
  EXPECT_EQ(path, PluginKey(kGfxPrefix, u"Speakers"));
}

// The plug-in key alone does not get the endpoint selected: detection compares the LFX class with
// the pre-mix class, and here it is the post-mix one.
TEST_F(PluginLookupTest, EndpointOutsideTheSelectionIsNotFound) {
  // Hosted by the IDT APO, but without the product class or an include flag
  // and not detected as hosted: the list searched does not hold it.
  SetIdtClass(machine_, kIdtLfxKey, kIdtLfxClassText);
  const std::u16string id = EndpointId(6);
  EndpointSetup(machine_, id)
      .PreMix(kOtherClassText)
      .PostMix(kIdtLfxClassText)
      .IdtNameProperty(u"Speakers");
  machine_.CreateKey(PluginKey(kGfxPrefix, u"Speakers"));
  std::u16string path;
  EXPECT_FALSE(Find(id, &path));
  EXPECT_TRUE(path.empty());
  // With an include flag the same endpoint is in the list, and found.
  EndpointSetup(machine_, id).Include(1);
  EXPECT_TRUE(Find(id, &path));
  EXPECT_EQ(path, PluginKey(kGfxPrefix, u"Speakers"));
}

// The endpoint is asked for by its id in lower case, while it was set up with the usual spelling,
// and the match must hold. Its name comes from FxProperties, so the plug-in path includes the
// blank in that name.
TEST_F(PluginLookupTest, NameFromTheRegistryOfTheGivenEndpoint) {
  SetIdtClass(machine_, kIdtLfxKey, kIdtLfxClassText);
  const std::u16string id = EndpointId(7);
  EndpointSetup(machine_, id)
      .PreMix(kProductClsidText)
      .PostMix(kIdtLfxClassText)
      .IdtNameFx(u"From FxProperties");
  machine_.CreateKey(PluginKey(kGfxPrefix, u"From FxProperties"));
  std::u16string path;
  EXPECT_TRUE(FindIdtPluginKey(NewPass(), ParseGuid(AsciiLower(id)), &path));
  EXPECT_EQ(path, PluginKey(kGfxPrefix, u"From FxProperties"));
}

// Breaks one step of the enumeration at a time. There is a single endpoint, so a failing Item
// leaves nothing to search, just as a failure of the earlier steps does.
TEST_F(PluginLookupTest, FailedEnumerationFindsNothing) {
  SetIdtClass(machine_, kIdtLfxKey, kIdtLfxClassText);
  const std::u16string id = EndpointId(8);
  EndpointSetup(machine_, id)
      .PreMix(kProductClsidText)
      .PostMix(kIdtLfxClassText)
      .IdtNameProperty(u"Speakers");
  machine_.CreateKey(PluginKey(kGfxPrefix, u"Speakers"));
  for (const char* op : {"CoCreateInstance", "EnumAudioEndpoints", "GetCount", "Item"}) {
    SCOPED_TRACE(op);
    // Removes the fault of the previous round, so that the step named in the trace is the one that
    // fails.
    faults_.ClearFaults();
    faults_.AddFault({op, u"", 0, kEFail});
    // Passed straight to the lookup, which has to clear it itself when it finds nothing.
    std::u16string path = u"left over";
    EXPECT_FALSE(FindIdtPluginKey(NewPass(), ParseGuid(id), &path));
    EXPECT_TRUE(path.empty());
  }
}

// A failure partway through does not discard the devices already listed: the endpoint asked for is
// set up first and is found although the second Item call fails.
TEST_F(PluginLookupTest, PartialListIsStillSearched) {
  SetIdtClass(machine_, kIdtLfxKey, kIdtLfxClassText);
  const std::u16string id = EndpointId(1);
  EndpointSetup(machine_, id)
      .PreMix(kProductClsidText)
      .PostMix(kIdtLfxClassText)
      .IdtNameProperty(u"Speakers");
  EndpointSetup(machine_, EndpointId(2)).PreMix(kProductClsidText);
  machine_.CreateKey(PluginKey(kGfxPrefix, u"Speakers"));
  faults_.AddFault({"Item", u"", 2, kEFail});  // the second device fails
  std::u16string path;
  EXPECT_TRUE(FindIdtPluginKey(NewPass(), ParseGuid(id), &path));
  EXPECT_EQ(path, PluginKey(kGfxPrefix, u"Speakers"));
}

}  // namespace
}  // namespace vexlo::test
