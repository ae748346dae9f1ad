#pragma once

// Security descriptors of the emulated registry: the SDDL subset the library
// and its tests use, the caller's token, the access check and inheritance to
// new subkeys. Descriptors keep their DACL as SDDL text so that what a caller
// applied reads back byte for byte.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/constants.h"

namespace vexlo::emulated {

inline constexpr Status kErrorInvalidAcl = 1336;

inline constexpr std::uint32_t kAceObjectInherit = 0x01;     // OI
inline constexpr std::uint32_t kAceContainerInherit = 0x02;  // CI
inline constexpr std::uint32_t kAceNoPropagate = 0x04;       // NP
inline constexpr std::uint32_t kAceInheritOnly = 0x08;       // IO
inline constexpr std::uint32_t kAceInherited = 0x10;         // ID

inline constexpr char16_t kSidEveryone[] = u"S-1-1-0";
inline constexpr char16_t kSidCreatorOwner[] = u"S-1-3-0";
inline constexpr char16_t kSidSystem[] = u"S-1-5-18";
inline constexpr char16_t kSidAdministrators[] = u"S-1-5-32-544";
inline constexpr char16_t kSidUsers[] = u"S-1-5-32-545";
inline constexpr char16_t kSidAuthenticatedUsers[] = u"S-1-5-11";
inline constexpr char16_t kSidInteractive[] = u"S-1-5-4";

struct Ace {
  bool allow = true;
  std::uint32_t flags = 0;
  std::uint32_t mask = 0;  // as written: may hold generic rights
  std::u16string rights;   // the rights field as written
  std::u16string trustee;  // the trustee field as written ("BU", "S-1-...")
  std::u16string sid;      // the trustee resolved to a SID string
};

struct Dacl {
  bool protectedDacl = false;   // P
  bool autoInherited = false;   // AI
  bool autoInheritReq = false;  // AR
  std::vector<Ace> aces;
  std::u16string text;  // the "D:..." section exactly as given or rendered
};

struct Trustee {
  std::u16string text;  // as written
  std::u16string sid;
};

// A parsed SDDL string. A missing "D:" section (or "D:NO_ACCESS_CONTROL")
// leaves dacl empty: a null DACL, which grants everyone everything.
struct Descriptor {
  std::optional<Trustee> owner;
  std::optional<Trustee> group;
  std::optional<Dacl> dacl;
};

// Parses "O:", "G:" and "D:" sections in any order, each at most once.
// Returns 0, kErrorInvalidAcl for a malformed ACE or ACL, or
// kErrorInvalidSecurityDescr for anything else that is not understood.
Status ParseSddl(std::u16string_view sddl, Descriptor* out);

// "D:" followed by the flags and ACEs, with flags in the order OI CI NP IO ID.
std::u16string RenderDacl(const Dacl& dacl);

// Key rights as SDDL writes them: KA, KR or KW for the standard sets, else
// two-letter codes, else hexadecimal ("0x1F").
std::u16string RenderKeyRights(std::uint32_t mask);

// A SID as an SDDL trustee: its two-letter alias where the parser knows one
// ("BU" for S-1-5-32-545), else the SID itself.
std::u16string RenderTrustee(std::u16string_view sid);

// GENERIC_* mapped to the registry key rights; other bits unchanged.
std::uint32_t MapGenericKeyRights(std::uint32_t mask);

// The rights a token gets on a key. `dacl` empty: a null DACL. Inherit-only
// ACEs are skipped; allow and deny ACEs decide each bit in order (the first
// ACE naming a bit wins); the owner always gets READ_CONTROL and WRITE_DAC.
std::uint32_t GrantedRights(const std::vector<std::u16string>& tokenSids,
                            const std::u16string& ownerSid, const std::optional<Dacl>& dacl);

// The DACL a new subkey gets from its parent's. CO in an effective entry
// becomes `creator` (written as `creatorText`). When nothing is inherited
// the creator's default DACL applies: full access for the creator and SYSTEM.
Dacl InheritDacl(const std::optional<Dacl>& parent, const Trustee& creator);

// The security of a key that never had a descriptor, as HKLM\SOFTWARE:
// owner BA, group SY, full access for SYSTEM and Administrators, read for
// Users, all inheritable.
const Descriptor& DefaultKeyDescriptor();

}  // namespace vexlo::emulated
