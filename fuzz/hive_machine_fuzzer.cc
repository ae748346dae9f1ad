// Both passes on a machine loaded from a hive file. The fuzz input is the
// hive; its base block's checksum is made right first, so that changes reach
// the bins and cells behind it. Bit 0 of base-block byte 0xB0 (reserved, read
// by nobody) mounts the hive at the MMDevices key instead of SOFTWARE; bit 1
// makes the caller a standard user.
//
// Whatever hivex and the reader accept loads without a fault, and the passes
// keep their promises on it: no handle or object left; nothing outside the
// product root and the IDT keys changes, whatever links (the nk records' link
// flag) and names holding a NUL the hive holds below them; initialise's
// result and last error agree, and it only adds (the marker and the product
// property value aside); cleanup returns 1 and, when it sets no error,
// deletes only endpoint keys of the product root. The seeds made from
// fuzz/hive_seeds/ hold such links and names.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "entry/passes.h"
#include "faults/pass_invariants.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/pass_checks.h"
#include "hive/hive_builder.h"
#include "platform/emulated/emulated_machine.h"
#include "platform/platform.h"
#include "tools/hive/hive_reader.h"

namespace {

constexpr std::uint32_t kSentinel = 0x5EED0BADu;
constexpr std::size_t kFlagsByte = 0xB0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vexlo;
  using namespace vexlo::fuzz;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::uint8_t flags = size > kFlagsByte ? data[kFlagsByte] : 0;
  if (bytes.size() >= vexlo::test::kHiveChecksumOffset + 4) vexlo::test::FixHiveChecksum(&bytes);
  const std::u16string mount =
      (flags & 1) != 0 ? u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices" : u"SOFTWARE";

  EmulatedMachine m;
  m.SetCallLog(false);
  const HiveReadResult read = ReadHive(
      bytes, "fuzz.hiv", mount, [&](std::vector<RegEdit>&& edits) { m.Apply(std::move(edits)); });
  if (read.error) return 0;
  VEXLO_FUZZ_CHECK(m.KeyExists(mount), "the hive loaded and its mount key is missing");
  if ((flags & 2) != 0) m.SetToken(EmulatedMachine::Token::kStandardUser);
  VEXLO_FUZZ_CHECK(Succeeded(m.CoInitialize()), "CoInitialize");

  const std::vector<RegKeyImage> before = m.Export();
  m.SetLastError(kSentinel);
  const int initialized = InitializeEndpoints(m);
  const std::uint32_t initError = m.GetLastError();
  CheckResources(m, "initialise");
  VEXLO_FUZZ_CHECK(initialized == 0 || initialized == 1, std::to_string(initialized));
  if (initialized == 1) {
    VEXLO_FUZZ_CHECK(initError == kSentinel, "initialise succeeded and set the last error");
  } else {
    VEXLO_FUZZ_CHECK(initError != kSentinel && initError != 0, "initialise failed silently");
  }
  const std::vector<RegKeyImage> afterInit = m.Export();
  const std::string outside = CheckOutsideUnchanged(before, afterInit);
  VEXLO_FUZZ_CHECK(outside.empty(), "initialise: " + outside);
  const std::string cutShort = CheckNoCutShortCopies(before, afterInit);
  VEXLO_FUZZ_CHECK(cutShort.empty(), "initialise: " + cutShort);
  const std::string added = faults::CheckOnlyAdded(before, afterInit, SeedingRewrites);
  VEXLO_FUZZ_CHECK(added.empty(), "initialise: " + added);

  m.SetLastError(kSentinel);
  const int cleaned = CleanupPass(m);
  const std::uint32_t cleanupError = m.GetLastError();
  CheckResources(m, "cleanup");
  VEXLO_FUZZ_CHECK(cleaned == 1, "cleanup returned " + std::to_string(cleaned));
  const std::vector<RegKeyImage> afterCleanup = m.Export();
  const std::string outsideAfter = CheckOutsideUnchanged(before, afterCleanup);
  VEXLO_FUZZ_CHECK(outsideAfter.empty(), "initialise and cleanup: " + outsideAfter);
  const std::string deleted = cleanupError == kSentinel
                                  ? faults::CheckOnlyEndpointKeysDeleted(afterInit, afterCleanup)
                                  : faults::CheckUnchanged(afterInit, afterCleanup);
  VEXLO_FUZZ_CHECK(deleted.empty(), "cleanup: " + deleted);
  m.CoUninitialize();
  return 0;
}
