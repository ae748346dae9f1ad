// The device enumerator, collections, devices and property stores: counts by
// state mask, the endpoint GUID property, custom properties read from the
// endpoint's Properties key, and reference counting.

#include <algorithm>
#include <string>
#include <vector>

#include "contract_fixture.h"
#include "ids/guid_text.h"

namespace vexlo::contract {
namespace {

constexpr char16_t kRenderPath[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\";

// PKEY_AudioEndpoint_GUID.
constexpr PropertyKey kEndpointGuidKey{
    {0x1DA5D803, 0xD492, 0x4EDD, {0x8C, 0x23, 0xE0, 0xC0, 0xFF, 0xEE, 0x7F, 0x0E}}, 4};

// A format id of the tests' own for the custom properties they write.
constexpr Guid kTestFmtid{
    0x7E1C9A52, 0x3D84, 0x4B6F, {0x9C, 0x20, 0x5A, 0x1E, 0x8F, 0x0D, 0x4B, 0x73}};
constexpr char16_t kTestFmtidText[] = u"{7E1C9A52-3D84-4B6F-9C20-5A1E8F0D4B73}";

class DeviceContract : public ContractTest {
 protected:
  void SetUp() override {
    ContractTest::SetUp();
    if (HasFatalFailure()) return;
    known_ = backend().PrepareEndpoints();
    const HResult hr = platform().CoInitialize();
    ASSERT_TRUE(Succeeded(hr)) << std::hex << hr;
    comInitialized_ = true;
  }
  void TearDown() override {
    if (comInitialized_) platform().CoUninitialize();
    ContractTest::TearDown();
  }

  ComPtr<DeviceEnumerator> Enumerator() {
    ComPtr<DeviceEnumerator> enumerator;
    EXPECT_EQ(platform().CoCreateInstance(kClsidMMDeviceEnumerator, nullptr, kClsctxAll,
                                          kIidIMMDeviceEnumerator, enumerator.put_void()),
              kSOk);
    return enumerator;
  }

  // The endpoint GUID text of every device the mask lists, in collection order.
  std::vector<std::u16string> Ids(std::uint32_t mask) {
    std::vector<std::u16string> ids;
    ComPtr<DeviceEnumerator> enumerator = Enumerator();
    if (!enumerator) return ids;
    ComPtr<DeviceCollection> devices;
    EXPECT_EQ(enumerator->EnumAudioEndpoints(kERender, mask, devices.put()), kSOk);
    if (!devices) return ids;
    std::uint32_t count = 0;
    EXPECT_EQ(devices->GetCount(&count), kSOk);
    for (std::uint32_t i = 0; i < count; ++i) ids.push_back(IdOf(devices.get(), i));
    return ids;
  }

  std::u16string IdOf(DeviceCollection* devices, std::uint32_t index) {
    ComPtr<Device> device;
    EXPECT_EQ(devices->Item(index, device.put()), kSOk);
    if (!device) return u"";
    ComPtr<PropertyStore> store;
    EXPECT_EQ(device->OpenPropertyStore(kStgmRead, store.put()), kSOk);
    if (!store) return u"";
    UniquePropVariant value;
    EXPECT_EQ(store->GetValue(kEndpointGuidKey, value.put()), kSOk);
    EXPECT_EQ(value->vt, kVtLpwstr);
    return value->text;
  }

  std::vector<KnownEndpoint> known_;

 private:
  bool comInitialized_ = false;
};
VEXLO_CONTRACT_SUITE(DeviceContract);

TEST_P(DeviceContract, EndpointsAreListedByStateMask) {
  // Wine's ALSA null device is the one active render endpoint; endpoints of
  // earlier runs may be listed as not present, so only the active count is
  // certain there.
  const std::vector<std::u16string> active = Ids(kDeviceStateActive);
  EXPECT_EQ(active.size(), 1u);
  const std::vector<std::u16string> all = Ids(kDeviceStateMaskAll);
  for (const std::u16string& id : active) {
    EXPECT_NE(std::find(all.begin(), all.end(), id), all.end()) << ToNarrow(id);
  }
  if (known_.empty()) return;

  for (std::uint32_t mask : {1u, 2u, 4u, 8u, 3u, 12u, 15u}) {
    SCOPED_TRACE("mask " + std::to_string(mask));
    // The collection keeps the registry's subkey order.
    std::vector<std::u16string> expected;
    for (const KnownEndpoint& endpoint : known_) {
      if ((endpoint.state & mask) != 0) expected.push_back(endpoint.id);
    }
    EXPECT_EQ(Ids(mask), expected);
  }
}

// Cleanup ties a device to its key by the GUID that ends its ID; the GUID
// property names the same endpoint (letter case aside).
TEST_P(DeviceContract, DeviceIdEndsWithTheEndpointGuid) {
  ComPtr<DeviceEnumerator> enumerator = Enumerator();
  ASSERT_TRUE(enumerator);
  ComPtr<DeviceCollection> devices;
  ASSERT_EQ(enumerator->EnumAudioEndpoints(kERender, kDeviceStateMaskAll, devices.put()), kSOk);
  std::uint32_t count = 0;
  ASSERT_EQ(devices->GetCount(&count), kSOk);
  ASSERT_GT(count, 0u);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::u16string guid = IdOf(devices.get(), i);
    ComPtr<Device> device;
    ASSERT_EQ(devices->Item(i, device.put()), kSOk);
    std::u16string id = u"left over";
    ASSERT_EQ(device->GetId(&id), kSOk);
    EXPECT_EQ(AsciiLower(id), AsciiLower(u"{0.0.0.00000000}." + guid)) << ToNarrow(id);
  }
}

TEST_P(DeviceContract, OutOfRangeArgumentsAreInvalid) {
  ComPtr<DeviceEnumerator> enumerator = Enumerator();
  ASSERT_TRUE(enumerator);
  ComPtr<DeviceCollection> devices;
  EXPECT_EQ(enumerator->EnumAudioEndpoints(kERender, 0x10, devices.put()), kEInvalidArg);
  EXPECT_FALSE(devices);
  EXPECT_EQ(enumerator->EnumAudioEndpoints(3, kDeviceStateActive, devices.put()), kEInvalidArg);
  EXPECT_FALSE(devices);

  // No state at all is within range for Wine, which gives an empty
  // collection; the emulation rejects it.
  const HResult none = enumerator->EnumAudioEndpoints(kERender, 0, devices.put());
  if (emulated()) {
    EXPECT_EQ(none, kEInvalidArg);
    EXPECT_FALSE(devices);
  } else {
    ASSERT_EQ(none, kSOk);
    std::uint32_t empty = 1;
    ASSERT_TRUE(devices);
    EXPECT_EQ(devices->GetCount(&empty), kSOk);
    EXPECT_EQ(empty, 0u);
  }

  ASSERT_EQ(enumerator->EnumAudioEndpoints(kERender, kDeviceStateActive, devices.put()), kSOk);
  std::uint32_t count = 0;
  ASSERT_EQ(devices->GetCount(&count), kSOk);
  ComPtr<Device> device;
  EXPECT_TRUE(Failed(devices->Item(count, device.put())));
  EXPECT_FALSE(device);
}

TEST_P(DeviceContract, EndpointGuidPropertyNamesTheEndpointKey) {
  const std::vector<std::u16string> ids = Ids(kDeviceStateMaskAll);
  ASSERT_FALSE(ids.empty());
  for (const std::u16string& id : ids) {
    SCOPED_TRACE(ToNarrow(id));
    GuidText parsed;
    EXPECT_TRUE(parsed.FromText(id));
    const std::u16string path = kRenderPath + id;
    UniqueHkey key(platform());
    // The endpoints are in the 64-bit view, also for a 32-bit caller.
    EXPECT_EQ(platform().RegOpenKeyEx(HkeyLocalMachine(), path.c_str(), 0,
                                      kKeyRead | kKeyWow64_64Key, key.put()),
              kErrorSuccess);
  }
}

// Devices, collections, stores and the enumerator count their references
// (what AddRef and Release return is only meaningful relative to each
// other); a device stays usable after the collection and enumerator that gave
// it are released (endpoint records keep only the device).
template <typename T>
void ExpectCountsReferences(T* object) {
  const std::uint32_t up = object->AddRef();
  EXPECT_GE(up, 2u);
  EXPECT_EQ(object->AddRef(), up + 1);
  EXPECT_EQ(object->Release(), up);
  EXPECT_EQ(object->Release(), up - 1);
}

TEST_P(DeviceContract, ReferencesAreCountedPerObject) {
  ComPtr<Device> kept;
  {
    ComPtr<DeviceEnumerator> enumerator = Enumerator();
    ASSERT_TRUE(enumerator);
    ExpectCountsReferences(enumerator.get());
    ComPtr<DeviceCollection> devices;
    ASSERT_EQ(enumerator->EnumAudioEndpoints(kERender, kDeviceStateActive, devices.put()), kSOk);
    ExpectCountsReferences(devices.get());
    ASSERT_EQ(devices->Item(0, kept.put()), kSOk);
    ExpectCountsReferences(kept.get());
  }
  ComPtr<PropertyStore> store;
  ASSERT_EQ(kept->OpenPropertyStore(kStgmRead, store.put()), kSOk);
  ExpectCountsReferences(store.get());
  UniquePropVariant value;
  EXPECT_EQ(store->GetValue(kEndpointGuidKey, value.put()), kSOk);
  EXPECT_EQ(value->vt, kVtLpwstr);
  EXPECT_EQ(value->text.size(), 38u);
}

// An endpoint GUID property stored in the Properties key: Wine's store
// always serves the device's own GUID and ignores the value; the emulation
// serves the stored text (Windows keeps this property in the same key, which
// its endpoint builder writes). Not run on Windows, where the value belongs
// to the endpoint builder. The Wine differential stores none.
TEST_P(DeviceContract, StoredEndpointGuidProperty) {
  if (!emulated() && !wine()) GTEST_SKIP() << "would overwrite the endpoint builder's value";
  const std::vector<std::u16string> active = Ids(kDeviceStateActive);
  ASSERT_FALSE(active.empty());
  const std::u16string propertiesPath = kRenderPath + active[0] + u"\\Properties";
  const std::u16string name = u"{1DA5D803-D492-4EDD-8C23-E0C0FFEE7F0E},4";
  const std::u16string stored = u"{0BADF00D-0000-4000-8000-000000000001}";
  struct Cleanup {
    Platform& platform;
    std::u16string path, name;
    ~Cleanup() { DeleteValueAt(platform, path, name); }
  } cleanup{platform(), propertiesPath, name};
  {
    UniqueHkey properties =
        CreateKey(HkeyLocalMachine(), propertiesPath, kKeyQueryValue | kKeySetValue);
    ASSERT_TRUE(properties);
    SetBytes(properties.get(), name, kRegSz, Utf16Bytes(stored, true));
  }
  ComPtr<DeviceEnumerator> enumerator = Enumerator();
  ASSERT_TRUE(enumerator);
  ComPtr<DeviceCollection> devices;
  ASSERT_EQ(enumerator->EnumAudioEndpoints(kERender, kDeviceStateActive, devices.put()), kSOk);
  EXPECT_EQ(IdOf(devices.get(), 0), wine() ? active[0] : stored);
}

// Values of the endpoint's Properties key, named "{fmtid},pid", come back
// through the property store by registry type. Wine's store also serves a
// REG_EXPAND_SZ (expanded) as VT_LPWSTR and a REG_DWORD of fewer than four
// bytes, zero-extended, as VT_UI4, where the emulation serves VT_EMPTY; what
// Windows makes of such raw values is not known here, so those rows are
// checked on Wine and on the emulation only, and the random machines of the
// Wine differential hold none of them.
TEST_P(DeviceContract, CustomPropertiesComeFromThePropertiesKey) {
  const std::vector<std::u16string> active = Ids(kDeviceStateActive);
  ASSERT_EQ(active.size(), 1u);
  const std::u16string propertiesPath = kRenderPath + active[0] + u"\\Properties";

  const std::u16string prefix = std::u16string(kTestFmtidText) + u",";
  struct Served {
    std::uint16_t vt;
    std::uint32_t number;  // VT_UI4
    std::u16string text;   // VT_LPWSTR
    std::vector<std::uint8_t> blob;
  };
  struct Written {
    const char* what;
    std::uint32_t pid;
    std::uint32_t type;
    std::vector<std::uint8_t> data;
    Served served;             // Windows and Wine, and the emulation
    bool wineDiffers = false;  // then: what Wine serves, against the emulation's
    Served wineServed = {};    // VT_EMPTY
  };
  const std::vector<Written> written = {
      {"REG_DWORD", 101, kRegDword, {0x78, 0x56, 0x34, 0x12}, {kVtUi4, 0x12345678u, {}, {}}},
      {"REG_SZ", 102, kRegSz, Utf16Bytes(u"hello", true), {kVtLpwstr, 0, u"hello", {}}},
      {"REG_BINARY", 103, kRegBinary, {1, 2, 3}, {kVtBlob, 0, {}, {1, 2, 3}}},
      {"REG_MULTI_SZ",
       104,
       kRegMultiSz,
       Utf16Bytes(std::u16string_view(u"a\0b\0", 4), true),
       {kVtEmpty, 0, {}, {}}},
      {"REG_EXPAND_SZ",
       105,
       kRegExpandSz,
       Utf16Bytes(u"plain", true),
       {kVtEmpty, 0, {}, {}},
       true,
       {kVtLpwstr, 0, u"plain", {}}},
      {"two-byte REG_DWORD",
       106,
       kRegDword,
       {0x34, 0x12},
       {kVtEmpty, 0, {}, {}},
       true,
       {kVtUi4, 0x1234u, {}, {}}},
  };
  // Wine's real endpoint key is shared with other tests: remove what was
  // written on every path.
  struct Cleanup {
    Platform& platform;
    std::u16string path;
    std::vector<std::u16string> names;
    ~Cleanup() {
      for (const std::u16string& name : names) DeleteValueAt(platform, path, name);
    }
  } cleanup{platform(), propertiesPath, {}};
  {
    UniqueHkey properties = CreateKey(HkeyLocalMachine(), propertiesPath,
                                      kKeyQueryValue | kKeySetValue | kKeyWow64_64Key);
    ASSERT_TRUE(properties);
    for (const Written& w : written) {
      const std::u16string name = prefix + ToU16(std::to_string(w.pid));
      cleanup.names.push_back(name);
      SetBytes(properties.get(), name, w.type, w.data);
    }
  }

  ComPtr<DeviceEnumerator> enumerator = Enumerator();
  ASSERT_TRUE(enumerator);
  ComPtr<DeviceCollection> devices;
  ASSERT_EQ(enumerator->EnumAudioEndpoints(kERender, kDeviceStateActive, devices.put()), kSOk);
  ComPtr<Device> device;
  ASSERT_EQ(devices->Item(0, device.put()), kSOk);
  ComPtr<PropertyStore> store;
  ASSERT_EQ(device->OpenPropertyStore(kStgmRead, store.put()), kSOk);

  for (const Written& w : written) {
    SCOPED_TRACE(w.what);
    if (w.wineDiffers && !emulated() && !wine()) continue;  // not known for Windows
    const Served& want = w.wineDiffers && wine() ? w.wineServed : w.served;
    UniquePropVariant value;
    EXPECT_EQ(store->GetValue({kTestFmtid, w.pid}, value.put()), kSOk);
    EXPECT_EQ(value->vt, want.vt);
    if (want.vt == kVtUi4) {
      EXPECT_EQ(value->ulVal, want.number);
    } else if (want.vt == kVtLpwstr) {
      EXPECT_EQ(value->text, want.text);
    } else if (want.vt == kVtBlob) {
      EXPECT_EQ(value->blob, want.blob);
    }
  }

  // A property the store does not hold: success with nothing in it.
  UniquePropVariant value;
  const HResult missing = store->GetValue({kTestFmtid, 999}, value.put());
  EXPECT_TRUE(Succeeded(missing)) << std::hex << missing;
  EXPECT_EQ(value->vt, kVtEmpty);
}

}  // namespace
}  // namespace vexlo::contract
