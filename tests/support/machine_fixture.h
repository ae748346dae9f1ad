#pragma once

// The fixture every logic test runs in: a fresh emulated machine and a
// fault-injecting wrapper around it (faults_), the platform the tests hand
// the library, the test thread in a single-threaded apartment, and
// at the end of each test the check that nothing was left open or alive.

#include <gtest/gtest.h>

#include <optional>

#include "discovery/enumeration.h"
#include "ids/guid_text.h"
#include "ids/known_ids.h"
#include "platform/emulated/emulated_machine.h"
#include "platform/platform.h"
#include "support/faulting_platform.h"

namespace vexlo::test {

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const HResult hr = machine_.CoInitialize();
    ASSERT_TRUE(Succeeded(hr)) << "CoInitialize: " << hr;
    com_ = true;
  }

  void TearDown() override {
    pass_.reset();
    LeaveCom();
    EXPECT_EQ(machine_.OpenHandleCount(), 0u) << "registry handles left open";
    EXPECT_EQ(machine_.LiveObjectCount(), 0u) << "COM objects left alive";
  }

  // Takes the test thread out of its apartment, for the paths that run
  // without COM or in another apartment.
  void LeaveCom() {
    if (com_) machine_.CoUninitialize();
    com_ = false;
  }

  // A new initialise pass on faults_, in place of the one before: the
  // selection of the initialise pass and a list of the active endpoints of
  // its own, which the next NewPass() (or the end of the test) lets go.
  PassContext& NewPass() {
    pass_.emplace(faults_, RenderGuid(kProductClsid));
    return *pass_;
  }

  EmulatedMachine machine_;
  // What the library calls: machine_, with the faults a test adds.
  faults::FaultingPlatform faults_{machine_};

 private:
  bool com_ = false;
  std::optional<PassContext> pass_;
};

}  // namespace vexlo::test
