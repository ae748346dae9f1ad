// The tests' one fault-injection mechanism, the wrapper the sweep relies on:
// it fails exactly the calls its faults match, a failed call does nothing
// else, and it sees what the caller leaves open.

#include "support/faulting_platform.h"

#include <gtest/gtest.h>

#include <thread>

#include "ids/known_ids.h"
#include "platform/holders.h"
#include "support/machine_builders.h"
#include "support/machine_fixture.h"

namespace vexlo::faults {
namespace {

using test::EndpointId;
using test::EndpointSetup;

// Calls go through faults_, a wrapper over the emulated machine_, and the tests compare what the
// caller gets back with what reached the machine. A typical test arms a fault, makes calls, then
// checks statuses, call logs and the counts of open handles and live objects. Set-up writes to
// machine_ directly, so it neither trips a fault nor appears in the wrapper's log. FailNth arms a
// single nth call; AddFault also takes a path fragment, and its faults stand side by side until
// ClearFaults.
class FaultingPlatformTest : public test::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    machine_.CreateKey(kProductRootPath);
    // The device tests reach this endpoint as item 0 of the render collection and expect its id
    // back from GetId.
    EndpointSetup(machine_, EndpointId(1));
  }

  // Hands out a raw handle that the caller must close through faults_, so a test decides when the
  // open-handle count drops.
  Status Open(Hkey* key) {
    return faults_.RegOpenKeyEx(HkeyLocalMachine(), kProductRootPath, 0, kKeyRead, key);
  }

  // The holder closes the handle at the end of its scope. Build it over faults_, as the tests here
  // do, so that the close is logged and counted too.
  Status OpenPath(const std::u16string& path, std::uint32_t access, UniqueHkey* key) {
    return faults_.RegOpenKeyEx(HkeyLocalMachine(), path.c_str(), 0, access, key->put());
  }
  Status QueryDword(Hkey key, const char16_t* name, std::uint32_t* value) {
    // In: the buffer's capacity, 4 bytes.
    std::uint32_t size = sizeof *value;
    return faults_.RegQueryValueEx(key, name, nullptr, reinterpret_cast<std::uint8_t*>(value),
                                   &size);
  }
  // Stores the value's bytes in memory order, so 1 ends up as 1, 0, 0, 0, the form
  // AFailedCallChangesNothing compares with.
  Status SetDword(Hkey key, const char16_t* name, std::uint32_t value) {
    return faults_.RegSetValueEx(key, name, kRegDword,
                                 reinterpret_cast<const std::uint8_t*>(&value), sizeof value);
  }
};

TEST_F(FaultingPlatformTest, FailsOnlyTheNthCallOfItsOperation) {
  // Counting starts here: the first open passes, the second fails, the third passes because the
  // fault hits one call only.
  faults_.FailNth("RegOpenKeyEx", 2, kErrorNoSystemResources);
  Hkey keys[3] = {};
  EXPECT_EQ(Open(&keys[0]), kErrorSuccess);
  EXPECT_EQ(Open(&keys[1]), kErrorNoSystemResources);
  EXPECT_EQ(keys[1], nullptr) << "a failed call does nothing";
  EXPECT_EQ(Open(&keys[2]), kErrorSuccess);
  EXPECT_EQ(faults_.OpenHandleCount(), 2u);
  for (Hkey k : {keys[0], keys[2]}) EXPECT_EQ(faults_.RegCloseKey(k), kErrorSuccess);
  EXPECT_EQ(faults_.OpenHandleCount(), 0u);

  // Three opens, the failed one included, and two closes. Entry 1 is the failed open, logged with
  // its path like the others.
  ASSERT_EQ(faults_.Calls().size(), 5u);
  EXPECT_EQ(faults_.Calls()[1].operation, "RegOpenKeyEx");
  EXPECT_EQ(faults_.Calls()[1].path, kProductRootPath);
  // The inner backend never saw the failed call.
  EXPECT_EQ(machine_.CallCount("RegOpenKeyEx"), 2u);
}

TEST_F(FaultingPlatformTest, NamesValueCallsByKeyAndValue) {
  Hkey key = nullptr;
  ASSERT_EQ(Open(&key), kErrorSuccess);
  std::uint32_t size = 0;
  // No fault is armed: the value doesn't exist, so the error is the machine's own. The call is
  // logged all the same, as entry 1 after the open.
  EXPECT_EQ(faults_.RegQueryValueEx(key, u"Preset", nullptr, nullptr, &size), kErrorFileNotFound);
  faults_.RegCloseKey(key);
  ASSERT_GE(faults_.Calls().size(), 2u);
  EXPECT_EQ(faults_.Calls()[1].path, std::u16string(kProductRootPath) + u"|Preset");
}

TEST_F(FaultingPlatformTest, CountsDeviceObjectsUntilTheirLastRelease) {
  // Raw pointers rather than ComPtr, so that the test controls when a reference is dropped.
  DeviceEnumerator* enumerator = nullptr;
  ASSERT_EQ(
      faults_.CoCreateInstance(kClsidMMDeviceEnumerator, nullptr, kClsctxAll,
                               kIidIMMDeviceEnumerator, reinterpret_cast<void**>(&enumerator)),
      kSOk);
  DeviceCollection* devices = nullptr;
  ASSERT_EQ(enumerator->EnumAudioEndpoints(kERender, kDeviceStateMaskAll, &devices), kSOk);
  Device* device = nullptr;
  ASSERT_EQ(devices->Item(0, &device), kSOk);
  EXPECT_EQ(faults_.LiveObjectCount(), 3u);

  // Two references, then one again. The count is of objects, not references, so it stays at 3.
  device->AddRef();
  device->Release();
  EXPECT_EQ(faults_.LiveObjectCount(), 3u) << "a reference is still held";
  for (Unknown* object : {static_cast<Unknown*>(device), static_cast<Unknown*>(devices),
                          static_cast<Unknown*>(enumerator)}) {
    object->Release();
  }
  EXPECT_EQ(faults_.LiveObjectCount(), 0u);
}

TEST_F(FaultingPlatformTest, FailsDeviceMethodsAndCountsDescriptors) {
  ComPtr<DeviceEnumerator> enumerator;
  ASSERT_EQ(faults_.CoCreateInstance(kClsidMMDeviceEnumerator, nullptr, kClsctxAll,
                                     kIidIMMDeviceEnumerator, enumerator.put_void()),
            kSOk);
  // Armed after the enumerator exists. The fault is spent on the first enumeration, so the same
  // call succeeds further down.
  faults_.FailNth("EnumAudioEndpoints", 1, kEOutOfMemory);
  ComPtr<DeviceCollection> devices;
  EXPECT_EQ(enumerator->EnumAudioEndpoints(kERender, kDeviceStateMaskAll, devices.put()),
            kEOutOfMemory);
  EXPECT_EQ(devices.get(), nullptr);

  // The device's ID goes through the wrapper: the second call fails, clearing
  // what it was given.
  ASSERT_EQ(enumerator->EnumAudioEndpoints(kERender, kDeviceStateMaskAll, devices.put()), kSOk);
  ComPtr<Device> device;
  ASSERT_EQ(devices->Item(0, device.put()), kSOk);
  // Counted from now, so the first GetId fills id and the second fails. As id then still holds the
  // first answer, finding it empty shows that the failed call cleared it.
  faults_.FailNth("GetId", 2, kEFail);
  std::u16string id;
  EXPECT_EQ(device->GetId(&id), kSOk);
  EXPECT_EQ(id, u"{0.0.0.00000000}." + EndpointId(1));
  EXPECT_EQ(device->GetId(&id), kEFail);
  EXPECT_TRUE(id.empty());
  EXPECT_EQ(faults_.Calls().back().operation, "GetId");
  // Leaves the enumerator as the one live object, which the descriptor counts below build on: 2
  // with the descriptor, 1 once it is freed.
  device.reset();
  devices.reset();

  // This call returns a bool, so the chosen status reaches the caller through the last error, read
  // here from the machine itself.
  faults_.FailNth("ConvertStringSecurityDescriptorToSecurityDescriptor", 1, kErrorAccessDenied);
  SecurityDescriptor descriptor = nullptr;
  EXPECT_FALSE(faults_.ConvertStringSecurityDescriptorToSecurityDescriptor(
      u"D:(A;;KA;;;BA)", kSddlRevision1, &descriptor));
  EXPECT_EQ(machine_.GetLastError(), static_cast<std::uint32_t>(kErrorAccessDenied));
  ASSERT_TRUE(faults_.ConvertStringSecurityDescriptorToSecurityDescriptor(
      u"D:(A;;KA;;;BA)", kSddlRevision1, &descriptor));
  EXPECT_EQ(faults_.LiveObjectCount(), 2u) << "the enumerator and the descriptor";
  faults_.LocalFree(descriptor);
  EXPECT_EQ(faults_.LiveObjectCount(), 1u);
}

constexpr char16_t kBase[] = u"SOFTWARE\\Test";

TEST_F(FaultingPlatformTest, NthMatchFailsOnce) {
  machine_.CreateKey(kBase);
  // Operation, path fragment, nth, status. An empty fragment matches any path, and nth 2 hits the
  // second match alone.
  faults_.AddFault({"RegOpenKeyEx", u"", 2, kErrorAccessDenied});
  const Status expected[] = {kErrorSuccess, kErrorAccessDenied, kErrorSuccess, kErrorSuccess};
  for (Status e : expected) {
    // A new holder per round closes the previous handle and starts empty, so a failed open must
    // leave it false.
    UniqueHkey key(faults_);
    EXPECT_EQ(OpenPath(kBase, kKeyRead, &key), e);
    EXPECT_EQ(static_cast<bool>(key), e == kErrorSuccess);
  }
}

TEST_F(FaultingPlatformTest, PathFaultsMatchCaseInsensitivelyAndOnlyTheirPaths) {
  machine_.SetDword(u"SOFTWARE\\Vexlo Labs\\APO", u"Marker", 1);
  machine_.SetDword(u"SOFTWARE\\Other", u"Marker", 1);
  // An nth of 0 fails every match. The fragment is found anywhere in the logged path, here
  // "SOFTWARE\Vexlo Labs\APO|Marker", whatever its case.
  faults_.AddFault({"RegQueryValueEx", u"vexlo labs", 0, kErrorInvalidData});
  // An empty operation matches any call. The leading '|' ties the fragment to a value name, so
  // opening the key still works.
  faults_.AddFault({"", u"|Blocked", 0, kErrorNotEnoughMemory});
  struct Case {
    const char16_t* path;
    const char16_t* value;
    Status expected;
  };
  const Case cases[] = {
      {u"SOFTWARE\\Vexlo Labs\\APO", u"Marker", kErrorInvalidData},
      {u"SOFTWARE\\Vexlo Labs\\APO", u"Marker", kErrorInvalidData},  // every match
      {u"SOFTWARE\\Other", u"Marker", kErrorSuccess},
      {u"SOFTWARE\\Other", u"Blocked", kErrorNotEnoughMemory},
  };
  for (const Case& c : cases) {
    UniqueHkey key(faults_);
    // Succeeds even below Vexlo Labs, since that fault names RegQueryValueEx only.
    ASSERT_EQ(OpenPath(c.path, kKeyQueryValue, &key), kErrorSuccess);
    std::uint32_t value = 0;
    // "Blocked" was never written, so getting the fault's status instead of kErrorFileNotFound
    // shows that the fault answers before the machine looks.
    EXPECT_EQ(QueryDword(key.get(), c.value, &value), c.expected);
  }
  faults_.ClearFaults();
  UniqueHkey key(faults_);
  ASSERT_EQ(OpenPath(u"SOFTWARE\\Vexlo Labs\\APO", kKeyQueryValue, &key), kErrorSuccess);
  std::uint32_t value = 0;
  EXPECT_EQ(QueryDword(key.get(), u"Marker", &value), kErrorSuccess);
}

TEST_F(FaultingPlatformTest, AFailedCallChangesNothing) {
  // With no operation named, this fails create, set, query and close alike on paths containing
  // "Test".
  faults_.AddFault({"", u"Test", 0, kErrorNoSystemResources});
  UniqueHkey key(faults_);
  // A marker that no successful create would leave, so an untouched 77 shows that the output
  // wasn't written.
  std::uint32_t disposition = 77;
  EXPECT_EQ(faults_.RegCreateKeyEx(HkeyLocalMachine(), kBase, 0, nullptr, 0, kKeyAllAccess, nullptr,
                                   key.put(), &disposition),
            kErrorNoSystemResources);
  EXPECT_FALSE(machine_.KeyExists(kBase));
  EXPECT_EQ(disposition, 77u);
  EXPECT_EQ(machine_.OpenHandleCount(), 0u);

  // The key and its value must really exist before the fault is armed again, or the calls below
  // would have nothing to leave unchanged.
  faults_.ClearFaults();
  ASSERT_EQ(faults_.RegCreateKeyEx(HkeyLocalMachine(), kBase, 0, nullptr, 0, kKeyAllAccess, nullptr,
                                   key.put(), nullptr),
            kErrorSuccess);
  ASSERT_EQ(SetDword(key.get(), u"v", 1), kErrorSuccess);
  faults_.AddFault({"", u"Test", 0, kErrorNoSystemResources});
  EXPECT_EQ(SetDword(key.get(), u"v", 2), kErrorNoSystemResources);
  EXPECT_EQ(SetDword(key.get(), u"new", 2), kErrorNoSystemResources);
  std::uint32_t value = 0;
  EXPECT_EQ(QueryDword(key.get(), u"v", &value), kErrorNoSystemResources);
  EXPECT_EQ(value, 0u);
  // Closes through get(), so the holder keeps the handle and can close it at the end of the test,
  // once the faults are cleared.
  EXPECT_EQ(faults_.RegCloseKey(key.get()), kErrorNoSystemResources);
  EXPECT_EQ(machine_.OpenHandleCount(), 1u);  // a failed close leaves the handle open
  EXPECT_EQ(faults_.OpenHandleCount(), 1u);
  faults_.ClearFaults();
  EXPECT_EQ(machine_.Value(kBase, u"v")->data, (std::vector<std::uint8_t>{1, 0, 0, 0}));
  EXPECT_FALSE(machine_.Value(kBase, u"new").has_value());
}

TEST_F(FaultingPlatformTest, SecurityCallsFail) {
  machine_.CreateKey(kBase);
  // Limited to the first match, so the second conversion yields the descriptor that the next step
  // needs.
  faults_.AddFault({"ConvertStringSecurityDescriptorToSecurityDescriptor", u"", 1, 1338});
  SecurityDescriptor sd = nullptr;
  EXPECT_FALSE(faults_.ConvertStringSecurityDescriptorToSecurityDescriptor(u"D:", 1, &sd));
  EXPECT_EQ(faults_.GetLastError(), 1338u);
  EXPECT_EQ(faults_.LiveObjectCount(), 0u);
  ASSERT_TRUE(
      faults_.ConvertStringSecurityDescriptorToSecurityDescriptor(u"D:(A;;KA;;;WD)", 1, &sd));
  UniqueHkey key(faults_);
  ASSERT_EQ(OpenPath(kBase, kWriteDac, &key), kErrorSuccess);
  faults_.AddFault({"RegSetKeySecurity", u"", 0, kErrorAccessDenied});
  EXPECT_EQ(faults_.RegSetKeySecurity(key.get(), kDaclSecurityInformation, sd), kErrorAccessDenied);
  // The key was created without a descriptor, so an empty string shows that the failed call never
  // reached it.
  EXPECT_TRUE(machine_.KeySddl(kBase).empty());
  faults_.LocalFree(sd);
}

// Device calls are named by the endpoint key of their device (the emulated
// machine's DeviceKeyPath), GetValue with the property key after a '|'.
TEST_F(FaultingPlatformTest, EachDeviceCallCanFail) {
  const HResult kFault = kEOutOfMemory;
  const std::u16string endpoint = EndpointId(1);
  struct Case {
    const char* operation;
    std::u16string path;
    int failingStep;  // 0 create, 1 enumerate, 2 count, 3 item, 4 open store, 5 get value
  };
  // Each row breaks the chain one step later than the row before, so the earlier steps must
  // succeed with the fault already armed.
  const Case cases[] = {
      {"CoCreateInstance", u"", 0},
      {"EnumAudioEndpoints", u"Render", 1},
      {"GetCount", u"", 2},
      {"Item", u"", 3},
      {"OpenPropertyStore", endpoint, 4},
      {"GetValue", endpoint + u"|{1DA5D803-D492-4EDD-8C23-E0C0FFEE7F0E},4", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    faults_.ClearFaults();
    faults_.AddFault({c.operation, c.path, 0, kFault});
    // A fault on another endpoint's calls fails none of these.
    faults_.AddFault({c.operation, EndpointId(7), 0, kEFail});
    // Checks one step and tells whether to go on, since later steps need the object this one
    // makes. In the "Item" row, steps 0 to 2 return kSOk, step 3 returns kFault as expected, and
    // the row ends there.
    auto expect = [&](int step, HResult hr) {
      EXPECT_EQ(hr, step == c.failingStep ? kFault : kSOk) << "step " << step;
      return hr == kSOk;
    };
    ComPtr<DeviceEnumerator> e;
    if (!expect(0, faults_.CoCreateInstance(kClsidMMDeviceEnumerator, nullptr, kClsctxAll,
                                            kIidIMMDeviceEnumerator, e.put_void()))) {
      EXPECT_FALSE(e);
      continue;
    }
    ComPtr<DeviceCollection> devices;
    if (!expect(1, e->EnumAudioEndpoints(kERender, kDeviceStateMaskAll, devices.put()))) continue;
    std::uint32_t count = 0;
    if (!expect(2, devices->GetCount(&count))) continue;
    ComPtr<Device> d;
    if (!expect(3, devices->Item(0, d.put()))) continue;
    ComPtr<PropertyStore> store;
    if (!expect(4, d->OpenPropertyStore(kStgmRead, store.put()))) continue;
    UniquePropVariant v;
    if (!expect(5, store->GetValue(kPkeyEndpointGuid, v.put()))) continue;
    EXPECT_EQ(v->text, endpoint);
  }
}

TEST_F(FaultingPlatformTest, CoInitializeCanFailAndNeedsNoUninitialize) {
  faults_.AddFault({"CoInitialize", u"", 1, kEOutOfMemory});
  // COM initialisation is counted per thread, so a new thread starts from zero whatever the test's
  // own thread has done.
  std::thread([&] {
    EXPECT_EQ(faults_.CoInitialize(), kEOutOfMemory);
    // COM answers S_FALSE on a thread already initialised, so kSOk shows that the failed call left
    // no count behind. One CoUninitialize therefore balances the pair.
    EXPECT_EQ(faults_.CoInitialize(), kSOk);  // the failed call counted for nothing
    faults_.CoUninitialize();
  }).join();
}

TEST_F(FaultingPlatformTest, ReferenceCountingIsLoggedNotFailed) {
  faults_.AddFault({"AddRef", u"", 0, kEFail});
  faults_.AddFault({"Release", u"", 0, kEFail});
  ComPtr<DeviceEnumerator> e;
  ASSERT_EQ(faults_.CoCreateInstance(kClsidMMDeviceEnumerator, nullptr, kClsctxAll,
                                     kIidIMMDeviceEnumerator, e.put_void()),
            kSOk);
  // Clears both logs after creation, so that the counts below cover the copy alone: one AddRef to
  // make it, one Release to drop it.
  machine_.ResetCalls();
  faults_.ResetCalls();
  ComPtr<DeviceEnumerator> copy = e;
  copy.reset();
  EXPECT_EQ(faults_.CallCount("AddRef"), 1u);
  EXPECT_EQ(faults_.CallCount("Release"), 1u);
  EXPECT_EQ(machine_.CallCount("AddRef"), 1u) << "passed on one for one";
  EXPECT_EQ(machine_.CallCount("Release"), 1u);
  // The last reference goes despite the standing Release fault, and both the wrapper and the inner
  // object disappear.
  e.reset();
  EXPECT_EQ(faults_.LiveObjectCount(), 0u);
  EXPECT_EQ(machine_.LiveObjectCount(), 0u);
}

// Threads calling through one wrapper at once: every call is logged, each
// thread's fault hits only its own keys, and nothing stays open.
TEST_F(FaultingPlatformTest, ThreadsShareOneWrapper) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  for (int t = 0; t < kThreads; ++t) {
    machine_.CreateKey(std::u16string(kBase) + u"\\T" + static_cast<char16_t>(u'0' + t));
  }
  // Only thread 2's path contains this fragment, so all 200 of its opens fail and the other
  // threads' opens pass.
  faults_.AddFault({"RegOpenKeyEx", u"\\T2", 0, kErrorAccessDenied});
  // A thread writes its own element only, so no lock is needed; the totals are read after the
  // joins.
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it; the rest is captured by reference and
    // outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      const std::u16string path = std::u16string(kBase) + u"\\T" + static_cast<char16_t>(u'0' + t);
      for (int i = 0; i < kRounds; ++i) {
        UniqueHkey key(faults_);
        if (OpenPath(path, kKeyRead, &key) != kErrorSuccess) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, (std::vector<int>{0, 0, kRounds, 0}));
  // Failed opens are logged too: 4 * 200 = 800. They give no handle to close, so the closes come
  // to 3 * 200 = 600.
  EXPECT_EQ(faults_.CallCount("RegOpenKeyEx"), std::size_t{kThreads * kRounds});
  EXPECT_EQ(faults_.CallCount("RegCloseKey"), std::size_t{(kThreads - 1) * kRounds});
  EXPECT_EQ(faults_.OpenHandleCount(), 0u);
}

}  // namespace
}  // namespace vexlo::faults
