// The feature tables and the settings locator bound to one endpoint.

#include "settings/features.h"

#include <gtest/gtest.h>

#include <string>

#include "ids/known_ids.h"
#include "support/machine_builders.h"
#include "support/machine_fixture.h"

namespace vexlo::test {
namespace {

// The seeding order is the product's, not the ids': a sorted table would
// seed 8 before 10 and 12 before 13.
TEST(FeatureTables, SeedListKeepsTheProductsSeedingOrder) {
  const FeatureId ids[] = {0, 1, 2, 3, 6, 10, 11, 8, 13, 12, 15};
  // The loop below indexes ids and kFeatureNames by the length of the seed list, so a list of
  // another length must stop the test here.
  ASSERT_EQ(kFeatureSeedList.size(), 11u);
  for (std::size_t i = 0; i < kFeatureSeedList.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(kFeatureSeedList[i].id, ids[i]);
    EXPECT_EQ(GlobalFeatureKeyPath(kFeatureSeedList[i]),
              std::u16string(kRoot) + u"\\" + kFeatureNames[i]);
  }
}

TEST(FeatureTables, NameForEveryIdAndNoneForOthers) {
  struct Case {
    FeatureId id;
    const char16_t* name;  // null: no feature
  };
  // The gaps 4, 5, 7, 9 and 14 and the values outside 0 to 15 must find nothing. The lowest 32-bit
  // int is written as a subtraction because 2147483648 does not fit an int and so cannot simply be
  // negated.
  const Case cases[] = {
      {0, u"Ambrel"}, {1, u"Brisen"},   {2, u"Corvane"}, {3, u"Dallow"},
      {6, u"Evrin"},  {10, u"Fennick"}, {11, u"Galvor"}, {8, u"Harlune"},
      {13, u"Istra"}, {12, u"Jorvel"},  {15, u"Kestin"}, {4, nullptr},
      {5, nullptr},   {7, nullptr},     {9, nullptr},    {14, nullptr},
      {16, nullptr},  {-1, nullptr},    {255, nullptr},  {-2147483647 - 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // The old text shows that an unknown id empties the output instead of leaving it as it was.
    std::u16string name = u"left over";
    const bool found = FeatureNameFor(c.id, &name);
    EXPECT_EQ(found, c.name != nullptr);
    EXPECT_EQ(name, c.name != nullptr ? std::u16string(c.name) : std::u16string());
  }
}

TEST(FeatureTables, NoFeatureNameBeginsWithABrace) {
  // Global feature keys and endpoint keys lie side by side below the product root, and endpoint
  // names begin with a brace, so a feature name that did too could be taken for an endpoint.
  for (const FeatureSeed& seed : kFeatureSeedList) {
    std::u16string name;
    ASSERT_TRUE(FeatureNameFor(seed.id, &name));
    EXPECT_NE(name.front(), u'{');
  }
}

// Seeding binds the locator within the initialise pass (NewPass()).
using UtilitiesTest = MachineTest;

TEST_F(UtilitiesTest, GuidNullEndpointLooksNothingUpAndYieldsNoPaths) {
  // No lookup could find anything for GUID_NULL (a record without a GUID has
  // no effect classes to pair), so only the calls show that none is made.
  SetIdtClass(machine_, kIdtLfxKey, kIdtLfxClassText);
  SetIdtClass(machine_, kIdtGfxKey, kIdtGfxClassText);
  machine_.ResetCalls();
  VexloUniversalAPOUtilities u;
  // Bind succeeds because the class is set, even though the endpoint is GUID_NULL; the next test
  // shows the reverse.
  EXPECT_TRUE(u.Bind(NewPass(), RenderGuid(kProductClsid), RenderGuid(kGuidNull)));
  EXPECT_EQ(machine_.CallCount(""), 0u) << "no plug-in lookup";
  // Unlike FeatureNameFor, the path methods leave the output as it was when they return false.
  std::u16string path = u"unchanged";
  EXPECT_FALSE(u.SettingsKeyPath(&path));
  EXPECT_EQ(path, u"unchanged");
  EXPECT_FALSE(u.FeatureKeyPath(&path, 0));
  EXPECT_EQ(path, u"unchanged");
}

TEST_F(UtilitiesTest, BindWithoutClassFailsButStoresAndLooksUp) {
  SetIdtClass(machine_, kIdtLfxKey, kIdtLfxClassText);
  const GuidText endpoint = ParseGuid(EndpointId(1));
  EndpointSetup(machine_, endpoint.text.str())
      .PreMix(kProductClsidText)
      .PostMix(kIdtLfxClassText)
      .IdtNameProperty(u"Speakers");
  machine_.CreateKey(PluginKey(kGfxPrefix, u"Speakers"));
  VexloUniversalAPOUtilities u;
  // False reports the missing class only: the endpoint is stored and the plug-in key found all the
  // same, so a caller that goes on after false still gets a settings path.
  EXPECT_FALSE(u.Bind(NewPass(), GuidText{}, endpoint));
  EXPECT_EQ(u.endpoint().text, endpoint.text);
  EXPECT_FALSE(u.apoClass().IsSet());
  EXPECT_EQ(u.pluginKeyPath(), PluginKey(kGfxPrefix, u"Speakers")) << "looked up all the same";
  std::u16string path;
  EXPECT_TRUE(u.SettingsKeyPath(&path));
  EXPECT_EQ(path, PluginKey(kGfxPrefix, u"Speakers"));
}

TEST_F(UtilitiesTest, EndpointPathsBelowTheProductRoot) {
  // The id is given in lower case and appears in upper case in the path, which is built from the
  // parsed GUID and not from the text passed in.
  const GuidText endpoint = ParseGuid(u"{a1b2c3d4-0000-4000-8000-00000000abcd}");
  VexloUniversalAPOUtilities u;
  ASSERT_TRUE(u.Bind(NewPass(), RenderGuid(kProductClsid), endpoint));
  EXPECT_TRUE(u.pluginKeyPath().empty());
  std::u16string path;
  ASSERT_TRUE(u.SettingsKeyPath(&path));
  EXPECT_EQ(path, u"Software\\Vexlo Labs\\APO\\{A1B2C3D4-0000-4000-8000-00000000ABCD}");
  // A feature path is the settings path plus the name for the id: 15 gives Kestin, while 4 has no
  // feature and must leave path alone.
  ASSERT_TRUE(u.FeatureKeyPath(&path, 15));
  EXPECT_EQ(path, u"Software\\Vexlo Labs\\APO\\{A1B2C3D4-0000-4000-8000-00000000ABCD}\\Kestin");
  path = u"kept";
  EXPECT_FALSE(u.FeatureKeyPath(&path, 4));
  EXPECT_EQ(path, u"kept");
}

TEST_F(UtilitiesTest, PluginKeyFoundAtBindingIsTheSettingsKey) {
  SetIdtClass(machine_, kIdtGfxKey, kIdtGfxClassText);
  const std::u16string id = EndpointId(2);
  EndpointSetup(machine_, id)
      .PreMix(kProductClsidText)
      .PostMix(kIdtGfxClassText)
      .IdtNameProperty(u"HP Speakers");
  const std::u16string plugin = PluginKey(kGfxPrefix, u"HP Speakers");
  machine_.CreateKey(plugin);

  VexloUniversalAPOUtilities u;
  ASSERT_TRUE(u.Bind(NewPass(), RenderGuid(kProductClsid), ParseGuid(id)));
  EXPECT_EQ(u.pluginKeyPath(), u"SOFTWARE\\IDT\\APO\\GFX\\HP Speakers\\plugins\\Vexlo");
  std::u16string path;
  ASSERT_TRUE(u.SettingsKeyPath(&path));
  EXPECT_EQ(path, u"SOFTWARE\\IDT\\APO\\GFX\\HP Speakers\\plugins\\Vexlo");
  // With a plug-in key, the features hang below it and not below the endpoint's key under the
  // product root.
  ASSERT_TRUE(u.FeatureKeyPath(&path, 0));
  EXPECT_EQ(path, u"SOFTWARE\\IDT\\APO\\GFX\\HP Speakers\\plugins\\Vexlo\\Ambrel");

  // The lookup happens at binding only: removing the key later changes
  // nothing.
  machine_.DeleteKey(plugin);
  ASSERT_TRUE(u.SettingsKeyPath(&path));
  EXPECT_EQ(path, u"SOFTWARE\\IDT\\APO\\GFX\\HP Speakers\\plugins\\Vexlo");
}

}  // namespace
}  // namespace vexlo::test
