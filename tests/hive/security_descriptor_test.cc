// Self-relative security descriptors, as hive files keep them, read back as
// the SDDL the emulated machine keeps: what it models comes through, what it
// does not is counted, and a descriptor whose offsets or sizes do not fit is
// rejected.

#include "tools/hive/security_descriptor.h"

#include <gtest/gtest.h>

#include <functional>

#include "hive/hive_builder.h"

namespace vexlo::test {
namespace {

// Holds SecurityDescriptorToSddl to its contract: descriptors built from SDDL must read back as
// SDDL, and ones with a field changed must lose an entry, read the same or be refused.
// DescriptorBytes makes the self-relative bytes, a test may patch them, and Read folds the outcome
// into one string, with "(rejected)" for a refusal, so one comparison covers both success and
// text. The count of entries left out is copied even after a refusal. The patching tests use fixed
// offsets that hold only for their shared base descriptor.
std::u16string Read(const std::vector<std::uint8_t>& bytes, std::string* error = nullptr,
                    std::size_t* leftOut = nullptr) {
  DescriptorText text;
  std::string reason;
  const bool ok = SecurityDescriptorToSddl(bytes.data(), bytes.size(), &text, &reason);
  if (error != nullptr) *error = ok ? "" : reason;
  if (leftOut != nullptr) *leftOut = text.entriesLeftOut;
  return ok ? text.sddl : u"(rejected)";
}

TEST(SecurityDescriptorTest, WhatTheEmulationModelsReadsBackAsWritten) {
  struct Case {
    const char* what;
    std::u16string sddl;
    std::u16string expected;  // empty: the same text
  };
  // Only text that does not come back unchanged sets expected. Rights return in a fixed order,
  // CCSWRCLC as CCLCSWRC, and KX returns as KR because both stand for the mask 0x20019.
  const std::vector<Case> cases = {
      {"HKLM\\SOFTWARE's default", u"O:BAG:SYD:PAI(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)", u""},
      {"the product root's, generic rights in inherit-only entries",
       u"O:BAG:SYD:AI(A;CI;CCDCLCSWRPRC;;;WD)(A;ID;KR;;;BU)(A;CIIOID;GR;;;BU)(A;ID;KA;;;BA)"
       u"(A;CIIOID;GA;;;BA)(A;ID;KA;;;SY)(A;CIIOID;GA;;;SY)(A;CIIOID;GA;;;CO)",
       u""},
      {"deny entries and every inheritance flag", u"O:SYG:SYD:(D;OICINPIO;KW;;;BU)(A;;KA;;;SY)",
       u""},
      {"a user's SID, no group", u"O:S-1-5-21-1-2-3-1001D:(A;CI;KA;;;S-1-5-21-1-2-3-1001)", u""},
      {"rights without a name", u"D:(A;;0x12340000;;;WD)", u""},
      {"rights spelled otherwise come back as Windows writes them",
       u"D:(A;;CCSWRCLC;;;AU)(A;;KX;;;IU)", u"D:(A;;CCLCSWRC;;;AU)(A;;KR;;;IU)"},
      {"a protected DACL asking for inheritance", u"D:PARAI(A;;KR;;;WD)", u""},
      {"an empty DACL: no access", u"O:BAD:", u""},
      {"no DACL: everyone may do everything", u"O:BAG:SY", u"O:BAG:SYD:NO_ACCESS_CONTROL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::uint8_t> bytes = DescriptorBytes(c.sddl);
    ASSERT_FALSE(bytes.empty());
    // Starts at a count no case expects, so a count that was never written fails the check.
    std::size_t leftOut = 99;
    EXPECT_EQ(Read(bytes, nullptr, &leftOut), c.expected.empty() ? c.sddl : c.expected);
    EXPECT_EQ(leftOut, 0u);
  }
}

// Offsets into DescriptorBytes(u"O:BAG:SYD:(A;CI;KA;;;WD)"): the header, the
// owner (BA, 16 bytes) and group (SY, 12 bytes) SIDs, the ACL header and
// one ACE (20 bytes).
constexpr std::size_t kOwner = 20, kGroup = 36, kAcl = 48, kAce = 56;

TEST(SecurityDescriptorTest, WhatItDoesNotModelIsLeftOutAndCounted) {
  const std::vector<std::uint8_t> base = DescriptorBytes(u"O:BAG:SYD:(A;CI;KA;;;WD)");
  // Ties the offsets above to the builder: 56 + 20 = 76 bytes. With another layout the writes
  // below would land in other fields or past the end of the vector.
  ASSERT_EQ(base.size(), kAce + 20u);
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>*)> change;
    std::u16string expected;
    std::size_t leftOut;
  };
  // A SID's authority is six bytes, high byte first, after the revision and the count. The ACE's
  // SID starts 8 bytes into the entry, so kAce + 8 + 3 is authority byte 1, worth 1 << 32. A
  // dropped ACE leaves an empty DACL behind; a dropped owner takes its O: part with it.
  const std::vector<Case> cases = {
      {"an object ACE", [](auto* b) { (*b)[kAce] = 5; }, u"O:BAG:SYD:", 1},
      {"a SID with an authority above 32 bits", [](auto* b) { (*b)[kAce + 8 + 3] = 1; },
       u"O:BAG:SYD:", 1},
      {"an owner of that kind", [](auto* b) { (*b)[kOwner + 2] = 1; }, u"G:SYD:(A;CI;KA;;;WD)", 1},
      {"audit flags, which mean nothing in a DACL", [](auto* b) { (*b)[kAce + 1] |= 0xC0; },
       u"O:BAG:SYD:(A;CI;KA;;;WD)", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> bytes = base;
    c.change(&bytes);
    std::size_t leftOut = 99;
    EXPECT_EQ(Read(bytes, nullptr, &leftOut), c.expected);
    EXPECT_EQ(leftOut, c.leftOut);
  }
}

TEST(SecurityDescriptorTest, DescriptorsThatDoNotFitAreRejected) {
  const std::vector<std::uint8_t> base = DescriptorBytes(u"O:BAG:SYD:(A;CI;KA;;;WD)");
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>*)> change;
    const char* reason;
  };
  // Sizes and offsets are little-endian and small here, so patching the low byte sets the whole
  // value. An owner with 15 sub-authorities has a permitted count but needs 8 + 15 * 4 = 68 bytes
  // from offset 20, past the end at 76; the ACE's 16 break the limit of 15 itself.
  const std::vector<Case> cases = {
      {"shorter than its header", [](auto* b) { b->resize(12); }, "shorter than its header"},
      {"revision 2", [](auto* b) { (*b)[0] = 2; }, "revision"},
      {"not self-relative", [](auto* b) { (*b)[3] &= 0x7F; }, "not self-relative"},
      {"owner offset past the end", [](auto* b) { (*b)[4] = 0xF0; }, "owner lies outside"},
      {"owner SID cut short", [](auto* b) { (*b)[kOwner + 1] = 15; }, "owner is not a well-formed"},
      {"group SID of revision 0", [](auto* b) { (*b)[kGroup] = 0; }, "group is not"},
      {"DACL offset past the end", [](auto* b) { (*b)[16] = 0xFF; }, "DACL lies outside"},
      {"DACL larger than the descriptor", [](auto* b) { (*b)[kAcl + 2] = 0xFF; }, "DACL's size"},
      {"more ACEs than the DACL holds", [](auto* b) { (*b)[kAcl + 4] = 2; },
       "access entry lies outside"},
      {"ACE larger than the DACL", [](auto* b) { (*b)[kAce + 2] = 0x40; }, "access entry's size"},
      {"ACE too short for its SID", [](auto* b) { (*b)[kAce + 2] = 4; }, "too short"},
      {"ACE SID with 16 sub-authorities", [](auto* b) { (*b)[kAce + 9] = 16; }, "SID is not well"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> bytes = base;
    c.change(&bytes);
    std::string error;
    EXPECT_EQ(Read(bytes, &error), u"(rejected)");
    // Matching a fragment shows that the intended check refused the bytes, not an earlier one,
    // without fixing the whole wording.
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace vexlo::test
