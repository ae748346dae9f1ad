// The call counts that cost figures are read from stay the same whether the
// emulated machine keeps its call log or only counts, and faults still match
// by path without the log.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entry/export_work.h"
#include "support/faulting_platform.h"
#include "support/machine_builders.h"

namespace vexlo::test {
namespace {

// Each test sets up a machine with Build, then runs the exported passes on it and reads the call
// counts, the call log or the resulting keys. The first test compares a logging machine with a
// counting one operation by operation. The second switches the log off and on between runs and
// checks the result against a reference machine. The third puts a faulting wrapper in front of the
// machine and looks at which endpoints got their marker. Counts add up until ResetCalls, so where
// the tests reset or switch the log decides what each expectation sees.
constexpr const char* kOperations[] = {
    "RegOpenKeyEx",      "RegCreateKeyEx",
    "RegCloseKey",       "RegQueryValueEx",
    "RegSetValueEx",     "RegEnumValue",
    "RegEnumKeyEx",      "NtDeleteKey",
    "RegDeleteValue",    "NtQueryKeyName",
    "RegSetKeySecurity", "LocalFree",
    "SetLastError",      "GetLastError",
    "CoInitialize",      "CoUninitialize",
    "CoCreateInstance",  "EnumAudioEndpoints",
    "GetCount",          "Item",
    "OpenPropertyStore", "GetId",
    "GetValue",          "AddRef",
    "Release",           "ConvertStringSecurityDescriptorToSecurityDescriptor"};

// Three endpoints, the IDT classes registered, one stale settings key.
void Build(EmulatedMachine& m) {
  SetValues(m, kRoot, {DwordVal(u"Volume", 50)});
  // Endpoint 9 has a settings key but no EndpointSetup, which is what makes the key stale. Its
  // removal later shows that the counting machine did the real work of the passes.
  SetValues(m, EndpointKey(EndpointId(9)), {DwordVal(kMarkerName, kMarker)});
  SetIdtClass(m, kIdtLfxKey, kIdtLfxClassText);
  SetIdtClass(m, kIdtGfxKey, kIdtGfxClassText);
  for (int i = 1; i <= 3; ++i) {
    EndpointSetup(m, EndpointId(i))
        .PreMix(kIdtLfxClassText)
        .PostMix(kProductClsidText)
        .IdtNameFx(u"Speaker" + Utf16(std::to_string(i)));
  }
}

// Runs both passes through their rundll32 exports on `m`.
void RunPasses(EmulatedMachine& m) {
  InitializeRundll32Export(m, nullptr, nullptr, nullptr, 0);
  CleanupRundll32Export(m, nullptr, nullptr, nullptr, 0);
}

TEST(CallLogTest, CountsAreTheSameWithAndWithoutTheLog) {
  EmulatedMachine logged;
  EmulatedMachine counted;
  Build(logged);
  Build(counted);
  // Switched before any pass runs, so no call of a pass can reach this machine's log.
  counted.SetCallLog(false);

  RunPasses(logged);
  RunPasses(counted);

  EXPECT_TRUE(counted.Calls().empty());
  ASSERT_FALSE(logged.Calls().empty());
  EXPECT_EQ(counted.CallCount(""), logged.CallCount(""));
  EXPECT_EQ(logged.CallCount(""), logged.Calls().size());
  std::uint64_t named = 0;
  for (const char* op : kOperations) {
    SCOPED_TRACE(op);
    EXPECT_EQ(counted.CallCount(op), logged.CallCount(op));
    // Ties the count to the log itself, so the two machines cannot agree on a count that is wrong
    // in both.
    EXPECT_EQ(logged.CallCount(op), CallPaths(logged, op).size());
    named += logged.CallCount(op);
  }
  // An operation called but not listed makes the sum fall short: two calls of an unlisted one
  // leave it two below the total. A duplicate entry would push it over.
  EXPECT_EQ(named, logged.CallCount("")) << "every operation is in the list above";
  EXPECT_EQ(counted.Export().size(), logged.Export().size());
  EXPECT_FALSE(counted.KeyExists(EndpointKey(EndpointId(9)))) << "the stale key went";
  EXPECT_EQ(counted.OpenHandleCount(), 0u);
  EXPECT_EQ(counted.LiveObjectCount(), 0u);

  counted.ResetCalls();
  EXPECT_EQ(counted.CallCount(""), 0u);
  EXPECT_EQ(counted.CallCount("RegOpenKeyEx"), 0u);
}

TEST(CallLogTest, SwitchingTheLogOffDropsTheLogNotTheCounts) {
  // The reference keeps its log: what a first and a second run each open.
  EmulatedMachine reference;
  Build(reference);
  RunPasses(reference);
  const std::uint64_t first = reference.CallCount("RegOpenKeyEx");
  // Clears the counts but keeps the tree, so the second run starts from what the first left behind
  // and may open a different number of keys.
  reference.ResetCalls();
  RunPasses(reference);
  const std::uint64_t second = reference.CallCount("RegOpenKeyEx");
  ASSERT_GT(first, 0u);
  ASSERT_GT(second, 0u);

  EmulatedMachine m;
  Build(m);
  RunPasses(m);
  m.SetCallLog(false);
  EXPECT_TRUE(m.Calls().empty());
  EXPECT_EQ(m.CallCount("RegOpenKeyEx"), first);
  m.SetCallLog(true);
  RunPasses(m);
  // The count carries on across both switches while the log starts again. If the runs opened 40
  // and 25 keys, the count would be 65 and the log would hold 25 paths.
  EXPECT_EQ(m.CallCount("RegOpenKeyEx"), first + second);
  EXPECT_EQ(CallPaths(m, "RegOpenKeyEx"), CallPaths(reference, "RegOpenKeyEx"))
      << "only the second run is logged";
}

struct FaultCase {
  const char* label;
  faults::FaultingPlatform::Fault fault;
};

TEST(CallLogTest, FaultsMatchByPathWithoutTheLog) {
  // Each fault keeps endpoint 2 from being seeded, and nothing else.
  const std::u16string id2 = EndpointId(2);
  // A value read is matched as key path, a bar and the value name; the other two match on a key
  // path alone. The casts are needed because 0x80004005 does not fit a signed 32-bit integer, and
  // braces reject the narrowing.
  const FaultCase cases[] = {
      {"creating its settings key", {"RegCreateKeyEx", EndpointKey(id2), 0, 5}},
      {"reading its identifier",
       {"GetValue", RenderKey(id2) + u"|" + kEndpointIdName, 0,
        static_cast<std::int32_t>(0x80004005)}},
      {"opening its property store",
       {"OpenPropertyStore", RenderKey(id2), 0, static_cast<std::int32_t>(0x80004005)}},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.label);
    for (bool log : {true, false}) {
      SCOPED_TRACE(log ? "with the log" : "without the log");
      // A fresh machine for each round, so a marker written in one cannot satisfy the other.
      EmulatedMachine m;
      Build(m);
      m.SetCallLog(log);
      faults::FaultingPlatform faulting(m);
      faulting.AddFault(c.fault);
      InitializeRundll32Export(faulting, nullptr, nullptr, nullptr, 0);
      // Endpoints 1 and 3 lie on either side of the failing one: the pass must go on after the
      // failure, and the path must not match a neighbour.
      EXPECT_TRUE(m.Value(EndpointKey(EndpointId(1)), kMarkerName).has_value());
      EXPECT_FALSE(m.Value(EndpointKey(id2), kMarkerName).has_value());
      EXPECT_TRUE(m.Value(EndpointKey(EndpointId(3)), kMarkerName).has_value());
      // The early exit on a fault must still close its keys and release its objects.
      EXPECT_EQ(m.OpenHandleCount(), 0u);
      EXPECT_EQ(m.LiveObjectCount(), 0u);
    }
  }
}

}  // namespace
}  // namespace vexlo::test
