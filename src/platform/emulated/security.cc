/*
 * Converts security descriptor text to structures and back, and works out which key rights a DACL
 * gives a token. ParseSddl cuts the text into sections and passes them to ParseTrustee or to
 * ParseDacl, which hands the content of each parenthesised entry to ParseAce. An Ace carries its
 * meaning twice: mask and sid feed GrantedRights, while the rights and trustee texts feed
 * RenderDacl. Code that changes one half has to change the other, as InheritDacl does when it
 * derives a child key's entries. Parsers report failure through their return value, and ParseSddl
 * and ParseDacl fill their output only on success.
 */
#include "platform/emulated/security.h"

#include <algorithm>

namespace vexlo::emulated {

namespace {

struct Code {
  // Two letters plus the terminating null, which the string_view comparisons and append calls rely
  // on to find the end.
  char16_t text[3];
  std::uint32_t value;
};

// Two-letter rights as SDDL names them; the key rights reuse the file and
// directory-service letters (CC = query value, DC = set value, LC = create
// subkey, SW = enumerate subkeys, RP = notify, WP = create link).
constexpr Code kRightCodes[] = {
    {u"GA", kGenericAll},  {u"GR", kGenericRead},  {u"GW", kGenericWrite}, {u"GX", kGenericExecute},
    {u"RC", kReadControl}, {u"SD", kDelete},       {u"WD", kWriteDac},     {u"WO", kWriteOwner},
    {u"RP", 0x10},         {u"WP", 0x20},          {u"CC", 0x1},           {u"DC", 0x2},
    {u"LC", 0x4},          {u"SW", 0x8},           {u"LO", 0x80},          {u"DT", 0x40},
    {u"CR", 0x100},        {u"FA", 0x1F01FF},      {u"FR", 0x120089},      {u"FW", 0x120116},
    {u"FX", 0x1200A0},     {u"KA", kKeyAllAccess}, {u"KR", kKeyRead},      {u"KW", kKeyWrite},
    {u"KX", kKeyRead},
};

// RenderFlags walks this table too, so the order here is the order in which flags are written out.
constexpr Code kFlagCodes[] = {
    {u"OI", kAceObjectInherit}, {u"CI", kAceContainerInherit}, {u"NP", kAceNoPropagate},
    {u"IO", kAceInheritOnly},   {u"ID", kAceInherited},
};

struct Alias {
  char16_t text[3];
  const char16_t* sid;
};

// WD means Everyone here but "write DAC" in kRightCodes. The two never clash because trustees and
// rights sit in different ACE fields.
constexpr Alias kAliases[] = {
    {u"WD", kSidEveryone},
    {u"BU", kSidUsers},
    {u"BA", kSidAdministrators},
    {u"SY", kSidSystem},
    {u"CO", kSidCreatorOwner},
    {u"CG", u"S-1-3-1"},
    {u"AU", kSidAuthenticatedUsers},
    {u"IU", kSidInteractive},
    {u"LS", u"S-1-5-19"},
    {u"NS", u"S-1-5-20"},
};

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

bool IsHexDigit(char16_t c) {
  return IsDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// "S-1-<authority>(-<subauthority>)*", at most 15 subauthorities, each a
// decimal number that fits 32 bits.
bool ValidSidText(std::u16string_view s) {
  // Five characters is the shortest possible form, the prefix plus a one-digit authority.
  if (s.size() < 5 || s.substr(0, 4) != u"S-1-") return false;
  std::size_t parts = 0;
  std::size_t pos = 4;
  while (true) {
    std::size_t digits = 0;
    std::uint64_t v = 0;
    while (pos < s.size() && IsDigit(s[pos])) {
      v = v * 10 + static_cast<std::uint64_t>(s[pos] - u'0');
      // Checking after every digit keeps v within 32 bits before the next multiplication, so the
      // 64-bit accumulator cannot overflow however long the digit run is.
      if (v > 0xFFFFFFFFull) return false;
      ++pos;
      ++digits;
    }
    // Catches a missing number, as in "S-1-5-" or "S-1--5".
    if (digits == 0) return false;
    ++parts;
    if (pos == s.size()) break;
    if (s[pos] != u'-') return false;
    ++pos;
  }
  // The authority counts as a part as well, so 16 parts means 15 subauthorities. "S-1-5-32-544"
  // has three parts.
  return parts >= 1 && parts <= 16;
}

// A trustee: a two-letter alias or a literal SID.
bool ParseTrustee(std::u16string_view s, Trustee* out) {
  for (const Alias& a : kAliases) {
    if (s == a.text) {
      *out = Trustee{std::u16string(s), a.sid};
      return true;
    }
  }
  if (!ValidSidText(s)) return false;
  *out = Trustee{std::u16string(s), std::u16string(s)};
  return true;
}

// Accepts either a hex number or a run of two-letter codes whose values are ORed together, so
// "CCDC" gives 0x1 | 0x2 = 0x3. An empty field is refused, unlike in ParseAceFlags, and mask is
// written only on success.
bool ParseRights(std::u16string_view s, std::uint32_t* mask) {
  if (s.empty()) return false;
  if (s.size() > 2 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X')) {
    // "0x" plus eight digits fills 32 bits; a longer number would lose its top digits in the shift
    // below.
    if (s.size() > 10) return false;
    std::uint32_t v = 0;
    for (std::size_t i = 2; i < s.size(); ++i) {
      if (!IsHexDigit(s[i])) return false;
      const char16_t c = s[i];
      const std::uint32_t d = IsDigit(c)    ? static_cast<std::uint32_t>(c - u'0')
                              : (c >= u'a') ? static_cast<std::uint32_t>(c - u'a' + 10)
                                            : static_cast<std::uint32_t>(c - u'A' + 10);
      v = (v << 4) | d;
    }
    *mask = v;
    return true;
  }
  if (s.size() % 2 != 0) return false;
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < s.size(); i += 2) {
    const std::u16string_view code = s.substr(i, 2);
    const Code* found = nullptr;
    for (const Code& c : kRightCodes) {
      if (code == c.text) found = &c;
    }
    if (found == nullptr) return false;
    v |= found->value;
  }
  *mask = v;
  return true;
}

// An empty field is valid and yields 0, because an ACE need not carry flags. "CIIO" is read as the
// pairs CI and IO.
bool ParseAceFlags(std::u16string_view s, std::uint32_t* flags) {
  if (s.size() % 2 != 0) return false;
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < s.size(); i += 2) {
    const std::u16string_view code = s.substr(i, 2);
    const Code* found = nullptr;
    for (const Code& c : kFlagCodes) {
      if (code == c.text) found = &c;
    }
    if (found == nullptr) return false;
    v |= found->value;
  }
  *flags = v;
  return true;
}

// The text between the parentheses: type;flags;rights;object;inherited object;trustee.
bool ParseAce(std::u16string_view s, Ace* ace) {
  std::vector<std::u16string_view> fields;
  std::size_t start = 0;
  while (true) {
    // Empty fields are kept, so "A;CI;KA;;;SY" splits into exactly six, with the fourth and fifth
    // empty.
    const std::size_t semi = s.find(u';', start);
    if (semi == std::u16string_view::npos) {
      fields.push_back(s.substr(start));
      break;
    }
    fields.push_back(s.substr(start, semi - start));
    start = semi + 1;
  }
  if (fields.size() != 6) return false;
  if (fields[0] == u"A") {
    ace->allow = true;
  } else if (fields[0] == u"D") {
    ace->allow = false;
  } else {
    return false;
  }
  if (!ParseAceFlags(fields[1], &ace->flags)) return false;
  if (!ParseRights(fields[2], &ace->mask)) return false;
  // The source spelling is kept beside the mask so that RenderAce writes back what was read,
  // whether letters or hex.
  ace->rights = std::u16string(fields[2]);
  if (!fields[3].empty() || !fields[4].empty()) return false;  // object ACEs are not modelled
  Trustee t;
  if (!ParseTrustee(fields[5], &t)) return false;
  ace->trustee = t.text;
  ace->sid = t.sid;
  return true;
}

// The body of a "D:" section (after the colon).
Status ParseDacl(std::u16string_view body, std::optional<Dacl>* out) {
  // Leaves the optional empty, which GrantedRights treats as full access. An empty body is the
  // opposite case: a DACL with no entries, which grants nothing beyond the owner's implicit
  // rights.
  if (body == u"NO_ACCESS_CONTROL") {
    out->reset();
    return kErrorSuccess;
  }
  Dacl dacl;
  dacl.text = u"D:";
  dacl.text.append(body);
  std::size_t pos = 0;
  // Control flags come before the first parenthesis and may be in any order. "PAI" is read as P,
  // then AI.
  while (pos < body.size() && body[pos] != u'(') {
    const std::u16string_view rest = body.substr(pos);
    if (rest.substr(0, 2) == u"AI") {
      dacl.autoInherited = true;
      pos += 2;
    } else if (rest.substr(0, 2) == u"AR") {
      dacl.autoInheritReq = true;
      pos += 2;
    } else if (rest[0] == u'P') {
      dacl.protectedDacl = true;
      pos += 1;
    } else {
      return kErrorInvalidAcl;
    }
  }
  // Entries must follow one another directly; a space or any other character between them fails
  // the parse.
  while (pos < body.size()) {
    if (body[pos] != u'(') return kErrorInvalidAcl;
    const std::size_t close = body.find(u')', pos);
    if (close == std::u16string_view::npos) return kErrorInvalidAcl;
    Ace ace;
    if (!ParseAce(body.substr(pos + 1, close - pos - 1), &ace)) return kErrorInvalidAcl;
    dacl.aces.push_back(std::move(ace));
    pos = close + 1;
  }
  *out = std::move(dacl);
  return kErrorSuccess;
}

std::u16string RenderFlags(std::uint32_t flags) {
  std::u16string out;
  for (const Code& c : kFlagCodes) {
    if ((flags & c.value) != 0) out.append(c.text);
  }
  return out;
}

// Leading zeros are skipped, but the last digit is always written, so 0 becomes "0x0" and not a
// bare prefix.
std::u16string Hex(std::uint32_t v) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string out = u"0x";
  bool started = false;
  for (int shift = 28; shift >= 0; shift -= 4) {
    const std::uint32_t d = (v >> shift) & 0xF;
    if (d != 0 || started || shift == 0) {
      out.push_back(kDigits[d]);
      started = true;
    }
  }
  return out;
}

}  // namespace

// Picks the shortest spelling first: a composite code on an exact match, then single-bit codes,
// then hex. 0x3 becomes "CCDC".
std::u16string RenderKeyRights(std::uint32_t mask) {
  if (mask == kKeyAllAccess) return u"KA";
  if (mask == kKeyRead) return u"KR";
  if (mask == kKeyWrite) return u"KW";
  // The order Windows writes them in ("CCDCLCSWRPWPDTLOCRSDRCWDWO").
  static constexpr Code kSingle[] = {
      {u"GA", kGenericAll}, {u"GR", kGenericRead}, {u"GW", kGenericWrite}, {u"GX", kGenericExecute},
      {u"CC", 0x1},         {u"DC", 0x2},          {u"LC", 0x4},           {u"SW", 0x8},
      {u"RP", 0x10},        {u"WP", 0x20},         {u"DT", 0x40},          {u"LO", 0x80},
      {u"CR", 0x100},       {u"SD", kDelete},      {u"RC", kReadControl},  {u"WD", kWriteDac},
      {u"WO", kWriteOwner},
  };

  std::u16string out;
  std::uint32_t covered = 0;
  for (const Code& c : kSingle) {
    if ((mask & c.value) != 0) {
      out.append(c.text);
      covered |= c.value;
    }
  }
  // One bit without a code turns the whole mask into hex, since letters alone would drop it: 0x201
  // becomes "0x201", not "CC". A zero mask also ends here, because ParseRights refuses empty text.
  if (covered != mask || out.empty()) return Hex(mask);
  return out;
}

namespace {

std::u16string RenderAce(const Ace& ace) {
  std::u16string out = u"(";
  out.append(ace.allow ? u"A" : u"D");
  out.push_back(u';');
  out.append(RenderFlags(ace.flags));
  out.push_back(u';');
  // Written from the stored text, not from mask, so whoever changes the mask must refresh rights
  // too.
  out.append(ace.rights);
  out.append(u";;;");
  out.append(ace.trustee);
  out.push_back(u')');
  return out;
}

}  // namespace

// Sections may come in any order and may be absent, but a repeated one is an error. Results gather
// in a local descriptor, so a failure leaves out untouched. DACL errors are passed on with their
// own status.
Status ParseSddl(std::u16string_view sddl, Descriptor* out) {
  Descriptor d;
  bool seenOwner = false, seenGroup = false, seenDacl = false;
  std::size_t pos = 0;
  while (pos < sddl.size()) {
    if (pos + 2 > sddl.size() || sddl[pos + 1] != u':') return kErrorInvalidSecurityDescr;
    const char16_t section = sddl[pos];
    pos += 2;
    // A section runs to the next "X:" that starts another section; ACE text
    // never holds a colon.
    std::size_t end = sddl.find(u':', pos);
    // The colon found belongs to the next section, whose letter sits just before it. In "O:BAG:SY"
    // the second colon is at index 5, so end becomes 4, the body is "BA" and the next pass starts
    // at G.
    end = end == std::u16string_view::npos ? sddl.size() : end - 1;
    // Happens when a colon directly follows the previous one, as in "O::", leaving no room for a
    // section letter.
    if (end < pos) return kErrorInvalidSecurityDescr;
    const std::u16string_view body = sddl.substr(pos, end - pos);
    pos = end;
    if (section == u'O' || section == u'G') {
      bool& seen = section == u'O' ? seenOwner : seenGroup;
      if (seen) return kErrorInvalidSecurityDescr;
      seen = true;
      Trustee t;
      if (!ParseTrustee(body, &t)) return kErrorInvalidSecurityDescr;
      (section == u'O' ? d.owner : d.group) = t;
    } else if (section == u'D') {
      if (seenDacl) return kErrorInvalidSecurityDescr;
      seenDacl = true;
      const Status s = ParseDacl(body, &d.dacl);
      if (s != kErrorSuccess) return s;
    } else {
      return kErrorInvalidSecurityDescr;  // "S:" and anything else are not modelled
    }
  }
  *out = std::move(d);
  return kErrorSuccess;
}

std::u16string RenderDacl(const Dacl& dacl) {
  std::u16string out = u"D:";
  if (dacl.protectedDacl) out.append(u"P");
  if (dacl.autoInheritReq) out.append(u"AR");
  if (dacl.autoInherited) out.append(u"AI");
  for (const Ace& ace : dacl.aces) out.append(RenderAce(ace));
  return out;
}

std::u16string RenderTrustee(std::u16string_view sid) {
  for (const Alias& a : kAliases) {
    if (sid == a.sid) return a.text;
  }
  return std::u16string(sid);
}

// Replaces the generic bits with specific key rights and leaves other bits alone. Execute maps to
// the same rights as read. A mask without generic bits comes back unchanged, which InheritDacl
// uses as its test for them.
std::uint32_t MapGenericKeyRights(std::uint32_t mask) {
  std::uint32_t out = mask & ~(kGenericAll | kGenericRead | kGenericWrite | kGenericExecute);
  if ((mask & kGenericRead) != 0) out |= kKeyRead;
  if ((mask & kGenericWrite) != 0) out |= kKeyWrite;
  if ((mask & kGenericExecute) != 0) out |= kKeyRead;
  if ((mask & kGenericAll) != 0) out |= kKeyAllAccess;
  return out;
}

// Walks the entries in order, and the first one that mentions a right settles it. With a deny of
// 0x2 before an allow of 0x3 the result is 0x1; in the reverse order it is 0x3.
std::uint32_t GrantedRights(const std::vector<std::u16string>& tokenSids,
                            const std::u16string& ownerSid, const std::optional<Dacl>& dacl) {
  if (!dacl) return kKeyAllAccess;
  auto inToken = [&](const std::u16string& sid) {
    return std::find(tokenSids.begin(), tokenSids.end(), sid) != tokenSids.end();
  };
  std::uint32_t granted = 0;
  std::uint32_t decided = 0;
  // Runs before the loop so that these two rights are already decided and no deny entry can take
  // them from the owner.
  if (!ownerSid.empty() && inToken(ownerSid)) {
    granted |= kReadControl | kWriteDac;
    decided |= kReadControl | kWriteDac;
  }
  for (const Ace& ace : dacl->aces) {
    // Inherit-only entries exist for child keys and must not settle any right on this one.
    if ((ace.flags & kAceInheritOnly) != 0 || !inToken(ace.sid)) continue;
    const std::uint32_t bits = MapGenericKeyRights(ace.mask) & ~decided;
    if (ace.allow) granted |= bits;
    decided |= bits;
  }
  // Drops bits that an ACE may name but that are not key rights.
  return granted & kKeyAllAccess;
}

// Builds the DACL of a new key from the parent's container-inheritable entries, kept in their
// order because GrantedRights depends on it. For example, (A;CIIO;GA;;;CO) becomes
// (A;ID;KA;;;creator) followed by (A;CIIOID;GA;;;CO).
Dacl InheritDacl(const std::optional<Dacl>& parent, const Trustee& creator) {
  Dacl child;
  if (parent) {
    child.autoInherited = parent->autoInherited;
    for (const Ace& ace : parent->aces) {
      if ((ace.flags & kAceContainerInherit) == 0) continue;
      const bool noPropagate = (ace.flags & kAceNoPropagate) != 0;
      const bool creatorOwner = ace.sid == kSidCreatorOwner;
      const bool generic = MapGenericKeyRights(ace.mask) != ace.mask;
      if (generic || creatorOwner) {
        // Split: an effective entry with specific rights for the new key and,
        // unless propagation stops here, an inherit-only copy for its children.
        Ace effective = ace;
        effective.flags = kAceInherited;
        effective.mask = MapGenericKeyRights(ace.mask);
        effective.rights = RenderKeyRights(effective.mask);
        if (creatorOwner) {
          effective.trustee = creator.text;
          effective.sid = creator.sid;
        }
        child.aces.push_back(std::move(effective));
        if (!noPropagate) {
          Ace copy = ace;
          // The copy keeps the generic mask and the creator-owner SID, so each later child
          // resolves them against its own creator.
          copy.flags = (ace.flags & (kAceObjectInherit | kAceContainerInherit)) | kAceInheritOnly |
                       kAceInherited;
          child.aces.push_back(std::move(copy));
        }
        continue;
      }
      Ace inherited = ace;
      inherited.flags = kAceInherited;
      // With no-propagate set the inherit flags are left off, so the entry applies to this key and
      // goes no further down.
      if (!noPropagate) inherited.flags |= ace.flags & (kAceObjectInherit | kAceContainerInherit);
      child.aces.push_back(std::move(inherited));
    }
  }
  if (child.aces.empty()) {
    // Nothing to inherit: the creator's default DACL.
    child.autoInherited = false;
    Ace own;
    own.mask = kKeyAllAccess;
    own.rights = u"KA";
    own.trustee = creator.text;
    own.sid = creator.sid;
    child.aces.push_back(own);
    // Avoids a second identical entry when the creator is the system account itself.
    if (creator.sid != kSidSystem) {
      Ace system = own;
      system.trustee = u"SY";
      system.sid = kSidSystem;
      child.aces.push_back(system);
    }
  }
  // Has to come last, since the text is rendered from the finished entries and flags.
  child.text = RenderDacl(child);
  return child;
}

// Parsed once on first use and then shared; the reference stays valid until the program's static
// objects are destroyed. Each entry carries CI so that InheritDacl can pass it to child keys. The
// literal must stay within what ParseSddl accepts, because a failed parse would leave the
// descriptor default-constructed.
const Descriptor& DefaultKeyDescriptor() {
  static const Descriptor d = [] {
    Descriptor out;
    ParseSddl(u"O:BAG:SYD:PAI(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)", &out);
    return out;
  }();
  return d;
}

}  // namespace vexlo::emulated
