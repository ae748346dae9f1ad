#pragma once

// The fixture every contract test runs in: one backend per instantiation,
// handed to every call as platform(), with a scratch key below
// HKLM\Software\VexloContractTests\<pid> that is deleted at the end. On the
// emulated machine the test must leave no key handle open and no COM object
// alive.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "backend.h"
#include "platform/holders.h"

namespace vexlo::contract {

class ContractTest : public ::testing::TestWithParam<BackendInfo> {
 protected:
  void SetUp() override;
  void TearDown() override;

  Backend& backend() { return *backend_; }
  Platform& platform() { return backend_->platform(); }
  bool wine() const { return backend_->wine(); }
  bool emulated() const { return backend_->emulated(); }

  // The scratch key, open with KEY_ALL_ACCESS, and its path below HKLM.
  Hkey scratch() const { return scratch_ ? scratch_->get() : nullptr; }
  const std::u16string& scratchPath() const { return scratchPath_; }

  // Creates (or opens) parent\path; fails the test when that does not work.
  UniqueHkey CreateKey(Hkey parent, std::u16string_view path, std::uint32_t access = kKeyAllAccess);
  // Writes exactly data. The bytes around it in memory are not 0, so that
  // RegSetValueEx cannot take a terminator from past its end.
  void SetBytes(Hkey key, std::u16string_view name, std::uint32_t type,
                const std::vector<std::uint8_t>& data);
  void SetDword(Hkey key, std::u16string_view name, std::uint32_t value);
  // Writes text with its terminator.
  void SetString(Hkey key, std::u16string_view name, std::u16string_view text,
                 std::uint32_t type = kRegSz);

  // Names by RegEnumValue / RegEnumKeyEx, until the first failing index.
  std::vector<std::u16string> ValueNames(Hkey key);
  std::vector<std::u16string> SubkeyNames(Hkey key);

  // The NT path (\Registry\Machine\...) of scratch\`path`, where the key
  // really is: a 32-bit program on a 64-bit machine has its scratch key in
  // the 32-bit view, below Wow6432Node, and a link's target is never
  // redirected.
  std::u16string ScratchNtPath(std::u16string_view path) const;

 private:
  std::unique_ptr<Backend> backend_;
  std::u16string pidName_;
  std::u16string scratchPath_;
  std::optional<UniqueHkey> scratch_;  // made with the backend
};

// Removes the value `name` of HKLM\`path` (in the 64-bit view, where the
// endpoints are) if it is there, so that tests that write into shared keys
// leave them as they found them.
void DeleteValueAt(Platform& platform, std::u16string_view path, std::u16string_view name);

// UTF-16 bytes of text, without or with the terminator.
std::vector<std::uint8_t> Utf16Bytes(std::u16string_view text, bool terminator);

// Printable names for gtest's parameter suffixes and messages.
std::string BackendName(const ::testing::TestParamInfo<BackendInfo>& info);
void PrintTo(const BackendInfo& info, std::ostream* os);

std::u16string ToU16(std::string_view ascii);
std::string ToNarrow(std::u16string_view text);

}  // namespace vexlo::contract

// Instantiates a ContractTest-derived suite over every backend of the build.
#define VEXLO_CONTRACT_SUITE(suite)                                                                \
  INSTANTIATE_TEST_SUITE_P(Backends, suite, ::testing::ValuesIn(::vexlo::contract::AllBackends()), \
                           ::vexlo::contract::BackendName)
