/*
 * Sets up the starting registry and endpoints for each fixture. MakeSweepMachine runs the
 * fixture's builder on the machine held by a new EmulatedSweepMachine and hands ownership to the
 * caller; the Wine fixture goes to MakeWin32SweepMachine instead. The planted-links builder
 * extends the demo one. Both report a parse failure through the caller's string, which has to be
 * empty on entry: any text in it counts as failure afterwards.
 */
#include "faults/sweep_machines.h"

#include "faults/demo_machine_text.h"
#include "faults/pass_invariants.h"
#include "support/link_builders.h"
#include "support/machine_builders.h"
#include "tools/regtext/reg_text.h"

namespace vexlo::faults {

using test::DwordVal;
using test::EndpointId;
using test::EndpointKey;
using test::EndpointSetup;
using test::Join;
using test::SetValues;
using test::SzVal;

void BuildDemoMachine(EmulatedMachine& machine, std::string* error) {
  // Read once: the sweep builds the machine afresh for every run.
  static const RegParseResult parsed = ParseRegText(tool::DemoMachineRegText(), "demo-machine.reg");
  // The result is kept for the whole process, errors included, so a text that fails to parse fails
  // every later call alike and leaves the machine untouched.
  if (parsed.error) {
    *error = parsed.error->Message();
    return;
  }
  machine.Apply(parsed.edits);
}

void BuildIdtPluginMachine(EmulatedMachine& machine) {
  const std::u16string idtClass = test::kIdtLfxClassText;
  test::SetIdtClass(machine, test::kIdtLfxKey, idtClass);

  // Settings of this endpoint live in the GFX plug-in key of its IDT name.
  const std::u16string plugin = test::PluginKey(test::kGfxPrefix, u"LineOut");
  EndpointSetup(machine, EndpointId(1))
      .PreMix(test::kProductClsidText)
      .PostMix(idtClass)
      .IdtNameFx(u"LineOut")
      .ProductValue(7);
  // Preset is also a root default (Music), so the pass must leave Custom standing; Enabled is a
  // default missing here, which gives seeding something to add. Gain has no default of its name.
  SetValues(machine, plugin, {SzVal(u"Preset", u"Custom"), DwordVal(u"Gain", 9)});
  // And those of a later one in its own: its lookup searches the list the
  // first endpoint's lookup made, unless that list's enumeration failed.
  EndpointSetup(machine, EndpointId(4))
      .PreMix(test::kProductClsidText)
      .PostMix(idtClass)
      .IdtNameFx(u"Headset");
  machine.CreateKey(test::PluginKey(test::kGfxPrefix, u"Headset"));

  // Seeded by an earlier pass: marked, with the defaults and the product
  // value its FxProperties key still holds.
  EndpointSetup(machine, EndpointId(2)).PreMix(test::kProductClsidText).ProductValue(4);
  // Night and the Ambrel level 80 differ from the root's Music and 50, so seeding that overwrote
  // this key would show. The product value 4 equals the one set just above.
  SetValues(machine, EndpointKey(EndpointId(2)),
            {DwordVal(u"Enabled", 1), SzVal(u"Preset", u"Night"),
             DwordVal(test::kMarkerName, test::kMarker), DwordVal(test::kProductValueName, 4)});
  SetValues(machine, Join(EndpointKey(EndpointId(2)), u"Ambrel"), {DwordVal(u"Level", 80)});

  // An endpoint without the product, known to cleanup.
  EndpointSetup(machine, EndpointId(3), kDeviceStateDisabled).PreMix(test::kOtherClassText);
  SetValues(machine, EndpointKey(EndpointId(3)), {DwordVal(test::kMarkerName, test::kMarker)});

  SetValues(machine, test::kRoot,
            {DwordVal(u"Enabled", 1), DwordVal(u"vexloEndpointIsInitialized", 1),
             SzVal(u"Preset", u"Music")});
  SetValues(machine, Join(test::kRoot, u"Ambrel"), {DwordVal(u"Level", 50)});
  SetValues(machine, Join(test::kRoot, u"Kestin"), {DwordVal(u"Strength", 5)});

  // Gone: cleanup deletes it with its feature key.
  SetValues(machine, EndpointKey(EndpointId(15)), {DwordVal(test::kMarkerName, test::kMarker)});
  SetValues(machine, Join(EndpointKey(EndpointId(15)), u"Ambrel"), {DwordVal(u"Level", 10)});
}

void BuildPlantedLinksMachine(EmulatedMachine& machine, std::string* error) {
  using namespace std::string_literals;
  BuildDemoMachine(machine, error);
  if (!error->empty()) return;
  test::PutTargets(machine);
  const std::u16string speakers = EndpointKey(u"{1B6E3F20-5C7A-4D18-9E42-7A0C3B5D9E61}");
  const std::u16string stale = EndpointKey(u"{B4D6F8A0-1C3E-4B57-9D2F-6A8C0E2B4D79}");
  test::MakeLink(machine, Join(speakers, u"Ambrel"), test::kRunKey);
  test::MakeLink(machine, Join(stale, u"Corvane"), test::kSecretKey);
  test::MakeLink(machine, EndpointKey(EndpointId(12)), Join(test::kSecretKey, u"Inner"));
  // The s suffix keeps the length: as plain literals these strings would end at the NUL, giving
  // the bare value name here and the speakers' own key below.
  machine.SetDword(test::kRoot, u"VexloEndpointIsInitialized\0x"s, 1);
  machine.CreateKey(speakers + u"\0PLANTED"s);
}

namespace {

class EmulatedSweepMachine final : public SweepMachine {
 public:
  explicit EmulatedSweepMachine(std::size_t endpoints) : endpoints_(endpoints) {}
  Platform& platform() override { return machine_; }
  std::vector<RegKeyImage> Export() override { return machine_.Export(); }
  std::size_t RenderEndpoints() const override { return endpoints_; }
  // Worked out from the registry as it stands at each call, whereas RenderEndpoints returns the
  // number fixed at construction.
  std::set<std::u16string> ListedDevices() override { return ListedDeviceGuids(machine_.Export()); }
  EmulatedMachine* emulated() override { return &machine_; }

 private:
  EmulatedMachine machine_;
  std::size_t endpoints_;
};

}  // namespace

std::unique_ptr<SweepMachine> MakeSweepMachine(Fixture fixture, std::string* whyNot,
                                               bool* unavailable) {
  switch (fixture) {
    case Fixture::kDemo: {
      auto m = std::make_unique<EmulatedSweepMachine>(5);
      BuildDemoMachine(*m->emulated(), whyNot);
      if (!whyNot->empty()) return nullptr;
      return m;
    }
    case Fixture::kIdtPlugin: {
      // Counts the endpoints with ids 1 to 4; id 15 has settings keys only. The number is not
      // derived, so it must change along with the builder.
      auto m = std::make_unique<EmulatedSweepMachine>(4);
      BuildIdtPluginMachine(*m->emulated());
      return m;
    }
    case Fixture::kPlantedLinks: {
      // Still the demo's five: the links and odd names add no endpoint.
      auto m = std::make_unique<EmulatedSweepMachine>(5);
      BuildPlantedLinksMachine(*m->emulated(), whyNot);
      if (!whyNot->empty()) return nullptr;
      return m;
    }
    case Fixture::kWineEndpoints:
      return MakeWin32SweepMachine(whyNot, unavailable);
  }
  *whyNot = "unknown fixture";
  // Reached only by a value outside the enum, as every case returns.
  return nullptr;
}

}  // namespace vexlo::faults
