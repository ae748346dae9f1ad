// The product root and its access list.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "entry/passes.h"
#include "platform/forwarding_platform.h"
#include "support/link_builders.h"
#include "support/machine_builders.h"
#include "support/machine_fixture.h"

namespace vexlo::test {
namespace {

constexpr char16_t kExpectedSddl[] =
    u"D:AI(A;CI;CCDCLCSWRPRC;;;WD)(A;ID;KR;;;BU)(A;CIIOID;GR;;;BU)(A;ID;KA;;;BA)"
    u"(A;CIIOID;GA;;;BA)(A;ID;KA;;;SY)(A;CIIOID;GA;;;SY)(A;CIIOID;GA;;;CO)";
constexpr std::uint32_t kUntouched = 4242;

class RootKeyTest : public MachineTest {
 protected:
  // The root's DACL as the platform reports it; empty when it cannot be read.
  std::u16string RootDacl() {
    UniqueHkey root = OpenKey(faults_, kRoot, kKeyRead);
    std::u16string sddl;
    if (root) faults_.GetKeySecuritySddl(root.get(), kDaclSecurityInformation, &sddl);
    return sddl;
  }
};

TEST_F(RootKeyTest, AccessListText) {
  EXPECT_EQ(ProductRootSddl(), kExpectedSddl);
  EXPECT_EQ(ProductRootSddl().size(), 142u);
}

TEST_F(RootKeyTest, FirstRunCreatesTheRootAndAppliesTheAccessList) {
  machine_.SetLastError(kUntouched);
  machine_.ResetCalls();
  EXPECT_TRUE(CreateProductRootKey(faults_));
  EXPECT_TRUE(machine_.KeyExists(kRoot));
  EXPECT_EQ(RootDacl(), kExpectedSddl) << "read back byte for byte";
  EXPECT_TRUE(ValuesOf(machine_, kRoot).empty());
  EXPECT_EQ(machine_.CallCount("RegSetKeySecurity"), 1u);
  EXPECT_EQ(machine_.CallCount("LocalFree"), 1u) << "the descriptor is freed";
  EXPECT_EQ(machine_.GetLastError(), kUntouched);
}

TEST_F(RootKeyTest, SecondRunAppliesTheSameListAndKeepsTheValues) {
  ASSERT_TRUE(CreateProductRootKey(faults_));
  SetValues(machine_, kRoot, {DwordVal(u"Volume", 50)});
  SetValues(machine_, Join(kRoot, u"Ambrel"), {DwordVal(u"Depth", 1)});
  machine_.ResetCalls();
  EXPECT_TRUE(CreateProductRootKey(faults_));
  EXPECT_EQ(RootDacl(), kExpectedSddl);
  EXPECT_EQ(machine_.CallCount("RegSetKeySecurity"), 1u);
  EXPECT_EQ(ValuesOf(machine_, kRoot), (std::vector<RegValueImage>{DwordVal(u"Volume", 50)}));
  EXPECT_EQ(ValuesOf(machine_, Join(kRoot, u"Ambrel")),
            (std::vector<RegValueImage>{DwordVal(u"Depth", 1)}));
}

// A platform whose create, when it fails, reports the disposition it found:
// the root's rule allows for one, though neither the emulated machine nor
// Wine reports any for a failed call.
class DispositionOnFailure final : public ForwardingPlatform {
 public:
  using ForwardingPlatform::ForwardingPlatform;
  Status RegCreateKeyEx(Hkey key, const char16_t* subKey, std::uint32_t reserved,
                        const char16_t* keyClass, std::uint32_t options, std::uint32_t access,
                        const void* securityAttributes, Hkey* result,
                        std::uint32_t* disposition) override {
    const Status status = ForwardingPlatform::RegCreateKeyEx(
        key, subKey, reserved, keyClass, options, access, securityAttributes, result, disposition);
    if (status == kErrorAccessDenied && disposition != nullptr) {
      *disposition = kRegOpenedExistingKey;
    }
    return status;
  }
};

// A standard user may not change the existing root's access list, so the
// create that asks for WRITE_DAC is denied. The root's rule takes that for
// success only where the call reported the disposition of an existing key;
// the emulated machine, as Wine, reports none for a failed call, so there a
// standard user's initialise fails with ERROR_ACCESS_DENIED. Before that,
// the root's parent (the administrators') is opened for creating the root
// below it, which a standard user may not either, unless the parent's list
// says otherwise. Either way the root is left as it was.
TEST_F(RootKeyTest, StandardUserOnAnExistingRootSucceedsOnlyWhereTheDeniedCreateSaysSo) {
  struct Case {
    const char* label;
    bool installedByAdministrator;  // else the key has the default security
    bool parentLetsUsersCreate;
    bool dispositionOnFailure;
    bool succeeds;
  };
  const Case cases[] = {
      {"root made by an earlier run", true, false, false, false},
      {"root with the default security", false, false, false, false},
      {"the disposition reported, but the parent denies the user", true, false, true, false},
      {"users may create below the parent, no disposition reported", true, true, false, false},
      {"users may create below the parent, the disposition reported", true, true, true, true},
      {"the same, a root with the default security", false, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    machine_.DeleteKey(u"Software\\Vexlo Labs");
    machine_.SetToken(EmulatedMachine::Token::kElevatedAdministrator);
    if (c.installedByAdministrator) {
      ASSERT_TRUE(CreateProductRootKey(faults_));
    } else {
      machine_.CreateKey(kRoot);
    }
    if (c.parentLetsUsersCreate) {
      ASSERT_TRUE(machine_.SetKeySddl(u"Software\\Vexlo Labs",
                                      u"O:BAD:(A;;KA;;;BA)(A;;KA;;;SY)(A;;KR;;;BU)(A;;LC;;;BU)"));
    }
    const std::u16string before = machine_.KeySddl(kRoot);
    machine_.SetToken(EmulatedMachine::Token::kStandardUser);
    machine_.SetLastError(kUntouched);
    machine_.ResetCalls();
    DispositionOnFailure reporting(faults_);
    Platform& platform = c.dispositionOnFailure ? static_cast<Platform&>(reporting) : faults_;
    EXPECT_EQ(CreateProductRootKey(platform), c.succeeds);
    EXPECT_EQ(machine_.GetLastError(),
              c.succeeds ? kUntouched : static_cast<std::uint32_t>(kErrorAccessDenied));
    EXPECT_EQ(machine_.KeySddl(kRoot), before);
    EXPECT_EQ(machine_.CallCount("RegSetKeySecurity"), 0u);
  }
}

// What preparing the root gives, for each caller and each state of the keys
// it goes through.
TEST_F(RootKeyTest, PreparingTheRootGivesEachCallerItsStatus) {
  struct Case {
    const char* label;
    bool vendorKey;  // Software\\Vexlo Labs is there
    bool root;       // made by an earlier run
    bool rootIsLink;
    EmulatedMachine::Token token;
    Status status;
  };
  using Token = EmulatedMachine::Token;
  const Case cases[] = {
      {"first run", false, false, false, Token::kElevatedAdministrator, kErrorSuccess},
      {"the vendor key alone", true, false, false, Token::kElevatedAdministrator, kErrorSuccess},
      {"an existing root", true, true, false, Token::kElevatedAdministrator, kErrorSuccess},
      {"a root that is a link", true, true, true, Token::kElevatedAdministrator,
       kErrorStoppedOnSymlink},
      {"a standard user, nothing there", false, false, false, Token::kStandardUser,
       kErrorAccessDenied},
      {"a standard user, the vendor key alone", true, false, false, Token::kStandardUser,
       kErrorAccessDenied},
      {"a standard user, an existing root", true, true, false, Token::kStandardUser,
       kErrorAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    machine_.SetToken(Token::kElevatedAdministrator);
    machine_.DeleteKey(u"Software\\Vexlo Labs");
    machine_.DeleteKey(u"Software\\Elsewhere");
    if (c.vendorKey) machine_.CreateKey(u"Software\\Vexlo Labs");
    if (c.root && c.rootIsLink) {
      machine_.CreateKey(u"Software\\Elsewhere");
      MakeLink(machine_, kRoot, u"\\Registry\\Machine\\Software\\Elsewhere");
    } else if (c.root) {
      ASSERT_TRUE(CreateProductRootKey(faults_));
    }
    machine_.SetToken(c.token);
    machine_.SetLastError(kUntouched);
    EXPECT_EQ(CreateProductRootKey(faults_), c.status == kErrorSuccess);
    EXPECT_EQ(machine_.GetLastError(),
              c.status == kErrorSuccess ? kUntouched : static_cast<std::uint32_t>(c.status));
  }
}

TEST_F(RootKeyTest, StandardUserCannotCreateTheRoot) {
  machine_.SetToken(EmulatedMachine::Token::kStandardUser);
  EXPECT_FALSE(CreateProductRootKey(faults_));
  EXPECT_EQ(machine_.GetLastError(), static_cast<std::uint32_t>(kErrorAccessDenied));
  EXPECT_FALSE(machine_.KeyExists(kRoot));
}

TEST_F(RootKeyTest, FailuresReportTheirError) {
  struct Case {
    const char* label;
    const char* operation;
    Status status;
    std::uint32_t lastError;
  };
  const Case cases[] = {
      {"creation fails", "RegCreateKeyEx", kErrorNoSystemResources, 1450},
      {"creation denied for a new key", "RegCreateKeyEx", kErrorAccessDenied, 5},
      {"applying the list fails", "RegSetKeySecurity", kErrorAccessDenied, 5},
      {"applying the list fails otherwise", "RegSetKeySecurity", kErrorInvalidSecurityDescr, 1338},
      {"the SDDL conversion fails", "ConvertStringSecurityDescriptorToSecurityDescriptor", 1336,
       1336},
      {"the SDDL conversion fails without an error",
       "ConvertStringSecurityDescriptorToSecurityDescriptor", 0, 87},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    machine_.DeleteKey(u"Software\\Vexlo Labs");
    faults_.ClearFaults();
    faults_.AddFault({c.operation, u"", 0, c.status});
    machine_.SetLastError(0);
    EXPECT_FALSE(CreateProductRootKey(faults_));
    EXPECT_EQ(machine_.GetLastError(), c.lastError);
    faults_.ClearFaults();
    if (machine_.KeyExists(kRoot)) {
      EXPECT_NE(RootDacl(), kExpectedSddl) << "list not applied";
    }
  }
}

TEST_F(RootKeyTest, DescriptorIsFreedWhenApplyingFails) {
  faults_.AddFault({"RegSetKeySecurity", u"", 0, kErrorAccessDenied});
  machine_.ResetCalls();
  EXPECT_FALSE(CreateProductRootKey(faults_));
  EXPECT_EQ(machine_.CallCount("LocalFree"), 1u);
}

}  // namespace
}  // namespace vexlo::test
