// Call counting and fault injection: a failed call returns the fault's status
// and does nothing else.

#include <thread>

#include "machine_fixture.h"

namespace vexlo::testing {
namespace {

// Plants faults in the emulated machine and checks that matching calls return the planted status
// and leave no trace, in the registry, in the handles and in the COM objects. A fault names an
// operation, a piece of the path, which match is to fail, and the status; it stays until
// ClearFaults. The tests therefore set up their keys first, add the fault, make the call, and then
// look at the state through the machine's direct access. Calls are logged as well, and the
// reference counting test relies on that.
constexpr char16_t kBase[] = u"SOFTWARE\\Test";
constexpr char16_t kRender[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render";
constexpr char16_t kEndpoint[] = u"{00000000-0000-0000-0000-000000000001}";

using FaultsTest = MachineTest;

TEST_F(FaultsTest, CallsAreLoggedWithTheirKeyPaths) {
  m_.SetDword(kBase, u"v", 1);
  // Setup is dropped from the log, which leaves open, query, set and close as the four calls
  // counted.
  m_.ResetCalls();
  {
    UniqueHkey key;
    ASSERT_EQ(Open(u"software\\test", kKeyAllAccess, &key), kErrorSuccess);
    std::uint32_t size = 0;
    m_.RegQueryValueEx(key.get(), u"v", nullptr, nullptr, &size);
    SetDword(key.get(), u"w", 2);
  }
  // Read only after the block, because the close made by the handle's destructor is the last entry
  // expected.
  const std::vector<EmulatedMachine::Call>& calls = m_.Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].operation, "RegOpenKeyEx");
  EXPECT_EQ(calls[0].path, u"software\\test");
  EXPECT_EQ(calls[1].operation, "RegQueryValueEx");
  EXPECT_EQ(calls[1].path, u"SOFTWARE\\Test|v");  // the key's own spelling
  EXPECT_EQ(calls[2].operation, "RegSetValueEx");
  EXPECT_EQ(calls[2].path, u"SOFTWARE\\Test|w");
  EXPECT_EQ(calls[3].operation, "RegCloseKey");
  EXPECT_EQ(m_.CallCount("RegQueryValueEx"), 1u);
  EXPECT_EQ(m_.CallCount(""), 4u);
  m_.ResetCalls();
  EXPECT_EQ(m_.CallCount(""), 0u);
}

TEST_F(FaultsTest, NthMatchFailsOnce) {
  m_.CreateKey(kBase);
  // The number picks the match that fails: 2 is the second open, 0 would be every one. The empty
  // path matches any key.
  m_.AddFault({"RegOpenKeyEx", u"", 2, kErrorAccessDenied});
  const Status expected[] = {kErrorSuccess, kErrorAccessDenied, kErrorSuccess, kErrorSuccess};
  for (Status e : expected) {
    UniqueHkey key;
    EXPECT_EQ(Open(kBase, kKeyRead, &key), e);
    // A failed open must leave the handle empty, so the holder is set exactly when the call
    // succeeded.
    EXPECT_EQ(static_cast<bool>(key), e == kErrorSuccess);
  }
}

TEST_F(FaultsTest, PathFaultsMatchCaseInsensitivelyAndOnlyTheirPaths) {
  m_.SetDword(u"SOFTWARE\\Vexlo Labs\\APO", u"Marker", 1);
  m_.SetDword(u"SOFTWARE\\Other", u"Marker", 1);
  // The text is searched for inside the logged path without regard to case, so it hits the key
  // Vexlo Labs. The opens of that key still succeed, since the fault names only RegQueryValueEx.
  m_.AddFault({"RegQueryValueEx", u"vexlo labs", 0, kErrorInvalidData});
  // With no operation named, any call can match. Paths of value calls have the form key|value, so
  // the leading bar ties the fault to the value name.
  m_.AddFault({"", u"|Blocked", 0, kErrorNotEnoughMemory});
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
    UniqueHkey key;
    ASSERT_EQ(Open(c.path, kKeyQueryValue, &key), kErrorSuccess);
    std::uint32_t size = 0;
    // No value named Blocked exists, yet the planted status comes back: the fault is decided
    // before the lookup.
    EXPECT_EQ(m_.RegQueryValueEx(key.get(), c.value, nullptr, nullptr, &size), c.expected);
  }
  m_.ClearFaults();
  UniqueHkey key;
  ASSERT_EQ(Open(u"SOFTWARE\\Vexlo Labs\\APO", kKeyQueryValue, &key), kErrorSuccess);
  std::uint32_t size = 0;
  EXPECT_EQ(m_.RegQueryValueEx(key.get(), u"Marker", nullptr, nullptr, &size), kErrorSuccess);
}

TEST_F(FaultsTest, AFailedCallChangesNothing) {
  // Matches every call on a path that contains Test, which covers all calls on kBase below.
  m_.AddFault({"", u"Test", 0, kErrorNoSystemResources});
  UniqueHkey key;
  // An arbitrary starting value that shows whether the failing create wrote to its output.
  std::uint32_t disposition = 77;
  EXPECT_EQ(Create(kBase, kKeyAllAccess, &key, &disposition), kErrorNoSystemResources);
  EXPECT_FALSE(m_.KeyExists(kBase));
  EXPECT_EQ(disposition, 77u);
  EXPECT_EQ(m_.OpenHandleCount(), 0u);

  m_.ClearFaults();
  ASSERT_EQ(Create(kBase, kKeyAllAccess, &key), kErrorSuccess);
  ASSERT_EQ(SetDword(key.get(), u"v", 1), kErrorSuccess);
  // Added again only now, since the key and its value had to be created first. Calls that take
  // just a handle match as well, through the path of the handle's key.
  m_.AddFault({"", u"Test", 0, kErrorNoSystemResources});
  EXPECT_EQ(SetDword(key.get(), u"v", 2), kErrorNoSystemResources);
  EXPECT_EQ(SetDword(key.get(), u"new", 2), kErrorNoSystemResources);
  EXPECT_EQ(m_.RegDeleteTree(HkeyLocalMachine(), kBase), kErrorNoSystemResources);
  // Starts at 0 while the stored value is 1, so a query that copied data despite failing would be
  // seen.
  std::uint32_t value = 0, size = sizeof value;
  EXPECT_EQ(
      m_.RegQueryValueEx(key.get(), u"v", nullptr, reinterpret_cast<std::uint8_t*>(&value), &size),
      kErrorNoSystemResources);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(m_.RegCloseKey(key.get()), kErrorNoSystemResources);
  EXPECT_EQ(m_.OpenHandleCount(), 1u);  // a failed close leaves the handle open
  // Lifted before the last checks, and before the handle goes out of scope and is closed.
  m_.ClearFaults();
  EXPECT_EQ(m_.Value(kBase, u"v")->data, Bytes({1, 0, 0, 0}));
  EXPECT_FALSE(m_.Value(kBase, u"new").has_value());
}

TEST_F(FaultsTest, SecurityCallsFail) {
  m_.CreateKey(kBase);
  // Only the first conversion fails; the second, a few lines down, goes through. The function
  // returns a bool, so the planted status is read from GetLastError.
  m_.AddFault({"ConvertStringSecurityDescriptorToSecurityDescriptor", u"", 1, 1338});
  SecurityDescriptor sd = nullptr;
  EXPECT_FALSE(m_.ConvertStringSecurityDescriptorToSecurityDescriptor(u"D:", 1, &sd));
  EXPECT_EQ(m_.GetLastError(), 1338u);
  // The failed conversion must not have allocated a descriptor.
  EXPECT_EQ(m_.LiveObjectCount(), 0u);
  ASSERT_TRUE(m_.ConvertStringSecurityDescriptorToSecurityDescriptor(u"D:(A;;KA;;;WD)", 1, &sd));
  // Takes the descriptor over so that it is freed at the end of the test; sd remains a plain
  // pointer to it.
  UniqueSecurityDescriptor owned;
  *owned.put() = sd;
  UniqueHkey key;
  // Opened with the right that changing the DACL needs, so the denial below comes from the fault
  // and not from an access check.
  ASSERT_EQ(Open(kBase, kWriteDac, &key), kErrorSuccess);
  m_.AddFault({"RegSetKeySecurity", u"", 0, kErrorAccessDenied});
  EXPECT_EQ(m_.RegSetKeySecurity(key.get(), kDaclSecurityInformation, sd), kErrorAccessDenied);
  EXPECT_TRUE(m_.KeySddl(kBase).empty());
}

class DeviceFaultsTest : public MachineTest {
 protected:
  // One active endpoint is enough: every device step below then works on index 0.
  void SetUp() override {
    ASSERT_EQ(m_.CoInitialize(), kSOk);
    m_.SetDword(std::u16string(kRender) + u"\\" + kEndpoint, u"DeviceState", 1);
  }
  void TearDown() override {
    m_.CoUninitialize();
    MachineTest::TearDown();
  }
};

TEST_F(DeviceFaultsTest, EachDeviceCallCanFail) {
  const HResult kFault = kEOutOfMemory;
  struct Case {
    const char* operation;
    std::u16string path;
    int failingStep;  // 0 create, 1 enumerate, 2 count, 3 item, 4 open store, 5 get value
  };
  // Each call of the chain is made to fail once. An empty path matches whatever the call logs,
  // while the others must be found in the path of the flow, the endpoint or the property value.
  const Case cases[] = {
      {"CoCreateInstance", u"", 0},
      {"EnumAudioEndpoints", u"Render", 1},
      {"GetCount", u"", 2},
      {"Item", kEndpoint, 3},
      {"OpenPropertyStore", kEndpoint, 4},
      {"GetValue", u"|{1DA5D803-D492-4EDD-8C23-E0C0FFEE7F0E},4", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    // Removes the fault of the previous case, which would otherwise stop the chain before the step
    // now under test.
    m_.ClearFaults();
    m_.AddFault({c.operation, c.path, 0, kFault});
    // Steps before the failing one must succeed and the failing one must return the fault. For
    // Item, steps 0 to 2 give S_OK, step 3 gives kFault, and the false result ends the case there,
    // releasing what was made so far.
    auto expect = [&](int step, HResult hr) {
      EXPECT_EQ(hr, step == c.failingStep ? kFault : kSOk) << "step " << step;
      return hr == kSOk;
    };
    ComPtr<DeviceEnumerator> e;
    if (!expect(0, m_.CoCreateInstance(kClsidMMDeviceEnumerator, nullptr, kClsctxAll,
                                       kIidIMMDeviceEnumerator, e.put_void()))) {
      EXPECT_FALSE(e);
      continue;
    }
    ComPtr<DeviceCollection> devices;
    if (!expect(1, e->EnumAudioEndpoints(kERender, 15, devices.put()))) continue;
    std::uint32_t count = 0;
    if (!expect(2, devices->GetCount(&count))) continue;
    ComPtr<Device> d;
    if (!expect(3, devices->Item(0, d.put()))) continue;
    ComPtr<PropertyStore> store;
    if (!expect(4, d->OpenPropertyStore(kStgmRead, store.put()))) continue;
    UniquePropVariant v;
    if (!expect(
            5,
            store->GetValue(
                {{0x1DA5D803, 0xD492, 0x4EDD, {0x8C, 0x23, 0xE0, 0xC0, 0xFF, 0xEE, 0x7F, 0x0E}}, 4},
                v.put()))) {
      continue;
    }
    EXPECT_EQ(v->text, kEndpoint);
  }
}

TEST_F(DeviceFaultsTest, CoInitializeCanFailAndNeedsNoUninitialize) {
  m_.AddFault({"CoInitialize", u"", 1, kEOutOfMemory});
  // Needs a new thread: SetUp has already initialized COM on this one, where a further
  // CoInitialize would return S_FALSE, not S_OK.
  std::thread([&] {
    EXPECT_EQ(m_.CoInitialize(), kEOutOfMemory);
    EXPECT_EQ(m_.CoInitialize(), kSOk);  // the failed call counted for nothing
    m_.CoUninitialize();
  }).join();
}

TEST_F(DeviceFaultsTest, ReferenceCountingIsCountedNotFailed) {
  // These two return a reference count and no status, so the faults must have no effect on them,
  // although the calls are still logged.
  m_.AddFault({"AddRef", u"", 0, kEFail});
  m_.AddFault({"Release", u"", 0, kEFail});
  ComPtr<DeviceEnumerator> e;
  ASSERT_EQ(m_.CoCreateInstance(kClsidMMDeviceEnumerator, nullptr, kClsctxAll,
                                kIidIMMDeviceEnumerator, e.put_void()),
            kSOk);
  // Leaves out what creating the object logged, so the copy accounts for exactly one AddRef and
  // its reset for one Release.
  m_.ResetCalls();
  ComPtr<DeviceEnumerator> copy = e;
  copy.reset();
  EXPECT_EQ(m_.CallCount("AddRef"), 1u);
  EXPECT_EQ(m_.CallCount("Release"), 1u);
  e.reset();
  // The object is really gone, so the planted fault did not keep Release from doing its work.
  EXPECT_EQ(m_.LiveObjectCount(), 0u);
}

TEST_F(FaultsTest, ConcurrentThreadsShareTheTree) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      // The letter wraps after Z: 50 rounds touch 26 keys, and KA is written at i = 0 and again at
      // i = 26, which explains both values checked below.
      for (int i = 0; i < 50; ++i) {
        const std::u16string path = std::u16string(kBase) + u"\\T" +
                                    static_cast<char16_t>(u'0' + t) + u"\\K" +
                                    static_cast<char16_t>(u'A' + i % 26);
        Hkey key = nullptr;
        if (m_.RegCreateKeyEx(HkeyLocalMachine(), path.c_str(), 0, nullptr, 0, kKeyAllAccess,
                              nullptr, &key, nullptr) == kErrorSuccess) {
          const std::uint32_t v = static_cast<std::uint32_t>(i);
          m_.RegSetValueEx(key, u"v", kRegDword, reinterpret_cast<const std::uint8_t*>(&v), 4);
          m_.RegCloseKey(key);
        }
      }
    });
  }
  // All writers must have finished before the tree and the counter are compared.
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 4; ++t) {
    const std::u16string parent = std::u16string(kBase) + u"\\T" + static_cast<char16_t>(u'0' + t);
    EXPECT_EQ(Subkeys(parent).size(), 26u);
    EXPECT_EQ(m_.Value(parent + u"\\KA", u"v")->data, Bytes({26, 0, 0, 0}));
  }
  EXPECT_EQ(m_.CallCount("RegCreateKeyEx"), 200u);
}

}  // namespace
}  // namespace vexlo::testing
