// The shared DWORD and string read helpers over every type and size a value
// can have, on the real registry and the emulated one alike.

#include <algorithm>
#include <string>
#include <vector>

#include "contract_fixture.h"
#include "platform/registry_read.h"

namespace vexlo::contract {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Checks the status, value and length that ReadDword and ReadString give for stored values of
// differing type and size. Each test walks a table: a row's raw bytes are written under the
// scratch key, read back through the helper, and compared with the row's expected result. Rows
// reuse one value name, so each write replaces the last row's data. A final read of a name never
// written covers the missing value.
class ReadHelperContract : public ContractTest {};
VEXLO_CONTRACT_SUITE(ReadHelperContract);

// Lowest byte first, as REG_DWORD data is stored: 0x12345678 becomes 78 56 34 12.
Bytes Le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

TEST_P(ReadHelperContract, ReadDwordOverTypesAndSizes) {
  struct Case {
    const char* what;
    std::uint32_t type;
    Bytes data;
    Status status;
    std::uint32_t value;  // checked on success
  };
  // Size is judged before type: the 8-byte REG_QWORD gives kErrorMoreData, not kErrorInvalidData.
  // The REG_SZ row holds one character and its terminator, 4 bytes, so it fits and only its type
  // rejects it.
  const Case cases[] = {
      {"REG_DWORD", kRegDword, Le32(0x12345678), kErrorSuccess, 0x12345678},
      {"REG_DWORD zero", kRegDword, Le32(0), kErrorSuccess, 0},
      {"REG_BINARY of 4 bytes", kRegBinary, Le32(1), kErrorInvalidData, 0},
      {"REG_DWORD_BIG_ENDIAN", kRegDwordBigEndian, Le32(1), kErrorInvalidData, 0},
      {"REG_SZ", kRegSz, Utf16Bytes(u"1", true), kErrorInvalidData, 0},
      {"REG_DWORD of 8 bytes", kRegDword, {1, 0, 0, 0, 0, 0, 0, 0}, kErrorMoreData, 0},
      {"REG_QWORD", kRegQword, {1, 0, 0, 0, 0, 0, 0, 0}, kErrorMoreData, 0},
      // A short REG_DWORD reads its bytes into a zeroed DWORD.
      {"REG_DWORD of 2 bytes", kRegDword, {0x34, 0x12}, kErrorSuccess, 0x1234},
      {"REG_DWORD of no bytes", kRegDword, {}, kErrorSuccess, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetBytes(scratch(), u"Value", c.type, c.data);
    // A nonzero preset exposes a helper that doesn't clear the DWORD first: the 2-byte row would
    // then read 0xDEAD1234 instead of 0x1234.
    std::uint32_t value = 0xDEADBEEF;
    EXPECT_EQ(ReadDword(platform(), scratch(), u"Value", &value), c.status);
    if (c.status == kErrorSuccess) {
      EXPECT_EQ(value, c.value);
    }
  }
  std::uint32_t value = 0;
  EXPECT_EQ(ReadDword(platform(), scratch(), u"Missing", &value), kErrorFileNotFound);
}

TEST_P(ReadHelperContract, ReadStringOverTypesAndSizes) {
  struct Case {
    const char* what;
    std::uint32_t type;
    Bytes data;
    std::uint32_t offered;  // characters
    Status status;
    std::uint32_t length;  // characters read, terminator included
    std::u16string text;   // the buffer's first `length` characters, checked on success
  };
  // Four characters make 8 bytes; the extra one makes 9, which is no whole number of UTF-16 units.
  Bytes oddCount = Utf16Bytes(u"abc", true);
  oddCount.push_back(0);
  // Lengths count the terminator, so "abcd" needs 5 characters and fails with 4 offered. Empty
  // data still yields a terminator, length 1, unless no room was offered, where it succeeds with
  // length 0.
  const Case cases[] = {
      {"REG_SZ with terminator", kRegSz, Utf16Bytes(u"abc", true), 16, kErrorSuccess, 4,
       std::u16string(u"abc\0", 4)},
      {"REG_EXPAND_SZ is not expanded", kRegExpandSz, Utf16Bytes(u"%SystemRoot%\\x", true), 16,
       kErrorSuccess, 15, std::u16string(u"%SystemRoot%\\x\0", 15)},
      {"REG_SZ without terminator", kRegSz, Utf16Bytes(u"abc", false), 16, kErrorInvalidData, 0,
       u""},
      {"odd byte count", kRegSz, oddCount, 16, kErrorInvalidData, 0, u""},
      {"single odd byte", kRegSz, {0x41}, 16, kErrorInvalidData, 0, u""},
      {"empty data", kRegSz, {}, 16, kErrorSuccess, 1, std::u16string(u"\0", 1)},
      {"only a terminator", kRegSz, Utf16Bytes(u"", true), 16, kErrorSuccess, 1,
       std::u16string(u"\0", 1)},
      {"exactly fitting", kRegSz, Utf16Bytes(u"abc", true), 4, kErrorSuccess, 4,
       std::u16string(u"abc\0", 4)},
      {"one character too long", kRegSz, Utf16Bytes(u"abcd", true), 4, kErrorMoreData, 0, u""},
      {"embedded terminator", kRegSz, Utf16Bytes(std::u16string(u"a\0b", 3), true), 16,
       kErrorSuccess, 4, std::u16string(u"a\0b\0", 4)},
      {"REG_BINARY", kRegBinary, Utf16Bytes(u"abc", true), 16, kErrorInvalidData, 0, u""},
      {"REG_MULTI_SZ", kRegMultiSz, Utf16Bytes(std::u16string(u"abc\0", 4), true), 16,
       kErrorInvalidData, 0, u""},
      {"REG_DWORD", kRegDword, Le32(0x41), 16, kErrorInvalidData, 0, u""},
      {"no room at all", kRegSz, Utf16Bytes(u"abc", true), 0, kErrorMoreData, 0, u""},
      {"no room and no data", kRegSz, {}, 0, kErrorSuccess, 0, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetBytes(scratch(), u"Text", c.type, c.data);
    char16_t buffer[32];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    // Goes in as the room offered and comes back as the count read, so it is set afresh for each
    // row.
    std::uint32_t length = c.offered;
    EXPECT_EQ(ReadString(platform(), scratch(), u"Text", buffer, &length), c.status);
    // Checked on failure too: a failed read must bring the length down to 0.
    EXPECT_EQ(length, c.length);
    if (c.status == kErrorSuccess) {
      // Building the string from a count keeps embedded zeros, so "a\0b\0" is compared in full.
      EXPECT_EQ(std::u16string(buffer, c.length), c.text);
    }
    // Starts at the room offered, not the length read; what the helper leaves between the two is
    // not checked.
    for (std::uint32_t i = c.offered; i < 32; ++i) {
      ASSERT_EQ(buffer[i], u'#') << "wrote past the offered length at " << i;
    }
  }
  char16_t buffer[8];
  std::uint32_t length = 8;
  EXPECT_EQ(ReadString(platform(), scratch(), u"Missing", buffer, &length), kErrorFileNotFound);
  EXPECT_EQ(length, 0u);
}

}  // namespace
}  // namespace vexlo::contract
