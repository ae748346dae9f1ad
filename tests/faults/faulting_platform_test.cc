// The wrapper the sweep relies on: it fails exactly the call it was told to,
// and it sees what the caller leaves open.

#include "faults/faulting_platform.h"

#include <gtest/gtest.h>

#include "ids/known_ids.h"
#include "platform/holders.h"
#include "support/machine_builders.h"
#include "support/machine_fixture.h"

namespace vexlo::faults {
namespace {

using test::EndpointId;
using test::EndpointSetup;

class FaultingPlatformTest : public test::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    machine_.CreateKey(kProductRootPath);
    EndpointSetup(machine_, EndpointId(1));
  }

  Status Open(Hkey* key) {
    return faulting_.RegOpenKeyEx(HkeyLocalMachine(), kProductRootPath, 0, kKeyRead, key);
  }

  FaultingPlatform faulting_{machine_};
};

TEST_F(FaultingPlatformTest, FailsOnlyTheNthCallOfItsOperation) {
  faulting_.FailNth("RegOpenKeyEx", 2, kErrorNoSystemResources);
  Hkey keys[3] = {};
  EXPECT_EQ(Open(&keys[0]), kErrorSuccess);
  EXPECT_EQ(Open(&keys[1]), kErrorNoSystemResources);
  EXPECT_EQ(keys[1], nullptr) << "a failed call does nothing";
  EXPECT_EQ(Open(&keys[2]), kErrorSuccess);
  EXPECT_EQ(faulting_.OpenHandleCount(), 2u);
  for (Hkey k : {keys[0], keys[2]}) EXPECT_EQ(faulting_.RegCloseKey(k), kErrorSuccess);
  EXPECT_EQ(faulting_.OpenHandleCount(), 0u);

  ASSERT_EQ(faulting_.Calls().size(), 5u);
  EXPECT_EQ(faulting_.Calls()[1].operation, "RegOpenKeyEx");
  EXPECT_EQ(faulting_.Calls()[1].path, kProductRootPath);
  // The inner backend never saw the failed call.
  EXPECT_EQ(machine_.CallCount("RegOpenKeyEx"), 2u);
}

TEST_F(FaultingPlatformTest, NamesValueCallsByKeyAndValue) {
  Hkey key = nullptr;
  ASSERT_EQ(Open(&key), kErrorSuccess);
  std::uint32_t size = 0;
  EXPECT_EQ(faulting_.RegQueryValueEx(key, u"Preset", nullptr, nullptr, &size), kErrorFileNotFound);
  faulting_.RegCloseKey(key);
  ASSERT_GE(faulting_.Calls().size(), 2u);
  EXPECT_EQ(faulting_.Calls()[1].path, std::u16string(kProductRootPath) + u"|Preset");
}

TEST_F(FaultingPlatformTest, CountsDeviceObjectsUntilTheirLastRelease) {
  DeviceEnumerator* enumerator = nullptr;
  ASSERT_EQ(
      faulting_.CoCreateInstance(kClsidMMDeviceEnumerator, nullptr, kClsctxAll,
                                 kIidIMMDeviceEnumerator, reinterpret_cast<void**>(&enumerator)),
      kSOk);
  DeviceCollection* devices = nullptr;
  ASSERT_EQ(enumerator->EnumAudioEndpoints(kERender, kDeviceStateMaskAll, &devices), kSOk);
  Device* device = nullptr;
  ASSERT_EQ(devices->Item(0, &device), kSOk);
  EXPECT_EQ(faulting_.LiveObjectCount(), 3u);

  device->AddRef();
  device->Release();
  EXPECT_EQ(faulting_.LiveObjectCount(), 3u) << "a reference is still held";
  for (Unknown* object : {static_cast<Unknown*>(device), static_cast<Unknown*>(devices),
                          static_cast<Unknown*>(enumerator)}) {
    object->Release();
  }
  EXPECT_EQ(faulting_.LiveObjectCount(), 0u);
}

TEST_F(FaultingPlatformTest, FailsDeviceMethodsAndCountsDescriptors) {
  ComPtr<DeviceEnumerator> enumerator;
  ASSERT_EQ(faulting_.CoCreateInstance(kClsidMMDeviceEnumerator, nullptr, kClsctxAll,
                                       kIidIMMDeviceEnumerator, enumerator.put_void()),
            kSOk);
  faulting_.FailNth("EnumAudioEndpoints", 1, kEOutOfMemory);
  ComPtr<DeviceCollection> devices;
  EXPECT_EQ(enumerator->EnumAudioEndpoints(kERender, kDeviceStateMaskAll, devices.put()),
            kEOutOfMemory);
  EXPECT_EQ(devices.get(), nullptr);

  // The device's ID goes through the wrapper: the second call fails, clearing
  // what it was given.
  ASSERT_EQ(enumerator->EnumAudioEndpoints(kERender, kDeviceStateMaskAll, devices.put()), kSOk);
  ComPtr<Device> device;
  ASSERT_EQ(devices->Item(0, device.put()), kSOk);
  faulting_.FailNth("GetId", 2, kEFail);
  std::u16string id;
  EXPECT_EQ(device->GetId(&id), kSOk);
  EXPECT_EQ(id, u"{0.0.0.00000000}." + EndpointId(1));
  EXPECT_EQ(device->GetId(&id), kEFail);
  EXPECT_TRUE(id.empty());
  EXPECT_EQ(faulting_.Calls().back().operation, "GetId");
  device.reset();
  devices.reset();

  faulting_.FailNth("ConvertStringSecurityDescriptorToSecurityDescriptor", 1, kErrorAccessDenied);
  SecurityDescriptor descriptor = nullptr;
  EXPECT_FALSE(faulting_.ConvertStringSecurityDescriptorToSecurityDescriptor(
      u"D:(A;;KA;;;BA)", kSddlRevision1, &descriptor));
  EXPECT_EQ(machine_.GetLastError(), static_cast<std::uint32_t>(kErrorAccessDenied));
  ASSERT_TRUE(faulting_.ConvertStringSecurityDescriptorToSecurityDescriptor(
      u"D:(A;;KA;;;BA)", kSddlRevision1, &descriptor));
  EXPECT_EQ(faulting_.LiveObjectCount(), 2u) << "the enumerator and the descriptor";
  faulting_.LocalFree(descriptor);
  EXPECT_EQ(faulting_.LiveObjectCount(), 1u);
}

}  // namespace
}  // namespace vexlo::faults
