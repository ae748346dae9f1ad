/*
 * Compares the product root's DACL with the one in ProductRootSddl() and works out which rights
 * standard users lose by the difference. Access lists are parsed from SDDL, compared entry by
 * entry, then turned into two right masks: one on the root, one on a key created below it.
 * JudgeRootAccess sorts the root into a state and relies on CheckRootAccessList for the
 * comparison, while CheckSettingsKeyAccess measures existing settings keys against the inherited
 * rights. The functions only read the machine, so a judgement describes it as it stands at the
 * call.
 */
#include "root_access.h"

#include "entry/passes.h"
#include "ids/guid_text.h"
#include "ids/known_ids.h"
#include "platform/emulated/security.h"
#include "settings/features.h"
#include "tools/regtext/reg_text.h"

namespace vexlo::tool {

namespace {

using emulated::Ace;
using emulated::Descriptor;

// An absent DACL equals only another absent one, not an empty list. Order counts, so the same
// entries in another sequence compare as different. Owners are not looked at.
bool SameEntries(const Descriptor& a, const Descriptor& b) {
  if (!a.dacl || !b.dacl) return !a.dacl && !b.dacl;
  if (a.dacl->aces.size() != b.dacl->aces.size()) return false;
  for (std::size_t i = 0; i < a.dacl->aces.size(); ++i) {
    const Ace& x = a.dacl->aces[i];
    const Ace& y = b.dacl->aces[i];
    if (x.allow != y.allow || x.flags != y.flags || x.mask != y.mask || x.sid != y.sid) {
      return false;
    }
  }
  return true;
}

struct UserRights {
  std::uint32_t onRoot = 0;
  std::uint32_t below = 0;  // on a key an elevated administrator creates below the root
};

// The rights below are worked out without any real key: the DACL is passed through inheritance as
// for a child made and owned by administrators, so `ownerSid` affects only `onRoot`.
UserRights StandardUserRights(const std::optional<emulated::Dacl>& dacl,
                              const std::u16string& ownerSid) {
  const std::vector<std::u16string>& user =
      EmulatedMachine::TokenSids(EmulatedMachine::Token::kStandardUser);
  const emulated::Trustee administrators{u"BA", emulated::kSidAdministrators};
  UserRights rights;
  rights.onRoot = emulated::GrantedRights(user, ownerSid, dacl);
  rights.below = emulated::GrantedRights(user, administrators.sid,
                                         emulated::InheritDacl(dacl, administrators));
  return rights;
}

}  // namespace

// Names follow the table's order, not the caller's: 0x6 gives "set value, create subkey". Bits
// outside the table are left out, and 0 gives an empty string.
std::string RightNames(std::uint32_t rights) {
  struct Name {
    std::uint32_t bit;
    const char* text;
  };
  static constexpr Name kNames[] = {
      {0x1, "query value"},     {0x2, "set value"},
      {0x4, "create subkey"},   {0x8, "enumerate subkeys"},
      {0x10, "notify"},         {0x20, "create link"},
      {kDelete, "delete"},      {kReadControl, "read control"},
      {kWriteDac, "write DAC"}, {kWriteOwner, "write owner"},
  };
  std::string out;
  for (const Name& n : kNames) {
    if ((rights & n.bit) == 0) continue;
    out += (out.empty() ? "" : ", ") + std::string(n.text);
  }
  return out;
}

namespace {

// What standard users get on a key created below the root with the access
// list initialise sets: the rights its inheritable entries give.
std::uint32_t RightsBelowInitialisedRoot() {
  // Worked out once, on the first call. If the SDDL does not parse, the result is 0, and no key is
  // then found to lack anything.
  static const std::uint32_t rights = [] {
    Descriptor expected;
    if (emulated::ParseSddl(ProductRootSddl(), &expected) != kErrorSuccess) return 0u;
    return StandardUserRights(expected.dacl, std::u16string()).below;
  }();
  return rights;
}

std::uint32_t StandardUserRightsOn(const EmulatedMachine& machine, const std::u16string& path) {
  return machine.KeyGrantedRights(path, EmulatedMachine::Token::kStandardUser);
}

}  // namespace

RootAccessState JudgeRootAccess(const EmulatedMachine& machine) {
  if (!machine.KeyExists(kProductRootPath)) return RootAccessState::kMissing;
  // These cases must be caught before CheckRootAccessList, which returns nothing for them too;
  // that would read here as kAsInitialiseSets.
  if (machine.KeyInheritsDescriptor(kProductRootPath) ||
      machine.KeySddl(kProductRootPath).empty()) {
    return RootAccessState::kUnknown;
  }
  Descriptor actual;
  if (emulated::ParseSddl(machine.KeySddl(kProductRootPath), &actual) != kErrorSuccess) {
    return RootAccessState::kUnknown;
  }
  // The presence of a finding decides, not its masks: a root whose entries differ but cost users
  // nothing is still kChanged.
  return CheckRootAccessList(machine) ? RootAccessState::kChanged
                                      : RootAccessState::kAsInitialiseSets;
}

std::vector<KeyAccessFinding> CheckSettingsKeyAccess(const EmulatedMachine& machine,
                                                     const std::u16string& settingsKey) {
  std::vector<KeyAccessFinding> found;
  // The length test leaves out the root itself.
  if (settingsKey.size() <= std::u16string_view(kProductRootPath).size() ||
      !InSubtree(settingsKey, kProductRootPath) || !machine.KeyExists(settingsKey)) {
    return found;
  }
  // A key whose access list the snapshot does not carry only inherits one.
  const bool rootCarried = !machine.KeyInheritsDescriptor(kProductRootPath);
  const bool settingsCarried = rootCarried || !machine.KeyInheritsDescriptor(settingsKey);
  const std::uint32_t expected = RightsBelowInitialisedRoot();
  const auto judge = [&](const std::u16string& path, bool carried) {
    // A key with its own descriptor is judged in any case; an inheriting one only if the settings
    // key or the root carries a list.
    if (!carried && machine.KeyInheritsDescriptor(path)) return;
    // Only losses count: expected 0x9 against actual 0x3 leaves 0x8.
    const std::uint32_t missing = expected & ~StandardUserRightsOn(machine, path);
    if (missing != 0) found.push_back({path, missing});
  };
  judge(settingsKey, settingsCarried);
  for (const FeatureSeed& seed : kFeatureSeedList) {
    const std::u16string feature = settingsKey + u"\\" + seed.name;
    if (machine.KeyExists(feature)) judge(feature, settingsCarried);
  }
  return found;
}

std::optional<RootAccessFinding> CheckRootAccessList(const EmulatedMachine& machine) {
  // A key that only inherits says nothing of what was set on the machine
  // (a plain .reg export gives every key its parent's entries).
  if (machine.KeyInheritsDescriptor(kProductRootPath)) return std::nullopt;
  const std::u16string sddl = machine.KeySddl(kProductRootPath);
  if (sddl.empty()) return std::nullopt;
  Descriptor actual;
  Descriptor expected;
  if (emulated::ParseSddl(sddl, &actual) != kErrorSuccess ||
      emulated::ParseSddl(ProductRootSddl(), &expected) != kErrorSuccess) {
    return std::nullopt;
  }
  if (SameEntries(actual, expected)) return std::nullopt;
  // Initialise sets the DACL only: the owner stays.
  const std::u16string owner = actual.owner ? actual.owner->sid : std::u16string();
  const UserRights now = StandardUserRights(actual.dacl, owner);
  // Both sides use the same owner, so a difference in the masks comes from the DACL alone.
  const UserRights set = StandardUserRights(expected.dacl, owner);
  RootAccessFinding finding;
  finding.missingOnRoot = set.onRoot & ~now.onRoot;
  finding.missingBelow = set.below & ~now.below;
  return finding;
}

std::string RootAccessListSentence(const RootAccessFinding& finding) {
  std::string out = "the product root HKEY_LOCAL_MACHINE\\" + Utf8(kProductRootPath) +
                    " has an access list other than the one initialise sets";
  // Reached when the entries differ only in order, say, or grant more than initialise does.
  if (finding.missingOnRoot == 0 && finding.missingBelow == 0) {
    return out + "; standard users keep every right that one gives them";
  }
  out += "; standard users lack";
  if (finding.missingOnRoot != 0) out += " " + RightNames(finding.missingOnRoot) + " on the root";
  if (finding.missingOnRoot != 0 && finding.missingBelow != 0) out += " and";
  if (finding.missingBelow != 0) {
    out += " " + RightNames(finding.missingBelow) +
           " on the keys below it that hold each endpoint's settings";
  }
  return out;
}

}  // namespace vexlo::tool
