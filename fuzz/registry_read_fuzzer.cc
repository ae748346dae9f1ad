// The registry read helpers (ReadDword, ReadString) against arbitrary value
// data, types and sizes stored in an emulated machine, with buffers of the
// exact size offered, so that any access past them is caught.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/emulated/emulated_machine.h"
#include "platform/holders.h"
#include "platform/registry_read.h"

namespace vexlo::fuzz {
namespace {

// Stores one fuzzed value in an emulated machine under this fixed key and name, then reads it back
// through both helpers. The entry point draws the type, buffer choice and buffer size first and
// leaves the remaining bytes as the value's data. Each check opens the key itself, works out the
// expected result from type and size alone, and compares it with what the helper returned. The
// handle count is tested last, once both checks have released their keys.
constexpr char16_t kKey[] = u"Software\\Fuzz";
constexpr char16_t kName[] = u"Value";

std::uint32_t PickType(FuzzedDataProvider& in) {
  static constexpr std::uint32_t kTypes[] = {kRegNone,   kRegSz,      kRegExpandSz,
                                             kRegBinary, kRegDword,   kRegDwordBigEndian,
                                             kRegLink,   kRegMultiSz, kRegQword};
  // One draw in sixteen takes an arbitrary 32-bit type, so types outside the table are tried too.
  if (in.ConsumeIntegralInRange<int>(0, 15) == 0) return in.ConsumeIntegral<std::uint32_t>();
  return in.PickValueInArray(kTypes);
}

void CheckDword(Platform& platform, const std::vector<std::uint8_t>& data, std::uint32_t type) {
  UniqueHkey key(platform);
  VEXLO_FUZZ_CHECK(platform.RegOpenKeyEx(HkeyLocalMachine(), kKey, 0, kKeyQueryValue, key.put()) ==
                       kErrorSuccess,
                   "open");
  // A recognisable pattern, so that a write to the output on a failing read shows up below.
  std::uint32_t value = 0xA5A5A5A5u;
  const Status status = ReadDword(platform, key.get(), kName, &value);
  // Size is judged before type: five bytes of kRegSz must give kErrorMoreData, not
  // kErrorInvalidData.
  if (data.size() > 4) {
    VEXLO_FUZZ_CHECK(status == kErrorMoreData, std::to_string(status));
    VEXLO_FUZZ_CHECK(value == 0xA5A5A5A5u, "value written on failure");
    return;
  }
  if (type != kRegDword) {
    VEXLO_FUZZ_CHECK(status == kErrorInvalidData, std::to_string(status));
    VEXLO_FUZZ_CHECK(value == 0xA5A5A5A5u, "value written for another type");
    return;
  }
  VEXLO_FUZZ_CHECK(status == kErrorSuccess, std::to_string(status));
  // Data shorter than four bytes is zero-extended, little-endian: 34 12 reads as 0x1234, and an
  // empty value as 0.
  std::uint8_t bytes[4] = {0, 0, 0, 0};
  if (!data.empty()) std::memcpy(bytes, data.data(), data.size());
  const std::uint32_t expected =
      static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
      (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
  VEXLO_FUZZ_CHECK(value == expected, "wrong number");
}

void CheckString(Platform& platform, const std::vector<std::uint8_t>& data, std::uint32_t type,
                 std::uint32_t offered, bool withBuffer) {
  UniqueHkey key(platform);
  VEXLO_FUZZ_CHECK(platform.RegOpenKeyEx(HkeyLocalMachine(), kKey, 0, kKeyQueryValue, key.put()) ==
                       kErrorSuccess,
                   "open");
  // Exactly `offered` characters: new[] of 0 still gives a distinct pointer.
  std::unique_ptr<char16_t[]> buffer(withBuffer ? new char16_t[offered] : nullptr);
  // The filler is not NUL, so a terminator the helper failed to write cannot seem present.
  for (std::uint32_t i = 0; withBuffer && i < offered; ++i) buffer[i] = u'#';
  std::uint32_t length = offered;
  const Status status = ReadString(platform, key.get(), kName, buffer.get(), &length);
  const std::size_t size = data.size();

  Status expected = kErrorSuccess;
  // Stays 0 on every failing branch: the helper must reset the length, not leave it at `offered`.
  std::uint32_t expectedLength = 0;
  const bool stringType = type == kRegSz || type == kRegExpandSz;
  // The order of these branches is the expected precedence. A buffer that is too small wins over a
  // wrong type: with 3 characters offered, 7 bytes of any type give kErrorMoreData, while 6 fit.
  if (withBuffer && size > static_cast<std::size_t>(offered) * 2) {
    expected = kErrorMoreData;
  } else if (!stringType) {
    expected = kErrorInvalidData;
  } else if (!withBuffer) {
    // A length query ignores termination and rounds down: 5 bytes give 2.
    expectedLength = static_cast<std::uint32_t>(size / 2);
  } else if (size == 0) {
    // An empty value still yields a terminator, counted in the length if there is room for it.
    expectedLength = offered == 0 ? 0 : 1;
  } else if (size % 2 != 0 || data[size - 1] != 0 || data[size - 2] != 0) {
    expected = kErrorInvalidData;
  } else {
    // The terminator is counted: 41 00 00 00 gives 2.
    expectedLength = static_cast<std::uint32_t>(size / 2);
  }
  VEXLO_FUZZ_CHECK(status == expected,
                   std::to_string(status) + " instead of " + std::to_string(expected));
  VEXLO_FUZZ_CHECK(length == expectedLength,
                   std::to_string(length) + " instead of " + std::to_string(expectedLength));
  if (status != kErrorSuccess || !withBuffer) return;
  VEXLO_FUZZ_CHECK(length <= offered, "length beyond the buffer");
  if (size == 0) {
    if (offered > 0) VEXLO_FUZZ_CHECK(buffer[0] == u'\0', "empty string not terminated");
    return;
  }
  VEXLO_FUZZ_CHECK(std::memcmp(buffer.get(), data.data(), size) == 0, "buffer differs");
  // Here `size` is even and not zero, so `length` is at least 1.
  VEXLO_FUZZ_CHECK(buffer[length - 1] == u'\0', "not terminated");
}

}  // namespace
}  // namespace vexlo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  using namespace vexlo;
  FuzzedDataProvider in(bytes, size);
  const std::uint32_t type = fuzz::PickType(in);
  const bool withBuffer = in.ConsumeIntegralInRange<int>(0, 7) != 0;
  const std::uint32_t offered = in.ConsumeIntegralInRange<std::uint32_t>(0, 300);
  // Must come last, since it uses up the input.
  const std::vector<std::uint8_t> data = in.ConsumeRemainingBytes<std::uint8_t>();

  EmulatedMachine machine;
  machine.SetValue(fuzz::kKey, fuzz::kName, type, data);
  fuzz::CheckDword(machine, data, type);
  fuzz::CheckString(machine, data, type, offered, withBuffer);
  VEXLO_FUZZ_CHECK(machine.OpenHandleCount() == 0, "handles left open");
  return 0;
}
