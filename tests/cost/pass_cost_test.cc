// What one more endpoint costs in platform calls. The seeding loop gives an
// endpoint that is already initialised one key open (the endpoint key, as
// itself) and two value queries (its link test and its marker), and the
// close of that key. With the IDT APO classes registered, the plug-in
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

class PassCostTest : public MachineTest {
 protected:
  const PassContext pass_{RenderGuid(kProductClsid)};  // the initialise pass's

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
      EndpointSetup(machine_, EndpointId(i))
          .PreMix(kIdtLfxClassText)
          .PostMix(kProductClsidText)
          .IdtNameFx(u"Speaker" + Utf16(std::to_string(i)));
    }
  }

  // The initialise pass's list, in collection order.
  EndpointList List() {
    EndpointList list;
    EXPECT_EQ(EnumerateEndpoints(pass_, GuidText{}, true, &list), kSOk);
    return list;
  }

  // The calls InitializeEndpointSettings makes for the first n records. The
  // machine is unchanged afterwards only when nothing needed seeding.
  CallCounts SeedingLoopCalls(const EndpointList& list, std::size_t n) {
    const EndpointList part(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(n));
    machine_.ResetCalls();
    EXPECT_TRUE(InitializeEndpointSettings(pass_, part));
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
      machine_.SetValue(EndpointKey(EndpointId(i)), kMarkerName, c.markerType, c.marker);
    }
    const EndpointList list = List();
    ASSERT_EQ(list.size(), static_cast<std::size_t>(kEndpoints));

    for (std::size_t n = 0; n < list.size(); ++n) {
      SCOPED_TRACE("endpoint " + std::to_string(n + 1));
      const CallCounts withN = SeedingLoopCalls(list, n);
      const CallCounts withMore = SeedingLoopCalls(list, n + 1);
      const CallCounts extra = Difference(withN, withMore);
      EXPECT_EQ(extra, (CallCounts{{"RegOpenKeyEx", 1},
                                   {"NtQueryKeyName", 1},
                                   {"RegQueryValueEx", 2},
                                   {"RegCloseKey", 1}}))
          << Describe(extra);

      // The open is the endpoint's key below the root; the name query checks
      // it is there and not in a link's target; the queries are its link
      // test and its marker.
      const std::u16string key = EndpointKey(list[n].endpointId.text);
      EXPECT_EQ(CallsOn(machine_, "RegOpenKeyEx", key), 1u);
      EXPECT_EQ(CallsOn(machine_, "NtQueryKeyName", key), 1u);
      EXPECT_EQ(CallsOn(machine_, "RegQueryValueEx", key + u"|" + kSymbolicLinkValueName), 1u);
      EXPECT_EQ(CallsOn(machine_, "RegQueryValueEx", key + u"|" + kMarkerName), 1u);
    }
    EXPECT_EQ(machine_.Value(EndpointKey(EndpointId(1)), u"Volume"), std::nullopt)
        << "nothing was seeded";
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
        EndpointSetup(machine_, EndpointId(10 + i), kDeviceStateDisabled)
            .PostMix(kProductClsidText);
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
      ASSERT_TRUE(machine_.Value(EndpointKey(EndpointId(1)), kMarkerName).has_value());
    }
  }
}

}  // namespace
}  // namespace vexlo::test
