// Key security: the caller's token, what a key's descriptor grants it, the
// security functions of the Platform and the direct access to descriptors.

#include <algorithm>

#include "platform/emulated/emulated_machine.h"
#include "platform/emulated/machine_impl.h"

namespace vexlo {

using emulated::Handle;
using emulated::Key;
using emulated::KeySecurity;
using emulated::kWow64Bits;
using emulated::Trustee;
using emulated::View;

namespace {

// The two accounts share everything up to the last number, 500 against 1001, so an owner or an
// entry naming one does not match the other.
constexpr char16_t kAdminUserSid[] = u"S-1-5-21-1004336348-1177238915-682003330-500";
constexpr char16_t kStandardUserSid[] = u"S-1-5-21-1004336348-1177238915-682003330-1001";

}  // namespace

const std::vector<std::u16string>& EmulatedMachine::Impl::TokenSids() const {
  return EmulatedMachine::TokenSids(token);
}

// Both lists are built on first use and then handed out by reference. They differ in the user's
// own SID and in Administrators, which the second one lacks; a token other than
// kElevatedAdministrator gets the second.
const std::vector<std::u16string>& EmulatedMachine::TokenSids(Token token) {
  static const std::vector<std::u16string> administrator = {
      kAdminUserSid,          emulated::kSidAdministrators,     emulated::kSidUsers,
      emulated::kSidEveryone, emulated::kSidAuthenticatedUsers, emulated::kSidInteractive};
  static const std::vector<std::u16string> user = {
      kStandardUserSid, emulated::kSidUsers, emulated::kSidEveryone,
      emulated::kSidAuthenticatedUsers, emulated::kSidInteractive};
  return token == Token::kElevatedAdministrator ? administrator : user;
}

Trustee EmulatedMachine::Impl::Creator() const {
  // An elevated administrator's new objects are owned by Administrators.
  if (token == Token::kElevatedAdministrator) return Trustee{u"BA", emulated::kSidAdministrators};
  // The SID serves as the SDDL text as well, where the administrators' branch can use the alias
  // BA.
  return Trustee{kStandardUserSid, kStandardUserSid};
}

// Returns a copy that the caller may change, as RegSetKeySecurity does. A key with no security of
// its own answers with the default descriptor, which must therefore have an owner.
KeySecurity EmulatedMachine::Impl::EffectiveSecurity(const Key& key) const {
  if (key.security) return *key.security;
  const emulated::Descriptor& d = emulated::DefaultKeyDescriptor();
  return KeySecurity{*d.owner, d.group, d.dacl};
}

// An empty result means a descriptor without a DACL, which is not the same as a key without a
// descriptor: that one gets the default's DACL. The reference points into the key or the default,
// so it must not be kept across a change of the key's security.
const std::optional<emulated::Dacl>& EmulatedMachine::Impl::EffectiveDacl(const Key& key) const {
  return key.security ? key.security->dacl : emulated::DefaultKeyDescriptor().dacl;
}

// Remembers one inherited DACL per parent, for the last creator asked about; another creator
// replaces it and ends the life of the reference returned before. The match covers the creator
// only, so a change of the parent's own DACL is not noticed here. The zero between text and SID
// keeps pairs such as "ab", "c" and "a", "bc" apart.
const emulated::Dacl& EmulatedMachine::Impl::ChildDacl(const Key& parent,
                                                       const emulated::Trustee& creator) const {
  // The creator's text and SID both go into what is inherited (CREATOR OWNER).
  const std::u16string who = creator.text + u'\0' + creator.sid;
  if (!parent.childDacl || parent.childDacl->first != who) {
    parent.childDacl.emplace(who, emulated::InheritDacl(EffectiveDacl(parent), creator));
  }
  return parent.childDacl->second;
}

// The owner is Administrators whatever the current token is, and there is no group, so its text
// has no G: part. InheritsDescriptor compares texts, so a key that does have a group differs from
// this.
emulated::KeySecurity EmulatedMachine::Impl::ImportedSecurity(const Key& parent) const {
  const emulated::Trustee administrators{u"BA", emulated::kSidAdministrators};
  return KeySecurity{administrators, std::nullopt, ChildDacl(parent, administrators)};
}

std::uint32_t EmulatedMachine::Impl::Granted(const Key& key) const {
  if (!key.security) {
    // The default descriptor never changes: its rights depend on the token
    // alone.
    std::optional<std::uint32_t>& cached =
        defaultGranted[token == Token::kElevatedAdministrator ? 0 : 1];
    // Each token has its own slot, filled while that token is current, so SetToken need not clear
    // anything.
    if (!cached) {
      const emulated::Descriptor& d = emulated::DefaultKeyDescriptor();
      cached = emulated::GrantedRights(TokenSids(), d.owner->sid, d.dacl);
    }
    return *cached;
  }
  const std::u16string& owner =
      key.security ? key.security->owner.sid : emulated::DefaultKeyDescriptor().owner->sid;
  return emulated::GrantedRights(TokenSids(), owner, EffectiveDacl(key));
}

// Returns the rights a handle would carry, or nothing when access is denied. With 0x3 granted, a
// request for 0x1 gives 0x1, the same request with kMaximumAllowed gives 0x3, and 0x5 is refused
// because 0x4 is not granted.
std::optional<std::uint32_t> EmulatedMachine::Impl::CheckAccess(const Key& key,
                                                                std::uint32_t access) const {
  const bool maximum = (access & kMaximumAllowed) != 0;
  // The WOW64 bits choose a view and kMaximumAllowed is a request, not a right: left in, they
  // would be looked for among the granted rights.
  const std::uint32_t wanted =
      emulated::MapGenericKeyRights(access & ~(kWow64Bits | kMaximumAllowed));
  const std::uint32_t granted = Granted(key);
  if ((wanted & ~granted) != 0) return std::nullopt;
  if (!maximum) return wanted;
  // Asking for the maximum where nothing at all is granted is a denial, not a handle without
  // rights.
  if ((granted | wanted) == 0) return std::nullopt;
  return granted | wanted;
}

std::u16string EmulatedMachine::Impl::SecuritySddl(const Key& key,
                                                   std::uint32_t information) const {
  const KeySecurity s = EffectiveSecurity(key);
  std::u16string out;
  if ((information & kOwnerSecurityInformation) != 0) out += u"O:" + s.owner.text;
  if ((information & kGroupSecurityInformation) != 0 && s.group) out += u"G:" + s.group->text;
  if ((information & kDaclSecurityInformation) != 0) {
    // A missing DACL is spelled out, so that it can be told from a DACL that was not asked for; a
    // missing group is simply left out.
    out += s.dacl ? s.dacl->text : std::u16string(u"D:NO_ACCESS_CONTROL");
  }
  return out;
}

// Empty text puts the key back on the default descriptor. Text that does not parse returns false
// before the key is touched. Text without an owner takes the default's owner, while a missing
// group or DACL stays missing.
bool EmulatedMachine::Impl::TakeDescriptorText(Key& key, std::u16string_view sddl) const {
  if (sddl.empty()) {
    key.SetSecurity(std::nullopt);
    key.securityStored = false;
    return true;
  }
  emulated::Descriptor d;
  if (emulated::ParseSddl(sddl, &d) != kErrorSuccess) return false;
  key.SetSecurity(KeySecurity{d.owner ? *d.owner : *emulated::DefaultKeyDescriptor().owner,
                              std::move(d.group), std::move(d.dacl)});
  key.securityStored = true;
  return true;
}

std::u16string EmulatedMachine::UserSid(Token token) {
  return token == Token::kElevatedAdministrator ? kAdminUserSid : kStandardUserSid;
}

bool EmulatedMachine::ConvertStringSecurityDescriptorToSecurityDescriptor(
    const char16_t* sddl, std::uint32_t revision, SecurityDescriptor* descriptor) {
  emulated::MachineLock lock(impl_->mu);
  Status status = kErrorSuccess;
  auto fail = [&](Status code) {
    impl_->Thread().lastError = static_cast<std::uint32_t>(code);
    return false;
  };
  impl_->Record("ConvertStringSecurityDescriptorToSecurityDescriptor",
                [&] { return std::u16string(View(sddl)); });
  // Checked before the result is cleared; the failures further down leave the caller with a null
  // descriptor.
  if (descriptor == nullptr || sddl == nullptr) return fail(kErrorInvalidParameter);
  *descriptor = nullptr;
  if (revision != kSddlRevision1) return fail(kErrorInvalidParameter);
  auto object = std::make_unique<emulated::DescriptorObject>();
  status = emulated::ParseSddl(View(sddl), &object->descriptor);
  if (status != kErrorSuccess) return fail(status);
  // The set records which pointers were handed out: RegSetKeySecurity accepts no others and
  // LocalFree deletes no others. The caller owns the object until it passes it to LocalFree.
  impl_->descriptors.insert(object.get());
  *descriptor = reinterpret_cast<SecurityDescriptor>(object.release());
  return true;
}

Status EmulatedMachine::RegSetKeySecurity(Hkey key, std::uint32_t information,
                                          SecurityDescriptor descriptor) {
  emulated::MachineLock lock(impl_->mu);
  Status status = kErrorSuccess;
  impl_->Record("RegSetKeySecurity", [&] { return impl_->HandlePath(key); });
  const Handle* h = nullptr;
  status = impl_->Resolve(key, &h);
  if (status != kErrorSuccess) return status;
  constexpr std::uint32_t kKnown =
      kOwnerSecurityInformation | kGroupSecurityInformation | kDaclSecurityInformation;
  // At least one of the three known bits and no other bit may be set.
  if (descriptor == nullptr || (information & kKnown) == 0 || (information & ~kKnown) != 0) {
    return kErrorInvalidParameter;
  }
  const auto* object = reinterpret_cast<const emulated::DescriptorObject*>(descriptor);
  // The pointer is only compared until it is found in the set; reading through it earlier could
  // touch freed memory.
  if (impl_->descriptors.count(object) == 0) return kErrorInvalidSecurityDescr;
  const emulated::Descriptor& d = object->descriptor;
  // The rights tested are those the handle carries, not what the key's descriptor would grant now.
  if ((information & kDaclSecurityInformation) != 0 && (h->access & kWriteDac) == 0) {
    return kErrorAccessDenied;
  }
  const bool ownerOrGroup =
      (information & (kOwnerSecurityInformation | kGroupSecurityInformation)) != 0;
  if (ownerOrGroup && (h->access & kWriteOwner) == 0) return kErrorAccessDenied;
  if ((information & kOwnerSecurityInformation) != 0) {
    constexpr Status kErrorInvalidOwner = 1307;
    if (!d.owner) return kErrorInvalidOwner;
    const std::vector<std::u16string>& sids = impl_->TokenSids();
    // A caller can only make an owner of a SID in its token: the standard user naming
    // Administrators gets 1307.
    if (std::find(sids.begin(), sids.end(), d.owner->sid) == sids.end()) return kErrorInvalidOwner;
  }
  // A missing DACL, unlike a missing group, is accepted and leaves the key without one.
  if ((information & kGroupSecurityInformation) != 0 && !d.group) return kErrorInvalidParameter;

  // Starting from the effective descriptor keeps the parts not selected; a key on the default gets
  // a full descriptor of its own. All checks are done by now, so a refused call changes nothing.
  KeySecurity s = impl_->EffectiveSecurity(*h->key);
  if ((information & kOwnerSecurityInformation) != 0) s.owner = *d.owner;
  if ((information & kGroupSecurityInformation) != 0) s.group = d.group;
  if ((information & kDaclSecurityInformation) != 0) s.dacl = d.dacl;
  h->key->SetSecurity(std::move(s));
  h->key->securityStored = true;
  return kErrorSuccess;
}

void EmulatedMachine::LocalFree(SecurityDescriptor descriptor) {
  emulated::MachineLock lock(impl_->mu);
  impl_->Record("LocalFree", u"");
  const auto* object = reinterpret_cast<const emulated::DescriptorObject*>(descriptor);
  // A null pointer, an unknown one or a second free erases nothing, and so deletes nothing.
  if (impl_->descriptors.erase(object) == 1) delete object;
}

Status EmulatedMachine::GetKeySecuritySddl(Hkey key, std::uint32_t information,
                                           std::u16string* sddl) {
  emulated::MachineLock lock(impl_->mu);
  Status status = kErrorSuccess;
  impl_->Record("GetKeySecuritySddl", [&] { return impl_->HandlePath(key); });
  if (sddl == nullptr) return kErrorInvalidParameter;
  const Handle* h = nullptr;
  status = impl_->Resolve(key, &h);
  if (status != kErrorSuccess) return status;
  if ((h->access & kReadControl) == 0) return kErrorAccessDenied;
  *sddl = impl_->SecuritySddl(*h->key, information);
  return kErrorSuccess;
}

// --- The caller's token ---

void EmulatedMachine::SetToken(Token token) {
  emulated::MachineLock lock(impl_->mu);
  // Access already held by open handles stays as it is; later calls to Granted and the owner check
  // use the new token.
  impl_->token = token;
}

EmulatedMachine::Token EmulatedMachine::token() const {
  emulated::MachineLock lock(impl_->mu);
  return impl_->token;
}

// --- Direct access to descriptors ---

std::u16string EmulatedMachine::KeySddl(std::u16string_view path) const {
  emulated::MachineLock lock(impl_->mu);
  Impl::KeyPtr k = impl_->WalkPath(path);
  // Empty text stands for both a missing key and one on the default descriptor.
  if (!k || !k->security) return std::u16string();
  return impl_->SecuritySddl(
      *k, kOwnerSecurityInformation | kGroupSecurityInformation | kDaclSecurityInformation);
}

std::uint32_t EmulatedMachine::KeyGrantedRights(std::u16string_view path, Token token) const {
  emulated::MachineLock lock(impl_->mu);
  const Impl::KeyPtr k = impl_->WalkPath(path);
  // A path that does not exist answers like a key on the default descriptor. The rights are worked
  // out for the token passed in, so Granted, which uses the current one, does not serve here.
  if (!k || !k->security) {
    const emulated::Descriptor& d = emulated::DefaultKeyDescriptor();
    return emulated::GrantedRights(TokenSids(token), d.owner->sid, d.dacl);
  }
  const emulated::KeySecurity s = impl_->EffectiveSecurity(*k);
  return emulated::GrantedRights(TokenSids(token), s.owner.sid, s.dacl);
}

bool EmulatedMachine::SetKeySddl(std::u16string_view path, std::u16string_view sddl) {
  emulated::MachineLock lock(impl_->mu);
  // Parsed ahead of CreatePath so that bad text does not leave a new key behind. Empty text is
  // valid: it creates the key if needed and resets it to the default.
  if (!sddl.empty()) {
    emulated::Descriptor d;
    if (emulated::ParseSddl(sddl, &d) != kErrorSuccess) return false;
  }
  Impl::KeyPtr k = impl_->CreatePath(path);
  return k && impl_->TakeDescriptorText(*k, sddl);
}

}  // namespace vexlo
