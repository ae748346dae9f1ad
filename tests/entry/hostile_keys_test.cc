// Keys that a standard user planted below the product root, where anyone may
// create keys: names the Win32 calls cannot name back (a NUL in them, or
// longer than a key name may be). Cleanup acts on none of them by another
// name, and says so.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "entry/passes.h"
#include "ids/known_ids.h"
#include "support/machine_builders.h"
#include "support/machine_fixture.h"

namespace vexlo::test {
namespace {

using namespace std::string_literals;

// What cleanup told of each subkey of the root, by its whole name.
struct CleanupTold : PassObserver {
  std::map<std::u16string, CleanupKeyDecision> keys;
  void OnCleanupKey(const CleanupKeyDecision& d) override {
    keys[std::u16string(d.name)] = d;
    keys[std::u16string(d.name)].name = {};  // the view ends with the call
  }
};

using HostileKeysTest = MachineTest;

TEST_F(HostileKeysTest, CleanupNeverActsOnANameWithANul) {
  // {1} is a listed endpoint's key; {1}\0PLANTED, {9}\0X and Ambrel\0X are
  // planted beside it. A stale {9} holds a subkey whose name holds a NUL
  // beside one it names by its cut-short form.
  const std::u16string live = EndpointId(1);
  const std::u16string stale = EndpointId(9);
  EndpointSetup(machine_, live);
  SetValues(machine_, EndpointKey(live), {DwordVal(kMarkerName, kMarker), DwordVal(u"Mine", 7)});
  SetValues(machine_, Join(EndpointKey(live), u"Ambrel"), {DwordVal(u"Depth", 1)});
  const std::u16string plantedBeside = live + u"\0PLANTED"s;
  machine_.CreateKey(EndpointKey(plantedBeside));
  machine_.CreateKey(EndpointKey(stale + u"\0X"s));
  SetValues(machine_, Join(kRoot, u"Ambrel"), {DwordVal(u"Level", 3)});
  machine_.CreateKey(Join(kRoot, u"Ambrel\0X"s));
  SetValues(machine_, Join(EndpointKey(stale), u"Kestin"), {DwordVal(u"X", 1)});
  machine_.CreateKey(Join(EndpointKey(stale), u"Kestin\0Y"s));

  CleanupTold told;
  EXPECT_EQ(CleanupPassStatus(faults_, &told), kSOk);

  // Nothing of the live endpoint went, nor the keys planted by names that
  // their cut-short forms would have named.
  EXPECT_EQ(ValuesOf(machine_, EndpointKey(live)),
            (std::vector<RegValueImage>{DwordVal(kMarkerName, kMarker), DwordVal(u"Mine", 7)}));
  EXPECT_EQ(ValuesOf(machine_, Join(EndpointKey(live), u"Ambrel")),
            (std::vector<RegValueImage>{DwordVal(u"Depth", 1)}));
  EXPECT_EQ(ValuesOf(machine_, Join(kRoot, u"Ambrel")),
            (std::vector<RegValueImage>{DwordVal(u"Level", 3)}));
  for (const std::u16string& name : {plantedBeside, stale + u"\0X"s, u"Ambrel\0X"s}) {
    SCOPED_TRACE(Utf8(name));
    EXPECT_TRUE(machine_.KeyExists(EndpointKey(name)));
    ASSERT_EQ(told.keys.count(name), 1u) << "told by its whole name";
    EXPECT_EQ(told.keys[name].verdict, CleanupVerdict::kKeptNameWithNul);
  }
  EXPECT_EQ(told.keys[live].verdict, CleanupVerdict::kKeptTied);

  // The stale key went as far as it could: what its planted subkey's
  // cut-short name names went as the stale key's own, and the planted one
  // stays, so the stale key itself stays too, told as a failed deletion.
  EXPECT_FALSE(machine_.KeyExists(Join(EndpointKey(stale), u"Kestin")));
  EXPECT_TRUE(machine_.KeyExists(Join(EndpointKey(stale), u"Kestin\0Y"s)));
  EXPECT_EQ(told.keys[stale].verdict, CleanupVerdict::kDeleteFailed);
}

TEST_F(HostileKeysTest, CleanupReportsANameTooLongAndGoesOn) {
  // The registry allows 255 characters; a hive can hold more. Such a name
  // is read whole and told, not cut, and the enumeration goes on past it.
  EndpointSetup(machine_, EndpointId(1));
  const std::u16string tooLong = u"{" + Repeat(u'a', 300);
  machine_.CreateKey(EndpointKey(tooLong));
  machine_.CreateKey(EndpointKey(u"{" + Repeat(u'a', 255)));  // 256 characters
  SetValues(machine_, EndpointKey(EndpointId(9)), {DwordVal(kMarkerName, kMarker)});  // stale

  CleanupTold told;
  EXPECT_EQ(CleanupPassStatus(faults_, &told), kSOk);

  for (const std::u16string& name : {tooLong, u"{" + Repeat(u'a', 255)}) {
    SCOPED_TRACE(name.size());
    ASSERT_EQ(told.keys.count(name), 1u) << "told by its whole name";
    EXPECT_EQ(told.keys[name].verdict, CleanupVerdict::kKeptNameTooLong);
    EXPECT_TRUE(machine_.KeyExists(EndpointKey(name)));
  }
  EXPECT_EQ(told.keys[EndpointId(9)].verdict, CleanupVerdict::kDeleted);
  EXPECT_FALSE(machine_.KeyExists(EndpointKey(EndpointId(9))));
}

}  // namespace
}  // namespace vexlo::test
