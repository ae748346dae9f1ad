// Registry links below HKLM\SOFTWARE\IDT, whose keys are the driver's and may
// let others create keys (and so links) there: a class is read from no key a
// link leads to, a plug-in key behind a link is no plug-in key, and the
// settings of an endpoint whose plug-in key lies behind one are written
// nowhere, the link told.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "discovery/enumeration.h"
#include "entry/passes.h"
#include "ids/known_ids.h"
#include "idt/idt_host.h"
#include "settings/plugin_lookup.h"
#include "support/fake_device.h"
#include "support/link_builders.h"
#include "support/machine_builders.h"
#include "support/machine_fixture.h"

namespace vexlo::test {
namespace {

// A key a user may not write: it holds what following a link would take as
// a plug-in key (plugins\Vexlo) and as an IDT class.
constexpr char16_t kDecoy[] = u"SOFTWARE\\Decoy";

class IdtLinksTest : public MachineTest {
 protected:
  void PutDecoy() {
    machine_.SetString(kDecoy, kIdtClassValue, kIdtLfxClassText);
    machine_.SetDword(Join(kDecoy, u"plugins\\Vexlo"), u"Secret", 1);
    machine_.SetDword(Join(kDecoy, u"Vexlo"), u"Secret", 2);
  }
};

struct PluginLinkCase {
  const char* label;
  std::u16string link;  // made a link to kDecoy (or below it)
  std::u16string target;
};

TEST_F(IdtLinksTest, APluginKeyBehindALinkIsNoPluginKeyAndBlocksTheSeeding) {
  // The dock line out of the demo machine: the product as pre-mix effect,
  // the IDT LFX class as post-mix effect, so its settings go to the GFX
  // plug-in key of its IDT name.
  const std::u16string id = EndpointId(4);
  const std::u16string plugin = PluginKey(kGfxPrefix, u"DockLineOut");
  const PluginLinkCase cases[] = {
      {"the plug-in key itself", plugin, Join(kDecoy, u"Vexlo")},
      {"its plugins key", std::u16string(kGfxPrefix) + u"DockLineOut\\plugins", kDecoy},
      {"the key of its IDT name", std::u16string(kGfxPrefix) + u"DockLineOut", Join(kDecoy, u"x")},
      {"the GFX side key", u"SOFTWARE\\IDT\\APO\\GFX", Join(kDecoy, u"y")},
  };
  for (const PluginLinkCase& c : cases) {
    SCOPED_TRACE(c.label);
    machine_.DeleteKey(u"SOFTWARE\\IDT");
    machine_.DeleteKey(u"Software\\Vexlo Labs");
    machine_.DeleteKey(kDecoy);
    machine_.DeleteKey(RenderKey(id));
    PutDecoy();
    // The decoy's own subkeys stand where a followed path would lead.
    machine_.CreateKey(Join(kDecoy, u"x\\plugins\\Vexlo"));
    machine_.CreateKey(Join(kDecoy, u"y\\DockLineOut\\plugins\\Vexlo"));
    SetValues(machine_, kRoot, {DwordVal(u"Volume", 50)});
    SetIdtClass(machine_, kIdtLfxKey, kIdtLfxClassText);
    machine_.CreateKey(plugin);
    EndpointSetup(machine_, id)
        .PreMix(kProductClsidText)
        .PostMix(kIdtLfxClassText)
        .IdtNameProperty(u"DockLineOut");
    machine_.DeleteKey(c.link);
    MakeLink(machine_, c.link, c.target);
    const std::string decoyBefore = KeysText(Subtree(machine_, kDecoy));

    // The lookup finds no plug-in key and names the link.
    std::u16string path;
    LinkMet met;
    EXPECT_FALSE(FindIdtPluginKey(NewPass(), ParseGuid(id), &path, &met));
    EXPECT_TRUE(path.empty());
    EXPECT_TRUE(SamePath(met.path, c.link)) << Utf8(met.path);
    EXPECT_EQ(met.target, NtPath(c.target));

    // The pass seeds nothing for the endpoint, anywhere, and tells why.
    struct Told : PassObserver {
      std::map<std::u16string, SeedingDecision> seeding;
      void OnSeeding(const EndpointRecord& r, const SeedingDecision& d) override {
        seeding[r.endpointId.text.str()] = d;
      }
    } told;
    EXPECT_EQ(InitializeEndpoints(faults_, &told), 1);
    EXPECT_EQ(KeysText(Subtree(machine_, kDecoy)), decoyBefore);
    const SeedingDecision& d = told.seeding[id];
    EXPECT_FALSE(d.seeded);
    EXPECT_EQ(d.failure, kErrorStoppedOnSymlink);
    EXPECT_TRUE(d.link.has_value() && SamePath(d.link->path, c.link));
    EXPECT_FALSE(d.settingsKey.has_value()) << "its settings have no place";
    EXPECT_TRUE(ValuesOf(machine_, EndpointKey(id)).empty());
    EXPECT_TRUE(SubkeysOf(machine_, EndpointKey(id)).empty());
  }
}

TEST_F(IdtLinksTest, DetectionFollowsNoLink) {
  // An endpoint hosted by the IDT APO is never seeded; a link below the IDT
  // key cannot make one look hosted (and so skipped) nor give it a class.
  struct Case {
    const char* label;
    std::u16string link;
    std::u16string target;
  };
  const Case cases[] = {
      {"the LFX plug-in key's name key", std::u16string(kLfxPrefix) + u"Speakers", kDecoy},
      {"the LFX side key, to a key with the class and a plug-in key", u"SOFTWARE\\IDT\\APO\\LFX",
       kDecoy},
      {"the APO key", u"SOFTWARE\\IDT\\APO", kDecoy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    machine_.DeleteKey(u"SOFTWARE\\IDT");
    machine_.DeleteKey(kDecoy);
    PutDecoy();
    machine_.SetDword(Join(kDecoy, u"Speakers\\plugins\\Vexlo"), u"Secret", 3);
    machine_.SetDword(Join(kDecoy, u"LFX\\Speakers\\plugins\\Vexlo"), u"Secret", 4);
    machine_.SetString(Join(kDecoy, u"LFX"), kIdtClassValue, kIdtLfxClassText);
    if (c.link != u"SOFTWARE\\IDT\\APO\\LFX") SetIdtClass(machine_, kIdtLfxKey, kIdtLfxClassText);
    machine_.CreateKey(u"SOFTWARE\\IDT\\APO");
    machine_.DeleteKey(c.link);
    MakeLink(machine_, c.link, c.target);

    FakeDevice device;
    device.store.Set(kIdtNamePkey, kSOk, TextVariant(u"Speakers"));
    EndpointRecord record;
    record.device = ComPtr<Device>::Share(&device);
    record.endpointId = ParseGuid(EndpointId(1));
    record.preMixClass = ParseGuid(kIdtLfxClassText);
    DetectIdtHost(faults_, &record);
    EXPECT_EQ(record.hostKind, kHostKindNotHosted);
    record = EndpointRecord{};

    if (!SamePath(c.link, u"SOFTWARE\\IDT\\APO\\LFX\\Speakers")) {
      GuidText cls;
      EXPECT_FALSE(ReadIdtApoClsid(faults_, IdtSide::kLfx, &cls))
          << "no class is read through a link";
    }
    std::u16string path;
    LinkMet met;
    EXPECT_FALSE(IdtPluginKeyExists(faults_, IdtSide::kLfx, u"Speakers", &path, &met));
    EXPECT_TRUE(path.empty());
    EXPECT_TRUE(SamePath(met.path, c.link)) << Utf8(met.path);
    EXPECT_EQ(met.target, NtPath(c.target));
  }
}

}  // namespace
}  // namespace vexlo::test
