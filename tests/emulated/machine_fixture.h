/*
 * Gives each test its own emulated machine, with shorthand for opening and creating keys, writing
 * DWORDs and listing names. The helpers start from HKLM unless given a parent, and handles come
 * back through UniqueHkey. Those held by locals of a test body are therefore closed before
 * TearDown counts what is left, so a leaked handle fails the test that leaked it.
 */
#pragma once

// A fresh emulated machine, which every test calls directly; every test ends
// with all handles closed and all objects released.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/emulated/emulated_machine.h"
#include "platform/holders.h"

namespace vexlo::testing {

class MachineTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(m_.OpenHandleCount(), 0u);
    EXPECT_EQ(m_.LiveObjectCount(), 0u);
  }

  Status Open(const std::u16string& path, std::uint32_t access, UniqueHkey* key,
              Hkey parent = HkeyLocalMachine()) {
    return m_.RegOpenKeyEx(parent, path.c_str(), 0, access, key->put());
  }
  Status Create(const std::u16string& path, std::uint32_t access, UniqueHkey* key,
                std::uint32_t* disposition = nullptr, Hkey parent = HkeyLocalMachine()) {
    return m_.RegCreateKeyEx(parent, path.c_str(), 0, nullptr, 0, access, nullptr, key->put(),
                             disposition);
  }
  Status SetDword(Hkey key, const char16_t* name, std::uint32_t value) {
    return m_.RegSetValueEx(key, name, kRegDword, reinterpret_cast<const std::uint8_t*>(&value),
                            sizeof value);
  }
  // Subkey names of a key opened for enumeration, in enumeration order.
  std::vector<std::u16string> Subkeys(const std::u16string& path) {
    UniqueHkey key(m_);
    EXPECT_EQ(Open(path, kKeyRead, &key), kErrorSuccess);
    std::vector<std::u16string> out;
    for (std::uint32_t i = 0;; ++i) {
      char16_t name[256];
      std::uint32_t length = 256;
      // The length goes in as capacity and comes back as name length, so it is reset on each pass.
      // Any failure ends the loop, not just the end of the list.
      if (m_.RegEnumKeyEx(key.get(), i, name, &length, nullptr) != kErrorSuccess) break;
      out.emplace_back(name, length);
    }
    return out;
  }
  std::vector<std::u16string> ValueNames(const std::u16string& path) {
    UniqueHkey key(m_);
    EXPECT_EQ(Open(path, kKeyRead, &key), kErrorSuccess);
    std::vector<std::u16string> out;
    for (std::uint32_t i = 0;; ++i) {
      char16_t name[256];
      std::uint32_t length = 256;
      // A value name of 256 characters or more would not fit with its terminator and would cut the
      // list short.
      if (m_.RegEnumValue(key.get(), i, name, &length, nullptr, nullptr, nullptr) !=
          kErrorSuccess) {
        break;
      }
      out.emplace_back(name, length);
    }
    return out;
  }

  EmulatedMachine m_;
};

// Takes ints so that callers can mix character literals and numbers without casts; each keeps its
// low 8 bits.
inline std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

}  // namespace vexlo::testing
