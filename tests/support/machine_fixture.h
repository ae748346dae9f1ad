#pragma once

// The fixture every logic test runs in: a fresh emulated machine routed in as
// the current platform, the test thread in a single-threaded apartment, and
// at the end of each test the check that nothing was left open or alive.

#include <gtest/gtest.h>

#include "discovery/enumeration.h"
#include "ids/guid_text.h"
#include "platform/emulated/emulated_machine.h"
#include "platform/platform.h"

namespace vexlo::test {

class MachineTest : public ::testing::Test {
 protected:
  MachineTest() : scope_(machine_) {}

  void SetUp() override {
    const HResult hr = machine_.CoInitialize();
    ASSERT_TRUE(Succeeded(hr)) << "CoInitialize: " << hr;
    com_ = true;
  }

  void TearDown() override {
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

  EmulatedMachine machine_;

 private:
  ScopedPlatform scope_;
  bool com_ = false;
};

}  // namespace vexlo::test
