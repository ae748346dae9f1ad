// Copying defaults into an endpoint's settings: what is copied, in which
// order, what stays, and what counts as a failed copy.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/holders.h"
#include "settings/seeding.h"
#include "support/machine_builders.h"
#include "support/machine_fixture.h"

namespace vexlo::test {
namespace {

// Checks CopyMissingValues on an emulated registry, from a source key to a destination key below
// one test parent. Setup and results go straight to machine_, while the opens and the copy go
// through faults_, where errors can be injected and calls counted. Table cases compare the
// destination's values in order as well as content, and the source must come out unchanged.
// CopyFailureTest reuses the fixture with one fault in place and tells failures that end the copy
// from those that cost a single value.
constexpr char16_t kSource[] = u"Software\\Test\\Source";
constexpr char16_t kDestination[] = u"Software\\Test\\Destination";

struct CopyCase {
  const char* label;
  std::vector<RegValueImage> source;
  std::vector<RegValueImage> destinationBefore;
  std::vector<RegValueImage> destinationAfter;
  // The result CopyMissingValues must return; a case that leaves it out expects true.
  bool complete = true;
};

class CopyMissingValuesTest : public MachineTest {
 protected:
  void Run(const CopyCase& c) {
    // Removes source and destination together, so values of the previous table case cannot count
    // as held ones in this one.
    machine_.DeleteKey(u"Software\\Test");
    SetValues(machine_, kSource, c.source);
    SetValues(machine_, kDestination, c.destinationBefore);
    {
      UniqueHkey source = OpenKey(faults_, kSource, kKeyRead);
      UniqueHkey destination = OpenKey(faults_, kDestination, kKeyQueryValue | kKeySetValue);
      EXPECT_EQ(CopyMissingValues(faults_, destination.get(), source.get()), c.complete);
    }
    EXPECT_EQ(ValuesOf(machine_, kDestination), c.destinationAfter);
    EXPECT_EQ(ValuesOf(machine_, kSource), c.source) << "the source is only read";
  }
};

TEST_F(CopyMissingValuesTest, TableOfSourcesAndDestinations) {
  // Small values placed around the one under test: four shows that what came before it survives,
  // last shows that the copy went on past it.
  const RegValueImage four = Val(u"Four", kRegBinary, Bytes(4, 1));
  const RegValueImage last = Val(u"Last", kRegBinary, Bytes(4, 3));
  // The names are out of alphabetical order, so a sorted copy would fail the comparison. OddString
  // is a REG_SZ of three bytes, not a whole number of UTF-16 units, and Nothing has no data at
  // all; both must arrive exactly as stored.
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
  // Each case lists the source, the destination before and the destination after. Held values keep
  // their place and new ones follow in source order: with A, B, C in the source and B = 20 held,
  // the result is B = 20, A = 1, C = 3. Sizes are tried on both sides of a boundary, such as 1024
  // and 1025 bytes or names of 259 and 260 characters.
  const CopyCase cases[] = {
      {"every type and size as stored, in the source's order", allTypes, {}, allTypes},
      {"an empty source copies nothing", {}, {SzVal(u"Own", u"x")}, {SzVal(u"Own", u"x")}},
      {"data of 1025 bytes is copied with every value after it",
       {four, Val(u"Big", kRegBinary, Bytes(1025)), last},
       {},
       {four, Val(u"Big", kRegBinary, Bytes(1025)), last}},
      {"data of 256 KB is copied",
       {Val(u"Curve", kRegBinary, Bytes(256 * 1024 + 3, 5)), last},
       {},
       {Val(u"Curve", kRegBinary, Bytes(256 * 1024 + 3, 5)), last}},
      {"data of exactly 1024 bytes is copied",
       {Val(u"Edge", kRegBinary, Bytes(1024)), last},
       {},
       {Val(u"Edge", kRegBinary, Bytes(1024)), last}},
      {"a name of 259 characters is copied",
       {DwordVal(Repeat(u'n', 259), 1), last},
       {},
       {DwordVal(Repeat(u'n', 259), 1), last}},
      {"names of 260 and 300 characters are copied with every value after them",
       {four, DwordVal(Repeat(u'n', 260), 1), DwordVal(Repeat(u'm', 300), 2), last},
       {},
       {four, DwordVal(Repeat(u'n', 260), 1), DwordVal(Repeat(u'm', 300), 2), last}},
      {"a name of 16,383 characters, the registry's longest, is copied",
       {DwordVal(Repeat(u'x', 16383), 1), last},
       {},
       {DwordVal(Repeat(u'x', 16383), 1), last}},
      {"a large value the destination holds is kept and the copy goes on",
       {four, Val(u"Big", kRegBinary, Bytes(2000)), last},
       {Val(u"Big", kRegSz, Sz(u"mine"))},
       {Val(u"Big", kRegSz, Sz(u"mine")), four, last}},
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
      {"a held value of 4 KB is kept",
       {DwordVal(u"Gain", 3), four},
       {Val(u"Gain", kRegBinary, Bytes(4096, 9))},
       {Val(u"Gain", kRegBinary, Bytes(4096, 9)), four}},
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
    UniqueHkey source = OpenKey(faults_, kSource, kKeyRead);
    UniqueHkey destination = OpenKey(faults_, kDestination, kKeyQueryValue | kKeySetValue);
    CopyMissingValues(faults_, destination.get(), source.get());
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
    UniqueHkey source = OpenKey(faults_, kSource, kKeyRead);
    UniqueHkey destination = OpenKey(faults_, kDestination, kKeyQueryValue | kKeySetValue);
    CopyMissingValues(faults_, destination.get(), source.get());
  }
  // The middle value has a 259-character name and 1024 bytes of data and comes after the short A,
  // so a count of three shows that it was not lost.
  EXPECT_EQ(ValuesOf(machine_, kDestination).size(), 3u);
}

class CopyFailureTest : public CopyMissingValuesTest {
 protected:
  // Copies A, B, C into an empty destination with `fault` in place.
  std::vector<RegValueImage> CopyWith(const faults::FaultingPlatform::Fault& fault,
                                      bool* complete) {
    machine_.DeleteKey(u"Software\\Test");
    SetValues(machine_, kSource, {DwordVal(u"A", 1), DwordVal(u"B", 2), DwordVal(u"C", 3)});
    machine_.CreateKey(kDestination);
    // Drops any fault left from before, so that each run has exactly one in place.
    faults_.ClearFaults();
    faults_.AddFault(fault);
    {
      UniqueHkey source = OpenKey(faults_, kSource, kKeyRead);
      UniqueHkey destination = OpenKey(faults_, kDestination, kKeyQueryValue | kKeySetValue);
      // The opens above also go through faults_; resetting here makes the counts cover the copy
      // alone.
      machine_.ResetCalls();
      faults_.ResetCalls();
      *complete = CopyMissingValues(faults_, destination.get(), source.get());
    }
    faults_.ClearFaults();
    return ValuesOf(machine_, kDestination);
  }
};

TEST_F(CopyFailureTest, FailuresAreReportedAndNothingHeldIsReplaced) {
  struct Case {
    const char* label;
    faults::FaultingPlatform::Fault fault;
    std::vector<RegValueImage> after;
    bool complete;
  };
  // The number in a fault picks which matching call fails, and 0 stands for every one. With the
  // second RegEnumValue failing for lack of resources, A was already copied and the copy stops,
  // leaving A alone. The same call failing with kErrorMoreData is repeated instead, so A, B and C
  // all arrive and the copy is complete. A failed probe or write costs that value only, yet still
  // makes the result false.
  const Case cases[] = {
      {"an enumeration error ends the copy",
       {"RegEnumValue", u"", 2, kErrorNoSystemResources},
       {DwordVal(u"A", 1)},
       false},
      {"a value that grew once is read again",
       {"RegEnumValue", u"", 2, kErrorMoreData},
       {DwordVal(u"A", 1), DwordVal(u"B", 2), DwordVal(u"C", 3)},
       true},
      {"a value that keeps growing ends the copy",
       {"RegEnumValue", u"", 0, kErrorMoreData},
       {},
       false},
      {"a failed probe skips that value only",
       {"RegQueryValueEx", u"Destination|B", 0, kErrorNoSystemResources},
       {DwordVal(u"A", 1), DwordVal(u"C", 3)},
       false},
      {"a failed write skips that value only",
       {"RegSetValueEx", u"Destination|A", 0, kErrorAccessDenied},
       {DwordVal(u"B", 2), DwordVal(u"C", 3)},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Starts as the opposite of the expected result, so the check cannot pass unless the copy's
    // own answer was stored.
    bool complete = !c.complete;
    EXPECT_EQ(CopyWith(c.fault, &complete), c.after);
    EXPECT_EQ(complete, c.complete);
  }
}

TEST_F(CopyFailureTest, AValueThatKeepsGrowingIsReadABoundedNumberOfTimes) {
  bool complete = true;
  CopyWith({"RegEnumValue", u"", 0, kErrorMoreData}, &complete);
  EXPECT_FALSE(complete);
  // Every read failed, so only the wrapper saw them.
  EXPECT_GE(faults_.CallCount("RegEnumValue"), 2u) << "read again at least once";
  // Together with the check above, any count from two to eight passes: the test fixes that the
  // retries are bounded, not how many there are.
  EXPECT_LE(faults_.CallCount("RegEnumValue"), 8u);
  EXPECT_EQ(machine_.CallCount("RegSetValueEx"), 0u);
}

// A probe that fails for another reason than absence does not show that the
// value is missing; the destination keeps what it holds.
TEST_F(CopyMissingValuesTest, ProbeFailureOtherThanAbsenceKeepsTheValue) {
  SetValues(machine_, kSource, {DwordVal(u"A", 1)});
  SetValues(machine_, kDestination, {DwordVal(u"A", 7)});
  faults_.AddFault({"RegQueryValueEx", u"Destination", 0, kErrorInvalidData});
  {
    UniqueHkey source = OpenKey(faults_, kSource, kKeyRead);
    UniqueHkey destination = OpenKey(faults_, kDestination, kKeyQueryValue | kKeySetValue);
    // The copy must report false, since it could not learn whether A is held; writing A = 1 on a
    // guess would destroy the 7.
    EXPECT_FALSE(CopyMissingValues(faults_, destination.get(), source.get()));
  }
  EXPECT_EQ(ValuesOf(machine_, kDestination), (std::vector<RegValueImage>{DwordVal(u"A", 7)}));
}

TEST_F(CopyMissingValuesTest, AHeldValueOfAnySizeIsProbedOnceAndKept) {
  SetValues(machine_, kSource, {DwordVal(u"A", 1)});
  SetValues(machine_, kDestination, {Val(u"A", kRegBinary, Bytes(70000, 2))});
  {
    UniqueHkey source = OpenKey(faults_, kSource, kKeyRead);
    UniqueHkey destination = OpenKey(faults_, kDestination, kKeyQueryValue | kKeySetValue);
    machine_.ResetCalls();
    EXPECT_TRUE(CopyMissingValues(faults_, destination.get(), source.get()));
  }
  // One query settles that A is held, although it has 70,000 bytes: the data itself is not needed,
  // so there is no second read with a larger buffer.
  EXPECT_EQ(machine_.CallCount("RegQueryValueEx"), 1u);
  EXPECT_EQ(machine_.CallCount("RegSetValueEx"), 0u);
}

}  // namespace
}  // namespace vexlo::test
