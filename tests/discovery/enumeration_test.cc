// Listing render endpoints and selecting them for each caller.

#include "discovery/enumeration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ids/known_ids.h"
#include "support/machine_builders.h"
#include "support/machine_fixture.h"

namespace vexlo::test {
namespace {

// Set on endpoint 9 alone. It is neither the product class nor the IDT class, so a pass that
// selects the product leaves that endpoint out and a filter on this class finds just that one.
constexpr char16_t kFilterClassText[] = u"{5E1EC7ED-0000-4000-8000-0000000000F1}";

// One endpoint of each kind that selection tells apart, in registry order.
class EnumerationTest : public MachineTest {
 protected:
  // The number given to `EndpointId` is also the position in the collection: endpoint n is handed
  // out at index n - 1. The expected lists and the tests that make one item fail by index depend
  // on this, so inserting or reordering endpoints changes them all. Each test calls this itself,
  // which lets others start from an empty machine.
  void BuildMachine() {
    EndpointSetup(machine_, EndpointId(1)).PreMix(kProductClsidText).PostMix(kOtherClassText);
    EndpointSetup(machine_, EndpointId(2)).PreMix(kOtherClassText).PostMix(kProductClsidText);
    EndpointSetup(machine_, EndpointId(3));  // no effects
    // Neither class is the product's, so the include flag is the one thing that can select this
    // endpoint.
    EndpointSetup(machine_, EndpointId(4)).Include(1).PreMix(kOtherClassText);
    EndpointSetup(machine_, EndpointId(5), kDeviceStateDisabled).PreMix(kProductClsidText);
    EndpointSetup(machine_, EndpointId(6), kDeviceStateUnplugged).Include(1);
    EndpointSetup(machine_, EndpointId(7), kDeviceStateNotPresent).PostMix(kProductClsidText);
    // Hosted by the IDT APO with the product's plug-in.
    SetIdtClass(machine_, kIdtLfxKey, kIdtLfxClassText);
    // Host detection needs three things to agree: the pre-mix class is the class registered for
    // IDT, the endpoint carries a name, and a plug-in key exists under that same name. The
    // product's class does not appear on the endpoint itself.
    EndpointSetup(machine_, EndpointId(8)).PreMix(kIdtLfxClassText).IdtNameProperty(u"Speakers");
    machine_.CreateKey(PluginKey(kLfxPrefix, u"Speakers"));
    EndpointSetup(machine_, EndpointId(9)).PreMix(kFilterClassText);
    // Identifier stored with another type: never listed.
    EndpointSetup(machine_, EndpointId(10))
        .PreMix(kProductClsidText)
        .Property(kEndpointIdName, kRegDword, DwordData(1));
    // Identifier that is not a GUID: listed with an empty identifier.
    EndpointSetup(machine_, EndpointId(11)).Property(kEndpointIdName, kRegSz, Sz(u"Unavailable"));
    // Include flag of another type: no effect.
    EndpointSetup(machine_, EndpointId(12)).Property(kIncludeName, kRegBinary, DwordData(1));
  }

  static std::vector<std::u16string> Ids(const EndpointList& list) {
    std::vector<std::u16string> out;
    for (const EndpointRecord& r : list) out.push_back(r.endpointId.text.str());
    return out;
  }
  // Endpoint 11 stands for an empty string, since its identifier is not a GUID and its record is
  // listed without text.
  static std::vector<std::u16string> Expect(std::initializer_list<int> ns) {
    std::vector<std::u16string> out;
    for (int n : ns) out.push_back(n == 11 ? std::u16string() : EndpointId(n));
    return out;
  }
};

// One call and its outcome. `selected` goes into the pass context and `filter` into the call; a
// null GUID switches the respective test off. With both null, each endpoint that has an identifier
// is listed, subject to `allStates`. `listed` holds endpoint numbers in collection order.
struct SelectionCase {
  const char* label;
  Guid selected;
  Guid filter;
  bool allStates;
  std::vector<int> listed;
};

TEST_F(EnumerationTest, SelectionForEachCaller) {
  BuildMachine();
  const Guid filterClass = ParseGuid(kFilterClassText).guid;
  // With the product selected, 1, 2, 5 and 7 match by class, 4 and 6 by include flag and 8 by its
  // IDT host. Endpoints 3, 9, 11 and 12 match nothing, and 10 has no identifier. Active only
  // removes 5, 6 and 7, which leaves 1, 2, 4 and 8. A filter looks at the two effect classes
  // alone, so filtering by the product drops 4, 6 and 8 and gives 1, 2, 5 and 7.
  const SelectionCase cases[] = {
      {"initialise pass", kProductClsid, kGuidNull, true, {1, 2, 4, 5, 6, 7, 8}},
      {"IDT plug-in lookup: active only", kProductClsid, kGuidNull, false, {1, 2, 4, 8}},
      {"cleanup pass: everything identified",
       kGuidNull,
       kGuidNull,
       true,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12}},
      {"cleanup selection, active only", kGuidNull, kGuidNull, false, {1, 2, 3, 4, 8, 9, 11, 12}},
      {"filter by the product class", kGuidNull, kProductClsid, true, {1, 2, 5, 7}},
      {"filter ignores the selection, include and host kind",
       kProductClsid,
       filterClass,
       true,
       {9}},
      {"filter, active only", kGuidNull, kProductClsid, false, {1, 2}},
  };
  for (const SelectionCase& c : cases) {
    SCOPED_TRACE(c.label);
    const PassContext pass(faults_, RenderGuid(c.selected));
    EndpointList list;
    const HResult hr = EnumerateEndpoints(pass, RenderGuid(c.filter), c.allStates, &list);
    EXPECT_EQ(hr, kSOk);
    std::vector<std::u16string> expected;
    for (int n : c.listed) expected.push_back(n == 11 ? std::u16string() : EndpointId(n));
    EXPECT_EQ(Ids(list), expected);
    for (const EndpointRecord& r : list) {
      SCOPED_TRACE(Utf8(r.endpointId.text));
      EXPECT_TRUE(r.device) << "every listed record holds its device";
      EXPECT_TRUE(r.hostKind == kHostKindNotHosted || r.hostKind == kHostKindIdtPlugin);
      // The host kind describes the endpoint and not the selection: 8 is reported as hosted in the
      // cleanup cases too, where no class is selected.
      EXPECT_EQ(r.hostKind == kHostKindIdtPlugin, r.endpointId.text == EndpointId(8));
      // Endpoint 12 also has an include value, but of binary type, so its flag has to read as 0.
      const bool included =
          r.endpointId.text == EndpointId(4) || r.endpointId.text == EndpointId(6);
      EXPECT_EQ(r.includeFlag, included ? 1u : 0u);
    }
    // The enumerator, the collection, the property stores and the devices that were not selected
    // must all be released by now. In the first case that leaves 7 live objects for 7 records.
    EXPECT_EQ(machine_.LiveObjectCount(), list.size()) << "only the records' devices stay alive";
  }
}

TEST_F(EnumerationTest, FilterByTextOnlyCountsTheGuid) {
  BuildMachine();
  GuidText filter = RenderGuid(kProductClsid);
  filter.text = RenderGuid(kFxPropertySet).text;  // selection compares GUIDs only
  EndpointList list;
  EXPECT_EQ(EnumerateEndpoints(PassContext(faults_, GuidText{}), filter, true, &list), kSOk);
  EXPECT_EQ(Ids(list), Expect({1, 2, 5, 7}));
}

TEST_F(EnumerationTest, AppendsToWhatTheListHolds) {
  BuildMachine();
  const PassContext pass(faults_, RenderGuid(kProductClsid));
  // Starts with one record that has no device. The active selection of 1, 2, 4 and 8 is added
  // behind it, which makes 5.
  EndpointList list(1);
  list[0].endpointId = ParseGuid(kOtherClassText);
  EXPECT_EQ(EnumerateEndpoints(pass, GuidText{}, false, &list), kSOk);
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0].endpointId.text, kOtherClassText);
  EXPECT_EQ(list[1].endpointId.text, EndpointId(1));
}

TEST_F(EnumerationTest, ItemFailingAtIndexKKeepsWhatCameBefore) {
  BuildMachine();
  // Each k stays below index 9, where endpoint 10 sits without being listed. Up to there, k
  // devices read before the failure mean exactly k records; a larger k would need a different
  // expected list.
  for (std::uint32_t k : {0u, 1u, 3u, 8u}) {
    SCOPED_TRACE(k);
    // Without this the fault from the previous round would stay armed, and the one for index 0
    // would end all later rounds at once.
    faults_.ClearFaults();
    // The third field counts calls from 1, so k + 1 hits the call for index k.
    faults_.AddFault({"Item", u"", k + 1, kEFail});
    EndpointList list;
    const HResult hr = EnumerateEndpoints(PassContext(faults_, GuidText{}), GuidText{}, true,
                                          &list);  // everything identified
    EXPECT_EQ(hr, kEFail);
    std::vector<std::u16string> expected;
    for (std::uint32_t n = 1; n <= k; ++n) expected.push_back(EndpointId(static_cast<int>(n)));
    EXPECT_EQ(Ids(list), expected);
  }
}

TEST_F(EnumerationTest, InitialiseSelectionWithItemFailingAtIndexK) {
  BuildMachine();
  const PassContext pass(faults_, RenderGuid(kProductClsid));
  faults_.AddFault({"Item", u"", 5, kENotFound});  // index 4, the disabled endpoint
  EndpointList list;
  EXPECT_EQ(EnumerateEndpoints(pass, GuidText{}, true, &list), kENotFound);
  // Four devices were read before the failure, but endpoint 3 matches nothing, so three records
  // remain. The failing status is returned as it is and the records already added are kept.
  EXPECT_EQ(Ids(list), Expect({1, 2, 4}));
}

TEST_F(EnumerationTest, NoEndpoints) {
  // A missing render key and an empty one give the same result: success and no records.
  for (bool withRenderKey : {false, true}) {
    SCOPED_TRACE(withRenderKey);
    if (withRenderKey) machine_.CreateKey(kRender);
    EndpointList list;
    EXPECT_EQ(EnumerateEndpoints(PassContext(faults_, GuidText{}), GuidText{}, true, &list), kSOk);
    EXPECT_TRUE(list.empty());
  }
}

TEST_F(EnumerationTest, PlatformFailuresEndTheEnumerationWithTheirStatus) {
  BuildMachine();
  struct Case {
    const char* operation;
    HResult status;
  };
  // These calls come before any device is fetched, so a failure in one of them cannot leave a
  // partly filled list.
  const Case cases[] = {
      {"CoCreateInstance", kRegdbEClassNotReg},
      {"EnumAudioEndpoints", kEOutOfMemory},
      {"GetCount", kEFail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    faults_.ClearFaults();
    faults_.AddFault({c.operation, u"", 0, c.status});
    // One blank record is put in first, so that a list left alone can be told from one that was
    // cleared. It holds no device and therefore adds nothing to the live object count below.
    EndpointList list(1);
    EXPECT_EQ(EnumerateEndpoints(PassContext(faults_, GuidText{}), GuidText{}, true, &list),
              c.status);
    EXPECT_EQ(list.size(), 1u) << "the list is unchanged";
    EXPECT_EQ(machine_.LiveObjectCount(), 0u) << "enumerator and collection released";
  }
}

TEST_F(EnumerationTest, ThreadWithoutComFailsToCreateTheEnumerator) {
  BuildMachine();
  // The calling thread has to have COM initialised. The enumeration does not do this itself; it
  // passes on the status of the failed creation.
  LeaveCom();
  EndpointList list;
  EXPECT_EQ(EnumerateEndpoints(PassContext(faults_, GuidText{}), GuidText{}, true, &list),
            kCoENotInitialized);
  EXPECT_TRUE(list.empty());
}

TEST_F(EnumerationTest, DeviceWhoseStoreCannotBeOpenedIsLeftOut) {
  BuildMachine();
  faults_.AddFault({"OpenPropertyStore", EndpointId(2), 0, kEFail});
  EndpointList list;
  // A store that fails to open costs just its own device, and the call still succeeds. A failing
  // `Item`, by contrast, ends the whole enumeration with its status.
  EXPECT_EQ(EnumerateEndpoints(PassContext(faults_, GuidText{}), GuidText{}, true, &list), kSOk);
  EXPECT_EQ(Ids(list), Expect({1, 3, 4, 5, 6, 7, 8, 9, 11, 12}));
}

// The visitor sees every device the collection hands out, in collection
// order, read or not and selected or not, and can still call it.
TEST_F(EnumerationTest, VisitorSeesEveryDeviceAfterItWasRead) {
  BuildMachine();
  faults_.AddFault({"OpenPropertyStore", EndpointId(2), 0, kEFail});
  const PassContext pass(faults_, RenderGuid(kProductClsid));
  // Holds copies, because the device and the reading reach the visitor by reference and are
  // examined here after the enumeration has returned.
  struct Seen {
    std::u16string id;
    std::u16string recordText;
    ReadOutcome outcome;
    SelectionReasons reasons;
  };
  std::vector<Seen> seen;
  EndpointList list;
  const HResult status = EnumerateEndpoints(
      pass, GuidText{}, true, &list, [&](Device& device, const DeviceReading& reading) {
        std::u16string id;
        EXPECT_EQ(device.GetId(&id), kSOk);
        seen.push_back(
            {id, reading.record.endpointId.text.str(), reading.outcome, reading.reasons});
      });
  EXPECT_EQ(status, kSOk);
  // A second run under the same fault but without a visitor gives the list to compare with.
  EndpointList without;
  EXPECT_EQ(EnumerateEndpoints(pass, GuidText{}, true, &without), kSOk);
  EXPECT_EQ(Ids(list), Ids(without)) << "the visitor changes no selection";
  ASSERT_EQ(seen.size(), 12u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const int n = static_cast<int>(i) + 1;
    SCOPED_TRACE(n);
    EXPECT_EQ(seen[i].id, u"{0.0.0.00000000}." + EndpointId(n));
    EXPECT_EQ(seen[i].outcome, n == 2    ? ReadOutcome::kStoreUnreadable
                               : n == 10 ? ReadOutcome::kNoIdentifier
                                         : ReadOutcome::kIdentified);
    // The text is empty for three different reasons: the store of 2 was not opened, 10 has an
    // identifier of the wrong type, and 11 has one that is not a GUID. The outcome separates them,
    // and 11 still counts as identified.
    EXPECT_EQ(seen[i].recordText, n == 2 || n == 10 || n == 11 ? std::u16string() : EndpointId(n));
  }
  // Why the initialise selection lists each one (endpoint 2 is left out: its
  // store cannot be opened).
  const SelectionReasons expected[] = {kSelectedByPreMix,
                                       0,
                                       0,
                                       kSelectedByIncludeFlag,
                                       kSelectedByPreMix,
                                       kSelectedByIncludeFlag,
                                       kSelectedByPostMix,
                                       kSelectedByIdtHost,
                                       0,
                                       0,
                                       0,
                                       0};
  // Endpoint 2 has the product as its post-mix class, yet its reasons are 0 because nothing could
  // be read to select on. Endpoints 5, 6 and 7 have reasons despite not being active, as this pass
  // takes all states.
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(seen[i].reasons, expected[i]);
  }
}

TEST_F(EnumerationTest, DeviceIdsEndInTheEndpointGuid) {
  struct Case {
    std::u16string id;
    std::u16string guidText;  // empty: none
  };
  // The GUID must follow a prefix and a dot and must end the string: a bare GUID, or one with an
  // extra character behind it, gives none. The digits in the prefix make no difference, and the
  // result is in upper case whatever the case of the input.
  const Case cases[] = {
      {u"{0.0.0.00000000}.{e0000001-0000-4000-8000-000000000001}",
       u"{E0000001-0000-4000-8000-000000000001}"},
      {u"{0.0.1.00000000}.{E0000001-0000-4000-8000-000000000001}",
       u"{E0000001-0000-4000-8000-000000000001}"},
      {u"{E0000001-0000-4000-8000-000000000001}", u""},
      {u"{0.0.0.00000000}.Speakers", u""},
      {u"{0.0.0.00000000}.{E0000001-0000-4000-8000-000000000001}x", u""},
      {u"{0.0.0.00000000}.", u""},
      {u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.id));
    EXPECT_EQ(EndpointGuidOfDeviceId(c.id).text, c.guidText);
  }
}

TEST_F(EnumerationTest, OnlyRenderEndpointsAreListed) {
  EndpointSetup(machine_, EndpointId(1)).PreMix(kProductClsidText);
  machine_.SetDword(
      u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Capture\\" + EndpointId(2),
      u"DeviceState", kDeviceStateActive);
  EndpointList list;
  EXPECT_EQ(EnumerateEndpoints(PassContext(faults_, GuidText{}), GuidText{}, true, &list), kSOk);
  EXPECT_EQ(Ids(list), Expect({1}));
}

}  // namespace
}  // namespace vexlo::test
