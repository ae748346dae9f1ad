// Copying defaults into an endpoint's settings: what is copied, in which
// order, what stays, and where the copy stops.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/holders.h"
#include "settings/seeding.h"
#include "support/machine_builders.h"
#include "support/machine_fixture.h"

namespace vexlo::test {
namespace {

constexpr char16_t kSource[] = u"Software\\Test\\Source";
constexpr char16_t kDestination[] = u"Software\\Test\\Destination";

struct CopyCase {
  const char* label;
  std::vector<RegValueImage> source;
  std::vector<RegValueImage> destinationBefore;
  std::vector<RegValueImage> destinationAfter;
};

class CopyMissingValuesTest : public MachineTest {
 protected:
  void Run(const CopyCase& c) {
    machine_.DeleteKey(u"Software\\Test");
    SetValues(machine_, kSource, c.source);
    SetValues(machine_, kDestination, c.destinationBefore);
    {
      UniqueHkey source = OpenKey(kSource, kKeyRead);
      UniqueHkey destination = OpenKey(kDestination, kKeyQueryValue | kKeySetValue);
      CopyMissingValues(destination.get(), source.get());
    }
    EXPECT_EQ(ValuesOf(machine_, kDestination), c.destinationAfter);
    EXPECT_EQ(ValuesOf(machine_, kSource), c.source) << "the source is only read";
  }
};

TEST_F(CopyMissingValuesTest, TableOfSourcesAndDestinations) {
  const RegValueImage four = Val(u"Four", kRegBinary, Bytes(4, 1));
  const RegValueImage last = Val(u"Last", kRegBinary, Bytes(4, 3));
  const std::vector<RegValueImage> allTypes = {
      SzVal(u"Zeta", u"z"),
      DwordVal(u"Alpha", 50),
      Val(u"Mid", kRegBinary, {1, 2, 3}),
      Val(u"", kRegExpandSz, Sz(u"%SystemRoot%\\x")),
      Val(u"Multi", kRegMultiSz, Sz(std::u16string(u"a\0b\0", 4))),
      Val(u"Quad", kRegQword, Bytes(8, 7)),
      Val(u"Nothing", kRegNone, {}),
      Val(u"OddString", kRegSz, {0x41, 0x00, 0x42}),
      Val(u"Big-endian", kRegDwordBigEndian, {0, 0, 0, 1}),
  };
  const CopyCase cases[] = {
      {"every type and size as stored, in the source's order", allTypes, {}, allTypes},
      {"an empty source copies nothing", {}, {SzVal(u"Own", u"x")}, {SzVal(u"Own", u"x")}},
      {"data of 1025 bytes ends the copy",
       {four, Val(u"Big", kRegBinary, Bytes(1025)), last},
       {},
       {four}},
      {"data of exactly 1024 bytes is copied",
       {Val(u"Edge", kRegBinary, Bytes(1024)), last},
       {},
       {Val(u"Edge", kRegBinary, Bytes(1024)), last}},
      {"a name of 259 characters is copied",
       {DwordVal(Repeat(u'n', 259), 1), last},
       {},
       {DwordVal(Repeat(u'n', 259), 1), last}},
      {"a name of 260 characters ends the copy",
       {four, DwordVal(Repeat(u'n', 260), 1), last},
       {},
       {four}},
      {"a value over the limit ends the copy even where the destination has it",
       {four, Val(u"Big", kRegBinary, Bytes(2000)), last},
       {Val(u"Big", kRegSz, Sz(u"mine"))},
       {Val(u"Big", kRegSz, Sz(u"mine")), four}},
      {"a value the destination holds is kept",
       {SzVal(u"Preset", u"Default"), DwordVal(u"Gain", 3)},
       {SzVal(u"Preset", u"Mine")},
       {SzVal(u"Preset", u"Mine"), DwordVal(u"Gain", 3)}},
      {"a value the destination holds with another type is kept",
       {DwordVal(u"Gain", 3)},
       {Val(u"Gain", kRegBinary, {9})},
       {Val(u"Gain", kRegBinary, {9})}},
      {"a held value of exactly 1024 bytes is kept",
       {DwordVal(u"Gain", 3)},
       {Val(u"Gain", kRegBinary, Bytes(1024, 9))},
       {Val(u"Gain", kRegBinary, Bytes(1024, 9))}},
      {"a held value longer than the probe is kept",
       {DwordVal(u"Gain", 3), four},
       {Val(u"Gain", kRegBinary, Bytes(5000, 9))},
       {Val(u"Gain", kRegBinary, Bytes(5000, 9)), four}},
      {"a held empty value is kept",
       {DwordVal(u"Gain", 3)},
       {Val(u"Gain", kRegNone, {})},
       {Val(u"Gain", kRegNone, {})}},
      {"names match without regard to case",
       {DwordVal(u"GAIN", 3), DwordVal(u"bass", 4)},
       {DwordVal(u"Gain", 1)},
       {DwordVal(u"Gain", 1), DwordVal(u"bass", 4)}},
      {"new values go after the held ones",
       {DwordVal(u"A", 1), DwordVal(u"B", 2), DwordVal(u"C", 3)},
       {DwordVal(u"B", 20)},
       {DwordVal(u"B", 20), DwordVal(u"A", 1), DwordVal(u"C", 3)}},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.label);
    Run(c);
  }
}

TEST_F(CopyMissingValuesTest, SubkeysAreNotCopied) {
  SetValues(machine_, kSource, {DwordVal(u"Gain", 3)});
  SetValues(machine_, Join(kSource, u"Sub"), {DwordVal(u"Inner", 1)});
  machine_.CreateKey(kDestination);
  {
    UniqueHkey source = OpenKey(kSource, kKeyRead);
    UniqueHkey destination = OpenKey(kDestination, kKeyQueryValue | kKeySetValue);
    CopyMissingValues(destination.get(), source.get());
  }
  EXPECT_EQ(ValuesOf(machine_, kDestination), (std::vector<RegValueImage>{DwordVal(u"Gain", 3)}));
  EXPECT_TRUE(SubkeysOf(machine_, kDestination).empty());
}

TEST_F(CopyMissingValuesTest, EveryEnumerationOffersTheFullBuffers) {
  // A short name and value first must not shrink what later calls offer.
  SetValues(
      machine_, kSource,
      {DwordVal(u"A", 1), Val(Repeat(u'n', 259), kRegBinary, Bytes(1024)), DwordVal(u"Z", 2)});
  machine_.CreateKey(kDestination);
  {
    UniqueHkey source = OpenKey(kSource, kKeyRead);
    UniqueHkey destination = OpenKey(kDestination, kKeyQueryValue | kKeySetValue);
    CopyMissingValues(destination.get(), source.get());
  }
  EXPECT_EQ(ValuesOf(machine_, kDestination).size(), 3u);
}

TEST_F(CopyMissingValuesTest, EnumerationErrorEndsTheCopy) {
  SetValues(machine_, kSource, {DwordVal(u"A", 1), DwordVal(u"B", 2), DwordVal(u"C", 3)});
  machine_.CreateKey(kDestination);
  machine_.AddFault({"RegEnumValue", u"", 2, kErrorNoSystemResources});
  {
    UniqueHkey source = OpenKey(kSource, kKeyRead);
    UniqueHkey destination = OpenKey(kDestination, kKeyQueryValue | kKeySetValue);
    CopyMissingValues(destination.get(), source.get());
  }
  EXPECT_EQ(ValuesOf(machine_, kDestination), (std::vector<RegValueImage>{DwordVal(u"A", 1)}));
}

// A probe that fails for another reason than absence does not show that the
// value is missing; the destination keeps what it holds.
TEST_F(CopyMissingValuesTest, ProbeFailureOtherThanAbsenceKeepsTheValue) {
  SetValues(machine_, kSource, {DwordVal(u"A", 1)});
  SetValues(machine_, kDestination, {DwordVal(u"A", 7)});
  machine_.AddFault({"RegQueryValueEx", u"Destination", 0, kErrorInvalidData});
  {
    UniqueHkey source = OpenKey(kSource, kKeyRead);
    UniqueHkey destination = OpenKey(kDestination, kKeyQueryValue | kKeySetValue);
    CopyMissingValues(destination.get(), source.get());
  }
  EXPECT_EQ(ValuesOf(machine_, kDestination), (std::vector<RegValueImage>{DwordVal(u"A", 7)}));
}

}  // namespace
}  // namespace vexlo::test
