// Whole machines through the passes: a machine as .reg text before, the
// registry expected after each pass, compared key by key and value by value.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "entry/passes.h"
#include "scenarios/scenario_files.h"
#include "support/machine_builders.h"
#include "support/machine_fixture.h"
#include "tools/regtext/reg_text.h"

namespace vexlo::test {
namespace {

// Runs whole machines, given as .reg text, through the initialise and cleanup passes and compares
// the entire exported registry with an expected file after each pass. The parameterised test
// applies the starting text to machine_ once and then takes the steps in order, so each step works
// on what the one before it left. Expected files go through the same parser into key images, which
// lets both sides be compared and a mismatch be shown as a diff.
enum class Pass { kInitialize, kCleanup };

struct Step {
  Pass pass;
  const char* expected;  // the registry after the pass
};

struct Scenario {
  const char* name;
  const char* before;
  std::vector<Step> steps;
};
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

// Checks with EXPECT because ASSERT needs a function that returns void: a missing or malformed
// file is recorded as a failure, and the caller still gets whatever keys could be built.
std::vector<RegKeyImage> Load(std::string_view file) {
  const std::string_view text = ScenarioText(file);
  EXPECT_FALSE(text.empty()) << "no scenario file " << file;
  RegParseResult parsed = ParseRegText(text, file);
  EXPECT_FALSE(parsed.error.has_value()) << (parsed.error ? parsed.error->Message() : "");
  std::vector<RegKeyImage> keys;
  ApplyRegEdits(parsed.edits, &keys);
  return keys;
}

// The tree without security: .reg text holds none.
std::vector<RegKeyImage> WithoutSecurity(std::vector<RegKeyImage> keys) {
  for (RegKeyImage& k : keys) k.sddl.clear();
  return keys;
}

// Keys are matched by position, so both lists must hold them in the same order; the same keys in
// another order count as a difference.
bool SameRegistry(const std::vector<RegKeyImage>& a, const std::vector<RegKeyImage>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!SamePath(a[i].path, b[i].path) || !(a[i].values == b[i].values)) return false;
  }
  return true;
}

class ScenarioTest : public MachineTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(ScenarioTest, RegistryAfterEachPass) {
  const Scenario& s = GetParam();
  {
    const std::string_view text = ScenarioText(s.before);
    ASSERT_FALSE(text.empty()) << s.before;
    RegParseResult parsed = ParseRegText(text, s.before);
    ASSERT_FALSE(parsed.error.has_value()) << parsed.error->Message();
    machine_.Apply(parsed.edits);
  }
  for (std::size_t i = 0; i < s.steps.size(); ++i) {
    const Step& step = s.steps[i];
    SCOPED_TRACE("step " + std::to_string(i + 1) + ", expecting " + step.expected);
    if (step.pass == Pass::kInitialize) {
      ASSERT_EQ(InitializeEndpoints(faults_), 1);
      UniqueHkey root = OpenKey(faults_, kRoot, kKeyRead);
      std::u16string dacl;
      // Security is stripped before the trees are compared, so the root's DACL is checked here,
      // after each initialise step.
      ASSERT_EQ(faults_.GetKeySecuritySddl(root.get(), kDaclSecurityInformation, &dacl),
                kErrorSuccess);
      EXPECT_EQ(dacl, ProductRootSddl());
    } else {
      ASSERT_EQ(CleanupPass(faults_), 1);
    }
    const std::vector<RegKeyImage> expected = Load(step.expected);
    const std::vector<RegKeyImage> actual = WithoutSecurity(machine_.Export());
    EXPECT_TRUE(SameRegistry(expected, actual))
        << "what turns the expected registry into the actual one:\n"
        << WriteRegDiff(expected, actual);
  }
}

// Both laptop scenarios must end at laptop.after_cleanup.reg, whichever pass runs first. For the
// desktop, cleanup is given the same expected file as the step before it, so it must change
// nothing.
const Scenario kScenarios[] = {
    {"Laptop",
     "laptop.before.reg",
     {{Pass::kInitialize, "laptop.after_initialize.reg"},
      {Pass::kCleanup, "laptop.after_cleanup.reg"},
      // Initialised endpoints are left alone; the plug-in endpoint is seeded
      // again, which changes nothing.
      {Pass::kInitialize, "laptop.after_cleanup.reg"}}},
    {"DesktopSeededBefore",
     "desktop.before.reg",
     {{Pass::kInitialize, "desktop.after_initialize.reg"},
      {Pass::kCleanup, "desktop.after_initialize.reg"}}},
    {"LaptopCleanupFirst",
     "laptop.before.reg",
     {{Pass::kCleanup, "laptop.after_cleanup_only.reg"},
      {Pass::kInitialize, "laptop.after_cleanup.reg"}}},
};

INSTANTIATE_TEST_SUITE_P(Machines, ScenarioTest, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           return std::string(info.param.name);
                         });

TEST(ScenarioFiles, EveryFileParses) {
  // An empty list would let the loop below pass without checking a file.
  ASSERT_FALSE(ScenarioFiles().empty());
  for (const ScenarioFile& f : ScenarioFiles()) {
    SCOPED_TRACE(f.name);
    const RegParseResult parsed = ParseRegText(std::string_view(f.bytes, f.size), f.name);
    EXPECT_FALSE(parsed.error.has_value()) << (parsed.error ? parsed.error->Message() : "");
    EXPECT_TRUE(parsed.warnings.empty());
    EXPECT_FALSE(parsed.edits.empty());
  }
}

}  // namespace
}  // namespace vexlo::test
