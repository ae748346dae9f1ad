/*
 * Turns the bytes of a self-relative security descriptor into SDDL text, following the offsets in
 * its header. SecurityDescriptorToSddl checks the header, then has ReadTrustee fetch the owner and
 * group and ReadDacl the access entries; both decode SIDs through ReadSid. Malformed bytes end the
 * run with false and a reason, while well-formed parts that the emulated machine cannot express
 * are counted in entriesLeftOut and the run goes on.
 */
#include "tools/hive/security_descriptor.h"

#include <optional>

#include "platform/emulated/security.h"
#include "tools/hive/little_endian.h"

namespace vexlo {

namespace {

constexpr std::uint16_t kSeDaclPresent = 0x0004;
constexpr std::uint16_t kSeDaclAutoInheritReq = 0x0100;
constexpr std::uint16_t kSeDaclAutoInherited = 0x0400;
constexpr std::uint16_t kSeDaclProtected = 0x1000;
constexpr std::uint16_t kSeSelfRelative = 0x8000;

constexpr std::uint8_t kAccessAllowedAceType = 0;
constexpr std::uint8_t kAccessDeniedAceType = 1;
// The inheritance flags the emulated machine models; the audit flags (0x40,
// 0x80) mean nothing in a DACL and are dropped.
constexpr std::uint8_t kModelledAceFlags = 0x1F;

constexpr std::size_t kMaxSubAuthorities = 15;

using hive::U16;
using hive::U32;

// Digits come out lowest first, so each goes in at the front: 405 builds "5", "05", "405". The do
// loop makes 0 give "0" rather than an empty string.
std::u16string Decimal(std::uint64_t v) {
  std::u16string digits;
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + v % 10));
    v /= 10;
  } while (v != 0);
  return digits;
}

// kMalformed makes the callers fail; kUnwritable is a well-formed SID that they leave out and
// count.
enum class SidRead { kOk, kMalformed, kUnwritable };

// A SID of `size` bytes at most: revision 1, its sub-authority count, a
// 48-bit big-endian authority, the sub-authorities. `*length` is its size.
// An authority above 32 bits has no form the emulated machine's SDDL takes.
SidRead ReadSid(const std::uint8_t* p, std::size_t size, std::u16string* sid, std::size_t* length) {
  if (size < 8 || p[0] != 1) return SidRead::kMalformed;
  const std::size_t count = p[1];
  // The count is file data, so it is checked before any sub-authority is read: a count of 2 needs
  // 8 + 4 * 2 = 16 bytes.
  if (count > kMaxSubAuthorities || 8 + 4 * count > size) return SidRead::kMalformed;
  *length = 8 + 4 * count;
  std::uint64_t authority = 0;
  for (int i = 2; i < 8; ++i) authority = (authority << 8) | p[i];
  if (authority > 0xFFFFFFFFull) return SidRead::kUnwritable;
  // Authority 5 with sub-authorities 32 and 544 gives S-1-5-32-544.
  std::u16string text = u"S-1-" + Decimal(authority);
  for (std::size_t i = 0; i < count; ++i) text += u"-" + Decimal(U32(p + 8 + 4 * i));
  *sid = std::move(text);
  return SidRead::kOk;
}

// The owner or group at `offset` (0: none).
bool ReadTrustee(const std::uint8_t* data, std::size_t size, std::uint32_t offset,
                 std::optional<std::u16string>* trustee, DescriptorText* out, std::string* error,
                 const char* what) {
  if (offset == 0) return true;
  // Past this check size - offset is at least 1, so it cannot wrap around.
  if (offset >= size) {
    *error = std::string("the ") + what + " lies outside the descriptor";
    return false;
  }
  std::u16string sid;
  std::size_t length = 0;
  switch (ReadSid(data + offset, size - offset, &sid, &length)) {
    case SidRead::kMalformed:
      *error = std::string("the ") + what + " is not a well-formed SID";
      return false;
    case SidRead::kUnwritable:
      ++out->entriesLeftOut;
      return true;
    case SidRead::kOk:
      *trustee = emulated::RenderTrustee(sid);
      return true;
  }
  return true;
}

bool ReadDacl(const std::uint8_t* data, std::size_t size, std::uint32_t offset,
              std::uint16_t control, emulated::Dacl* dacl, DescriptorText* out,
              std::string* error) {
  // Testing the offset first keeps size - offset from wrapping.
  if (offset >= size || size - offset < 8) {
    *error = "the DACL lies outside the descriptor";
    return false;
  }
  const std::uint8_t* acl = data + offset;
  const std::size_t aclSize = U16(acl + 2);
  const std::size_t aceCount = U16(acl + 4);
  if (aclSize < 8 || aclSize > size - offset) {
    *error = "the DACL's size does not fit the descriptor";
    return false;
  }
  dacl->protectedDacl = (control & kSeDaclProtected) != 0;
  dacl->autoInheritReq = (control & kSeDaclAutoInheritReq) != 0;
  dacl->autoInherited = (control & kSeDaclAutoInherited) != 0;
  std::size_t at = 8;
  for (std::size_t i = 0; i < aceCount; ++i) {
    // `at` never passes aclSize, because each entry's size is checked below before it is added, so
    // this subtraction cannot wrap.
    if (aclSize - at < 4) {
      *error = "an access entry lies outside the DACL";
      return false;
    }
    const std::uint8_t* ace = acl + at;
    const std::uint8_t type = ace[0];
    const std::uint8_t flags = ace[1];
    const std::size_t aceSize = U16(ace + 2);
    if (aceSize < 4 || aceSize > aclSize - at) {
      *error = "an access entry's size does not fit the DACL";
      return false;
    }
    // Advancing before the filters lets `continue` land on the next entry: a 24-byte entry at 8
    // moves `at` to 32.
    at += aceSize;
    // Other types may lay out their bytes differently, so they are stepped over by size alone,
    // before a mask or SID is read.
    if (type != kAccessAllowedAceType && type != kAccessDeniedAceType) {
      ++out->entriesLeftOut;
      continue;
    }
    if (aceSize < 8) {
      *error = "an access entry is too short for its mask and SID";
      return false;
    }
    std::u16string sid;
    std::size_t sidLength = 0;
    const SidRead read = ReadSid(ace + 8, aceSize - 8, &sid, &sidLength);
    if (read == SidRead::kMalformed) {
      *error = "an access entry's SID is not well formed";
      return false;
    }
    if (read == SidRead::kUnwritable) {
      ++out->entriesLeftOut;
      continue;
    }
    emulated::Ace entry;
    entry.allow = type == kAccessAllowedAceType;
    entry.flags = flags & kModelledAceFlags;
    entry.mask = U32(ace + 4);
    entry.rights = emulated::RenderKeyRights(entry.mask);
    entry.sid = sid;
    entry.trustee = emulated::RenderTrustee(sid);
    dacl->aces.push_back(std::move(entry));
  }
  return true;
}

}  // namespace

bool SecurityDescriptorToSddl(const std::uint8_t* data, std::size_t size, DescriptorText* out,
                              std::string* error) {
  *out = DescriptorText();
  // The last header field read, the DACL offset, fills bytes 16 to 19.
  if (size < 20) {
    *error = "the descriptor is shorter than its header";
    return false;
  }
  if (data[0] != 1) {
    *error = "the descriptor's revision is not 1";
    return false;
  }
  const std::uint16_t control = U16(data + 2);
  if ((control & kSeSelfRelative) == 0) {
    *error = "the descriptor is not self-relative";
    return false;
  }
  std::optional<std::u16string> owner;
  std::optional<std::u16string> group;
  if (!ReadTrustee(data, size, U32(data + 4), &owner, out, error, "owner") ||
      !ReadTrustee(data, size, U32(data + 8), &group, out, error, "group")) {
    return false;
  }
  std::u16string sddl;
  if (owner) sddl += u"O:" + *owner;
  if (group) sddl += u"G:" + *group;
  const std::uint32_t daclOffset = U32(data + 16);
  // A null DACL grants everyone full access, whereas a present DACL without entries grants nobody
  // any, so the latter must go through ReadDacl instead.
  if ((control & kSeDaclPresent) == 0 || daclOffset == 0) {
    sddl += u"D:NO_ACCESS_CONTROL";
  } else {
    emulated::Dacl dacl;
    if (!ReadDacl(data, size, daclOffset, control, &dacl, out, error)) return false;
    sddl += emulated::RenderDacl(dacl);
  }
  // Set only on success: after a failure `sddl` is empty, though entriesLeftOut may already have
  // counted something.
  out->sddl = std::move(sddl);
  return true;
}

}  // namespace vexlo
