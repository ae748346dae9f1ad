#pragma once

// The machines the fault sweep runs the passes on, each built afresh for
// every run: two on the emulated machine, and in a Windows build one on the
// Win32 backend, which under Wine is Wine's own registry, COM and device
// enumerator.

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/emulated/emulated_machine.h"
#include "platform/platform.h"
#include "platform/reg_image.h"

namespace vexlo::faults {

// examples/demo-machine.reg, read with the .reg reader and applied. A reader
// error shows as an empty machine and a non-empty *error.
void BuildDemoMachine(EmulatedMachine& machine, std::string* error);

// An endpoint whose settings go to an IDT plug-in key: the product is its
// pre-mix class and the IDT LFX class its post-mix class, so the plug-in
// lookup finds SOFTWARE\IDT\APO\GFX\LineOut\plugins\Vexlo, which already
// holds a value of its own; a later endpoint alike, whose lookup searches
// the list the first one's made. Besides them: an endpoint seeded by an earlier
// pass, consistent with its defaults, and the settings of an endpoint that
// is gone. The defaults hold a value named like the marker, which seeding
// must not copy: the marker would then stand on settings not yet complete.
void BuildIdtPluginMachine(EmulatedMachine& machine);

// A machine in its starting state, ready for one run of a pass.
class SweepMachine {
 public:
  virtual ~SweepMachine() = default;

  // The backend, without faults.
  virtual Platform& platform() = 0;

  // The keys a pass may touch, with their values and stored access lists:
  // on the emulated machine the whole registry.
  virtual std::vector<RegKeyImage> Export() = 0;

  // The render endpoints in any state that the device enumerator lists.
  virtual std::size_t RenderEndpoints() const = 0;

  // The endpoint GUIDs (folded to lower case) of those endpoints, as their
  // IDs end: the keys below the product root that are theirs.
  virtual std::set<std::u16string> ListedDevices() = 0;

  // The emulated machine, where the backend itself can be looked into (its
  // own handle and object counts, its call log); null for a real backend.
  virtual EmulatedMachine* emulated() { return nullptr; }
};

// The demo machine with what a standard user may plant below the product
// root besides: registry links (at a feature key of an endpoint to be
// seeded, to the autostart key; inside the stale settings key, and a stale
// key that is itself a link, both to a secret key), a root default named
// like the marker with a NUL in it, and a key named like an endpoint's with
// a NUL after it. Neither pass may write or delete anything through them.
void BuildPlantedLinksMachine(EmulatedMachine& machine, std::string* error);

enum class Fixture { kDemo, kIdtPlugin, kPlantedLinks, kWineEndpoints };

// Builds the fixture afresh. Null with *whyNot set when it could not be
// built, and *unavailable set too when it cannot be had in this build or on
// this host (the Win32 one outside Wine).
std::unique_ptr<SweepMachine> MakeSweepMachine(Fixture fixture, std::string* whyNot,
                                               bool* unavailable);

// True in a build with the Win32 backend, where kWineEndpoints is swept.
bool HaveWin32Backend();

// The Win32 fixture (win32_sweep_machine.cc; a stub that reports its absence
// elsewhere). The endpoints are the ones Wine's enumerator lists (its ALSA
// null device); each gets the product as its pre-mix class and unmarked
// settings with a value of the user's. The product root holds defaults, a
// key that is not an endpoint's and the settings of an endpoint that is gone. Only under Wine: on
// Windows the run would rewrite the real product's settings.
std::unique_ptr<SweepMachine> MakeWin32SweepMachine(std::string* whyNot, bool* unavailable);

}  // namespace vexlo::faults
