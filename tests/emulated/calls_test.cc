// Call counting and the call log of the emulated machine, also with several
// threads at once. (Failing calls is the fault-injecting wrapper's, in
// tests/faults.)

#include <thread>

#include "machine_fixture.h"

namespace vexlo::testing {
namespace {

// Checks the record the emulated machine keeps of its API calls, first from one thread and then
// from four. The first test empties the log after its setup, makes a few registry calls through
// one handle and compares the entries with their paths in order. The second creates keys from
// several threads, joins them, and only then reads the tree and the count back.
constexpr char16_t kBase[] = u"SOFTWARE\\Test";

using CallsTest = MachineTest;

TEST_F(CallsTest, CallsAreLoggedWithTheirKeyPaths) {
  m_.SetDword(kBase, u"v", 1);
  // Empties the log here, so that the four entries expected below come from the block alone.
  m_.ResetCalls();
  {
    UniqueHkey key(m_);
    ASSERT_EQ(Open(u"software\\test", kKeyAllAccess, &key), kErrorSuccess);
    std::uint32_t size = 0;
    m_.RegQueryValueEx(key.get(), u"v", nullptr, nullptr, &size);
    SetDword(key.get(), u"w", 2);
  }
  // The block has ended by now, so the handle's destructor has already logged the fourth call,
  // RegCloseKey.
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
  // An empty operation name counts the calls of all operations.
  EXPECT_EQ(m_.CallCount(""), 4u);
  m_.ResetCalls();
  EXPECT_EQ(m_.CallCount(""), 0u);
}

TEST_F(CallsTest, ConcurrentThreadsShareTheTree) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      // i = 0 to 25 makes KA to KZ and i = 26 to 49 opens KA to KX again, so KA is last written
      // with 26.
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
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 4; ++t) {
    const std::u16string parent = std::u16string(kBase) + u"\\T" + static_cast<char16_t>(u'0' + t);
    EXPECT_EQ(Subkeys(parent).size(), 26u);
    EXPECT_EQ(m_.Value(parent + u"\\KA", u"v")->data, Bytes({26, 0, 0, 0}));
  }
  // 4 threads times 50 rounds; a lost update of the log would show as a smaller number.
  EXPECT_EQ(m_.CallCount("RegCreateKeyEx"), 200u);
}

}  // namespace
}  // namespace vexlo::testing
