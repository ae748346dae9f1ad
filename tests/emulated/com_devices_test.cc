// COM apartments and the device API of the emulated machine: endpoints read
// from the MMDevices layout, property types, snapshots and reference counts.

#include <algorithm>
#include <thread>

#include "ids/guid_text.h"
#include "machine_fixture.h"

namespace vexlo::testing {
namespace {

// Drives the emulated device API the way a client does: initialize COM, create the enumerator,
// take a collection, then a device, then its property store. DevicesTest writes endpoint keys
// straight into the machine's registry and checks what the device objects make of them, including
// after the keys change or go away. ComTest has no such setup, because its tests enter and leave
// apartments themselves, mostly on threads of their own. Objects have to be released and each
// successful initialization balanced before a test ends.
constexpr char16_t kRender[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render";
constexpr char16_t kCapture[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Capture";

// The names ascend in their last digit, and this is the order in which the tests expect the
// endpoints to be listed: active, disabled, not present, unplugged.
constexpr char16_t kActive[] = u"{00000000-0000-0000-0000-000000000001}";
constexpr char16_t kDisabled[] = u"{00000000-0000-0000-0000-000000000002}";
constexpr char16_t kNotPresent[] = u"{00000000-0000-0000-0000-000000000003}";
constexpr char16_t kUnplugged[] = u"{00000000-0000-0000-0000-000000000004}";

// The property that identifies an endpoint. It reads as the endpoint's key name unless a value is
// stored for it, which is how List tells the devices apart.
const PropertyKey kEndpointGuidKey{
    {0x1DA5D803, 0xD492, 0x4EDD, {0x8C, 0x23, 0xE0, 0xC0, 0xFF, 0xEE, 0x7F, 0x0E}}, 4};
// A property the fixture stores nowhere, so a test that reads it sees either what it wrote itself
// or an empty value.
const PropertyKey kCustomKey{
    {0xE4A7C2B9, 0x1D58, 0x4F63, {0xA0, 0xB2, 0x7C, 0x9E, 0x3D, 0x5F, 0x81, 0x46}}, 0};

std::u16string Endpoint(const char16_t* root, const char16_t* name) {
  return std::u16string(root) + u"\\" + name;
}

class DevicesTest : public MachineTest {
 protected:
  // COM comes first, since creating the enumerator fails on a thread that has not initialized it.
  // The render endpoints are written out of name order (4, 1, 3, 2), so a listing in order of
  // creation would not pass for one in registry order.
  void SetUp() override {
    ASSERT_EQ(m_.CoInitialize(), kSOk);
    m_.SetDword(Endpoint(kRender, kUnplugged), u"DeviceState", kDeviceStateUnplugged);
    m_.SetDword(Endpoint(kRender, kActive), u"DeviceState", kDeviceStateActive);
    m_.SetDword(Endpoint(kRender, kNotPresent), u"DeviceState", kDeviceStateNotPresent);
    m_.SetDword(Endpoint(kRender, kDisabled), u"DeviceState", kDeviceStateDisabled);
    // Not endpoints: no DeviceState (a friendly name does not make one, as
    // it does for Wine's enumerator), or one that is not a DWORD. The
    // endpoints above have no friendly name, which they need not.
    m_.SetString(Endpoint(kRender, u"{00000000-0000-0000-0000-000000000005}\\Properties"),
                 u"{a45c254e-df1c-4efd-8020-67d146a850e0},14", u"Registry only");
    m_.SetString(Endpoint(kRender, u"{00000000-0000-0000-0000-000000000006}"), u"DeviceState",
                 u"1");
    // One endpoint of the other flow: if the flows were mixed up, the render list would have five
    // entries instead of four.
    m_.SetDword(Endpoint(kCapture, u"{00000000-0000-0000-0000-0000000000C1}"), u"DeviceState",
                kDeviceStateActive);
  }
  // Balances the CoInitialize of SetUp on the same thread. Objects a test holds in local variables
  // are already released at this point.
  void TearDown() override {
    m_.CoUninitialize();
    MachineTest::TearDown();
  }

  // Checks with EXPECT because the ASSERT macros return from the function without a value and so
  // do not compile in one that returns something.
  ComPtr<DeviceEnumerator> NewEnumerator() {
    ComPtr<DeviceEnumerator> e;
    EXPECT_EQ(m_.CoCreateInstance(kClsidMMDeviceEnumerator, nullptr, kClsctxAll,
                                  kIidIMMDeviceEnumerator, e.put_void()),
              kSOk);
    return e;
  }

  // The endpoint key names a collection lists, in its order.
  std::vector<std::u16string> List(std::uint32_t flow, std::uint32_t mask) {
    // Each device is named by its endpoint GUID property, so the result is the key names only as
    // long as the test has stored no value of its own for that property.
    ComPtr<DeviceEnumerator> e = NewEnumerator();
    ComPtr<DeviceCollection> c;
    EXPECT_EQ(e->EnumAudioEndpoints(flow, mask, c.put()), kSOk);
    std::uint32_t count = 0;
    EXPECT_EQ(c->GetCount(&count), kSOk);
    std::vector<std::u16string> out;
    for (std::uint32_t i = 0; i < count; ++i) {
      ComPtr<Device> d;
      EXPECT_EQ(c->Item(i, d.put()), kSOk);
      ComPtr<PropertyStore> store;
      EXPECT_EQ(d->OpenPropertyStore(kStgmRead, store.put()), kSOk);
      UniquePropVariant v;
      EXPECT_EQ(store->GetValue(kEndpointGuidKey, v.put()), kSOk);
      out.push_back(v->text);
    }
    return out;
  }

  // The property store of the one active render endpoint.
  ComPtr<PropertyStore> ActiveStore() {
    // Index 0 is the wanted device only while a single render endpoint is active. The enumerator,
    // collection and device are released on return; the store has to work without them.
    ComPtr<DeviceEnumerator> e = NewEnumerator();
    ComPtr<DeviceCollection> c;
    EXPECT_EQ(e->EnumAudioEndpoints(kERender, kDeviceStateActive, c.put()), kSOk);
    ComPtr<Device> d;
    EXPECT_EQ(c->Item(0, d.put()), kSOk);
    ComPtr<PropertyStore> store;
    EXPECT_EQ(d->OpenPropertyStore(kStgmRead, store.put()), kSOk);
    return store;
  }
};

TEST_F(DevicesTest, EndpointsAreListedByStateInRegistryOrder) {
  struct Case {
    std::uint32_t flow;
    std::uint32_t mask;
    std::vector<std::u16string> expected;
  };
  // The masks are bit sets. Disabled (2) and unplugged (8) together make 10, which must pick the
  // second and fourth endpoint and skip the one between them.
  const Case cases[] = {
      {kERender, kDeviceStateMaskAll, {kActive, kDisabled, kNotPresent, kUnplugged}},
      {kERender, kDeviceStateActive, {kActive}},
      {kERender, kDeviceStateDisabled | kDeviceStateUnplugged, {kDisabled, kUnplugged}},
      {kERender, kDeviceStateNotPresent, {kNotPresent}},
      {kECapture, kDeviceStateMaskAll, {u"{00000000-0000-0000-0000-0000000000C1}"}},
  };
  for (const Case& c : cases) {
    // Names the flow and mask in any failure message, including those raised inside List.
    SCOPED_TRACE(::testing::Message() << "flow " << c.flow << " mask " << c.mask);
    EXPECT_EQ(List(c.flow, c.mask), c.expected);
  }
}

TEST_F(DevicesTest, DeviceKeyPathNamesTheEndpointKeyOfItsOwnDevicesOnly) {
  ComPtr<DeviceEnumerator> e = NewEnumerator();
  ComPtr<DeviceCollection> c;
  ASSERT_EQ(e->EnumAudioEndpoints(kERender, kDeviceStateMaskAll, c.put()), kSOk);
  // Taken before the loop, to show afterwards that the Item calls do count, so the equal counts
  // inside the loop mean something.
  const std::uint64_t calls = m_.CallCount("");
  const std::vector<const char16_t*> expected = {kActive, kDisabled, kNotPresent, kUnplugged};
  for (std::uint32_t i = 0; i < expected.size(); ++i) {
    ComPtr<Device> d;
    ASSERT_EQ(c->Item(i, d.put()), kSOk);
    // Taken after Item, so the comparison covers DeviceKeyPath alone: asking for the path must not
    // appear as an API call.
    const std::uint64_t before = m_.CallCount("");
    EXPECT_EQ(m_.DeviceKeyPath(d.get()), Endpoint(kRender, expected[i]));
    EXPECT_EQ(m_.CallCount(""), before);
  }
  EXPECT_GT(m_.CallCount(""), calls);
  // The endpoint key as the registry spells it, whatever case asked for it.
  m_.DeleteKey(Endpoint(kRender, kActive));
  m_.SetDword(Endpoint(kRender, u"{ABCDEF00-0000-0000-0000-00000000000a}"), u"DeviceState",
              kDeviceStateActive);
  // The enumerator is older than the registry change, but a new collection reads the keys afresh.
  // With the former active key deleted, index 0 can only be the endpoint in mixed case.
  ComPtr<DeviceCollection> active;
  ASSERT_EQ(e->EnumAudioEndpoints(kERender, kDeviceStateActive, active.put()), kSOk);
  ComPtr<Device> mixed;
  ASSERT_EQ(active->Item(0, mixed.put()), kSOk);
  EXPECT_EQ(m_.DeviceKeyPath(mixed.get()),
            Endpoint(kRender, u"{ABCDEF00-0000-0000-0000-00000000000a}"));

  // Not a device of this machine: another machine's, or none.
  EmulatedMachine other;
  // The second machine has a valid device of its own, whose path it knows. The first machine must
  // still answer nullopt for it, so the answer depends on which machine made the object.
  other.SetDword(Endpoint(kRender, kActive), u"DeviceState", kDeviceStateActive);
  {
    ASSERT_EQ(other.CoInitialize(), kSOk);
    ComPtr<DeviceEnumerator> oe;
    ASSERT_EQ(other.CoCreateInstance(kClsidMMDeviceEnumerator, nullptr, kClsctxAll,
                                     kIidIMMDeviceEnumerator, oe.put_void()),
              kSOk);
    ComPtr<DeviceCollection> oc;
    ASSERT_EQ(oe->EnumAudioEndpoints(kERender, kDeviceStateMaskAll, oc.put()), kSOk);
    ComPtr<Device> od;
    ASSERT_EQ(oc->Item(0, od.put()), kSOk);
    EXPECT_EQ(other.DeviceKeyPath(od.get()), Endpoint(kRender, kActive));
    EXPECT_EQ(m_.DeviceKeyPath(od.get()), std::nullopt);
    // Released by hand, because the smart pointers would otherwise let go only at the closing
    // brace, after this machine's CoUninitialize.
    od.reset();
    oc.reset();
    oe.reset();
    other.CoUninitialize();
  }
  EXPECT_EQ(m_.DeviceKeyPath(nullptr), std::nullopt);
}

TEST_F(DevicesTest, NoEndpointKeysGiveAnEmptyCollection) {
  // Removes the whole Render key, not just the endpoints below it. List still expects success from
  // the enumeration and a count of 0, so a missing root is no error.
  m_.DeleteKey(kRender);
  EXPECT_TRUE(List(kERender, kDeviceStateMaskAll).empty());
}

TEST_F(DevicesTest, EnumerationRejectsBadArguments) {
  ComPtr<DeviceEnumerator> e = NewEnumerator();
  struct Case {
    std::uint32_t flow;
    std::uint32_t mask;
  };
  // Flow 2 is eAll in Windows, which this enumerator refuses. Mask 0 selects no state, and 16 is
  // the first bit above the four states, whose full mask is 15.
  for (const Case c : {Case{2, 1}, Case{0xFFFFFFFF, 1}, Case{kERender, 0}, Case{kERender, 16}}) {
    // Starts as a non-null dummy so that the null check below proves that the failing call itself
    // cleared the output.
    DeviceCollection* out = reinterpret_cast<DeviceCollection*>(1);
    EXPECT_EQ(e->EnumAudioEndpoints(c.flow, c.mask, &out), kEInvalidArg);
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(e->EnumAudioEndpoints(kERender, 1, nullptr), kEPointer);

  ComPtr<DeviceCollection> c;
  ASSERT_EQ(e->EnumAudioEndpoints(kERender, kDeviceStateMaskAll, c.put()), kSOk);
  ComPtr<Device> d;
  // The four render endpoints have the indexes 0 to 3, so 4 is the first one out of range.
  EXPECT_EQ(c->Item(4, d.put()), kEInvalidArg);
  EXPECT_EQ(c->Item(0, nullptr), kEPointer);
  EXPECT_EQ(c->GetCount(nullptr), kEPointer);
  ASSERT_EQ(c->Item(0, d.put()), kSOk);
  ComPtr<PropertyStore> store;
  EXPECT_EQ(d->OpenPropertyStore(1 /* STGM_WRITE */, store.put()), kEInvalidArg);
  EXPECT_EQ(d->OpenPropertyStore(kStgmRead, nullptr), kEPointer);
}

TEST_F(DevicesTest, PropertyTypesMapAsTheEndpointBuilderMapsThem) {
  const std::u16string props = Endpoint(kRender, kActive) + u"\\Properties";
  // The registry value name that belongs to the property key: the format GUID in braces, a comma
  // and the property number, here 0.
  const std::u16string name = RenderPropertyKey(kCustomKey.fmtid, 0).text;
  struct Case {
    std::uint32_t type;
    std::vector<std::uint8_t> data;
    std::uint16_t vt;
    std::uint32_t ulVal;
    std::u16string text;
  };
  // DWORD bytes are little-endian: 78 56 34 12 reads as 0x12345678. Types without a mapping, and a
  // DWORD of two bytes, still succeed but give an empty variant, so a caller has to look at vt and
  // not only at the status.
  const Case cases[] = {
      {kRegDword, Bytes({0x78, 0x56, 0x34, 0x12}), kVtUi4, 0x12345678, u""},
      {kRegSz, Bytes({'h', 0, 'i', 0, 0, 0}), kVtLpwstr, 0, u"hi"},
      {kRegSz, Bytes({'h', 0, 0, 0, 'x', 0}), kVtLpwstr, 0, u"h"},  // up to the first 0
      {kRegSz, Bytes({'h', 0, 'i', 0}), kVtLpwstr, 0, u"hi"},       // no terminator
      {kRegBinary, Bytes({1, 2, 3}), kVtBlob, 0, u""},
      {kRegMultiSz, Bytes({'a', 0, 0, 0, 0, 0}), kVtEmpty, 0, u""},
      {kRegQword, Bytes({1, 0, 0, 0, 0, 0, 0, 0}), kVtEmpty, 0, u""},
      {kRegDword, Bytes({1, 0}), kVtEmpty, 0, u""},  // a DWORD of the wrong size
  };
  // One store serves all cases. It is opened before any property is written, when the endpoint
  // does not even have a Properties key.
  ComPtr<PropertyStore> store = ActiveStore();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
    m_.SetValue(props, name, c.type, c.data);  // read live at GetValue time
    // A fresh variant for each case, so that nothing left from the previous one can satisfy the
    // checks.
    UniquePropVariant v;
    EXPECT_EQ(store->GetValue(kCustomKey, v.put()), kSOk);
    EXPECT_EQ(v->vt, c.vt);
    EXPECT_EQ(v->ulVal, c.ulVal);
    EXPECT_EQ(v->text, c.text);
    // Fields that do not belong to the variant's type must stay at their defaults, so the blob is
    // empty except for the binary case.
    EXPECT_EQ(v->blob, c.vt == kVtBlob ? c.data : std::vector<std::uint8_t>());
  }
}

TEST_F(DevicesTest, PropertyNamesMatchInEitherCase) {
  const std::u16string props = Endpoint(kRender, kActive) + u"\\Properties";
  // The same GUID as kCustomKey, stored in lower case. The tests that follow store their property
  // name in upper case and must find it too.
  m_.SetDword(props, u"{e4a7c2b9-1d58-4f63-a0b2-7c9e3d5f8146},0", 9);
  ComPtr<PropertyStore> store = ActiveStore();
  UniquePropVariant v;
  ASSERT_EQ(store->GetValue(kCustomKey, v.put()), kSOk);
  EXPECT_EQ(v->vt, kVtUi4);
  EXPECT_EQ(v->ulVal, 9u);
}

TEST_F(DevicesTest, MissingPropertyIsEmptyAndEndpointGuidComesFromTheKeyName) {
  ComPtr<PropertyStore> store = ActiveStore();
  UniquePropVariant v;
  // A property that is not stored is a success with an empty variant, not an error.
  EXPECT_EQ(store->GetValue(kCustomKey, v.put()), kSOk);
  EXPECT_EQ(v->vt, kVtEmpty);
  EXPECT_EQ(store->GetValue(kEndpointGuidKey, v.put()), kSOk);
  EXPECT_EQ(v->vt, kVtLpwstr);
  EXPECT_EQ(v->text, kActive);
  // A stored value of that name wins.
  m_.SetString(Endpoint(kRender, kActive) + u"\\Properties",
               u"{1DA5D803-D492-4EDD-8C23-E0C0FFEE7F0E},4", u"stored");
  EXPECT_EQ(store->GetValue(kEndpointGuidKey, v.put()), kSOk);
  EXPECT_EQ(v->text, u"stored");
  EXPECT_EQ(store->GetValue(kEndpointGuidKey, nullptr), kEPointer);
}

// The ID is the flow's prefix and the key name as stored, whatever the GUID
// property says; a failed call leaves the output empty.
TEST_F(DevicesTest, DeviceIdIsTheFlowPrefixAndTheKeyName) {
  // Makes the GUID property differ from the key name, so an ID built from the property would fail
  // the first case.
  m_.SetString(Endpoint(kRender, kActive) + u"\\Properties",
               u"{1DA5D803-D492-4EDD-8C23-E0C0FFEE7F0E},4", u"stored");
  // A key name that is no GUID, to show that the name goes into the ID as it stands.
  m_.SetDword(Endpoint(kRender, u"Speakers"), u"DeviceState", kDeviceStateActive);
  struct Case {
    std::uint32_t flow;
    std::u16string expected;
  };
  const Case cases[] = {
      {kERender, std::u16string(u"{0.0.0.00000000}.") + kActive},
      {kERender, u"{0.0.0.00000000}.Speakers"},
      {kECapture, u"{0.0.1.00000000}.{00000000-0000-0000-0000-0000000000C1}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.expected));
    ComPtr<DeviceCollection> devices;
    // The temporary enumerator is gone at the end of this statement; the collection is used
    // without it.
    ASSERT_EQ(NewEnumerator()->EnumAudioEndpoints(c.flow, kDeviceStateActive, devices.put()), kSOk);
    std::uint32_t count = 0;
    ASSERT_EQ(devices->GetCount(&count), kSOk);
    std::vector<std::u16string> ids;
    for (std::uint32_t i = 0; i < count; ++i) {
      ComPtr<Device> d;
      ASSERT_EQ(devices->Item(i, d.put()), kSOk);
      // Starts with text in it, so an implementation that appended to the string instead of
      // replacing it would be caught.
      std::u16string id = u"left over";
      ASSERT_EQ(d->GetId(&id), kSOk);
      ids.push_back(id);
    }
    // Searches instead of comparing by index, since two render endpoints are active and their
    // order is not the subject here.
    EXPECT_NE(std::find(ids.begin(), ids.end(), c.expected), ids.end());
  }

  ComPtr<DeviceCollection> devices;
  ASSERT_EQ(NewEnumerator()->EnumAudioEndpoints(kERender, kDeviceStateActive, devices.put()), kSOk);
  ComPtr<Device> d;
  ASSERT_EQ(devices->Item(0, d.put()), kSOk);
  EXPECT_EQ(d->GetId(nullptr), kEPointer);
}

TEST_F(DevicesTest, CollectionIsASnapshotAndDeletedEndpointsAreNotFound) {
  ComPtr<DeviceEnumerator> e = NewEnumerator();
  ComPtr<DeviceCollection> c;
  ASSERT_EQ(e->EnumAudioEndpoints(kERender, kDeviceStateActive, c.put()), kSOk);
  // This name sorts before the active endpoint. A collection that read the registry live would now
  // hand out the new key at index 0 and count 2.
  m_.SetDword(Endpoint(kRender, u"{00000000-0000-0000-0000-000000000000}"), u"DeviceState", 1);
  ComPtr<Device> d;
  ASSERT_EQ(c->Item(0, d.put()), kSOk);
  ComPtr<PropertyStore> store;
  ASSERT_EQ(d->OpenPropertyStore(kStgmRead, store.put()), kSOk);
  std::uint32_t count = 0;
  ASSERT_EQ(c->GetCount(&count), kSOk);
  EXPECT_EQ(count, 1u);

  m_.DeleteKey(Endpoint(kRender, kActive));
  ComPtr<PropertyStore> again;
  // The device object survives the deletion of its key, but opening its properties reports that
  // the key is gone.
  EXPECT_EQ(d->OpenPropertyStore(kStgmRead, again.put()), kENotFound);
  UniquePropVariant v;
  // The same holds for a store opened earlier, even for the property that can otherwise be derived
  // from the key name.
  EXPECT_EQ(store->GetValue(kEndpointGuidKey, v.put()), kENotFound);
}

TEST_F(DevicesTest, EveryObjectIsCountedUntilItsLastRelease) {
  // The baseline comes first; the counts below are relative to it.
  const std::size_t before = m_.LiveObjectCount();
  ComPtr<DeviceEnumerator> e = NewEnumerator();
  EXPECT_EQ(m_.LiveObjectCount(), before + 1);
  ComPtr<DeviceCollection> c;
  ASSERT_EQ(e->EnumAudioEndpoints(kERender, kDeviceStateMaskAll, c.put()), kSOk);
  EXPECT_EQ(m_.LiveObjectCount(), before + 2 + 4);  // the collection and its four devices
  ComPtr<Device> d;
  // Hands out one of the four devices already counted, so only the store is new: 6 + 1 = 7.
  ASSERT_EQ(c->Item(0, d.put()), kSOk);
  ComPtr<PropertyStore> store;
  ASSERT_EQ(d->OpenPropertyStore(kStgmRead, store.put()), kSOk);
  EXPECT_EQ(m_.LiveObjectCount(), before + 7);
  // Dropping the collection also frees the three devices nobody else holds. With the enumerator
  // that is five objects fewer, 7 - 5 = 2: the device and its store.
  c.reset();
  e.reset();
  EXPECT_EQ(m_.LiveObjectCount(), before + 2);  // the device outlives its collection
  // The returned count of 2 shows that the variable held the only reference left, so the
  // collection gave up its own.
  EXPECT_EQ(d->AddRef(), 2u);
  EXPECT_EQ(d->Release(), 1u);
  d.reset();
  store.reset();
  EXPECT_EQ(m_.LiveObjectCount(), before);
}

// Does not initialize COM in SetUp, unlike DevicesTest, so each test begins with a thread outside
// any apartment.
class ComTest : public MachineTest {};

TEST_F(ComTest, ApartmentStatesPerThread) {
  struct Step {
    std::uint32_t flags;
    HResult expected;
  };
  struct Case {
    std::vector<Step> steps;
    int uninitializes;  // the successful ones
  };
  // S_FALSE means initialized again in the same mode and needs its own CoUninitialize; a refused
  // change of mode needs none. The second case has one S_OK, one refusal and one S_FALSE, hence 2.
  const Case cases[] = {
      {{{kCoinitApartmentThreaded, kSOk}, {kCoinitApartmentThreaded, kSFalse}}, 2},
      {{{kCoinitMultithreaded, kSOk},
        {kCoinitApartmentThreaded, kRpcEChangedMode},
        {kCoinitMultithreaded, kSFalse}},
       2},
      {{{kCoinitApartmentThreaded, kSOk}, {kCoinitMultithreaded, kRpcEChangedMode}}, 1},
  };
  for (const Case& c : cases) {
    // Apartment state belongs to the thread, so each case runs on a new one. Joining at once runs
    // the cases one after another and keeps the captured references valid.
    std::thread([&] {
      for (const Step& s : c.steps) EXPECT_EQ(m_.CoInitializeEx(s.flags), s.expected);
      for (int i = 0; i < c.uninitializes; ++i) m_.CoUninitialize();
      // Balanced: the thread is back to no COM at all.
      void* object = nullptr;
      EXPECT_EQ(m_.CoCreateInstance(kClsidMMDeviceEnumerator, nullptr, kClsctxAll,
                                    kIidIMMDeviceEnumerator, &object),
                kCoENotInitialized);
      EXPECT_EQ(m_.CoInitializeEx(kCoinitMultithreaded), kSOk);  // any mode again
      m_.CoUninitialize();
    }).join();
  }
  // CoInitialize is the apartment-threaded form.
  std::thread([&] {
    EXPECT_EQ(m_.CoInitialize(), kSOk);
    EXPECT_EQ(m_.CoInitializeEx(kCoinitApartmentThreaded), kSFalse);
    EXPECT_EQ(m_.CoInitializeEx(kCoinitMultithreaded), kRpcEChangedMode);
    // Two calls for the two that succeeded; the refused one in between is not balanced.
    m_.CoUninitialize();
    m_.CoUninitialize();
  }).join();
}

TEST_F(ComTest, ApartmentOfOneThreadDoesNotLeakToAnother) {
  // This thread stays apartment-threaded while the other enters the multithreaded mode. State
  // shared between them would give kRpcEChangedMode there instead of S_OK.
  ASSERT_EQ(m_.CoInitialize(), kSOk);
  std::thread([&] {
    EXPECT_EQ(m_.CoInitializeEx(kCoinitMultithreaded), kSOk);
    m_.CoUninitialize();
  }).join();
  m_.CoUninitialize();
}

TEST_F(ComTest, CreateInstanceFailures) {
  const Guid other{0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  void* object = reinterpret_cast<void*>(1);
  // Runs before CoInitialize, with otherwise valid arguments, so the missing initialization is the
  // only reason to fail.
  EXPECT_EQ(m_.CoCreateInstance(kClsidMMDeviceEnumerator, nullptr, kClsctxAll,
                                kIidIMMDeviceEnumerator, &object),
            kCoENotInitialized);
  EXPECT_EQ(object, nullptr);
  ASSERT_EQ(m_.CoInitialize(), kSOk);
  struct Case {
    Guid clsid;
    bool outer;
    Guid iid;
    HResult expected;
  };
  ComPtr<DeviceEnumerator> outer;
  // Each case spoils one argument and leaves the others valid, so every status can be traced to
  // its cause: unknown class, unknown interface, aggregation.
  const Case cases[] = {
      {other, false, kIidIMMDeviceEnumerator, kRegdbEClassNotReg},
      {kClsidMMDeviceEnumerator, false, other, kENoInterface},
      {kClsidMMDeviceEnumerator, true, kIidIMMDeviceEnumerator, kClassENoAggregation},
  };
  for (const Case& c : cases) {
    object = reinterpret_cast<void*>(1);
    Unknown* outerObject = c.outer ? reinterpret_cast<Unknown*>(&outer) : nullptr;
    EXPECT_EQ(m_.CoCreateInstance(c.clsid, outerObject, kClsctxAll, c.iid, &object), c.expected);
    EXPECT_EQ(object, nullptr);
  }
  // Without an output pointer there is nothing to clear, and the call reports that instead of
  // writing.
  EXPECT_EQ(m_.CoCreateInstance(kClsidMMDeviceEnumerator, nullptr, kClsctxAll,
                                kIidIMMDeviceEnumerator, nullptr),
            kEPointer);
  m_.CoUninitialize();
}

}  // namespace
}  // namespace vexlo::testing
