// How the passes reach the keys a standard user may have written (below the
// product root, where anyone may create keys, and below SOFTWARE\IDT, the
// driver's): every open and create there names one component below a key
// the pass already holds (or the first key below a trusted one, from
// HKEY_LOCAL_MACHINE), opened as itself (REG_OPTION_OPEN_LINK), so that no
// link in the middle of a path is followed. Checked on every call of both
// passes on each sweep machine (under Wine also on Wine's registry). Nothing
// is deleted by name: the seam has no such call (checked below, when this
// file is compiled).

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "entry/passes.h"
#include "faults/sweep_machines.h"
#include "ids/guid_text.h"
#include "ids/known_ids.h"
#include "idt/idt_host.h"
#include "support/faulting_platform.h"

namespace vexlo::faults {
namespace {

// Whether a platform type offers a delete by name, which follows a link to
// its target.
template <typename P, typename = void>
struct HasDeleteTree : std::false_type {};
template <typename P>
struct HasDeleteTree<P, std::void_t<decltype(&P::RegDeleteTree)>> : std::true_type {};
template <typename P, typename = void>
struct HasDeleteKey : std::false_type {};
template <typename P>
struct HasDeleteKey<P, std::void_t<decltype(&P::RegDeleteKeyEx)>> : std::true_type {};
static_assert(!HasDeleteTree<Platform>::value && !HasDeleteKey<Platform>::value,
              "the passes reach the registry through Platform only: it deletes keys by handle");
// The test machine still has its own, for tests: the check above sees one.
static_assert(HasDeleteTree<EmulatedMachine>::value);

enum class Pass { kInitialize, kCleanup };

struct LinkSafetyCase {
  const char* name;
  Fixture fixture;
  Pass pass;
};

std::ostream& operator<<(std::ostream& os, const LinkSafetyCase& c) { return os << c.name; }

std::vector<LinkSafetyCase> Cases() {
  std::vector<LinkSafetyCase> cases = {
      {"DemoInitialize", Fixture::kDemo, Pass::kInitialize},
      {"DemoCleanup", Fixture::kDemo, Pass::kCleanup},
      {"IdtPluginInitialize", Fixture::kIdtPlugin, Pass::kInitialize},
      {"IdtPluginCleanup", Fixture::kIdtPlugin, Pass::kCleanup},
      {"PlantedLinksInitialize", Fixture::kPlantedLinks, Pass::kInitialize},
      {"PlantedLinksCleanup", Fixture::kPlantedLinks, Pass::kCleanup},
  };
  if (HaveWin32Backend()) {
    cases.push_back({"Win32Initialize", Fixture::kWineEndpoints, Pass::kInitialize});
    cases.push_back({"Win32Cleanup", Fixture::kWineEndpoints, Pass::kCleanup});
  }
  return cases;
}

// At or below `root` (letters A-Z folded).
bool AtOrBelow(const std::u16string& path, std::u16string_view root) {
  const std::u16string p = AsciiLower(path);
  const std::u16string r = AsciiLower(root);
  return p == r || (p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == u'\\');
}

class LinkSafetyTest : public ::testing::TestWithParam<LinkSafetyCase> {};

TEST_P(LinkSafetyTest, KeysAUserMayWriteAreReachedOneComponentAtATimeAsThemselves) {
  const LinkSafetyCase& c = GetParam();
  std::string whyNot;
  bool unavailable = false;
  std::unique_ptr<SweepMachine> machine = MakeSweepMachine(c.fixture, &whyNot, &unavailable);
  if (!machine && unavailable) GTEST_SKIP() << whyNot;
  ASSERT_TRUE(machine) << whyNot;

  FaultingPlatform recording(machine->platform());
  {
    const HResult com = recording.CoInitialize();
    EXPECT_TRUE(Succeeded(com));
    EXPECT_EQ(c.pass == Pass::kInitialize ? InitializeEndpoints(recording) : CleanupPass(recording),
              1);
    if (Succeeded(com)) recording.CoUninitialize();
  }

  std::size_t checked = 0;
  for (const FaultingPlatform::Call& call : recording.Calls()) {
    if (call.operation != "RegOpenKeyEx" && call.operation != "RegCreateKeyEx") continue;
    if (!AtOrBelow(call.path, kProductRootPath) &&
        !(AtOrBelow(call.path, kIdtRootPath) && !AtOrBelow(kIdtRootPath, call.path))) {
      continue;
    }
    ++checked;
    SCOPED_TRACE(call.operation + " " + Utf8(call.path));
    EXPECT_NE(call.options & kRegOptionOpenLink, 0u) << "opened as itself";
    // One component below a key the pass holds, or the first key below a
    // trusted one, named from HKEY_LOCAL_MACHINE through it.
    const std::size_t slash = call.subKey.rfind(u'\\');
    if (slash != std::u16string::npos) {
      const std::u16string above = AsciiLower(call.subKey.substr(0, slash));
      EXPECT_EQ(call.operation, "RegOpenKeyEx");
      EXPECT_EQ(AsciiLower(call.path), AsciiLower(call.subKey)) << "from HKEY_LOCAL_MACHINE";
      EXPECT_TRUE(above == AsciiLower(kProductRootParentPath) || above == AsciiLower(kIdtRootPath))
          << "below a trusted key: " << Utf8(call.subKey);
    }
  }
  EXPECT_GT(checked, 0u);
}

INSTANTIATE_TEST_SUITE_P(Machines, LinkSafetyTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<LinkSafetyCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vexlo::faults
