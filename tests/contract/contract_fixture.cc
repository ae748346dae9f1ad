/*
 * Gives each contract test a backend of its own and a scratch key below HKLM named after the
 * process id, then checks that nothing stays behind. SetUp makes the backend, clears leftovers and
 * opens the key; TearDown closes it, deletes the tree, checks the counts the backend can give, and
 * drops the backend last, since the rest works through its platform. The writing helpers report
 * failed calls as test failures, while the listing ones simply stop.
 */
#include "contract_fixture.h"

#include <algorithm>

#include "platform/safe_keys.h"

namespace vexlo::contract {

namespace {

constexpr char16_t kScratchRoot[] = u"Software\\VexloContractTests";

// Deletes HKLM\kScratchRoot\`name` with everything below it. A test may
// leave links there: they go as themselves (a delete by name would follow
// them and delete their targets).
Status DeleteScratch(Platform& platform, const std::u16string& name) {
  UniqueHkey root(platform);
  // The root is opened, not created, so this fails where no test has run before. SetUp ignores
  // that result; TearDown expects success, because by then the root must exist. The root itself is
  // left in place.
  const Status opened = platform.RegOpenKeyEx(HkeyLocalMachine(), kScratchRoot, 0,
                                              kKeyEnumerateSubKeys | kKeyQueryValue, root.put());
  if (opened != kErrorSuccess) return opened;
  return DeleteTreeNoLinks(platform, root.get(), name);
}

}  // namespace

// Each char becomes one UTF-16 unit, which is right for ASCII only.
std::u16string ToU16(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Works unit by unit, so a character outside the BMP, being a surrogate pair, comes out as two
// question marks.
std::string ToNarrow(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

// Low byte first, as the registry stores strings: u"A" with the terminator gives 41 00 00 00.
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

void DeleteValueAt(Platform& platform, std::u16string_view path, std::u16string_view name) {
  const std::u16string p(path);
  const std::u16string n(name);
  UniqueHkey key(platform);
  // A key that cannot be opened is passed over, and the delete's status is dropped, so this can be
  // called whether or not the value is there.
  if (platform.RegOpenKeyEx(HkeyLocalMachine(), p.c_str(), 0, kKeySetValue | kKeyWow64_64Key,
                            key.put()) == kErrorSuccess) {
    platform.RegDeleteValue(key.get(), n.c_str());
  }
}

std::u16string ContractTest::ScratchNtPath(std::u16string_view path) const {
  std::u16string where = scratchPath_;
  if (!emulated() && HostCaller() == emulated::Caller::k32BitOn64Bit) {
    where.insert(std::u16string_view(u"Software").size(), u"\\Wow6432Node");
  }
  std::u16string out = u"\\Registry\\Machine\\" + where;
  if (!path.empty()) {
    out.push_back(u'\\');
    out.append(path);
  }
  return out;
}

void ContractTest::SetUp() {
  backend_ = GetParam().make();
  pidName_ = ToU16(std::to_string(CurrentProcessId()));
  scratchPath_ = std::u16string(kScratchRoot) + u"\\" + pidName_;
  // Leftovers of an earlier run with the same process id.
  DeleteScratch(platform(), pidName_);
  std::uint32_t disposition = 0;
  const Status status = platform().RegCreateKeyEx(HkeyLocalMachine(), scratchPath_.c_str(), 0,
                                                  nullptr, 0, kKeyAllAccess, nullptr,
                                                  scratch_.emplace(platform()).put(), &disposition);
  ASSERT_EQ(status, kErrorSuccess) << "cannot create the scratch key";
}

void ContractTest::TearDown() {
  // The handle has to be closed before the tree is deleted and before open handles are counted, or
  // it would itself be reported as left open.
  scratch_.reset();
  if (!scratchPath_.empty()) {
    EXPECT_EQ(DeleteScratch(platform(), pidName_), kErrorSuccess);
  }
  if (const auto handles = backend_->OpenHandleCount()) {
    EXPECT_EQ(*handles, 0u) << "key handles left open";
  }
  if (const auto objects = backend_->LiveObjectCount()) {
    EXPECT_EQ(*objects, 0u) << "COM objects left alive";
  }
  backend_.reset();
}

UniqueHkey ContractTest::CreateKey(Hkey parent, std::u16string_view path, std::uint32_t access) {
  const std::u16string p(path);
  UniqueHkey key(platform());
  const Status status = platform().RegCreateKeyEx(parent, p.c_str(), 0, nullptr, 0, access, nullptr,
                                                  key.put(), nullptr);
  // ASSERT macros need a function that returns void, so a failure is recorded here and the test
  // goes on with the key as it is.
  EXPECT_EQ(status, kErrorSuccess) << "RegCreateKeyEx " << ToNarrow(path);
  return key;
}

void ContractTest::SetBytes(Hkey key, std::u16string_view name, std::uint32_t type,
                            const std::vector<std::uint8_t>& data) {
  const std::u16string n(name);
  // Four 0xFF bytes stand on either side of the data, so a platform that reads past the given size
  // picks up bytes that show. Two bytes of data make a buffer of 10 with the data at offsets 4 and
  // 5. Empty data still gets a valid pointer.
  std::vector<std::uint8_t> padded(data.size() + 8, 0xFF);
  std::copy(data.begin(), data.end(), padded.begin() + 4);
  EXPECT_EQ(platform().RegSetValueEx(key, n.c_str(), type, padded.data() + 4,
                                     static_cast<std::uint32_t>(data.size())),
            kErrorSuccess)
      << "RegSetValueEx " << ToNarrow(name);
}

void ContractTest::SetDword(Hkey key, std::u16string_view name, std::uint32_t value) {
  std::vector<std::uint8_t> data(4);
  // Little-endian whatever the host: 0x12345678 is stored as 78 56 34 12.
  for (int i = 0; i < 4; ++i) data[i] = static_cast<std::uint8_t>(value >> (8 * i));
  SetBytes(key, name, kRegDword, data);
}

void ContractTest::SetString(Hkey key, std::u16string_view name, std::u16string_view text,
                             std::uint32_t type) {
  // The terminator counts in the stored size, so u"ab" takes 6 bytes.
  SetBytes(key, name, type, Utf16Bytes(text, true));
}

std::vector<std::u16string> ContractTest::ValueNames(Hkey key) {
  std::vector<std::u16string> names;
  for (std::uint32_t index = 0;; ++index) {
    char16_t name[256];
    // The call takes the capacity in and gives the name's length back, so it is set anew each
    // round. The capacity includes the terminator, which leaves 255 units for a name; a longer one
    // ends the listing, as any error does.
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
    // Built from the returned length, so a name with a NUL inside is kept whole.
    names.emplace_back(name, length);
  }
  return names;
}

}  // namespace vexlo::contract
