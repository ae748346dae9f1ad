// SDDL conversion, applying a DACL to a key and reading it back.

#include <string>

#include "contract_fixture.h"

namespace vexlo::contract {
namespace {

// The product root's DACL.
constexpr char16_t kProductSddl[] =
    u"D:AI(A;CI;CCDCLCSWRPRC;;;WD)(A;ID;KR;;;BU)(A;CIIOID;GR;;;BU)(A;ID;KA;;;BA)"
    u"(A;CIIOID;GA;;;BA)(A;ID;KA;;;SY)(A;CIIOID;GA;;;SY)(A;CIIOID;GA;;;CO)";

class SecurityContract : public ContractTest {
 protected:
  // Applies sddl's DACL through a handle opened with `access`.
  Status Apply(std::u16string_view path, std::uint32_t access, const char16_t* sddl) {
    const std::u16string p(path);
    UniqueHkey key(platform());
    const Status opened = platform().RegOpenKeyEx(scratch(), p.c_str(), 0, access, key.put());
    if (opened != kErrorSuccess) return opened;
    UniqueSecurityDescriptor descriptor(platform());
    EXPECT_TRUE(platform().ConvertStringSecurityDescriptorToSecurityDescriptor(sddl, kSddlRevision1,
                                                                               descriptor.put()));
    return platform().RegSetKeySecurity(key.get(), kDaclSecurityInformation, descriptor.get());
  }

  std::u16string Dacl(std::u16string_view path) {
    const std::u16string p(path);
    UniqueHkey key(platform());
    EXPECT_EQ(platform().RegOpenKeyEx(scratch(), p.c_str(), 0, kKeyRead, key.put()), kErrorSuccess);
    std::u16string sddl;
    EXPECT_EQ(platform().GetKeySecuritySddl(key.get(), kDaclSecurityInformation, &sddl),
              kErrorSuccess);
    return sddl;
  }
};
VEXLO_CONTRACT_SUITE(SecurityContract);

TEST_P(SecurityContract, ConvertsTheProductSddl) {
  UniqueSecurityDescriptor descriptor(platform());
  EXPECT_TRUE(platform().ConvertStringSecurityDescriptorToSecurityDescriptor(
      kProductSddl, kSddlRevision1, descriptor.put()));
  EXPECT_NE(descriptor.get(), nullptr);
}

TEST_P(SecurityContract, RejectsMalformedSddl) {
  for (const char16_t* sddl : {u"D:(A;;XX;;;WD)", u"D:(A;;GA;;;NOBODY)", u"Q:nonsense"}) {
    SCOPED_TRACE(ToNarrow(sddl));
    SecurityDescriptor descriptor = nullptr;
    platform().SetLastError(0);
    EXPECT_FALSE(platform().ConvertStringSecurityDescriptorToSecurityDescriptor(
        sddl, kSddlRevision1, &descriptor));
    EXPECT_EQ(descriptor, nullptr);
    EXPECT_NE(platform().GetLastError(), 0u);
  }
}

// Read back, the DACL is the applied text exactly, on Wine as on the
// emulation: RegSetKeySecurity stores the entries as given, ID flags and all.
TEST_P(SecurityContract, AppliedDaclReadsBack) {
  CreateKey(scratch(), u"Secured");
  ASSERT_EQ(Apply(u"Secured", kWriteDac, kProductSddl), kErrorSuccess);
  EXPECT_EQ(Dacl(u"Secured"), kProductSddl);
}

TEST_P(SecurityContract, ApplyingNeedsWriteDac) {
  CreateKey(scratch(), u"Secured");
  const std::u16string before = Dacl(u"Secured");
  EXPECT_EQ(Apply(u"Secured", kKeyRead, kProductSddl), kErrorAccessDenied);
  EXPECT_EQ(Dacl(u"Secured"), before) << "a denied apply changed the DACL";
}

// ERROR_UNKNOWN_REVISION is the documented failure for a revision other
// than SDDL_REVISION_1, and what Wine gives; the emulation answers
// ERROR_INVALID_PARAMETER.
TEST_P(SecurityContract, AnUnknownRevisionIsRejected) {
  constexpr std::uint32_t kErrorUnknownRevision = 1305;
  SecurityDescriptor descriptor = nullptr;
  EXPECT_FALSE(
      platform().ConvertStringSecurityDescriptorToSecurityDescriptor(kProductSddl, 2, &descriptor));
  EXPECT_EQ(descriptor, nullptr);
  EXPECT_EQ(platform().GetLastError(), emulated()
                                           ? static_cast<std::uint32_t>(kErrorInvalidParameter)
                                           : kErrorUnknownRevision);
}

// A key created without security attributes gets its DACL from its
// parent's inheritable entries on Windows (and on the emulation): generic
// rights are split into a mapped effective entry and an inherit-only one,
// and CREATOR OWNER becomes the owner (Administrators for an elevated
// administrator). Wine inherits nothing: every new key gets the same
// default DACL.
TEST_P(SecurityContract, NewSubkeysInheritTheDacl) {
  CreateKey(scratch(), u"Secured");
  ASSERT_EQ(Apply(u"Secured", kWriteDac, kProductSddl), kErrorSuccess);
  CreateKey(scratch(), u"Secured\\Child\\Grandchild");
  CreateKey(scratch(), u"Plain");
  if (wine()) {
    const std::u16string wineDefault = Dacl(u"Plain");
    EXPECT_EQ(Dacl(u"Secured\\Child"), wineDefault);
    EXPECT_EQ(Dacl(u"Secured\\Child\\Grandchild"), wineDefault);
    return;
  }
  const std::u16string inherited =
      u"D:AI(A;CIID;CCDCLCSWRPRC;;;WD)(A;ID;KR;;;BU)(A;CIIOID;GR;;;BU)(A;ID;KA;;;BA)"
      u"(A;CIIOID;GA;;;BA)(A;ID;KA;;;SY)(A;CIIOID;GA;;;SY)(A;ID;KA;;;BA)(A;CIIOID;GA;;;CO)";
  EXPECT_EQ(Dacl(u"Secured\\Child"), inherited);
  EXPECT_EQ(Dacl(u"Secured\\Child\\Grandchild"), inherited);
}

}  // namespace
}  // namespace vexlo::contract
