// What one more endpoint costs in platform calls. The seeding loop gives an
// endpoint that is already initialised one key open (the endpoint key, as
// itself), one name query (its place), two value queries (its link test and
// its marker), and the close of that key. With the IDT APO classes registered, the plug-in
// lookups of a pass search one list of the active endpoints, enumerated by
// the first endpoint seeded: a whole pass enumerates at most once more than
// its own enumeration, whatever the number of endpoints; without the
// classes it never does. Measured as the difference between a list of N
// endpoints and N+1, and over whole passes.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "discovery/enumeration.h"
#include "entry/passes.h"
#include "ids/known_ids.h"
#include "settings/seeding.h"
#include "support/machine_builders.h"
#include "support/machine_fixture.h"

namespace vexlo::test {
namespace {

using CallCounts = std::map<std::string, std::int64_t>;

// Every operation recorded since the last ResetCalls, counted.
CallCounts CountCalls(const EmulatedMachine& m) {
  CallCounts counts;
  for (const EmulatedMachine::Call& c : m.Calls()) ++counts[c.operation];
  return counts;
}

// b - a for every operation either of them holds; operations whose count is
// the same are left out.
CallCounts Difference(const CallCounts& a, const CallCounts& b) {
  CallCounts d;
  for (const auto& [op, n] : b) d[op] += n;
  for (const auto& [op, n] : a) d[op] -= n;
  for (auto it = d.begin(); it != d.end();) {
    it = it->second == 0 ? d.erase(it) : std::next(it);
  }
  return d;
}

std::string Describe(const CallCounts& counts) {
  std::string out;
  for (const auto& [op, n] : counts) out += op + "=" + std::to_string(n) + " ";
  return out.empty() ? "(none)" : out;
}

// EndpointId(i) for i below 16, distinct for every i below 4096.
std::u16string Id(int i) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string id = EndpointId(i);
  id[7] = kHex[(i >> 4) & 0xF];
  id[6] = kHex[(i >> 8) & 0xF];
  return id;
}

class PassCostTest : public MachineTest {
 protected:
  // Endpoints 1..n, active, with the product as post-mix class and an IDT
  // name; with idtClasses the IDT APO classes are registered (no plug-in keys
  // exist, so no endpoint is hosted and every lookup searches).
  void Build(int n, bool idtClasses) {
    SetValues(machine_, kRoot, {DwordVal(u"Volume", 50), SzVal(u"Preset", u"Music")});
    SetValues(machine_, Join(kRoot, u"Ambrel"), {DwordVal(u"Level", 3)});
    if (idtClasses) {
      SetIdtClass(machine_, kIdtLfxKey, kIdtLfxClassText);
      SetIdtClass(machine_, kIdtGfxKey, kIdtGfxClassText);
    }
    for (int i = 1; i <= n; ++i) {
      EndpointSetup(machine_, Id(i))
          .PreMix(kIdtLfxClassText)
          .PostMix(kProductClsidText)
          .IdtNameFx(u"Speaker" + Utf16(std::to_string(i)));
    }
  }

  // The initialise pass's list, in collection order.
  EndpointList List() {
    EndpointList list;
    EXPECT_EQ(EnumerateEndpoints(NewPass(), GuidText{}, true, &list), kSOk);
    return list;
  }

  // Endpoints 1..n as Build makes them with the IDT classes, each keeping
  // its settings below its GFX plug-in key, which its lookup's LFX attempt
  // finds (the LFX class is its post-mix class); no fault set. The list.
  EndpointList BuildWithPluginKeys(int n) {
    faults_.ClearFaults();
    machine_.DeleteKey(u"SOFTWARE");
    Build(n, true);
    for (int i = 1; i <= n; ++i) {
      EndpointSetup(machine_, Id(i)).PreMix(kProductClsidText).PostMix(kIdtLfxClassText);
      machine_.CreateKey(PluginKey(kGfxPrefix, u"Speaker" + Utf16(std::to_string(i))));
    }
    return List();
  }

  // The calls InitializeEndpointSettings makes for the first n records. The
  // machine is unchanged afterwards only when nothing needed seeding.
  CallCounts SeedingLoopCalls(const EndpointList& list, std::size_t n) {
    const EndpointList part(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(n));
    machine_.ResetCalls();
    EXPECT_TRUE(InitializeEndpointSettings(NewPass(), part));
    return CountCalls(machine_);
  }
};

struct InitialisedCase {
  const char* label;
  bool idtClasses;
  std::uint32_t markerType;
  std::vector<std::uint8_t> marker;
};

TEST_F(PassCostTest, AnInitialisedEndpointCostsOneOpenItsPlaceAndTwoQueries) {
  const InitialisedCase cases[] = {
      {"marker as written", false, kRegDword, DwordData(kMarker)},
      {"marker as written, IDT classes registered", true, kRegDword, DwordData(kMarker)},
      {"other non-zero marker", false, kRegDword, DwordData(1)},
      {"marker longer than four bytes", true, kRegBinary, Bytes(8, 0)},
  };
  constexpr int kEndpoints = 6;
  for (const InitialisedCase& c : cases) {
    SCOPED_TRACE(c.label);
    machine_.DeleteKey(u"SOFTWARE");
    Build(kEndpoints, c.idtClasses);
    for (int i = 1; i <= kEndpoints; ++i) {
      machine_.SetValue(EndpointKey(Id(i)), kMarkerName, c.markerType, c.marker);
    }
    const EndpointList list = List();
    ASSERT_EQ(list.size(), static_cast<std::size_t>(kEndpoints));

    for (std::size_t n = 0; n < list.size(); ++n) {
      SCOPED_TRACE("endpoint " + std::to_string(n + 1));
      const CallCounts withN = SeedingLoopCalls(list, n);
      const CallCounts withMore = SeedingLoopCalls(list, n + 1);
      const CallCounts extra = Difference(withN, withMore);
      // The first endpoint also queries the root's name, once for the pass.
      const std::int64_t names = n == 0 ? 2 : 1;
      EXPECT_EQ(extra, (CallCounts{{"RegOpenKeyEx", 1},
                                   {"NtQueryKeyName", names},
                                   {"RegQueryValueEx", 2},
                                   {"RegCloseKey", 1}}))
          << Describe(extra);

      // The open is the endpoint's key below the root; the name query of
      // the key checks it is there and not in a link's target (the root's
      // name is queried once for the pass); the value queries are its link
      // test and its marker.
      const std::u16string key = EndpointKey(list[n].endpointId.text);
      EXPECT_EQ(CallsOn(machine_, "RegOpenKeyEx", key), 1u);
      EXPECT_EQ(CallsOn(machine_, "NtQueryKeyName", key), 1u);
      // The root and the n + 1 endpoint keys below it, each once.
      EXPECT_EQ(CallsOn(machine_, "NtQueryKeyName", kRoot), n + 2);
      EXPECT_EQ(CallsOn(machine_, "RegQueryValueEx", key + u"|" + kSymbolicLinkValueName), 1u);
      EXPECT_EQ(CallsOn(machine_, "RegQueryValueEx", key + u"|" + kMarkerName), 1u);
    }
    EXPECT_EQ(machine_.Value(EndpointKey(Id(1)), u"Volume"), std::nullopt) << "nothing was seeded";
  }
}

// A seeded endpoint: the marker test (the endpoint key's open, which finds
// none, and its create, placed), the product value (one open of its
// FxProperties key, one query), the root's two defaults copied (two probes,
// two writes), the 11 feature keys created below the endpoint key (each
// placed against the endpoint key's name, which its create checked),
// Ambrel's one default copied (a probe, a write), and the marker. The root's
// defaults and the global feature keys are read by the first endpoint alone.
// With the IDT classes registered, the classes are read once for the pass
// and the lookup finds the endpoint in the pass's list: its IDT name (the
// device's store, then FxProperties) and the plug-in walk (the APO key and
// the side key, each opened, placed and link-tested, and the first key below
// the side key, which is not there).
struct SeededCostCase {
  const char* label;
  bool idtClasses;
  CallCounts extra;  // one more endpoint, after the first
};

TEST_F(PassCostTest, ASeededEndpointCostsTheSameCallsAfterTheFirst) {
  const SeededCostCase cases[] = {
      {"no IDT classes",
       false,
       {{"RegOpenKeyEx", 2},
        {"NtQueryKeyName", 12},
        {"RegCreateKeyEx", 12},
        {"RegQueryValueEx", 4},
        {"RegSetValueEx", 4},
        {"RegCloseKey", 13}}},
      {"IDT classes registered",
       true,
       {{"RegOpenKeyEx", 6},
        {"NtQueryKeyName", 14},
        {"RegCreateKeyEx", 12},
        {"RegQueryValueEx", 7},
        {"RegSetValueEx", 4},
        {"RegCloseKey", 16},
        {"OpenPropertyStore", 1},
        {"GetValue", 1},
        {"Release", 1}}},
  };
  constexpr int kEndpoints = 4;
  for (const SeededCostCase& c : cases) {
    SCOPED_TRACE(c.label);
    for (std::size_t n = 1; n < kEndpoints; ++n) {
      SCOPED_TRACE("endpoint " + std::to_string(n + 1));
      // Each count on a machine of its own: seeding changes it.
      CallCounts counts[2];
      for (int k = 0; k < 2; ++k) {
        machine_.DeleteKey(u"SOFTWARE");
        Build(kEndpoints, c.idtClasses);
        const EndpointList list = List();
        ASSERT_EQ(list.size(), static_cast<std::size_t>(kEndpoints));
        counts[k] = SeedingLoopCalls(list, n + static_cast<std::size_t>(k));
        ASSERT_TRUE(machine_.Value(EndpointKey(list[n - 1].endpointId.text), kMarkerName));
      }
      const CallCounts extra = Difference(counts[0], counts[1]);
      EXPECT_EQ(extra, c.extra) << Describe(extra);
    }
  }
}

struct SeededCase {
  const char* label;
  bool idtClasses;
  int disabledEndpoints;  // not active: not searched by the IDT lookup
  std::int64_t enumerations;
};

TEST_F(PassCostTest, ASeededEndpointEnumeratesTheActiveEndpointsOnlyWithIdtClasses) {
  const SeededCase cases[] = {
      {"no IDT classes", false, 0, 0},
      {"no IDT classes, disabled endpoints", false, 3, 0},
      {"IDT classes", true, 0, 1},
      {"IDT classes, disabled endpoints", true, 3, 1},
  };
  constexpr int kActive = 5;
  for (const SeededCase& c : cases) {
    SCOPED_TRACE(c.label);
    for (int n : {1, kActive}) {
      SCOPED_TRACE("active endpoints: " + std::to_string(n));
      machine_.DeleteKey(u"SOFTWARE");
      Build(n, c.idtClasses);
      for (int i = 0; i < c.disabledEndpoints; ++i) {
        EndpointSetup(machine_, Id(10 + i), kDeviceStateDisabled).PostMix(kProductClsidText);
      }
      const EndpointList list = List();
      ASSERT_EQ(list.size(), static_cast<std::size_t>(n + c.disabledEndpoints));

      // Seeding the first endpoint alone, on an otherwise fresh machine: its
      // LFX attempt enumerates, its GFX attempt searches the same list.
      const CallCounts calls = SeedingLoopCalls(list, 1);
      const auto count = [&](const char* op) {
        const auto it = calls.find(op);
        return it == calls.end() ? std::int64_t{0} : it->second;
      };
      EXPECT_EQ(count("EnumAudioEndpoints"), c.enumerations) << Describe(calls);
      // Each enumeration hands out every active endpoint, and only those.
      EXPECT_EQ(count("Item"), c.enumerations * n) << Describe(calls);
      // The endpoint key, which is also its settings key (the marker
      // test's handle serves the seeding), and the 11 feature keys.
      EXPECT_EQ(count("RegCreateKeyEx"), 12) << Describe(calls);
      // Keys this pass created are no links: below the product root only
      // the root itself is tested, and the one global feature key of the 11
      // that exists.
      std::size_t rootLinkTests = 0;
      for (const std::u16string& p : CallPaths(machine_, "RegQueryValueEx")) {
        if (p.find(kSymbolicLinkValueName) != std::u16string::npos &&
            AsciiLower(p).find(AsciiLower(kRoot)) == 0) {
          ++rootLinkTests;
        }
      }
      EXPECT_EQ(rootLinkTests, 2u) << Describe(calls);
      ASSERT_TRUE(machine_.Value(EndpointKey(Id(1)), kMarkerName).has_value());
    }
  }
}

struct WholePassCase {
  const char* label;
  bool idtClasses;
  int disabledEndpoints;  // seeded too, but never in the lookups' list
  bool pluginKeys;        // every endpoint keeps its settings below a plug-in key
};

// A whole initialise pass, every endpoint seeded: its own enumeration (every
// state), and with the IDT classes registered one more of the active
// endpoints, however many endpoints the lookups search.
TEST_F(PassCostTest, APassEnumeratesAtMostOnceMoreWhateverTheNumberOfEndpoints) {
  const WholePassCase cases[] = {
      {"no IDT classes", false, 0, false},
      {"IDT classes", true, 0, false},
      {"IDT classes, disabled endpoints", true, 3, false},
      {"IDT classes, plug-in keys found", true, 2, true},
  };
  for (const WholePassCase& c : cases) {
    SCOPED_TRACE(c.label);
    for (int n : {1, 4, 40}) {
      SCOPED_TRACE("active endpoints: " + std::to_string(n));
      machine_.DeleteKey(u"SOFTWARE");
      Build(n, c.idtClasses);
      for (int i = 1; i <= n && c.pluginKeys; ++i) {
        // The LFX class as post-mix: not hosted (detection pairs it with
        // pre-mix only), seeded into its GFX plug-in key.
        const std::u16string name = u"Speaker" + Utf16(std::to_string(i));
        EndpointSetup(machine_, Id(i)).PreMix(kProductClsidText).PostMix(kIdtLfxClassText);
        machine_.CreateKey(PluginKey(kGfxPrefix, name));
      }
      for (int i = 0; i < c.disabledEndpoints; ++i) {
        EndpointSetup(machine_, Id(1000 + i), kDeviceStateDisabled).PostMix(kProductClsidText);
      }
      machine_.ResetCalls();
      ASSERT_EQ(InitializeEndpoints(faults_), 1);
      const CallCounts calls = CountCalls(machine_);
      const auto count = [&](const char* op) {
        const auto it = calls.find(op);
        return it == calls.end() ? std::int64_t{0} : it->second;
      };
      const std::int64_t listed = n + c.disabledEndpoints;
      EXPECT_EQ(count("EnumAudioEndpoints"), c.idtClasses ? 2 : 1) << Describe(calls);
      EXPECT_EQ(count("Item"), listed + (c.idtClasses ? n : 0)) << Describe(calls);

      // Each endpoint seeded where its own lookup places it.
      for (int i = 1; i <= n; ++i) {
        SCOPED_TRACE("endpoint " + std::to_string(i));
        const std::u16string plugin = PluginKey(kGfxPrefix, u"Speaker" + Utf16(std::to_string(i)));
        const std::u16string settings = c.pluginKeys ? plugin : EndpointKey(Id(i));
        EXPECT_TRUE(machine_.Value(settings, kMarkerName).has_value());
        if (c.pluginKeys) {
          EXPECT_EQ(machine_.Value(EndpointKey(Id(i)), kMarkerName), std::nullopt);
        }
      }
      for (int i = 0; i < c.disabledEndpoints; ++i) {
        EXPECT_TRUE(machine_.Value(EndpointKey(Id(1000 + i)), kMarkerName).has_value());
      }
    }
  }
}

// The lookups' list when its enumeration fails: the lookup that made it
// searches what it holds, and the next lookup enumerates again, so a
// transient failure costs one lookup. Three endpoints keep their settings
// below their GFX plug-in keys, found by the LFX attempt (the LFX class is
// their post-mix class); their GFX attempt cannot find them. The fault
// fails the n-th call of one operation of the seeding loop, whose first
// calls of those operations are the first lookup's enumeration.
struct LookupFaultCase {
  const char* label;
  std::string operation;
  std::uint64_t nth;
  bool firstFound;           // the first endpoint still finds its plug-in key
  std::size_t enumerations;  // the enumerators the seeding loop created
};

TEST_F(PassCostTest, AFailedLookupEnumerationIsNotKept) {
  const LookupFaultCase cases[] = {
      // The first lookup's LFX attempt finds no list; its GFX attempt
      // enumerates again, and that list serves the rest of the pass.
      {"the enumerator", "CoCreateInstance", 1, false, 2},
      {"the listing", "EnumAudioEndpoints", 1, false, 2},
      {"the count", "GetCount", 1, false, 2},
      {"the first item", "Item", 1, false, 2},
      // A partial list holds the first endpoint: found, and not kept; the
      // second endpoint's lookup enumerates again.
      {"the second item", "Item", 2, true, 2},
      {"no fault", "", 0, true, 1},
  };
  constexpr int kEndpoints = 3;
  for (const LookupFaultCase& c : cases) {
    SCOPED_TRACE(c.label);
    const EndpointList list = BuildWithPluginKeys(kEndpoints);
    ASSERT_EQ(list.size(), static_cast<std::size_t>(kEndpoints));
    if (!c.operation.empty()) faults_.AddFault({c.operation, u"", c.nth, kEFail});
    faults_.ResetCalls();
    EXPECT_TRUE(InitializeEndpointSettings(NewPass(), list));
    EXPECT_EQ(faults_.CallCount("CoCreateInstance"), c.enumerations);

    for (int i = 1; i <= kEndpoints; ++i) {
      SCOPED_TRACE("endpoint " + std::to_string(i));
      const bool found = i > 1 || c.firstFound;
      const std::u16string plugin = PluginKey(kGfxPrefix, u"Speaker" + Utf16(std::to_string(i)));
      EXPECT_EQ(machine_.Value(plugin, kMarkerName).has_value(), found);
      // Not found: seeded below the product root, as with no plug-in key.
      EXPECT_EQ(machine_.Value(EndpointKey(Id(i)), kMarkerName).has_value(), !found);
    }
  }
}

// What the pass reads once for every endpoint (the root's defaults, a global
// feature key, an IDT class) when that read fails: the endpoint that made the
// read goes without, and the next endpoint reads again, so a transient
// failure costs one endpoint, as it did when each endpoint read its own.
// Three endpoints keep their settings below their GFX plug-in keys, which
// their lookup's LFX attempt finds (the LFX class is their post-mix class).
struct SourceFaultCase {
  const char* label;
  std::string operation;
  std::u16string pathContains;
  bool firstMarked;  // the first endpoint is still marked
  bool firstAtRoot;  // its settings went below the product root instead
};

TEST_F(PassCostTest, AFailedReadOfWhatEveryEndpointIsSeededFromIsNotKept) {
  const SourceFaultCase cases[] = {
      {"the root's defaults", "RegEnumValue", u"", false, false},
      {"a global feature key", "RegOpenKeyEx", u"APO\\Ambrel", false, false},
      {"the LFX class", "RegQueryValueEx", u"LFX|ApoClsIdIDT", true, true},
  };
  constexpr int kEndpoints = 3;
  for (const SourceFaultCase& c : cases) {
    SCOPED_TRACE(c.label);
    const EndpointList list = BuildWithPluginKeys(kEndpoints);
    ASSERT_EQ(list.size(), static_cast<std::size_t>(kEndpoints));
    faults_.AddFault({c.operation, c.pathContains, 1, kErrorAccessDenied});
    EXPECT_TRUE(InitializeEndpointSettings(NewPass(), list));

    for (int i = 1; i <= kEndpoints; ++i) {
      SCOPED_TRACE("endpoint " + std::to_string(i));
      const bool first = i == 1;
      const std::u16string plugin = PluginKey(kGfxPrefix, u"Speaker" + Utf16(std::to_string(i)));
      const std::u16string settings = first && c.firstAtRoot ? EndpointKey(Id(i)) : plugin;
      EXPECT_EQ(machine_.Value(settings, kMarkerName).has_value(), !first || c.firstMarked);
      if (!first || c.firstMarked) {
        // Every default of the root and of Ambrel is there.
        EXPECT_TRUE(machine_.Value(settings, u"Volume").has_value());
        EXPECT_TRUE(machine_.Value(Join(settings, u"Ambrel"), u"Level").has_value());
      }
    }
  }
}

// The IDT keys the detections of one enumeration share: opened once however
// many endpoints are read, and opened afresh after a detection that met a
// failure of theirs, so a transient failure costs that one detection (which
// then finds the endpoint not hosted) and not the rest of the enumeration.
// Every endpoint here is hosted: its pre-mix class is the LFX class, with
// its LFX plug-in key present.
struct DetectionFaultCase {
  const char* label;
  std::string operation;
  std::u16string pathContains;
  std::uint64_t apoOpens;  // of SOFTWARE\IDT\APO that reached the machine (not a failed one)
};

TEST_F(PassCostTest, TheDetectionsOfAnEnumerationOpenTheIdtKeysOnceUnlessOneFails) {
  const DetectionFaultCase cases[] = {
      {"no fault", "", u"", 1},
      {"the APO key's open", "RegOpenKeyEx", u"IDT\\APO", 1},
      {"the LFX key's open", "RegOpenKeyEx", u"APO\\LFX", 2},
      {"the LFX class", "RegQueryValueEx", u"LFX|ApoClsIdIDT", 2},
  };
  constexpr int kEndpoints = 4;
  for (const DetectionFaultCase& c : cases) {
    SCOPED_TRACE(c.label);
    faults_.ClearFaults();
    machine_.DeleteKey(u"SOFTWARE");
    Build(kEndpoints, true);
    for (int i = 1; i <= kEndpoints; ++i) {
      machine_.CreateKey(PluginKey(kLfxPrefix, u"Speaker" + Utf16(std::to_string(i))));
    }
    if (!c.operation.empty())
      faults_.AddFault({c.operation, c.pathContains, 1, kErrorAccessDenied});
    machine_.ResetCalls();
    const EndpointList list = List();
    ASSERT_EQ(list.size(), static_cast<std::size_t>(kEndpoints));
    for (std::size_t i = 0; i < list.size(); ++i) {
      SCOPED_TRACE("endpoint " + std::to_string(i + 1));
      const bool failed = i == 0 && !c.operation.empty();
      EXPECT_EQ(list[i].hostKind, failed ? kHostKindNotHosted : kHostKindIdtPlugin);
    }
    std::uint64_t apoOpens = 0;
    for (const std::u16string& p : CallPaths(machine_, "RegOpenKeyEx")) {
      if (AsciiLower(p) == AsciiLower(u"SOFTWARE\\IDT\\APO")) ++apoOpens;
    }
    EXPECT_EQ(apoOpens, c.apoOpens);
  }
}

}  // namespace
}  // namespace vexlo::test
