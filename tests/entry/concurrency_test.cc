// Both exports called at once from several threads of one process, on one
// emulated machine: every call succeeds and the machine ends as some
// sequential order of the same calls leaves it. Run under ThreadSanitizer in
// the linux-tsan preset, where a race on shared state fails the test too.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "entry/export_work.h"
#include "entry/passes.h"
#include "ids/known_ids.h"
#include "support/machine_builders.h"

namespace vexlo::test {
namespace {

enum class Pass { kInitialize, kCleanup };

// Endpoints that only a selection by the product lists, beside ones that
// carry it; settings of endpoints that are gone; an endpoint whose settings
// live in its IDT plug-in key (its seeding enumerates again).
void Build(EmulatedMachine& m) {
  SetValues(m, kRoot, {DwordVal(u"Volume", 50), SzVal(u"Preset", u"Music")});
  SetValues(m, Join(kRoot, u"Ambrel"), {DwordVal(u"Level", 3)});
  SetValues(m, Join(kRoot, u"Kestin"), {DwordVal(u"Strength", 5), DwordVal(u"Mode", 1)});
  SetIdtClass(m, kIdtLfxKey, kIdtLfxClassText);
  EndpointSetup(m, EndpointId(1)).PostMix(kProductClsidText).ProductValue(4);
  EndpointSetup(m, EndpointId(2), kDeviceStateDisabled).PreMix(kProductClsidText);
  EndpointSetup(m, EndpointId(3), kDeviceStateUnplugged).Include(1);
  EndpointSetup(m, EndpointId(4))
      .PreMix(kProductClsidText)
      .PostMix(kIdtLfxClassText)
      .IdtNameProperty(u"LineOut");
  SetValues(m, PluginKey(kGfxPrefix, u"LineOut"), {DwordVal(u"Gain", 9)});
  // Two devices with one identifier, so one effect-class key: the IDT class
  // as post-mix class. The second is listed for its include flag; the first,
  // without one, only by a selection of every endpoint. Only a plug-in
  // lookup that selected every endpoint would find the first for the
  // second, and seed the second into the first one's plug-in key. The
  // second's settings are in its own plug-in key, whose marker is never
  // read: every initialise seeds it, and looks the key up, again.
  EndpointSetup(m, EndpointId(8))
      .Property(kEndpointIdName, kRegSz, Sz(EndpointId(9)))
      .IdtNameProperty(u"Other");
  m.CreateKey(PluginKey(kGfxPrefix, u"Other"));
  EndpointSetup(m, EndpointId(9)).Include(1).PostMix(kIdtLfxClassText).IdtNameProperty(u"Mine");
  m.CreateKey(PluginKey(kGfxPrefix, u"Mine"));
  // Without the product: never seeded, and their settings are kept.
  EndpointSetup(m, EndpointId(5)).PreMix(kOtherClassText);
  EndpointSetup(m, EndpointId(6), kDeviceStateNotPresent);
  EndpointSetup(m, EndpointId(7)).PostMix(kOtherClassText);
  SetValues(m, EndpointKey(EndpointId(7)), {DwordVal(kMarkerName, kMarker)});
  // Gone.
  for (int n = 12; n <= 14; ++n) {
    SetValues(m, EndpointKey(EndpointId(n)), {DwordVal(kMarkerName, kMarker)});
    SetValues(m, Join(EndpointKey(EndpointId(n)), u"Ambrel"), {DwordVal(u"Level", 1)});
  }
}

// The whole machine as text, to compare images.
std::string Image(const EmulatedMachine& m) {
  std::string out;
  for (const RegKeyImage& key : m.Export()) {
    out += "[" + Utf8(AsciiLower(key.path)) + "] " + Utf8(key.sddl) + "\n";
    for (const RegValueImage& v : key.values) {
      out += Utf8(AsciiLower(v.name)) + " " + std::to_string(v.type) + ":";
      for (std::uint8_t b : v.data) out += std::to_string(b) + ",";
      out += "\n";
    }
  }
  return out;
}

// The first line where two images differ, from each.
std::string FirstDifference(const std::string& a, const std::string& b) {
  std::size_t line = 0;
  while (line < a.size() && line < b.size()) {
    const std::size_t endA = a.find('\n', line);
    const std::size_t endB = b.find('\n', line);
    if (endA != endB || a.compare(line, endA - line, b, line, endB - line) != 0) {
      return "  " + a.substr(line, endA - line) + "\ninstead of\n  " + b.substr(line, endB - line);
    }
    line = endA + 1;
  }
  return "the end of one of them";
}

// A fresh machine, built; the first initialise applies the root's access
// list.
struct Fixture {
  EmulatedMachine machine;
  Fixture() { Build(machine); }
};

// What each sequential order of `calls` leaves, every distinct order tried.
std::set<std::string> SequentialImages(std::vector<Pass> calls) {
  std::set<std::string> images;
  std::sort(calls.begin(), calls.end());
  do {
    Fixture f;
    EXPECT_EQ(f.machine.CoInitialize(), kSOk);
    for (Pass p : calls) {
      EXPECT_EQ(p == Pass::kInitialize ? InitializeEndpoints(f.machine) : CleanupPass(f.machine),
                1);
    }
    f.machine.CoUninitialize();
    images.insert(Image(f.machine));
  } while (std::next_permutation(calls.begin(), calls.end()));
  return images;
}

struct Plan {
  const char* label;
  std::vector<std::vector<Pass>> threads;  // what each thread calls, in order
  bool rundll32;                           // the rundll32 forms, which set up COM themselves
};

TEST(ConcurrentExports, EndAsSomeSequentialOrderOfTheSameCalls) {
  constexpr Pass I = Pass::kInitialize;
  constexpr Pass C = Pass::kCleanup;
  const Plan plans[] = {
      {"two initialise, two cleanup threads", {{I, I}, {C, C}, {I, I}, {C, C}}, false},
      {"threads alternating", {{I, C, I}, {C, I, C}, {I, C, I}}, false},
      {"rundll32 forms", {{I, I}, {C, C}, {I, C}}, true},
  };
  constexpr int kRounds = 25;
  for (const Plan& plan : plans) {
    SCOPED_TRACE(plan.label);
    std::vector<Pass> all;
    for (const auto& calls : plan.threads) all.insert(all.end(), calls.begin(), calls.end());
    const std::set<std::string> sequential = SequentialImages(all);

    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      Fixture f;
      std::promise<void> start;
      const std::shared_future<void> go = start.get_future().share();
      std::atomic<int> failedCalls{0};
      std::vector<std::thread> threads;
      for (const auto& calls : plan.threads) {
        threads.emplace_back([&f, &failedCalls, go, calls, rundll32 = plan.rundll32] {
          const HResult com = rundll32 ? kSFalse : f.machine.CoInitialize();
          go.wait();
          for (Pass p : calls) {
            if (rundll32) {
              if (p == Pass::kInitialize) {
                InitializeRundll32Export(f.machine, nullptr, nullptr, nullptr, 0);
              } else {
                CleanupRundll32Export(f.machine, nullptr, nullptr, nullptr, 0);
              }
              continue;
            }
            const int result =
                p == Pass::kInitialize ? InitializeEndpoints(f.machine) : CleanupPass(f.machine);
            if (result != 1) ++failedCalls;
          }
          if (!rundll32 && Succeeded(com)) f.machine.CoUninitialize();
        });
      }
      start.set_value();
      for (std::thread& t : threads) t.join();

      EXPECT_EQ(failedCalls.load(), 0);
      const std::string image = Image(f.machine);
      EXPECT_EQ(sequential.count(image), 1u)
          << "no sequential order leaves this machine; it differs from one at\n"
          << FirstDifference(image, *sequential.begin());
      EXPECT_EQ(f.machine.OpenHandleCount(), 0u);
      EXPECT_EQ(f.machine.LiveObjectCount(), 0u);
      if (HasFailure()) return;
    }
  }
}

// What the sequential orders leave is what the passes are for: the product's
// endpoints seeded, the others untouched, the stale keys gone. Without this,
// a fixture on which every order failed alike would prove nothing.
TEST(ConcurrentExports, TheSequentialResultIsTheExpectedOne) {
  Fixture f;
  ASSERT_EQ(f.machine.CoInitialize(), kSOk);
  ASSERT_EQ(InitializeEndpoints(f.machine), 1);
  ASSERT_EQ(CleanupPass(f.machine), 1);
  f.machine.CoUninitialize();
  for (int n : {1, 2, 3}) {
    EXPECT_EQ(f.machine.Value(EndpointKey(EndpointId(n)), kMarkerName),
              DwordVal(kMarkerName, kMarker));
  }
  EXPECT_TRUE(f.machine.Value(PluginKey(kGfxPrefix, u"LineOut"), kMarkerName).has_value());
  EXPECT_FALSE(f.machine.KeyExists(EndpointKey(EndpointId(5))));
  EXPECT_FALSE(f.machine.KeyExists(EndpointKey(EndpointId(6))));
  EXPECT_TRUE(f.machine.KeyExists(EndpointKey(EndpointId(7))));
  EXPECT_TRUE(f.machine.Value(PluginKey(kGfxPrefix, u"Mine"), kMarkerName).has_value());
  EXPECT_TRUE(ValuesOf(f.machine, PluginKey(kGfxPrefix, u"Other")).empty());
  for (int n = 12; n <= 14; ++n) EXPECT_FALSE(f.machine.KeyExists(EndpointKey(EndpointId(n))));
}

}  // namespace
}  // namespace vexlo::test
