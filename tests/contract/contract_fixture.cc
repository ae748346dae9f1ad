#include "contract_fixture.h"

#include <algorithm>

namespace vexlo::contract {

namespace {

constexpr char16_t kScratchRoot[] = u"Software\\VexloContractTests";

}  // namespace

std::u16string ToU16(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::string ToNarrow(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

std::vector<std::uint8_t> Utf16Bytes(std::u16string_view text, bool terminator) {
  std::vector<std::uint8_t> bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  if (terminator) {
    bytes.push_back(0);
    bytes.push_back(0);
  }
  return bytes;
}

std::string BackendName(const ::testing::TestParamInfo<BackendInfo>& info) {
  return info.param.name;
}

void PrintTo(const BackendInfo& info, std::ostream* os) { *os << info.name; }

void ContractTest::SetUp() {
  backend_ = GetParam().make();
  scope_ = std::make_unique<ScopedPlatform>(backend_->platform());
  scratchPath_ = std::u16string(kScratchRoot) + u"\\" + ToU16(std::to_string(CurrentProcessId()));
  // Leftovers of an earlier run with the same process id.
  platform().RegDeleteTree(HkeyLocalMachine(), scratchPath_.c_str());
  std::uint32_t disposition = 0;
  const Status status =
      platform().RegCreateKeyEx(HkeyLocalMachine(), scratchPath_.c_str(), 0, nullptr, 0,
                                kKeyAllAccess, nullptr, scratch_.put(), &disposition);
  ASSERT_EQ(status, kErrorSuccess) << "cannot create the scratch key";
}

void ContractTest::TearDown() {
  scratch_.reset();
  if (!scratchPath_.empty()) {
    EXPECT_EQ(platform().RegDeleteTree(HkeyLocalMachine(), scratchPath_.c_str()), kErrorSuccess);
  }
  if (const auto handles = backend_->OpenHandleCount()) {
    EXPECT_EQ(*handles, 0u) << "key handles left open";
  }
  if (const auto objects = backend_->LiveObjectCount()) {
    EXPECT_EQ(*objects, 0u) << "COM objects left alive";
  }
  scope_.reset();
  backend_.reset();
}

UniqueHkey ContractTest::CreateKey(Hkey parent, std::u16string_view path, std::uint32_t access) {
  const std::u16string p(path);
  UniqueHkey key;
  const Status status = platform().RegCreateKeyEx(parent, p.c_str(), 0, nullptr, 0, access, nullptr,
                                                  key.put(), nullptr);
  EXPECT_EQ(status, kErrorSuccess) << "RegCreateKeyEx " << ToNarrow(path);
  return key;
}

void ContractTest::SetBytes(Hkey key, std::u16string_view name, std::uint32_t type,
                            const std::vector<std::uint8_t>& data) {
  const std::u16string n(name);
  std::vector<std::uint8_t> padded(data.size() + 8, 0xFF);
  std::copy(data.begin(), data.end(), padded.begin() + 4);
  EXPECT_EQ(platform().RegSetValueEx(key, n.c_str(), type, padded.data() + 4,
                                     static_cast<std::uint32_t>(data.size())),
            kErrorSuccess)
      << "RegSetValueEx " << ToNarrow(name);
}

void ContractTest::SetDword(Hkey key, std::u16string_view name, std::uint32_t value) {
  std::vector<std::uint8_t> data(4);
  for (int i = 0; i < 4; ++i) data[i] = static_cast<std::uint8_t>(value >> (8 * i));
  SetBytes(key, name, kRegDword, data);
}

void ContractTest::SetString(Hkey key, std::u16string_view name, std::u16string_view text,
                             std::uint32_t type) {
  SetBytes(key, name, type, Utf16Bytes(text, true));
}

std::vector<std::u16string> ContractTest::ValueNames(Hkey key) {
  std::vector<std::u16string> names;
  for (std::uint32_t index = 0;; ++index) {
    char16_t name[256];
    std::uint32_t length = 256;
    if (platform().RegEnumValue(key, index, name, &length, nullptr, nullptr, nullptr) !=
        kErrorSuccess) {
      break;
    }
    names.emplace_back(name, length);
  }
  return names;
}

std::vector<std::u16string> ContractTest::SubkeyNames(Hkey key) {
  std::vector<std::u16string> names;
  for (std::uint32_t index = 0;; ++index) {
    char16_t name[256];
    std::uint32_t length = 256;
    if (platform().RegEnumKeyEx(key, index, name, &length, nullptr) != kErrorSuccess) break;
    names.emplace_back(name, length);
  }
  return names;
}

}  // namespace vexlo::contract
