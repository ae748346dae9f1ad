// The link-safe walks ask every key they create below for KEY_CREATE_SUB_KEY,
// as RegCreateKeyEx documents of the handle it is given, and a standard user
// still reaches what it could before: where a key on the way grants it no
// create (the administrators' keys), the walk opens that key without and only
// opens below it.

#include <gtest/gtest.h>

#include <string>

#include "platform/safe_keys.h"
#include "support/machine_builders.h"
#include "support/machine_fixture.h"
#include "support/rights_audit.h"

namespace vexlo::test {
namespace {

using Token = EmulatedMachine::Token;

// Below a key only administrators and the system may write, a key its
// creator gave everyone's full rights.
constexpr char16_t kAdminOnly[] = u"O:BAD:P(A;CI;KA;;;BA)(A;CI;KA;;;SY)(A;CI;KR;;;BU)";
constexpr char16_t kEveryone[] = u"O:BAD:P(A;CI;KA;;;WD)";

class DocumentedRightsTest : public MachineTest {
 protected:
  DocumentedRightsTest() : audit_(faults_) {}

  // CreateKeyNoLinks of `path` below HKEY_LOCAL_MACHINE with query and set
  // rights; its status, and whether it left the key open.
  Status Create(std::u16string_view path, bool* opened) {
    UniqueHkey key(audit_);
    const Status status = CreateKeyNoLinks(audit_, HkeyLocalMachine(), u"", path,
                                           kKeyQueryValue | kKeySetValue, &key);
    *opened = static_cast<bool>(key);
    return status;
  }

  RightsAudit audit_;  // every call of the test goes through it
};

TEST_F(DocumentedRightsTest, CreateWalksAskForCreateRightsAndStandardUsersOpenWhatIsThere) {
  struct Case {
    const char* label;
    Token token;
    const char16_t* path;
    Status status;
    bool made;  // the last key exists afterwards
  };
  const Case cases[] = {
      {"an administrator makes the keys on the way", Token::kElevatedAdministrator,
       u"Software\\Admin\\Made\\Deeper", kErrorSuccess, true},
      {"a standard user reaches a key it may write below keys it may not", Token::kStandardUser,
       u"Software\\Admin\\Open\\Leaf", kErrorSuccess, true},
      {"a standard user may not make a key there", Token::kStandardUser,
       u"Software\\Admin\\Open\\Missing", kErrorAccessDenied, false},
      {"nor one on the way", Token::kStandardUser, u"Software\\Admin\\Gone\\Leaf",
       kErrorAccessDenied, false},
      {"but below the key it may write", Token::kStandardUser, u"Software\\Admin\\Open\\Leaf\\New",
       kErrorSuccess, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    machine_.SetToken(Token::kElevatedAdministrator);
    machine_.DeleteKey(u"Software\\Admin");
    ASSERT_TRUE(machine_.SetKeySddl(u"Software\\Admin", kAdminOnly));
    ASSERT_TRUE(machine_.SetKeySddl(u"Software\\Admin\\Open", kAdminOnly));
    ASSERT_TRUE(machine_.SetKeySddl(u"Software\\Admin\\Open\\Leaf", kEveryone));
    machine_.SetToken(c.token);
    bool opened = false;
    EXPECT_EQ(Create(c.path, &opened), c.status);
    EXPECT_EQ(opened, c.status == kErrorSuccess);
    EXPECT_EQ(machine_.KeyExists(c.path), c.made);
    EXPECT_TRUE(audit_.lapses().empty()) << audit_.Describe();
  }
}

}  // namespace
}  // namespace vexlo::test
