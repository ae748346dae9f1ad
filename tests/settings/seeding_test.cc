// Seeding endpoints: the marker test, the product property value, the order
// of writes, the plug-in settings key and the failure paths.

#include "settings/seeding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "discovery/endpoint_record.h"
#include "ids/known_ids.h"
#include "support/machine_builders.h"
#include "support/machine_fixture.h"

namespace vexlo::test {
namespace {

// Checks that seeding copies the product root's defaults into an endpoint's settings key and its
// eleven feature keys, and sets the marker last, once the rest has succeeded. The fixture puts two
// defaults on the root. Tests then run either the whole pass through InitializeEndpointSettings,
// which tests the marker and skips marked endpoints, or SeedEndpointSettings directly, without
// that test. Errors are injected through faults_, and results are read from machine_, both as
// stored values and as the log of calls.
class SeedingTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // Runs after the base SetUp and before each test body; a test that needs other defaults
    // deletes the root and writes its own.
    SetValues(machine_, kRoot, rootDefaults_);
  }

  static EndpointRecord Record(std::u16string_view id, HostKind host = kHostKindNotHosted) {
    EndpointRecord r;
    r.endpointId = ParseGuid(id);
    r.hostKind = host;
    return r;
  }

  std::optional<RegValueImage> Marker(std::u16string_view keyPath) const {
    return machine_.Value(keyPath, kMarkerName);
  }

  // The order matters: tests expect the copies in the endpoint key as Volume, then Preset.
  const std::vector<RegValueImage> rootDefaults_ = {DwordVal(u"Volume", 50),
                                                    SzVal(u"Preset", u"Music")};
};

// --- Marker test ---

struct MarkerCase {
  const char* label;
  // When false, no marker is written, and type and data are not used.
  bool present;
  std::uint32_t type;
  std::vector<std::uint8_t> data;
  bool seeded;
};

TEST_F(SeedingTest, MarkerDecidesWhetherTheEndpointIsSeeded) {
  // A marker that is missing, empty or a four-byte zero means not yet seeded; the others here
  // count as set. The type does not decide it: empty binary and empty string both lead to seeding,
  // while the two bytes 1, 0 do not, and eight zero bytes count as set both as REG_BINARY and as
  // REG_QWORD.
  const MarkerCase cases[] = {
      {"missing", false, 0, {}, true},
      {"REG_DWORD 0", true, kRegDword, DwordData(0), true},
      {"REG_DWORD 1", true, kRegDword, DwordData(1), false},
      {"REG_DWORD 0x01040101", true, kRegDword, DwordData(kMarker), false},
      {"REG_DWORD 0x80000000", true, kRegDword, DwordData(0x80000000u), false},
      {"8 bytes, not zero", true, kRegBinary, Bytes(8, 1), false},
      {"8 bytes of zeros: too long to read, counts as set", true, kRegBinary, Bytes(8, 0), false},
      {"REG_QWORD 0", true, kRegQword, Bytes(8, 0), false},
      {"2 bytes, not zero", true, kRegBinary, {1, 0}, false},
      {"empty binary", true, kRegBinary, {}, true},
      {"empty string", true, kRegSz, Sz(u""), true},
      {"string \"1\"", true, kRegSz, Sz(u"1"), false},
  };
  const std::u16string id = EndpointId(1);
  for (const MarkerCase& c : cases) {
    SCOPED_TRACE(c.label);
    machine_.DeleteKey(EndpointKey(id));
    // The key is made anew without a marker, so the missing case tests a key that exists, not an
    // absent key.
    machine_.CreateKey(EndpointKey(id));
    if (c.present) machine_.SetValue(EndpointKey(id), kMarkerName, c.type, c.data);

    InitializeEndpointSettings(NewPass(), {Record(id)});

    const auto volume = machine_.Value(EndpointKey(id), u"Volume");
    const auto marker = Marker(EndpointKey(id));
    if (c.seeded) {
      EXPECT_TRUE(volume.has_value()) << "defaults copied";
      ASSERT_TRUE(marker.has_value());
      EXPECT_EQ(*marker, DwordVal(kMarkerName, kMarker));
      // Eleven is the length of the seed list: each feature gets a subkey, although the root here
      // has no feature keys to copy from.
      EXPECT_EQ(SubkeysOf(machine_, EndpointKey(id)).size(), 11u);
    } else {
      EXPECT_FALSE(volume.has_value()) << "nothing copied";
      ASSERT_TRUE(marker.has_value());
      EXPECT_EQ(*marker, Val(kMarkerName, c.type, c.data)) << "marker untouched";
      EXPECT_TRUE(SubkeysOf(machine_, EndpointKey(id)).empty());
    }
  }
}

TEST_F(SeedingTest, FirstPassCreatesAndMarksTheEndpointKey) {
  const std::u16string id = EndpointId(2);
  InitializeEndpointSettings(NewPass(), {Record(id)});
  // The comparison includes order: the two root defaults in their own order, then the marker. No
  // product value appears, because this endpoint has none.
  EXPECT_EQ(ValuesOf(machine_, EndpointKey(id)),
            (std::vector<RegValueImage>{DwordVal(u"Volume", 50), SzVal(u"Preset", u"Music"),
                                        DwordVal(kMarkerName, kMarker)}));
}

TEST_F(SeedingTest, InitialisedEndpointCostsOneOpenAndTwoQueries) {
  const std::u16string id = EndpointId(3);
  machine_.SetDword(EndpointKey(id), kMarkerName, kMarker);
  SetIdtClass(machine_, kIdtLfxKey, kIdtLfxClassText);  // a lookup would show
  machine_.ResetCalls();

  EXPECT_TRUE(InitializeEndpointSettings(NewPass(), {Record(id)}));

  EXPECT_EQ(machine_.CallCount("RegOpenKeyEx"), 2u)
      << "the root (as itself, below its parent), then the endpoint key";
  EXPECT_EQ(CallsOn(machine_, "RegOpenKeyEx", id), 1u);
  // The root's and the endpoint key's link tests, and the marker.
  EXPECT_EQ(machine_.CallCount("RegQueryValueEx"), 3u);
  EXPECT_EQ(CallsOn(machine_, "RegQueryValueEx", EndpointKey(id) + u"|" + kSymbolicLinkValueName),
            1u);
  EXPECT_EQ(CallsOn(machine_, "RegQueryValueEx", EndpointKey(id) + u"|" + kMarkerName), 1u);
  // With the marker set, the pass stops before any of the work of seeding: nothing is created,
  // written or enumerated, and no plug-in lookup is started.
  EXPECT_EQ(machine_.CallCount("RegCreateKeyEx"), 0u);
  EXPECT_EQ(machine_.CallCount("RegSetValueEx"), 0u);
  EXPECT_EQ(machine_.CallCount("RegEnumValue"), 0u);
  EXPECT_EQ(machine_.CallCount("CoCreateInstance"), 0u);
}

TEST_F(SeedingTest, EmptyListOrInitialisedListChangesNothing) {
  // A marker of 1 counts as set and must stay 1; it is not raised to kMarker.
  machine_.SetDword(EndpointKey(EndpointId(1)), kMarkerName, 1);
  machine_.SetDword(EndpointKey(EndpointId(2)), kMarkerName, kMarker);
  const auto before = machine_.Export();
  EXPECT_TRUE(InitializeEndpointSettings(NewPass(), {}));
  EXPECT_TRUE(
      InitializeEndpointSettings(NewPass(), {Record(EndpointId(1)), Record(EndpointId(2))}));
  const auto after = machine_.Export();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_TRUE(SamePath(after[i].path, before[i].path));
    EXPECT_EQ(after[i].values, before[i].values);
  }
  EXPECT_EQ(machine_.CallCount("RegSetValueEx"), 0u);
}

TEST_F(SeedingTest, IdtHostedRecordLeavesNoTrace) {
  const std::u16string id = EndpointId(4);
  // The product value 7 would be copied if the record were seeded, so a pass that failed to skip
  // it would leave a visible write.
  EndpointSetup(machine_, id).PreMix(kProductClsidText).ProductValue(7);
  machine_.ResetCalls();
  InitializeEndpointSettings(NewPass(), {Record(id, kHostKindIdtPlugin)});
  EXPECT_FALSE(machine_.KeyExists(EndpointKey(id)));
  EXPECT_EQ(machine_.CallCount("RegCreateKeyEx"), 0u);
  EXPECT_EQ(machine_.CallCount("RegSetValueEx"), 0u);
}

TEST_F(SeedingTest, RecordsAreVisitedInListOrderSkippingOnlyIdtHosted) {
  const std::u16string a = EndpointId(5), b = EndpointId(6), c = EndpointId(7);
  machine_.ResetCalls();
  // The records are passed with the highest number first, so a pass that sorted them by number
  // would write the markers the other way round.
  InitializeEndpointSettings(NewPass(), {Record(c), Record(b, kHostKindIdtPlugin), Record(a)});
  std::vector<std::u16string> markers;
  // Each seeded endpoint gets one marker write, and the marker comes last, so the order of the
  // marker writes is the order of the visits. Logged writes have the form key|value, hence the bar
  // in the search text.
  for (const std::u16string& p : CallPaths(machine_, "RegSetValueEx")) {
    if (AsciiLower(p).find(u"|vexloendpointisinitialized") != std::u16string::npos) {
      markers.push_back(p);
    }
  }
  ASSERT_EQ(markers.size(), 2u);
  EXPECT_NE(AsciiLower(markers[0]).find(AsciiLower(c)), std::u16string::npos);
  EXPECT_NE(AsciiLower(markers[1]).find(AsciiLower(a)), std::u16string::npos);
  EXPECT_FALSE(machine_.KeyExists(EndpointKey(b)));
}

TEST_F(SeedingTest, MissingRootDoesNothing) {
  machine_.DeleteKey(kRoot);
  const std::u16string id = EndpointId(8);
  // A missing root counts as success with nothing to do, not as a failure, and the pass must not
  // bring the root into being either.
  EXPECT_TRUE(InitializeEndpointSettings(NewPass(), {Record(id)}));
  EXPECT_FALSE(machine_.KeyExists(kRoot));
  EXPECT_EQ(machine_.CallCount("RegCreateKeyEx"), 0u);
  EXPECT_EQ(machine_.CallCount("RegSetValueEx"), 0u);
}

TEST_F(SeedingTest, GuidNullRecordWritesNothing) {
  // Its marker test addresses the root itself; it yields no settings paths.
  EndpointRecord record;
  record.hostKind = kHostKindNotHosted;
  const auto before = machine_.Export();
  machine_.ResetCalls();
  InitializeEndpointSettings(NewPass(), {record});
  EXPECT_EQ(machine_.CallCount("RegCreateKeyEx"), 0u);
  EXPECT_EQ(machine_.CallCount("RegSetValueEx"), 0u);
  const auto after = machine_.Export();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i].values, before[i].values);
}

TEST_F(SeedingTest, UnopenableEndpointKeyIsStillSeeded) {
  const std::u16string id = EndpointId(9);
  // The marker test's own creation fails; seeding creates the key itself.
  faults_.AddFault({"RegCreateKeyEx", u"", 1, kErrorAccessDenied});
  // Only the first RegCreateKeyEx fails, the one of the marker test. The endpoint then counts as
  // not yet seeded, and the later creation, made by the seeding, succeeds.
  InitializeEndpointSettings(NewPass(), {Record(id)});
  ASSERT_TRUE(Marker(EndpointKey(id)).has_value());
  EXPECT_TRUE(machine_.Value(EndpointKey(id), u"Volume").has_value());
}

// --- The product property value ---

struct ProductValueCase {
  const char* label;
  bool fxKey;
  bool present;
  std::uint32_t type;
  std::vector<std::uint8_t> data;
  // What the reader must return; 0 also stands for a value that is missing or of the wrong form.
  std::uint32_t expected;
};

TEST_F(SeedingTest, ProductPropertyValueIsAFourByteDword) {
  // Only a REG_DWORD of exactly four bytes counts. The bytes of 7 stored as REG_BINARY give 0, as
  // do eight bytes labelled REG_DWORD, while 0xFFFFFFFF comes through unchanged and is not taken
  // for an error.
  const ProductValueCase cases[] = {
      {"REG_DWORD 7", true, true, kRegDword, DwordData(7), 7},
      {"REG_DWORD 0xFFFFFFFF", true, true, kRegDword, DwordData(0xFFFFFFFFu), 0xFFFFFFFFu},
      {"REG_DWORD 0", true, true, kRegDword, DwordData(0), 0},
      {"REG_BINARY of 4 bytes", true, true, kRegBinary, DwordData(7), 0},
      {"REG_SZ", true, true, kRegSz, Sz(u"7"), 0},
      {"REG_DWORD of 8 bytes", true, true, kRegDword, Bytes(8, 1), 0},
      {"REG_QWORD", true, true, kRegQword, Bytes(8, 1), 0},
      {"missing value", true, false, 0, {}, 0},
      {"missing FxProperties key", false, false, 0, {}, 0},
  };
  for (const ProductValueCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::u16string id = EndpointId(10);
    // Removes the FxProperties key of the case before, which would otherwise survive into the
    // cases that lack the value or the key.
    machine_.DeleteKey(RenderKey(id));
    EndpointSetup endpoint(machine_, id);
    if (c.fxKey) machine_.CreateKey(FxKey(id));
    if (c.present) endpoint.Fx(kProductValueName, c.type, c.data);
    EXPECT_EQ(ReadProductPropertyValue(faults_, ParseGuid(id)), c.expected);

    machine_.DeleteKey(EndpointKey(id));
    InitializeEndpointSettings(NewPass(), {Record(id)});
    const auto written = machine_.Value(EndpointKey(id), kProductValueName);
    // A result of 0 is not written, so a stored 0 and a missing value leave the settings key
    // alike.
    if (c.expected != 0) {
      ASSERT_TRUE(written.has_value());
      EXPECT_EQ(*written, DwordVal(kProductValueName, c.expected));
    } else {
      EXPECT_FALSE(written.has_value());
    }
  }
}

TEST_F(SeedingTest, ProductPropertyValueWithoutRenderKeyIsZero) {
  EXPECT_EQ(ReadProductPropertyValue(faults_, ParseGuid(EndpointId(11))), 0u);
}

TEST_F(SeedingTest, SeedingAgainAddsOnlyWhatIsMissing) {
  struct Case {
    const char* label;
    std::uint32_t current;       // in FxProperties; 0: none
    std::uint32_t productAfter;  // in the settings key
  };
  // The endpoint's marker is 0, so the pass seeds once more. Volume 99 is kept against the root's
  // 50, the marker is rewritten in place, and the missing Preset and NewDefault are added at the
  // end. Besides the marker, only the product value is replaced, 9 becoming 5, and only when the
  // current value is not 0.
  const Case cases[] = {
      {"current value 0 keeps the earlier copy", 0, 9},
      {"current value 5 replaces it", 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::u16string id = EndpointId(12);
    machine_.DeleteKey(RenderKey(id));
    machine_.DeleteKey(EndpointKey(id));
    EndpointSetup endpoint(machine_, id);
    if (c.current != 0) endpoint.ProductValue(c.current);
    SetValues(machine_, EndpointKey(id),
              {DwordVal(u"Volume", 99), DwordVal(kMarkerName, 0), DwordVal(kProductValueName, 9)});
    machine_.SetDword(kRoot, u"NewDefault", 1);

    InitializeEndpointSettings(NewPass(), {Record(id)});

    EXPECT_EQ(ValuesOf(machine_, EndpointKey(id)),
              (std::vector<RegValueImage>{DwordVal(u"Volume", 99), DwordVal(kMarkerName, kMarker),
                                          DwordVal(kProductValueName, c.productAfter),
                                          SzVal(u"Preset", u"Music"), DwordVal(u"NewDefault", 1)}));
  }
}

// --- The order of writes and the feature keys ---

TEST_F(SeedingTest, WritesRootCopiesValueFeaturesInTableOrderThenTheMarker) {
  const std::u16string id = EndpointId(13);
  SetValues(machine_, Join(kRoot, u"Ambrel"), {DwordVal(u"Depth", 1)});
  SetValues(machine_, Join(kRoot, u"Harlune"), {DwordVal(u"Width", 2), SzVal(u"Mode", u"wide")});
  SetValues(machine_, Join(kRoot, u"Kestin"), {DwordVal(u"Level", 3)});
  machine_.ResetCalls();

  // Called directly, so the log starts with the creation of the settings key and holds no creation
  // by a marker test.
  SeedEndpointSettings(NewPass(), ParseGuid(id), 7);

  const std::u16string key = EndpointKey(id);
  std::vector<std::u16string> expected = {
      u"create " + key,
      u"set " + key + u"|Volume",
      u"set " + key + u"|Preset",
      u"set " + key + u"|" + kProductValueName,
  };
  // Three of the eleven features have global defaults; the other eight must show a creation and no
  // write.
  for (const char16_t* name : kFeatureNames) {
    expected.push_back(u"create " + Join(key, name));
    if (std::u16string_view(name) == u"Ambrel") {
      expected.push_back(u"set " + Join(key, name) + u"|Depth");
    } else if (std::u16string_view(name) == u"Harlune") {
      expected.push_back(u"set " + Join(key, name) + u"|Width");
      expected.push_back(u"set " + Join(key, name) + u"|Mode");
    } else if (std::u16string_view(name) == u"Kestin") {
      expected.push_back(u"set " + Join(key, name) + u"|Level");
    }
  }
  // The marker closes the sequence, because a set marker makes later passes skip the endpoint:
  // written earlier, it would hide a seeding that broke off halfway.
  expected.push_back(u"set " + key + u"|" + kMarkerName);
  std::vector<std::u16string> actual;
  // Keeps only creations and writes, so the opens, queries and enumerations between them do not
  // matter. Both sides are lowercased because registry names ignore case.
  for (const EmulatedMachine::Call& call : machine_.Calls()) {
    if (call.operation == "RegCreateKeyEx") actual.push_back(AsciiLower(u"create " + call.path));
    if (call.operation == "RegSetValueEx") actual.push_back(AsciiLower(u"set " + call.path));
  }
  for (std::u16string& e : expected) e = AsciiLower(e);
  EXPECT_EQ(actual, expected);

  // A feature without a global key gets an empty endpoint feature key.
  EXPECT_TRUE(machine_.KeyExists(Join(key, u"Brisen")));
  EXPECT_TRUE(ValuesOf(machine_, Join(key, u"Brisen")).empty());
  EXPECT_EQ(ValuesOf(machine_, Join(key, u"Harlune")),
            (std::vector<RegValueImage>{DwordVal(u"Width", 2), SzVal(u"Mode", u"wide")}));
  EXPECT_EQ(
      ValuesOf(machine_, key),
      (std::vector<RegValueImage>{DwordVal(u"Volume", 50), SzVal(u"Preset", u"Music"),
                                  DwordVal(kProductValueName, 7), DwordVal(kMarkerName, kMarker)}));
}

TEST_F(SeedingTest, GlobalFeatureSubkeysAreNotCopied) {
  const std::u16string id = EndpointId(14);
  // The global key Corvane has a subkey but no value of its own, so the endpoint's Corvane must
  // exist and be empty: only values are copied, not the tree below.
  SetValues(machine_, Join(kRoot, u"Corvane\\Bands"), {DwordVal(u"Count", 10)});
  SeedEndpointSettings(NewPass(), ParseGuid(id), 0);
  EXPECT_TRUE(machine_.KeyExists(Join(EndpointKey(id), u"Corvane")));
  EXPECT_TRUE(SubkeysOf(machine_, Join(EndpointKey(id), u"Corvane")).empty());
}

TEST_F(SeedingTest, SettingsKeyThatCannotBeCreatedStillGetsFeatureKeysTried) {
  const std::u16string id = EndpointId(15);
  // An empty path matches any key, and the first creation is that of the settings key itself. The
  // feature keys are still created, so the settings key exists as their parent, but without copied
  // defaults and without a marker.
  faults_.AddFault({"RegCreateKeyEx", u"", 1, kErrorAccessDenied});
  SeedEndpointSettings(NewPass(), ParseGuid(id), 7);
  EXPECT_FALSE(Marker(EndpointKey(id)).has_value());
  EXPECT_FALSE(machine_.Value(EndpointKey(id), u"Volume").has_value());
  EXPECT_EQ(SubkeysOf(machine_, EndpointKey(id)).size(), 11u);
}

TEST_F(SeedingTest, UnreadableRootWritesNothing) {
  // Every key of an endpoint's settings below the root is reached from the
  // root opened as itself: a root that cannot be opened leaves no way there
  // that follows no link.
  const std::u16string id = EndpointId(1);
  SetValues(machine_, Join(kRoot, u"Ambrel"), {DwordVal(u"Depth", 1)});
  // The first open of the root path during seeding is the root itself; the
  // global feature keys come after it.
  faults_.AddFault({"RegOpenKeyEx", kRoot, 1, kErrorAccessDenied});
  // Receives the reason for the failure beside the false return, here the error of the refused
  // open.
  SeedingResult result;
  EXPECT_FALSE(SeedEndpointSettings(NewPass(), ParseGuid(id), 7, true, &result));
  EXPECT_EQ(result.failure, kErrorAccessDenied);
  EXPECT_FALSE(machine_.KeyExists(EndpointKey(id)));
}

TEST_F(SeedingTest, FeatureKeyThatCannotBeCreatedIsSkipped) {
  const std::u16string id = EndpointId(2);
  SetValues(machine_, Join(kRoot, u"Corvane"), {DwordVal(u"Bands", 10)});
  SetValues(machine_, Join(kRoot, u"Dallow"), {DwordVal(u"Delay", 4)});
  // The 0 makes every creation on this path fail, so a retry would not help. Dallow, which comes
  // after Corvane in the table, must still be seeded, leaving ten of the eleven subkeys.
  faults_.AddFault({"RegCreateKeyEx", u"\\Corvane", 0, kErrorAccessDenied});
  SeedEndpointSettings(NewPass(), ParseGuid(id), 0);
  EXPECT_FALSE(machine_.KeyExists(Join(EndpointKey(id), u"Corvane")));
  EXPECT_EQ(ValuesOf(machine_, Join(EndpointKey(id), u"Dallow")),
            (std::vector<RegValueImage>{DwordVal(u"Delay", 4)}));
  EXPECT_EQ(SubkeysOf(machine_, EndpointKey(id)).size(), 10u);
}

TEST_F(SeedingTest, ExistingEndpointFeatureValuesAreKept) {
  const std::u16string id = EndpointId(3);
  SetValues(machine_, Join(kRoot, u"Evrin"), {DwordVal(u"Room", 1), DwordVal(u"Decay", 2)});
  // Decay 20 is the endpoint's own value: it stays in front and is not replaced by the global 2,
  // while Room, which the endpoint lacks, is added behind it.
  SetValues(machine_, Join(EndpointKey(id), u"Evrin"), {DwordVal(u"Decay", 20)});
  SeedEndpointSettings(NewPass(), ParseGuid(id), 0);
  EXPECT_EQ(ValuesOf(machine_, Join(EndpointKey(id), u"Evrin")),
            (std::vector<RegValueImage>{DwordVal(u"Decay", 20), DwordVal(u"Room", 1)}));
}

// --- The marker means complete ---

TEST_F(SeedingTest, AnyFailureOfTheSeedingLeavesTheEndpointUnmarkedUntilAPassCompletesIt) {
  struct Case {
    const char* label;
    faults::FaultingPlatform::Fault fault;
    // Whether the marker is there after the first pass, the one with the fault.
    bool marked;
    // False only where the endpoint was marked with an empty Harlune key: the global key was
    // reported missing, which is no failure, so the next pass skips the endpoint and Width never
    // arrives.
    bool featureCopied = true;
  };
  const std::u16string id = EndpointId(5);
  const std::u16string key = EndpointKey(id);
  // The faults hit different stages of the seeding, from the root defaults to the marker itself.
  // With the write of Volume refused, for example, the first pass must leave no marker; the second
  // therefore seeds again and adds Volume.
  const Case cases[] = {
      {"no failure", {}, true},
      {"a root default cannot be enumerated",
       {"RegEnumValue", u"Vexlo Labs\\APO", 2, kErrorNoSystemResources},
       false},
      {"a probe fails", {"RegQueryValueEx", key + u"|Preset", 0, kErrorNoSystemResources}, false},
      {"a default cannot be written",
       {"RegSetValueEx", key + u"|Volume", 0, kErrorAccessDenied},
       false},
      {"the product property value cannot be written",
       {"RegSetValueEx", key + u"|" + kProductValueName, 0, kErrorAccessDenied},
       false},
      {"the product property value cannot be read",
       {"RegOpenKeyEx", u"\\FxProperties", 0, kErrorNoSystemResources},
       false},
      {"a feature key cannot be created",
       {"RegCreateKeyEx", u"\\Dallow", 0, kErrorAccessDenied},
       false},
      {"a global feature key cannot be opened",
       {"RegOpenKeyEx", u"APO\\Harlune", 0, kErrorAccessDenied},
       false},
      {"a global feature default cannot be enumerated",
       {"RegEnumValue", u"APO\\Harlune", 1, kErrorNoSystemResources},
       false},
      {"a missing global feature key is no failure",
       {"RegOpenKeyEx", u"APO\\Harlune", 0, kErrorFileNotFound},
       true,
       false},
      {"the marker cannot be written",
       {"RegSetValueEx", key + u"|" + kMarkerName, 0, kErrorAccessDenied},
       false},
  };
  SetValues(machine_, Join(kRoot, u"Harlune"), {DwordVal(u"Width", 2)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    machine_.DeleteKey(RenderKey(id));
    machine_.DeleteKey(key);
    EndpointSetup(machine_, id).ProductValue(6);
    // Preset is held with the user's own text before the first pass, so both passes must leave it
    // as Mine and not turn it into the root's Music.
    SetValues(machine_, key, {SzVal(u"Preset", u"Mine")});
    faults_.ClearFaults();
    // The first case has no operation and so runs without a fault.
    if (!c.fault.operation.empty()) faults_.AddFault(c.fault);

    InitializeEndpointSettings(NewPass(), {Record(id)});
    EXPECT_EQ(Marker(key).has_value(), c.marked);

    // The next pass completes the seeding (in whatever order the values
    // come) and keeps what the user stored.
    faults_.ClearFaults();
    InitializeEndpointSettings(NewPass(), {Record(id)});
    std::vector<RegValueImage> values = ValuesOf(machine_, key);
    // Volume may be stored by either pass, so its place varies with the fault. Sorting by name
    // gives a fixed order, compared by code unit: VexloEndpointIsInitialized comes before Volume,
    // since e is below o.
    std::sort(values.begin(), values.end(),
              [](const RegValueImage& a, const RegValueImage& b) { return a.name < b.name; });
    EXPECT_EQ(values, (std::vector<RegValueImage>{
                          SzVal(u"Preset", u"Mine"), DwordVal(kMarkerName, kMarker),
                          DwordVal(u"Volume", 50), DwordVal(kProductValueName, 6)}));
    EXPECT_EQ(ValuesOf(machine_, Join(key, u"Harlune")),
              c.featureCopied ? std::vector<RegValueImage>{DwordVal(u"Width", 2)}
                              : std::vector<RegValueImage>{});
    EXPECT_EQ(SubkeysOf(machine_, key).size(), 11u);
  }
}

// A default named like the marker (in any case) is not copied: it would
// mark the endpoint before its feature keys are seeded, and a failure after
// it would never be completed.
TEST_F(SeedingTest, ARootDefaultNamedLikeTheMarkerIsNotCopied) {
  const std::u16string id = EndpointId(6);
  const std::u16string key = EndpointKey(id);
  for (const char16_t* name : {kMarkerName, u"VEXLOENDPOINTISINITIALIZED"}) {
    SCOPED_TRACE(Utf8(name));
    machine_.DeleteKey(key);
    machine_.DeleteKey(kRoot);
    // The value 7 differs from kMarker, so a copied default can be told from the marker that
    // seeding writes. The fixture's Preset went with the deleted root.
    SetValues(machine_, kRoot, {DwordVal(u"Volume", 50), DwordVal(name, 7)});
    // Kestin is the last feature in the table, so the failure comes after the root defaults and
    // the other ten features have had their turn.
    faults_.AddFault({"RegCreateKeyEx", u"\\Kestin", 0, kErrorAccessDenied});
    InitializeEndpointSettings(NewPass(), {Record(id)});
    EXPECT_EQ(ValuesOf(machine_, key), (std::vector<RegValueImage>{DwordVal(u"Volume", 50)}))
        << "unmarked while a feature key is missing";

    faults_.ClearFaults();
    InitializeEndpointSettings(NewPass(), {Record(id)});
    EXPECT_EQ(ValuesOf(machine_, key),
              (std::vector<RegValueImage>{DwordVal(u"Volume", 50), DwordVal(kMarkerName, kMarker)}))
        << "the marker is seeding's own value";
    EXPECT_TRUE(machine_.KeyExists(Join(key, u"Kestin")));
  }
}

// --- The plug-in settings key ---

TEST_F(SeedingTest, SettingsOfAnIdtPluginEndpointGoBelowThePluginKey) {
  // The IDT LFX class registered as the endpoint's post-mix effect: the
  // endpoint is not detected as hosted (the LFX class pairs with pre-mix
  // only), but the lookup pairs by the matching class and finds GFX.
  const std::u16string id = EndpointId(4);
  SetIdtClass(machine_, kIdtLfxKey, kIdtLfxClassText);
  EndpointSetup(machine_, id)
      .PreMix(kProductClsidText)
      .PostMix(kIdtLfxClassText)
      .IdtNameProperty(u"Speakers")
      .ProductValue(3);
  const std::u16string plugin = PluginKey(kGfxPrefix, u"Speakers");
  machine_.CreateKey(plugin);
  SetValues(machine_, Join(kRoot, u"Istra"), {DwordVal(u"Focus", 5)});

  InitializeEndpointSettings(NewPass(), {Record(id)});

  EXPECT_EQ(
      ValuesOf(machine_, plugin),
      (std::vector<RegValueImage>{DwordVal(u"Volume", 50), SzVal(u"Preset", u"Music"),
                                  DwordVal(kProductValueName, 3), DwordVal(kMarkerName, kMarker)}));
  EXPECT_EQ(ValuesOf(machine_, Join(plugin, u"Istra")),
            (std::vector<RegValueImage>{DwordVal(u"Focus", 5)}));
  EXPECT_EQ(SubkeysOf(machine_, plugin).size(), 11u);
  // The endpoint key the marker test made stays empty.
  EXPECT_TRUE(machine_.KeyExists(EndpointKey(id)));
  EXPECT_TRUE(ValuesOf(machine_, EndpointKey(id)).empty());
  EXPECT_TRUE(SubkeysOf(machine_, EndpointKey(id)).empty());

  // The marker there is never read: the next pass seeds again, keeping what
  // another program changed and rewriting only the marker and the value.
  machine_.SetDword(plugin, u"Volume", 80);
  machine_.ResetCalls();
  // The endpoint key is still unmarked, as the marker went to the plug-in key, so the marker test
  // lets the seeding run again. Volume is held at 80 and Preset and Focus are held too; the
  // product value 3 is not 0 and is written again, which with the marker makes two writes.
  InitializeEndpointSettings(NewPass(), {Record(id)});
  EXPECT_EQ(*machine_.Value(plugin, u"Volume"), DwordVal(u"Volume", 80));
  EXPECT_EQ(CallsOn(machine_, "RegSetValueEx", plugin + u"|" + kMarkerName), 1u);
  EXPECT_EQ(machine_.CallCount("RegSetValueEx"), 2u) << "marker and product value only";
}

}  // namespace
}  // namespace vexlo::test
