// COM apartment results per thread, CoCreateInstance without COM, and the
// per-thread last error. Every case runs on a thread of its own, so no case
// sees the apartment another one left.

#include <atomic>
#include <thread>
#include <vector>

#include "contract_fixture.h"

namespace vexlo::contract {
namespace {

class ComContract : public ContractTest {
 protected:
  // Runs body on a new thread and waits for it.
  template <typename Body>
  void OnNewThread(Body body) {
    // The join makes everything the body wrote visible to the caller, so bodies can capture locals
    // by reference and the test can check them afterwards without a lock.
    std::thread thread(body);
    thread.join();
  }
};
VEXLO_CONTRACT_SUITE(ComContract);

// Each case is a sequence of calls made on one new thread, with the result expected from each.
// Asking for the model the thread already has gives S_FALSE; asking for the other one gives
// RPC_E_CHANGED_MODE and leaves the apartment as it was.
TEST_P(ComContract, ApartmentResultsPerThread) {
  enum class Call { kInitialize, kInitializeMultithreaded, kInitializeApartment };
  struct Case {
    const char* what;
    std::vector<Call> calls;
    std::vector<HResult> results;
  };
  const Case cases[] = {
      {"first and second CoInitialize", {Call::kInitialize, Call::kInitialize}, {kSOk, kSFalse}},
      {"CoInitialize on a multithreaded thread",
       {Call::kInitializeMultithreaded, Call::kInitialize},
       {kSOk, kRpcEChangedMode}},
      {"multithreaded on an apartment thread",
       {Call::kInitialize, Call::kInitializeMultithreaded},
       {kSOk, kRpcEChangedMode}},
      {"CoInitialize is the apartment model",
       {Call::kInitializeApartment, Call::kInitialize},
       {kSOk, kSFalse}},
      {"multithreaded twice",
       {Call::kInitializeMultithreaded, Call::kInitializeMultithreaded},
       {kSOk, kSFalse}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<HResult> results;
    OnNewThread([&] {
      for (Call call : c.calls) {
        switch (call) {
          case Call::kInitialize:
            results.push_back(platform().CoInitialize());
            break;
          case Call::kInitializeMultithreaded:
            results.push_back(platform().CoInitializeEx(kCoinitMultithreaded));
            break;
          case Call::kInitializeApartment:
            results.push_back(platform().CoInitializeEx(kCoinitApartmentThreaded));
            break;
        }
      }
      // Every successful call is balanced; a failed one is not.
      for (HResult hr : results) {
        // S_FALSE counts as success, so the first case uninitialises twice, while a case that ends
        // in RPC_E_CHANGED_MODE does so once.
        if (Succeeded(hr)) platform().CoUninitialize();
      }
    });
    EXPECT_EQ(results, c.results);
  }
}

TEST_P(ComContract, CreatingTheEnumeratorNeedsCom) {
  struct Result {
    // The defaults are the opposite of what a failed creation must give, so a result that was
    // never filled in cannot pass the checks for one.
    HResult hr = kSOk;
    bool objectSet = true;
  };
  auto create = [&] {
    Result result;
    // Starts as a non-null dummy, so a null afterwards proves that the call itself cleared the
    // pointer on failure.
    void* object = reinterpret_cast<void*>(1);
    result.hr = platform().CoCreateInstance(kClsidMMDeviceEnumerator, nullptr, kClsctxAll,
                                            kIidIMMDeviceEnumerator, &object);
    result.objectSet = object != nullptr;
    // Both conditions matter: a failing call that left the dummy in place must not lead to a
    // Release through it. Releasing here also means that no enumerator is still held when the
    // thread uninitialises COM.
    if (object != nullptr && Succeeded(result.hr)) {
      static_cast<DeviceEnumerator*>(object)->Release();
    }
    return result;
  };

  Result never;
  OnNewThread([&] { never = create(); });
  EXPECT_EQ(never.hr, kCoENotInitialized);
  EXPECT_FALSE(never.objectSet);

  Result inside;
  Result after;
  OnNewThread([&] {
    // On this early return both results keep their defaults, and the check that after.hr is
    // kCoENotInitialized then fails, so the problem does not go unnoticed.
    if (Failed(platform().CoInitialize())) return;
    inside = create();
    platform().CoUninitialize();
    after = create();
  });
  EXPECT_EQ(inside.hr, kSOk);
  EXPECT_TRUE(inside.objectSet);
  EXPECT_EQ(after.hr, kCoENotInitialized) << "after the last CoUninitialize";
  EXPECT_FALSE(after.objectSet);
}

TEST_P(ComContract, OnlyTheDeviceEnumeratorIsServed) {
  // Serves twice below: as a class nobody registered, and as an interface the enumerator does not
  // have.
  constexpr Guid kOtherClass{0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
  // Success codes and non-null pointers to begin with, so the checks fail if the thread returns
  // before making the calls.
  HResult otherClass = kSOk;
  HResult otherInterface = kSOk;
  void* classObject = reinterpret_cast<void*>(1);
  void* interfaceObject = reinterpret_cast<void*>(1);
  OnNewThread([&] {
    if (Failed(platform().CoInitialize())) return;
    otherClass = platform().CoCreateInstance(kOtherClass, nullptr, kClsctxAll,
                                             kIidIMMDeviceEnumerator, &classObject);
    otherInterface = platform().CoCreateInstance(kClsidMMDeviceEnumerator, nullptr, kClsctxAll,
                                                 kOtherClass, &interfaceObject);
    platform().CoUninitialize();
  });
  EXPECT_TRUE(Failed(otherClass));
  EXPECT_EQ(classObject, nullptr);
  EXPECT_TRUE(Failed(otherInterface));
  EXPECT_EQ(interfaceObject, nullptr);
}

// The threads only spin on atomics between setting and reading their last
// error: a real API call in between may change it.
TEST_P(ComContract, LastErrorIsPerThread) {
  // The flags force one order: the first thread sets 1234, the second sets 99, and only then does
  // the first read its value back. A last error shared between threads would show 99 there.
  std::atomic<bool> firstSet{false};
  std::atomic<bool> secondDone{false};
  std::uint32_t firstSeen = 0;
  // Starts at 1 so that the expected 0 can only come from the new thread's own read, which is the
  // first thing that thread does.
  std::uint32_t secondInitial = 1;
  std::uint32_t secondSeen = 0;
  std::thread first([&] {
    platform().SetLastError(1234);
    firstSet = true;
    while (!secondDone) {
    }
    firstSeen = platform().GetLastError();
  });
  std::thread second([&] {
    secondInitial = platform().GetLastError();
    while (!firstSet) {
    }
    platform().SetLastError(99);
    secondSeen = platform().GetLastError();
    secondDone = true;
  });
  first.join();
  second.join();
  EXPECT_EQ(firstSeen, 1234u);
  EXPECT_EQ(secondInitial, 0u) << "a new thread starts with no last error";
  EXPECT_EQ(secondSeen, 99u);
}

}  // namespace
}  // namespace vexlo::contract
