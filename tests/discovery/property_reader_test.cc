// Reading one endpoint: the include flag and identifier from the device's
// property store, the effect classes from its FxProperties key.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "discovery/enumeration.h"
#include "ids/known_ids.h"
#include "support/fake_device.h"
#include "support/machine_builders.h"
#include "support/machine_fixture.h"

namespace vexlo::test {
namespace {

// Each test feeds the reader from two sides. The fake device's property store supplies the
// identifier, the include flag and the IDT name, while the machine's registry supplies the effect
// classes and the IDT and plug-in keys. The identifier joins them: it names the registry key to
// read, so a test that expects classes must use the same one in the store and in `EndpointSetup`.
class PropertyReaderTest : public MachineTest {
 protected:
  // Reads `device` into a fresh record; the reader gets its own reference.
  bool Read(FakeDevice& device, EndpointRecord* record) {
    // After a successful read the record holds the one remaining reference; after a failed one the
    // count is back to 0.
    return ReadEndpointProperties(faults_, ComPtr<Device>::Share(&device), record);
  }
};

// `setup` fills the store and `identified` is the expected return value. The other two are the
// expected fields, which are checked even when the read returns false.
struct StoreCase {
  const char* label;
  std::function<void(FakeDevice&)> setup;
  bool identified;
  IncludeFlag include;
  std::u16string idText;
};

TEST_F(PropertyReaderTest, PropertyStoreCases) {
  const std::u16string id = EndpointId(1);
  const auto withId = [id](FakeDevice& d) {
    d.store.Set(kPkeyEndpointGuid, kSOk, TextVariant(id));
  };
  // Success statuses other than `S_OK` are accepted, but the types are strict: the flag must be
  // `VT_UI4` and the identifier a string. A value of another type counts as absent, so a signed 1
  // gives a flag of 0. Text that is not a GUID still identifies the device, with an empty
  // identifier. The last case shows that the flag is kept in the record even though the missing
  // identifier makes the read fail.
  const StoreCase cases[] = {
      {"identifier only", withId, true, 0, id},
      {"identifier in lower case",
       [&](FakeDevice& d) { d.store.Set(kPkeyEndpointGuid, kSOk, TextVariant(AsciiLower(id))); },
       true, 0, id},
      {"identifier with a success status other than S_OK",
       [&](FakeDevice& d) { d.store.Set(kPkeyEndpointGuid, kSFalse, TextVariant(id)); }, true, 0,
       id},
      {"identifier that is not a GUID",
       [](FakeDevice& d) { d.store.Set(kPkeyEndpointGuid, kSOk, TextVariant(u"Unavailable")); },
       true, 0, u""},
      {"identifier missing", [](FakeDevice&) {}, false, 0, u""},
      {"identifier of type VT_UI4",
       [](FakeDevice& d) { d.store.Set(kPkeyEndpointGuid, kSOk, NumberVariant(kVtUi4, 1)); }, false,
       0, u""},
      {"identifier with a failing status",
       [&](FakeDevice& d) { d.store.Set(kPkeyEndpointGuid, kEFail, TextVariant(id)); }, false, 0,
       u""},
      {"include VT_UI4 5",
       [&](FakeDevice& d) {
         withId(d);
         d.store.Set(kPkeyIncludeFlag, kSOk, NumberVariant(kVtUi4, 5));
       },
       true, 5, id},
      {"include VT_UI4 0xFFFFFFFF",
       [&](FakeDevice& d) {
         withId(d);
         d.store.Set(kPkeyIncludeFlag, kSOk, NumberVariant(kVtUi4, 0xFFFFFFFFu));
       },
       true, 0xFFFFFFFFu, id},
      {"include with a success status other than S_OK",
       [&](FakeDevice& d) {
         withId(d);
         d.store.Set(kPkeyIncludeFlag, kSFalse, NumberVariant(kVtUi4, 2));
       },
       true, 2, id},
      {"include as a signed integer",
       [&](FakeDevice& d) {
         withId(d);
         d.store.Set(kPkeyIncludeFlag, kSOk, NumberVariant(kVtI4, 1));
       },
       true, 0, id},
      {"include as a boolean",
       [&](FakeDevice& d) {
         withId(d);
         d.store.Set(kPkeyIncludeFlag, kSOk, NumberVariant(kVtBool, 0xFFFF));
       },
       true, 0, id},
      {"include as a string",
       [&](FakeDevice& d) {
         withId(d);
         d.store.Set(kPkeyIncludeFlag, kSOk, TextVariant(u"1"));
       },
       true, 0, id},
      {"include with a failing status",
       [&](FakeDevice& d) {
         withId(d);
         d.store.Set(kPkeyIncludeFlag, kEFail, NumberVariant(kVtUi4, 1));
       },
       true, 0, id},
      {"include present, identifier missing",
       [](FakeDevice& d) { d.store.Set(kPkeyIncludeFlag, kSOk, NumberVariant(kVtUi4, 1)); }, false,
       1, u""},
  };
  for (const StoreCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A new device and record for each case, so the reference and open counts start from zero and
    // no field carries over.
    FakeDevice device;
    c.setup(device);
    EndpointRecord record;
    const bool identified = Read(device, &record);
    EXPECT_EQ(identified, c.identified);
    EXPECT_EQ(device.lastAccess, kStgmRead);
    EXPECT_EQ(record.includeFlag, c.include);
    EXPECT_EQ(record.endpointId.text, c.idText);
    if (c.identified) {
      EXPECT_EQ(record.device.get(), &device);
      EXPECT_EQ(device.refs(), 1u) << "the record's reference only";
      EXPECT_EQ(record.hostKind, kHostKindNotHosted);
    } else {
      EXPECT_FALSE(record.device);
      EXPECT_EQ(device.refs(), 0u);
      EXPECT_EQ(record.hostKind, kHostKindNotExamined) << "no IDT detection";
      // IDT detection opens the store a second time, so a single open confirms that it did not
      // run.
      EXPECT_EQ(device.openCalls, 1);
    }
    EXPECT_EQ(device.store.refs(), 0u) << "the store is released";
    EXPECT_EQ(device.store.addRefs(), device.store.releases());
  }
}

TEST_F(PropertyReaderTest, StoreThatCannotBeOpenedSetsOnlyTheHostKind) {
  FakeDevice device;
  device.openStatus = kEFail;
  device.store.Set(kPkeyEndpointGuid, kSOk, TextVariant(EndpointId(1)));
  EndpointRecord record;
  record.includeFlag = 77;  // left as it was
  EXPECT_FALSE(Read(device, &record));
  EXPECT_EQ(record.hostKind, kHostKindNotExamined);
  EXPECT_EQ(record.includeFlag, 77u);
  EXPECT_FALSE(record.device);
  EXPECT_EQ(device.refs(), 0u);
  // The path of the FxProperties key is built from the identifier, so without one there is no key
  // to open.
  EXPECT_EQ(machine_.CallCount("RegOpenKeyEx"), 0u);
}

TEST_F(PropertyReaderTest, UnidentifiedEndpointReadsNoRegistryEvenWithFxProperties) {
  const std::u16string id = EndpointId(2);
  // The registry holds everything needed to find a class and a hosted plug-in. Nothing but the
  // identifier's numeric type, set below, keeps the reader from using it.
  EndpointSetup(machine_, id).PreMix(kProductClsidText).IdtNameFx(u"Speakers");
  SetIdtClass(machine_, kIdtLfxKey, kProductClsidText);
  machine_.CreateKey(PluginKey(kLfxPrefix, u"Speakers"));
  FakeDevice device;
  device.store.Set(kPkeyEndpointGuid, kSOk, NumberVariant(kVtUi4, 0));
  device.store.Set(kPkeyIncludeFlag, kSOk, NumberVariant(kVtUi4, 1));
  EndpointRecord record;
  // Clears the calls recorded while the machine was being set up, so that the count below covers
  // the read alone.
  machine_.ResetCalls();
  EXPECT_FALSE(Read(device, &record));
  EXPECT_FALSE(record.preMixClass.IsSet());
  EXPECT_EQ(machine_.CallCount("RegOpenKeyEx"), 0u);
}

TEST_F(PropertyReaderTest, IdentifiedWithoutFxPropertiesHasNoClassesAndHostKindZero) {
  // The IDT class, the endpoint name and the plug-in key are all in place, but the endpoint has no
  // FxProperties key and so no class that could match the IDT one. The result is not hosted, which
  // differs from not examined: the endpoint was identified.
  SetIdtClass(machine_, kIdtLfxKey, kIdtLfxClassText);
  FakeDevice device;
  device.store.Set(kPkeyEndpointGuid, kSOk, TextVariant(EndpointId(3)));
  device.store.Set(kIdtNamePkey, kSOk, TextVariant(u"Speakers"));
  machine_.CreateKey(PluginKey(kLfxPrefix, u"Speakers"));
  EndpointRecord record;
  EXPECT_TRUE(Read(device, &record));
  EXPECT_FALSE(record.preMixClass.IsSet());
  EXPECT_FALSE(record.postMixClass.IsSet());
  EXPECT_EQ(record.hostKind, kHostKindNotHosted);
}

TEST_F(PropertyReaderTest, IdentifiedEndpointRunsIdtDetection) {
  SetIdtClass(machine_, kIdtLfxKey, kIdtLfxClassText);
  const std::u16string id = EndpointId(4);
  // The pre-mix class equals the registered IDT class, and the name in the device's store matches
  // the plug-in key. Together these give the plug-in host kind.
  EndpointSetup(machine_, id).PreMix(kIdtLfxClassText);
  machine_.CreateKey(PluginKey(kLfxPrefix, u"Speakers"));
  FakeDevice device;
  device.store.Set(kPkeyEndpointGuid, kSOk, TextVariant(id));
  device.store.Set(kIdtNamePkey, kSOk, TextVariant(u"Speakers"));
  EndpointRecord record;
  EXPECT_TRUE(Read(device, &record));
  EXPECT_EQ(record.hostKind, kHostKindIdtPlugin);
  EXPECT_EQ(device.openCalls, 2) << "detection opens the store again";
  EXPECT_EQ(device.refs(), 1u);
}

// One registry value and whether it yields a class. When `read` is false, the endpoint is still
// identified and the class is left unset.
struct ClassCase {
  const char* label;
  std::uint32_t type;
  std::vector<std::uint8_t> data;
  bool read;  // gives the product class
};

TEST_F(PropertyReaderTest, EffectClassValues) {
  const std::u16string product = kProductClsidText;
  // The longest accepted value has 99 characters, so 100 with its terminator. The terminator is
  // required, and a single extra byte makes the value unusable. `REG_EXPAND_SZ` is read like
  // `REG_SZ`, which is why the environment reference stays literal text and fails as a GUID.
  // Padding behind the GUID is tolerated, a blank in front is not.
  const ClassCase cases[] = {
      {"REG_SZ", kRegSz, Sz(product), true},
      {"REG_EXPAND_SZ, not expanded", kRegExpandSz, Sz(product), true},
      {"lower case", kRegSz, Sz(AsciiLower(product)), true},
      {"99 characters", kRegSz, PaddedClass(product, 99), true},
      {"100 characters", kRegSz, PaddedClass(product, 100), false},
      {"far too long", kRegSz, PaddedClass(product, 4000), false},
      {"no terminator", kRegSz, Raw(product), false},
      {"odd byte count", kRegSz,
       [&] {
         auto d = Sz(product);
         d.push_back(0);
         return d;
       }(),
       false},
      {"empty string", kRegSz, Sz(u""), false},
      {"no data", kRegSz, {}, false},
      {"REG_BINARY holding the text", kRegBinary, Sz(product), false},
      {"REG_MULTI_SZ", kRegMultiSz, Sz(product + std::u16string(1, u'\0')), false},
      {"REG_DWORD", kRegDword, DwordData(1), false},
      {"Unavailable", kRegSz, Sz(u"Unavailable"), false},
      {"blank in front", kRegSz, Sz(u" " + product), false},
      {"environment reference", kRegExpandSz, Sz(u"%VEXLO_CLASS%"), false},
  };
  const std::u16string id = EndpointId(5);
  for (const char16_t* valueName : {kPreMixName, kPostMixName}) {
    for (const ClassCase& c : cases) {
      SCOPED_TRACE(Utf8(valueName) + ": " + c.label);
      // Removes what the previous case wrote. Otherwise the pre-mix value from the first outer
      // round would still be there when the post-mix rounds check that the other class is unset.
      machine_.DeleteKey(RenderKey(id));
      EndpointSetup(machine_, id).Fx(valueName, c.type, c.data);
      FakeDevice device;
      device.store.Set(kPkeyEndpointGuid, kSOk, TextVariant(id));
      EndpointRecord record;
      ASSERT_TRUE(Read(device, &record));
      // Wrapping the pointer in a view compares the characters; two plain pointers would compare
      // addresses.
      const bool pre = std::u16string_view(valueName) == kPreMixName;
      const GuidText& cls = pre ? record.preMixClass : record.postMixClass;
      const GuidText& other = pre ? record.postMixClass : record.preMixClass;
      EXPECT_FALSE(other.IsSet());
      if (c.read) {
        EXPECT_TRUE(GuidEqual(cls.guid, kProductClsid));
        // The text is the normal form of the GUID and not the stored string: the lower-case and
        // padded inputs give this same text.
        EXPECT_EQ(cls.text, product);
      } else {
        EXPECT_FALSE(cls.IsSet());
        EXPECT_TRUE(cls.text.empty());
      }
    }
  }
}

TEST_F(PropertyReaderTest, FxPropertiesPathUsesTheUpperCaseIdentifier) {
  // Parsed from lower case first, because the path takes the text of a `GuidText` and not the
  // string as it was stored.
  const GuidText endpoint = ParseGuid(u"{abcdef01-7e57-4e0d-8a11-0123456789ab}");
  EXPECT_EQ(FxPropertiesPath(endpoint.text),
            std::u16string(kRender) + u"\\{ABCDEF01-7E57-4E0D-8A11-0123456789AB}\\FxProperties");
}

TEST_F(PropertyReaderTest, BothClassesFromOneEndpoint) {
  const std::u16string id = EndpointId(6);
  EndpointSetup(machine_, id).PreMix(kOtherClassText).PostMix(kProductClsidText);
  FakeDevice device;
  // The store gives the identifier in lower case while the registry key was created from `id`.
  // Both classes are found all the same, and each must land in its own field.
  device.store.Set(kPkeyEndpointGuid, kSOk, TextVariant(AsciiLower(id)));
  EndpointRecord record;
  ASSERT_TRUE(Read(device, &record));
  EXPECT_EQ(record.preMixClass.text, kOtherClassText);
  EXPECT_EQ(record.postMixClass.text, kProductClsidText);
}

}  // namespace
}  // namespace vexlo::test
