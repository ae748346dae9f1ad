// Endpoint records own one reference on their device: copying, assigning,
// growing a list and destroying keep the count exact.

#include "discovery/endpoint_record.h"

#include <gtest/gtest.h>

#include <utility>

#include "support/fake_device.h"
#include "support/id_printers.h"

namespace vexlo::test {
namespace {

// Gives a record that holds the single reference to `d`: `Share` takes one and returning the
// record adds none, so a test that calls this starts from a count of 1. The fake must outlive the
// record, which is why the tests declare their devices before any record or list. The include flag
// of 3 and the identifier are there to be recognised again after a copy.
EndpointRecord WithDevice(FakeDevice& d) {
  EndpointRecord r;
  r.device = ComPtr<Device>::Share(&d);
  r.endpointId = ParseGuid(u"{00000001-7E57-4E0D-8A11-0123456789AB}");
  r.hostKind = kHostKindNotHosted;
  r.includeFlag = 3;
  return r;
}

TEST(EndpointRecord, NewRecordIsDefault) {
  const EndpointRecord r;
  EXPECT_FALSE(r.preMixClass.IsSet());
  EXPECT_TRUE(r.preMixClass.text.empty());
  EXPECT_FALSE(r.postMixClass.IsSet());
  EXPECT_FALSE(r.endpointId.IsSet());
  EXPECT_TRUE(r.endpointId.text.empty());
  EXPECT_FALSE(r.device);
}

TEST(EndpointRecord, CopyTakesAReferenceThatOutlivesTheSource) {
  FakeDevice d;
  // Declared outside the block so that the copy is still there once `source` has been destroyed.
  EndpointList list;
  {
    EndpointRecord source = WithDevice(d);
    ASSERT_EQ(d.refs(), 1u);
    list.push_back(source);
    EXPECT_EQ(d.refs(), 2u);
  }
  EXPECT_EQ(d.refs(), 1u) << "the list's copy keeps the device alive";
  EXPECT_EQ(list[0].device.get(), &d);
  EXPECT_EQ(list[0].endpointId.text, u"{00000001-7E57-4E0D-8A11-0123456789AB}");
  EXPECT_EQ(list[0].includeFlag, 3u);
  list.clear();
  EXPECT_EQ(d.refs(), 0u);
  EXPECT_EQ(d.addRefs(), d.releases());
}

TEST(EndpointRecord, CopyWithoutDeviceTakesNoReference) {
  EndpointRecord a;
  a.endpointId = ParseGuid(u"{00000002-7E57-4E0D-8A11-0123456789AB}");
  const EndpointRecord b = a;
  EXPECT_FALSE(b.device);
  EXPECT_EQ(b.endpointId.text, a.endpointId.text);
}

TEST(EndpointRecord, AssignmentCountsReferences) {
  struct Case {
    const char* label;
    bool sameDevice;
  };
  for (const Case c : {Case{"same device", true}, Case{"other device", false}}) {
    SCOPED_TRACE(c.label);
    FakeDevice first, second;
    {
      EndpointRecord target = WithDevice(first);
      EndpointRecord source = WithDevice(c.sameDevice ? first : second);
      // The totals are taken after both records exist, so the comparison below measures the
      // assignment alone and not the two references taken while building them.
      const std::uint32_t addRefs = first.addRefs() + second.addRefs();
      const std::uint32_t releases = first.releases() + second.releases();
      target = source;
      if (c.sameDevice) {
        EXPECT_EQ(first.addRefs() + second.addRefs(), addRefs) << "no reference changes";
        EXPECT_EQ(first.releases() + second.releases(), releases);
        // One reference each for `target` and `source`. With two devices the assignment moves one
        // count across instead: `first` goes from 1 to 0 and `second` from 1 to 2.
        EXPECT_EQ(first.refs(), 2u);
      } else {
        EXPECT_EQ(first.refs(), 0u) << "the old device was released";
        EXPECT_EQ(second.refs(), 2u);
      }
      EXPECT_EQ(target.device.get(), source.device.get());
    }
    EXPECT_EQ(first.refs(), 0u);
    EXPECT_EQ(second.refs(), 0u);
    EXPECT_EQ(first.addRefs(), first.releases());
    EXPECT_EQ(second.addRefs(), second.releases());
  }
}

TEST(EndpointRecord, AssigningARecordWithoutDeviceReleasesTheOld) {
  FakeDevice d;
  EndpointRecord target = WithDevice(d);
  // The assigned record has a null device, so the old reference has to be dropped although there
  // is no new one to take.
  target = EndpointRecord{};
  EXPECT_FALSE(target.device);
  EXPECT_EQ(d.refs(), 0u);
}

TEST(EndpointRecord, SelfAssignmentKeepsTheReference) {
  FakeDevice d;
  EndpointRecord r = WithDevice(d);
  EndpointRecord& alias = r;
  // Dropping the old reference before taking the new one would bring the count to 0 midway, and a
  // real COM object would be destroyed at that point.
  r = alias;
  EXPECT_EQ(d.refs(), 1u);
  EXPECT_EQ(r.device.get(), &d);
}

TEST(EndpointRecord, GrowingListKeepsOneReferencePerRecord) {
  FakeDevice devices[20];
  {
    EndpointList list;
    for (FakeDevice& d : devices) {
      list.push_back(WithDevice(d));
      // Checked after every insertion, so a reference lost or doubled while earlier records are
      // relocated shows up at the step that caused it. Devices beyond `d` are not in the list yet
      // and are skipped.
      for (FakeDevice& e : devices) {
        if (&e <= &d) {
          EXPECT_EQ(e.refs(), 1u);
        }
      }
    }
    EndpointList copy = list;
    for (FakeDevice& d : devices) EXPECT_EQ(d.refs(), 2u);
    // Moving hands the references over. If it copied while `copy` kept its records, each device
    // would count 3.
    EndpointList moved = std::move(copy);
    for (FakeDevice& d : devices) EXPECT_EQ(d.refs(), 2u);
  }
  for (FakeDevice& d : devices) {
    EXPECT_EQ(d.refs(), 0u);
    EXPECT_EQ(d.addRefs(), d.releases());
  }
}

}  // namespace
}  // namespace vexlo::test
