/*
 * Works out, for each row of an endpoint report, the names and remarks that people need besides
 * the passes' verdicts, and the warnings that concern the whole machine. ReadMachineNotes drives
 * it: the machine-wide checks come first, then NotesOf combines a row's verdicts with values read
 * from the endpoint's Properties and FxProperties keys. Findings are kept as short text codes in a
 * fixed order, and separate functions turn a code into a sentence or a slot number into a name.
 * Most reads look values up directly in the emulated machine, but the search for names holding a
 * NUL goes through its registry calls, on opened keys.
 */
#include "endpoint_notes.h"

#include <memory>

#include "ids/guid_text.h"
#include "ids/known_ids.h"
#include "platform/constants.h"
#include "platform/holders.h"
#include "platform/safe_keys.h"
#include "settings/features.h"

namespace vexlo::tool {

namespace {

// Device and adapter names, as the endpoint builder stores them in the
// endpoint's Properties key.
constexpr char16_t kDeviceFriendlyName[] = u"{A45C254E-DF1C-4EFD-8020-67D146A850E0},14";
constexpr char16_t kAdapterFriendlyName[] = u"{B3F8FA53-0004-438E-9003-51A46E139BFC},6";
// Effect slots of FxProperties (the effect property set) that the passes do
// not read: the stream, mode and endpoint effect classes (pids 5 to 7), and
// the lists of them (13 to 15).
constexpr std::int32_t kUnreadClassPids[] = {5, 6, 7};
constexpr std::int32_t kUnreadClassListPids[] = {13, 14, 15};
// Pid 5 of the endpoint GUID's property set, a DWORD in FxProperties:
// non-zero, Windows runs no effect on the endpoint.
constexpr std::int32_t kSystemEffectsDisabledPid = 5;
// Where WOW64 redirection puts what a 32-bit program writes to SOFTWARE\Vexlo Labs. Only the key's
// existence is tested, for a warning.
constexpr char16_t kWow64ProductPath[] = u"SOFTWARE\\Wow6432Node\\Vexlo Labs";

// The UTF-16 strings of REG_SZ or REG_MULTI_SZ data, each up to its 0.
std::vector<std::u16string> Strings(const RegValueImage& v) {
  // REG_EXPAND_SZ is accepted too, and its variables are left unexpanded. Other types give an
  // empty list.
  std::vector<std::u16string> out;
  if (v.type != kRegSz && v.type != kRegMultiSz && v.type != kRegExpandSz) return out;
  std::u16string current;
  // Two bytes make one little-endian unit: 7B 00 becomes 0x007B, "{". The bound i + 1 drops an odd
  // last byte instead of reading past the end.
  for (std::size_t i = 0; i + 1 < v.data.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(v.data[i] | v.data[i + 1] << 8);
    if (c == 0) {
      // Empty strings are dropped and do not end a REG_MULTI_SZ, so "A", "", "B" gives A and B.
      // The other two types stop at their first 0, whatever follows it.
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
      if (v.type != kRegMultiSz) return out;
      continue;
    }
    current.push_back(c);
  }
  // Data without a closing 0 still yields its last string.
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

// A missing value, or one of a type other than REG_SZ, gives nullopt; a REG_SZ that is present but
// empty gives an empty string. Callers can thus tell "not stored as text" from "stored as
// nothing".
std::optional<std::u16string> TextValue(const EmulatedMachine& machine, const std::u16string& key,
                                        const char16_t* name) {
  const std::optional<RegValueImage> v = machine.Value(key, name);
  if (!v || v->type != kRegSz) return std::nullopt;
  std::vector<std::u16string> strings = Strings(*v);
  return strings.empty() ? std::u16string() : std::move(strings.front());
}

// The slots of the product, among those the passes do not read.
std::vector<std::int32_t> ProductInUnreadSlots(const EmulatedMachine& machine,
                                               const std::u16string& fx) {
  // Both sides are put in upper case before they are compared, because the case of a GUID's hex
  // digits carries no meaning.
  const std::u16string product = AsciiUpper(RenderGuid(kProductClsid).text.str());
  const auto holds = [&](std::int32_t pid, bool list) {
    const std::optional<RegValueImage> v =
        machine.Value(fx, RenderPropertyKey(kFxPropertySet, pid).text);
    // A list slot may hold REG_MULTI_SZ or a single REG_SZ, a class slot REG_SZ only. Any other
    // type counts as not holding the product.
    if (!v || (list ? v->type != kRegMultiSz && v->type != kRegSz : v->type != kRegSz)) {
      return false;
    }
    for (const std::u16string& s : Strings(*v)) {
      if (AsciiUpper(s) == product) return true;
    }
    return false;
  };
  std::vector<std::int32_t> slots;
  // The class slots are tried before the lists, which gives the promised order: the product in
  // pids 13 and 5 comes back as {5, 13}.
  for (const std::int32_t pid : kUnreadClassPids) {
    if (holds(pid, false)) slots.push_back(pid);
  }
  for (const std::int32_t pid : kUnreadClassListPids) {
    if (holds(pid, true)) slots.push_back(pid);
  }
  return slots;
}

// Compares the characters, not the pointers. A null code, as on a row without a seeding verdict,
// matches nothing.
bool Is(const char* code, const char* wanted) {
  return code != nullptr && std::string(code) == wanted;
}

// The feature keys a marked endpoint's settings key lacks.
std::vector<std::u16string> MissingFeatureKeys(const EmulatedMachine& machine,
                                               const std::u16string& settingsKey) {
  std::vector<std::u16string> missing;
  for (const FeatureSeed& seed : kFeatureSeedList) {
    // Only the key's existence is checked; a feature key that is there but has no values does not
    // count as missing.
    if (!machine.KeyExists(settingsKey + u"\\" + seed.name)) missing.push_back(seed.name);
  }
  return missing;
}

// A value that is missing, not a DWORD or not four bytes long counts as "not disabled". ORing the
// bytes is enough for a test against zero: 00 01 00 00 gives 1, so effects are disabled.
bool SystemEffectsDisabled(const EmulatedMachine& machine, const std::u16string& fx) {
  const std::optional<RegValueImage> v =
      machine.Value(fx, RenderPropertyKey(kPkeyEndpointGuid.fmtid, kSystemEffectsDisabledPid).text);
  if (!v || v->type != kRegDword || v->data.size() != 4) return false;
  return (v->data[0] | v->data[1] | v->data[2] | v->data[3]) != 0;
}

// The order of the push_back calls is the order promised for `notes` and `cannotRun`, so a new
// check has to go in at its place. Example: an unlisted endpoint with the product in pid 5,
// exactly in the disabled state, with effects enabled and no seeding code, gets
// "product-in-unread-slot" and "endpoint-disabled" in both lists.
EndpointNotes NotesOf(const EmulatedMachine& machine, const EndpointRow& row) {
  EndpointNotes notes;
  // The report leaves the key empty when it has no path for the device. There is nothing to look
  // up then, but the caller still gets an entry for the row.
  if (row.key.empty()) return notes;
  const std::u16string properties =
      std::u16string(kRenderEndpointsPath) + u"\\" + row.key + u"\\Properties";
  const std::u16string fx = FxPropertiesPath(row.key);
  notes.name = TextValue(machine, properties, kDeviceFriendlyName);
  notes.adapter = TextValue(machine, properties, kAdapterFriendlyName);
  notes.unreadSlots = ProductInUnreadSlots(machine, fx);
  const bool unreadSlot = !notes.unreadSlots.empty();
  const bool effectsDisabled = SystemEffectsDisabled(machine, fx);
  if (unreadSlot) notes.notes.push_back("product-in-unread-slot");
  if (effectsDisabled) notes.notes.push_back("system-effects-disabled");
  // Tests for bits outside the mask of known states. With a mask of 0xF, 0x10000001 leaves
  // 0x10000000 and gets the note, while a plain 1 leaves 0.
  if (row.state && (*row.state & ~kDeviceStateMaskAll) != 0) notes.notes.push_back("state-flags");
  if (row.seeding != nullptr && std::string(row.seeding) == "would-seed" && !row.settingsKey) {
    notes.notes.push_back("seeds-nothing");
  }
  if (row.link) notes.notes.push_back("link-on-settings-path");
  if (Is(row.seeding, "root-refused")) notes.notes.push_back("root-refused");
  // The product is on the endpoint: listed (and so meant to run there), or
  // in a slot the audio engine loads it from all the same.
  const bool productOn = row.listed || unreadSlot;
  // An exact comparison, so a disabled state with further bits set does not count as disabled
  // here; it gets "state-flags" instead.
  const bool disabled = row.state && *row.state == kDeviceStateDisabled;
  if (productOn && disabled) notes.notes.push_back("endpoint-disabled");
  // Only an endpoint already marked is checked, since an unmarked one has yet to be given its
  // feature keys.
  if (Is(row.seeding, "initialised") && row.settingsKey) {
    notes.missingFeatureKeys = MissingFeatureKeys(machine, *row.settingsKey);
    if (!notes.missingFeatureKeys.empty()) notes.notes.push_back("marked-incomplete");
  }
  if (row.listed && row.settingsKey) {
    notes.settingsAccess = CheckSettingsKeyAccess(machine, *row.settingsKey);
    if (!notes.settingsAccess.empty()) notes.notes.push_back("settings-access-denied");
  }
  // On a listed endpoint the slot stays a mere note, because the product is there for another
  // reason as well. The two checks below need the product on the endpoint, whereas the
  // "system-effects-disabled" note above is given without it.
  if (unreadSlot && !row.listed) notes.cannotRun.push_back("product-in-unread-slot");
  if (productOn && effectsDisabled) notes.cannotRun.push_back("system-effects-disabled");
  if (productOn && disabled) notes.cannotRun.push_back("endpoint-disabled");
  return notes;
}

// The names of the values of `key` that hold a NUL, whole, appended to *out.
void ValuesWithNul(Platform& platform, Hkey key, const std::u16string& path,
                   std::vector<DefaultWithNul>* out) {
  const std::unique_ptr<char16_t[]> name(new char16_t[kAnyNameChars]);
  for (std::uint32_t index = 0;; ++index) {
    // RegEnumValue takes the buffer's room in `length` and returns the name's length there, so it
    // must be reset each round; otherwise a short name would shrink the room for the next. Any
    // status but success ends the loop, not just the end of the values.
    std::uint32_t length = kAnyNameChars;
    std::uint32_t type = 0;
    if (platform.RegEnumValue(key, index, name.get(), &length, &type, nullptr, nullptr) !=
        kErrorSuccess) {
      return;
    }
    // The view is built from the returned length. Treating the buffer as a 0-terminated string
    // would cut the name at the very NUL being looked for.
    const std::u16string_view read(name.get(), length);
    if (HoldsNul(read)) out->push_back({path, std::u16string(read)});
  }
}

}  // namespace

std::vector<DefaultWithNul> DefaultsWithNul(EmulatedMachine& machine) {
  std::vector<DefaultWithNul> found;
  UniqueHkey root(machine);
  // An empty result can also mean that the root is absent or could not be opened, not only that no
  // name holds a NUL.
  if (OpenKeyBelowTrusted(machine, kProductRootParentPath, kProductRootName, kKeyQueryValue,
                          &root) != kErrorSuccess) {
    return found;
  }
  ValuesWithNul(machine, root.get(), kProductRootPath, &found);
  for (const FeatureSeed& seed : kFeatureSeedList) {
    UniqueHkey global(machine);
    const std::u16string path = GlobalFeatureKeyPath(seed);
    // Opened relative to the root's handle, which must therefore stay open through the loop. A
    // feature key that cannot be opened is skipped and the others are still read.
    if (OpenKeyNoLinks(machine, root.get(), kProductRootPath, seed.name, kKeyQueryValue, &global) ==
        kErrorSuccess) {
      ValuesWithNul(machine, global.get(), path, &found);
    }
  }
  return found;
}

std::vector<const char*> MachineWarnings(EmulatedMachine& machine) {
  std::vector<const char*> warnings;
  if (!machine.KeyExists(kRenderEndpointsPath)) warnings.push_back("no-render-key");
  if (!machine.KeyExists(kProductRootPath)) warnings.push_back("no-product-root");
  if (machine.KeyExists(kWow64ProductPath)) warnings.push_back("wow64-product-keys");
  if (!DefaultsWithNul(machine).empty()) warnings.push_back("defaults-with-nul");
  return warnings;
}

MachineNotes ReadMachineNotes(EmulatedMachine& machine, const EndpointReport& report) {
  MachineNotes notes;
  notes.warnings = MachineWarnings(machine);
  notes.defaultsWithNul = DefaultsWithNul(machine);
  notes.endpoints.reserve(report.rows.size());
  // One entry is added for every row, even an empty one, so that endpoints[i] belongs to
  // report.rows[i].
  for (const EndpointRow& row : report.rows) notes.endpoints.push_back(NotesOf(machine, row));
  return notes;
}

const char* StateName(std::optional<std::uint32_t> state) {
  if (!state) return nullptr;
  // The whole number is matched, so a combination such as active and disabled together has no
  // name.
  switch (*state) {
    case kDeviceStateActive:
      return "active";
    case kDeviceStateDisabled:
      return "disabled";
    case kDeviceStateNotPresent:
      return "not-present";
    case kDeviceStateUnplugged:
      return "unplugged";
    default:
      return nullptr;
  }
}

// A code without a branch here comes back unchanged, so a code newly added to NotesOf would reach
// people as the bare code until it gets a sentence.
std::string NoteSentence(const std::string& code) {
  if (code == "product-in-unread-slot") {
    return "the product is in an effect slot the passes do not read (stream, mode or endpoint "
           "effect); it may run there, but initialize gives this endpoint no settings of its own";
  }
  if (code == "system-effects-disabled") {
    return "system effects are disabled on this endpoint: Windows runs no effect on it";
  }
  if (code == "state-flags") {
    return "its DeviceState has bits above the four states; the state shown is the stored number";
  }
  if (code == "seeds-nothing") {
    return "initialize would seed it, but no settings key can be named for it (its identifier "
           "is not a GUID), so it writes nothing";
  }
  if (code == "link-on-settings-path") {
    return "a registry link stands in the way of its seeding: initialize writes nothing "
           "through it and leaves the endpoint unseeded";
  }
  if (code == "root-refused") {
    return "initialize would stop at the product root, before it seeds any endpoint";
  }
  if (code == "endpoint-disabled") {
    return "the endpoint is disabled: Windows runs no effect on it until it is enabled again "
           "(Sound control panel, Playback: Show Disabled Devices, then Enable)";
  }
  if (code == "marked-incomplete") {
    return "it is marked initialised, but feature keys are missing from its settings key; "
           "initialize leaves a marked endpoint as it is";
  }
  if (code == "settings-access-denied") {
    return "standard users lack rights on its settings keys that the root's inheritable "
           "entries give; initialize does not repair them";
  }
  return code;
}

// The cases mirror kUnreadClassPids and kUnreadClassListPids; a pid added there falls to the plain
// "effect" until it is named here.
const char* UnreadSlotName(std::int32_t pid) {
  switch (pid) {
    case 5:
      return "stream effect";
    case 6:
      return "mode effect";
    case 7:
      return "endpoint effect";
    case 13:
      return "stream effect list";
    case 14:
      return "mode effect list";
    case 15:
      return "endpoint effect list";
    default:
      return "effect";
  }
}

// Built by the same call as the lookup in ProductInUnreadSlots, so the name shown is the name that
// was read.
std::u16string FxValueName(std::int32_t pid) { return RenderPropertyKey(kFxPropertySet, pid).text; }

std::u16string SystemEffectsValueName() {
  return RenderPropertyKey(kPkeyEndpointGuid.fmtid, kSystemEffectsDisabledPid).text;
}

std::u16string IncludeFlagValueName() { return RenderPropertyKey(kPkeyIncludeFlag).text; }

// As with NoteSentence, an unknown code is returned as it is.
std::string WarningSentence(const std::string& code) {
  if (code == "no-render-key") {
    return "the snapshot has no MMDevices\\Audio\\Render key: no endpoint can be read, and "
           "cleanup can tell no settings key stale (a partial export?)";
  }
  if (code == "no-product-root") {
    return "the snapshot has no Software\\Vexlo Labs\\APO key: initialize has no defaults to "
           "seed from";
  }
  if (code == "defaults-with-nul") {
    return "values of the product root or of its feature keys have a NUL in their name, which "
           "no Win32 call can name: initialize copies none of them (initialize names them)";
  }
  if (code == "wow64-product-keys") {
    return "the snapshot has product keys below Software\\Wow6432Node\\Vexlo Labs, which nothing "
           "of the product reads (written by a 32-bit program without the 64-bit view?)";
  }
  return code;
}

// The prefix is the one Windows gives render endpoints, so this suits keys below the render path
// only. An empty key would give the bare prefix with its dot.
std::u16string ItemIdOf(const std::u16string& key) { return u"{0.0.0.00000000}." + key; }

}  // namespace vexlo::tool
