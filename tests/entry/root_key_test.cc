// The product root and its access list.

#include <gtest/gtest.h>

#include <string>

#include "entry/passes.h"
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
    UniqueHkey root = OpenKey(kRoot, kKeyRead);
    std::u16string sddl;
    if (root) CurrentPlatform().GetKeySecuritySddl(root.get(), kDaclSecurityInformation, &sddl);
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
  EXPECT_TRUE(CreateProductRootKey());
  EXPECT_TRUE(machine_.KeyExists(kRoot));
  EXPECT_EQ(RootDacl(), kExpectedSddl) << "read back byte for byte";
  EXPECT_TRUE(ValuesOf(machine_, kRoot).empty());
  EXPECT_EQ(machine_.CallCount("RegSetKeySecurity"), 1u);
  EXPECT_EQ(machine_.CallCount("LocalFree"), 1u) << "the descriptor is freed";
  EXPECT_EQ(machine_.GetLastError(), kUntouched);
}

TEST_F(RootKeyTest, SecondRunAppliesTheSameListAndKeepsTheValues) {
  ASSERT_TRUE(CreateProductRootKey());
  SetValues(machine_, kRoot, {DwordVal(u"Volume", 50)});
  SetValues(machine_, Join(kRoot, u"Ambrel"), {DwordVal(u"Depth", 1)});
  machine_.ResetCalls();
  EXPECT_TRUE(CreateProductRootKey());
  EXPECT_EQ(RootDacl(), kExpectedSddl);
  EXPECT_EQ(machine_.CallCount("RegSetKeySecurity"), 1u);
  EXPECT_EQ(ValuesOf(machine_, kRoot), (std::vector<RegValueImage>{DwordVal(u"Volume", 50)}));
  EXPECT_EQ(ValuesOf(machine_, Join(kRoot, u"Ambrel")),
            (std::vector<RegValueImage>{DwordVal(u"Depth", 1)}));
}

TEST_F(RootKeyTest, StandardUserWithAnExistingRootSucceedsWithoutTouchingIt) {
  struct Case {
    const char* label;
    bool installedByAdministrator;  // else the key has the default security
  };
  for (const Case c :
       {Case{"root made by an earlier run", true}, Case{"root with the default security", false}}) {
    SCOPED_TRACE(c.label);
    machine_.DeleteKey(u"Software\\Vexlo Labs");
    machine_.SetToken(EmulatedMachine::Token::kElevatedAdministrator);
    if (c.installedByAdministrator) {
      ASSERT_TRUE(CreateProductRootKey());
    } else {
      machine_.CreateKey(kRoot);
    }
    const std::u16string before = machine_.KeySddl(kRoot);
    machine_.SetToken(EmulatedMachine::Token::kStandardUser);
    machine_.SetLastError(kUntouched);
    machine_.ResetCalls();
    EXPECT_TRUE(CreateProductRootKey());
    EXPECT_EQ(machine_.KeySddl(kRoot), before);
    EXPECT_EQ(machine_.CallCount("RegSetKeySecurity"), 0u);
    EXPECT_EQ(machine_.GetLastError(), kUntouched);
  }
}

TEST_F(RootKeyTest, StandardUserCannotCreateTheRoot) {
  machine_.SetToken(EmulatedMachine::Token::kStandardUser);
  EXPECT_FALSE(CreateProductRootKey());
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
    EXPECT_FALSE(CreateProductRootKey());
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
  EXPECT_FALSE(CreateProductRootKey());
  EXPECT_EQ(machine_.CallCount("LocalFree"), 1u);
}

}  // namespace
}  // namespace vexlo::test
