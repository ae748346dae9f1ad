// Defaults that a standard user planted: anyone may set values on the product
// root and its feature keys, also through the native API, whose names may
// hold a NUL. Such a name is never acted on by its cut-short form.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery/endpoint_record.h"
#include "ids/known_ids.h"
#include "settings/seeding.h"
#include "support/machine_builders.h"
#include "support/machine_fixture.h"

namespace vexlo::test {
namespace {

using namespace std::string_literals;

class HostileDefaultsTest : public MachineTest {
 protected:
  static EndpointRecord Record(std::u16string_view id) {
    EndpointRecord r;
    r.endpointId = ParseGuid(id);
    r.hostKind = kHostKindNotHosted;
    return r;
  }

  // Seeds the one endpoint and returns what the pass told of it.
  SeedingDecision Seed(std::u16string_view id) {
    SeedingDecision told;
    InitializeEndpointSettings(NewPass(), {Record(id)},
                               [&](const EndpointRecord&, const SeedingDecision& d) { told = d; });
    return told;
  }
};

struct NulDefaultCase {
  const char* label;
  std::u16string key;  // below the product root: "" for the root, else a feature key
  RegValueImage planted;
  // The value its cut-short name names, which the endpoint must not get.
  std::u16string cutShort;
};

TEST_F(HostileDefaultsTest, ANameWithANulIsNotCopiedAndDoesNotBlockTheMarker) {
  const NulDefaultCase cases[] = {
      {"a root value named like the marker", u"", DwordVal(u"VexloEndpointIsInitialized\0x"s, 1),
       kMarkerName},
      {"a root value named like a default", u"", SzVal(u"Preset\0planted"s, u"Evil"), u"Preset"},
      {"a feature value named like another one", u"Ambrel", DwordVal(u"Level\0x"s, 99), u"Level"},
  };
  for (const NulDefaultCase& c : cases) {
    SCOPED_TRACE(c.label);
    machine_.DeleteKey(u"Software\\Vexlo Labs");
    SetValues(machine_, kRoot, {DwordVal(u"Volume", 50)});
    SetValues(machine_, Join(kRoot, u"Ambrel"), {DwordVal(u"Depth", 1)});
    const std::u16string source = c.key.empty() ? std::u16string(kRoot) : Join(kRoot, c.key);
    SetValues(machine_, source, {c.planted});
    const std::u16string id = EndpointId(1);
    const std::u16string settings = c.key.empty() ? EndpointKey(id) : Join(EndpointKey(id), c.key);

    const SeedingDecision told = Seed(id);

    // The endpoint is seeded and marked by the pass itself, with the marker's
    // own number, and holds neither the planted value nor its cut-short name.
    EXPECT_TRUE(told.seeded);
    EXPECT_EQ(told.valuesWithNul, 1u);
    EXPECT_EQ(machine_.Value(EndpointKey(id), kMarkerName), DwordVal(kMarkerName, kMarker));
    EXPECT_EQ(machine_.Value(EndpointKey(id), u"Volume"), DwordVal(u"Volume", 50));
    EXPECT_EQ(machine_.Value(Join(EndpointKey(id), u"Ambrel"), u"Depth"), DwordVal(u"Depth", 1));
    EXPECT_FALSE(machine_.Value(settings, c.planted.name).has_value());
    if (c.cutShort != kMarkerName) {
      EXPECT_FALSE(machine_.Value(settings, c.cutShort).has_value());
    }
  }
}

TEST_F(HostileDefaultsTest, APlantedMarkerNeverStandsOnIncompleteSettings) {
  // Copied by its cut-short name, the planted value would mark the endpoint
  // before its feature keys: a failure there would leave it marked for good.
  SetValues(machine_, kRoot,
            {DwordVal(u"Volume", 50), DwordVal(u"VexloEndpointIsInitialized\0x"s, 1)});
  const std::u16string id = EndpointId(2);
  faults_.AddFault({"RegCreateKeyEx", Join(EndpointKey(id), u"Kestin"), 0, kErrorAccessDenied});

  const SeedingDecision told = Seed(id);

  EXPECT_FALSE(told.seeded);
  EXPECT_EQ(told.failure, kErrorAccessDenied);
  EXPECT_FALSE(machine_.Value(EndpointKey(id), kMarkerName).has_value());
  EXPECT_EQ(machine_.Value(EndpointKey(id), u"Volume"), DwordVal(u"Volume", 50));

  // The next pass completes it.
  faults_.ClearFaults();
  EXPECT_TRUE(Seed(id).seeded);
  EXPECT_EQ(machine_.Value(EndpointKey(id), kMarkerName), DwordVal(kMarkerName, kMarker));
}

}  // namespace
}  // namespace vexlo::test
