// Security of the emulated registry: SDDL conversion, applying and reading
// back a DACL, the access check for the two tokens, and inheritance.

#include "machine_fixture.h"

namespace vexlo::testing {
namespace {

// The product root key's DACL.
constexpr char16_t kProductDacl[] =
    u"D:AI(A;CI;CCDCLCSWRPRC;;;WD)(A;ID;KR;;;BU)(A;CIIOID;GR;;;BU)(A;ID;KA;;;BA)"
    u"(A;CIIOID;GA;;;BA)(A;ID;KA;;;SY)(A;CIIOID;GA;;;SY)(A;CIIOID;GA;;;CO)";
constexpr char16_t kRoot[] = u"Software\\Vexlo Labs\\APO";

class SecurityTest : public MachineTest {
 protected:
  // Applies a DACL through the platform calls, as the library does.
  Status ApplyDacl(Hkey key, const char16_t* sddl) {
    UniqueSecurityDescriptor sd(m_);
    if (!m_.ConvertStringSecurityDescriptorToSecurityDescriptor(sddl, kSddlRevision1, sd.put())) {
      return static_cast<Status>(m_.GetLastError());
    }
    return m_.RegSetKeySecurity(key, kDaclSecurityInformation, sd.get());
  }
  void MakeProductRoot() {
    UniqueHkey key(m_);
    ASSERT_EQ(Create(kRoot, kKeyAllAccess, &key), kErrorSuccess);
    ASSERT_EQ(ApplyDacl(key.get(), kProductDacl), kErrorSuccess);
  }
};

TEST_F(SecurityTest, ConversionAcceptsTheSubsetAndRejectsMalformedText) {
  struct Case {
    const char16_t* sddl;
    std::uint32_t revision;
    std::uint32_t error;  // 0: accepted
  };
  const Case cases[] = {
      {kProductDacl, 1, 0},
      {u"O:BAG:SYD:PAI(A;CIIO;GA;;;CO)(D;OICINP;0x1F;;;S-1-5-21-1-2-3-1001)", 1, 0},
      {u"D:P(A;;GAGRGWGX;;;AU)(A;;SDRCWDWO;;;IU)(A;;KAKRKWKX;;;CG)", 1, 0},
      {u"D:ARAI(A;;FAFRFWFX;;;SY)(A;;LODTCR;;;BU)(A;;0X2001f;;;WD)", 1, 0},
      {u"G:SYO:BA", 1, 0},
      {u"D:", 1, 0},
      {kProductDacl, 2, 87},
      {kProductDacl, 0, 87},
      {u"D:(X;;KA;;;WD)", 1, 1336},    // unknown ACE type
      {u"D:(A;;KA;;;XX)", 1, 1336},    // unknown trustee
      {u"D:(A;;KA;;;S-1-)", 1, 1336},  // malformed SID
      {u"D:(A;;KA;;WD)", 1, 1336},     // five fields
      {u"D:(A;QQ;KA;;;WD)", 1, 1336},  // unknown flag
      {u"D:(A;;ZZ;;;WD)", 1, 1336},    // unknown right
      {u"D:(A;;;;;WD)", 1, 1336},      // no rights
      {u"D:(A;;0xG;;;WD)", 1, 1336},   // bad hex
      {u"D:(A;;KA;;;WD", 1, 1336},     // unclosed
      {u"D:(A;;KA;;;WD)x", 1, 1336},   // trailing text
      {u"D:XY(A;;KA;;;WD)", 1, 1336},  // unknown DACL flag
      {u"D:(A;;KA;1;;WD)", 1, 1336},   // object ACEs are not modelled
      {u"Q:BA", 1, 1338},
      {u"O:ZZ", 1, 1338},
      {u"O:", 1, 1338},
      {u"D:(A;;KA;;;WD)D:(A;;KA;;;WD)", 1, 1338},
      {u"(A;;KA;;;WD)", 1, 1338},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
    m_.SetLastError(0);
    SecurityDescriptor sd = reinterpret_cast<SecurityDescriptor>(1);
    const bool ok = m_.ConvertStringSecurityDescriptorToSecurityDescriptor(c.sddl, c.revision, &sd);
    EXPECT_EQ(ok, c.error == 0);
    if (ok) {
      EXPECT_NE(sd, nullptr);
      EXPECT_EQ(m_.LiveObjectCount(), 1u);
      m_.LocalFree(sd);
    } else {
      EXPECT_EQ(sd, nullptr);
      EXPECT_EQ(m_.GetLastError(), c.error);
    }
    EXPECT_EQ(m_.LiveObjectCount(), 0u);
  }
  EXPECT_FALSE(m_.ConvertStringSecurityDescriptorToSecurityDescriptor(nullptr, 1, nullptr));
  EXPECT_EQ(m_.GetLastError(), 87u);
}

TEST_F(SecurityTest, UnfreedDescriptorsStayCounted) {
  SecurityDescriptor sd = nullptr;
  ASSERT_TRUE(m_.ConvertStringSecurityDescriptorToSecurityDescriptor(u"D:", 1, &sd));
  EXPECT_EQ(m_.LiveObjectCount(), 1u);
  m_.LocalFree(sd);
  m_.LocalFree(sd);  // a second free of the same pointer is ignored
  m_.LocalFree(nullptr);
  EXPECT_EQ(m_.LiveObjectCount(), 0u);
}

TEST_F(SecurityTest, AppliedDaclReadsBackByteForByte) {
  MakeProductRoot();
  UniqueHkey key(m_);
  ASSERT_EQ(Open(kRoot, kReadControl, &key), kErrorSuccess);
  std::u16string sddl;
  ASSERT_EQ(m_.GetKeySecuritySddl(key.get(), kDaclSecurityInformation, &sddl), kErrorSuccess);
  EXPECT_EQ(sddl, kProductDacl);
  ASSERT_EQ(m_.GetKeySecuritySddl(key.get(), kOwnerSecurityInformation, &sddl), kErrorSuccess);
  EXPECT_EQ(sddl, u"O:BA");
  EXPECT_EQ(m_.KeySddl(kRoot), std::u16string(u"O:BA") + kProductDacl);

  // Only the key given a descriptor exports one.
  for (const RegKeyImage& k : m_.Export()) {
    SCOPED_TRACE(std::string(k.path.begin(), k.path.end()));
    EXPECT_EQ(k.sddl.empty(), k.path != u"Software\\Vexlo Labs\\APO");
  }
}

TEST_F(SecurityTest, SetKeySecurityChecksItsArguments) {
  m_.CreateKey(kRoot);
  UniqueHkey readOnly(m_), writeDac(m_);
  ASSERT_EQ(Open(kRoot, kKeyRead, &readOnly), kErrorSuccess);
  ASSERT_EQ(Open(kRoot, kWriteDac, &writeDac), kErrorSuccess);
  UniqueSecurityDescriptor sd(m_);
  ASSERT_TRUE(
      m_.ConvertStringSecurityDescriptorToSecurityDescriptor(u"D:(A;;KA;;;WD)", 1, sd.put()));
  EXPECT_EQ(m_.RegSetKeySecurity(readOnly.get(), kDaclSecurityInformation, sd.get()),
            kErrorAccessDenied);
  EXPECT_EQ(m_.RegSetKeySecurity(writeDac.get(), kDaclSecurityInformation, nullptr),
            kErrorInvalidParameter);
  EXPECT_EQ(m_.RegSetKeySecurity(writeDac.get(), 0, sd.get()), kErrorInvalidParameter);
  int notADescriptor = 0;
  EXPECT_EQ(m_.RegSetKeySecurity(writeDac.get(), kDaclSecurityInformation,
                                 reinterpret_cast<SecurityDescriptor>(&notADescriptor)),
            kErrorInvalidSecurityDescr);
  EXPECT_EQ(m_.RegSetKeySecurity(writeDac.get(), kOwnerSecurityInformation, sd.get()),
            kErrorAccessDenied);           // needs WRITE_OWNER
  EXPECT_TRUE(m_.KeySddl(kRoot).empty());  // nothing applied
  EXPECT_EQ(m_.RegSetKeySecurity(writeDac.get(), kDaclSecurityInformation, sd.get()),
            kErrorSuccess);
  EXPECT_EQ(m_.KeySddl(kRoot), u"O:BAG:SYD:(A;;KA;;;WD)");
  std::u16string text;
  EXPECT_EQ(m_.GetKeySecuritySddl(readOnly.get(), kDaclSecurityInformation, nullptr),
            kErrorInvalidParameter);
  EXPECT_EQ(m_.GetKeySecuritySddl(writeDac.get(), kDaclSecurityInformation, &text),
            kErrorAccessDenied);  // needs READ_CONTROL
}

TEST_F(SecurityTest, TokensOnTheProductRootKey) {
  MakeProductRoot();
  using Token = EmulatedMachine::Token;
  struct Case {
    Token token;
    std::uint32_t access;
    Status open;
  };
  const Case cases[] = {
      {Token::kElevatedAdministrator, kKeyAllAccess, kErrorSuccess},
      {Token::kElevatedAdministrator, kWriteDac, kErrorSuccess},
      {Token::kStandardUser, kKeyRead, kErrorSuccess},
      {Token::kStandardUser, kKeyRead | kKeyWrite, kErrorSuccess},  // Everyone: CCDCLCSWRPRC
      {Token::kStandardUser, kWriteDac, kErrorAccessDenied},
      {Token::kStandardUser, kDelete, kErrorAccessDenied},
      {Token::kStandardUser, kKeyAllAccess, kErrorAccessDenied},
      {Token::kStandardUser, kGenericAll, kErrorAccessDenied},
      {Token::kStandardUser, kGenericRead, kErrorSuccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "access 0x" << std::hex << c.access);
    m_.SetToken(c.token);
    UniqueHkey key(m_);
    EXPECT_EQ(Open(kRoot, c.access, &key), c.open);
    EXPECT_EQ(static_cast<bool>(key), c.open == kErrorSuccess);
    // Creating an existing key checks the same way; it reports that the key
    // exists only when it succeeds (a denied one reports no disposition).
    std::uint32_t disposition = 0;
    EXPECT_EQ(Create(kRoot, c.access, &key, &disposition), c.open);
    EXPECT_EQ(disposition, c.open == kErrorSuccess ? kRegOpenedExistingKey : 0u);
    EXPECT_EQ(static_cast<bool>(key), c.open == kErrorSuccess);
  }
}

TEST_F(SecurityTest, StandardUserCreatesBelowTheProductRootButNotBelowDefaultKeys) {
  MakeProductRoot();
  m_.SetToken(EmulatedMachine::Token::kStandardUser);
  UniqueHkey child(m_);
  std::uint32_t disposition = 0;
  ASSERT_EQ(Create(std::u16string(kRoot) + u"\\{ENDPOINT}\\Feature", kKeyRead | kKeyWrite, &child,
                   &disposition),
            kErrorSuccess);
  EXPECT_EQ(disposition, kRegCreatedNewKey);
  EXPECT_EQ(SetDword(child.get(), u"Enabled", 1), kErrorSuccess);
  // The user owns what it created: WRITE_DAC comes with ownership.
  UniqueHkey own(m_);
  EXPECT_EQ(Open(std::u16string(kRoot) + u"\\{ENDPOINT}", kWriteDac, &own), kErrorSuccess);

  // Keys without a descriptor give users read access only.
  m_.CreateKey(u"SOFTWARE\\Other");
  UniqueHkey denied(m_);
  EXPECT_EQ(Create(u"SOFTWARE\\Other\\New\\Deeper", kKeyRead, &denied), kErrorAccessDenied);
  EXPECT_FALSE(denied);
  EXPECT_FALSE(m_.KeyExists(u"SOFTWARE\\Other\\New"));
  EXPECT_EQ(Create(u"NewRoot", kKeyRead, &denied), kErrorAccessDenied);
  EXPECT_EQ(m_.RegSetValueEx(HkeyLocalMachine(), u"v", kRegNone, nullptr, 0), kErrorAccessDenied);
  m_.SetToken(EmulatedMachine::Token::kElevatedAdministrator);
  EXPECT_EQ(Create(u"SOFTWARE\\Other\\New", kKeyRead, &denied), kErrorSuccess);
}

TEST_F(SecurityTest, NewSubkeysInheritTheProductRootDacl) {
  MakeProductRoot();
  const std::u16string user = EmulatedMachine::UserSid(EmulatedMachine::Token::kStandardUser);
  const std::u16string inherited =
      u"D:AI(A;CIID;CCDCLCSWRPRC;;;WD)(A;ID;KR;;;BU)(A;CIIOID;GR;;;BU)(A;ID;KA;;;BA)"
      u"(A;CIIOID;GA;;;BA)(A;ID;KA;;;SY)(A;CIIOID;GA;;;SY)";
  struct Case {
    EmulatedMachine::Token token;
    std::u16string owner;
    std::u16string creatorOwner;
  };
  const Case cases[] = {
      {EmulatedMachine::Token::kElevatedAdministrator, u"BA", u"(A;ID;KA;;;BA)"},
      {EmulatedMachine::Token::kStandardUser, user, u"(A;ID;KA;;;" + user + u")"},
  };
  for (const Case& c : cases) {
    m_.SetToken(c.token);
    m_.DeleteKey(std::u16string(kRoot) + u"\\child");
    UniqueHkey key(m_);
    ASSERT_EQ(Create(std::u16string(kRoot) + u"\\child\\grandchild", kKeyRead, &key),
              kErrorSuccess);
    const std::u16string expected =
        u"O:" + c.owner + inherited + c.creatorOwner + u"(A;CIIOID;GA;;;CO)";
    EXPECT_EQ(m_.KeySddl(std::u16string(kRoot) + u"\\child"), expected);
    // The inherit-only copies carry the same entries one level further.
    EXPECT_EQ(m_.KeySddl(std::u16string(kRoot) + u"\\child\\grandchild"), expected);
  }
  // The inherited descriptor is not exported as applied.
  for (const RegKeyImage& k : m_.Export()) {
    EXPECT_EQ(k.sddl.empty(), k.path != u"Software\\Vexlo Labs\\APO");
  }
}

// A key's subkeys inherit its DACL as it is when each is created: one made
// after the DACL changed gets the new entries, one made before keeps the old.
TEST_F(SecurityTest, ASubkeyInheritsTheDaclAsItIsWhenItIsCreated) {
  const std::u16string parent = std::u16string(kRoot) + u"\\Parent";
  UniqueHkey key(m_);
  ASSERT_EQ(Create(parent, kKeyAllAccess, &key), kErrorSuccess);
  ASSERT_EQ(ApplyDacl(key.get(), u"D:(A;CI;KA;;;BA)"), kErrorSuccess);
  UniqueHkey before(m_);
  ASSERT_EQ(Create(parent + u"\\Before", kKeyRead, &before), kErrorSuccess);
  ASSERT_EQ(ApplyDacl(key.get(), u"D:(A;CI;KA;;;BA)(A;CI;KR;;;BU)"), kErrorSuccess);
  UniqueHkey after(m_);
  ASSERT_EQ(Create(parent + u"\\After", kKeyRead, &after), kErrorSuccess);
  EXPECT_EQ(m_.KeySddl(parent + u"\\Before"), u"O:BAD:(A;CIID;KA;;;BA)");
  EXPECT_EQ(m_.KeySddl(parent + u"\\After"), u"O:BAD:(A;CIID;KA;;;BA)(A;CIID;KR;;;BU)");
  // Set as text too, the way a snapshot gives a key its descriptor.
  ASSERT_TRUE(m_.SetKeySddl(parent, u"O:BAD:(A;CI;KA;;;BA)(A;CI;KR;;;WD)"));
  UniqueHkey third(m_);
  ASSERT_EQ(Create(parent + u"\\Third", kKeyRead, &third), kErrorSuccess);
  EXPECT_EQ(m_.KeySddl(parent + u"\\Third"), u"O:BAD:(A;CIID;KA;;;BA)(A;CIID;KR;;;WD)");
}

TEST_F(SecurityTest, InheritanceRules) {
  struct Case {
    const char16_t* parent;
    const char16_t* child;
  };
  const Case cases[] = {
      {u"D:(A;CI;KR;;;BU)(A;CI;KA;;;BA)", u"D:(A;CIID;KR;;;BU)(A;CIID;KA;;;BA)"},
      {u"D:AI(A;CINP;KR;;;BU)(A;CI;KA;;;BA)", u"D:AI(A;ID;KR;;;BU)(A;CIID;KA;;;BA)"},
      {u"D:(A;CIIO;KR;;;BU)(A;CI;KA;;;BA)", u"D:(A;CIID;KR;;;BU)(A;CIID;KA;;;BA)"},
      {u"D:(A;OICI;KR;;;BU)(A;CI;KA;;;BA)", u"D:(A;OICIID;KR;;;BU)(A;CIID;KA;;;BA)"},
      {u"D:(A;CIIONP;GA;;;CO)(A;CI;KA;;;BA)", u"D:(A;ID;KA;;;BA)(A;CIID;KA;;;BA)"},
      {u"D:(A;CI;GR;;;BU)(A;CI;KA;;;BA)", u"D:(A;ID;KR;;;BU)(A;CIIOID;GR;;;BU)(A;CIID;KA;;;BA)"},
      {u"D:(A;CI;GW;;;BU)(A;CI;KA;;;BA)", u"D:(A;ID;KW;;;BU)(A;CIIOID;GW;;;BU)(A;CIID;KA;;;BA)"},
      {u"D:(A;CI;GRGW;;;BU)(A;CI;KA;;;BA)",
       u"D:(A;ID;CCDCLCSWRPRC;;;BU)(A;CIIOID;GRGW;;;BU)(A;CIID;KA;;;BA)"},
      {u"D:(D;CI;DC;;;WD)(A;CI;KA;;;BA)", u"D:(D;CIID;DC;;;WD)(A;CIID;KA;;;BA)"},
      {u"D:(A;CI;0x3;;;BU)(A;CI;KA;;;BA)", u"D:(A;CIID;0x3;;;BU)(A;CIID;KA;;;BA)"},
      // Nothing inheritable: the creator's default DACL.
      {u"D:(A;;KA;;;BA)", u"D:(A;;KA;;;BA)(A;;KA;;;SY)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
    m_.DeleteKey(u"SOFTWARE\\P");
    ASSERT_TRUE(m_.SetKeySddl(u"SOFTWARE\\P", c.parent));
    UniqueHkey key(m_);
    ASSERT_EQ(Create(u"SOFTWARE\\P\\C", kKeyRead, &key), kErrorSuccess);
    EXPECT_EQ(m_.KeySddl(u"SOFTWARE\\P\\C"), std::u16string(u"O:BA") + c.child);
  }
  // Keys made through the API below a key without a descriptor inherit the
  // default's entries.
  m_.CreateKey(u"SOFTWARE\\Plain");
  UniqueHkey key(m_);
  ASSERT_EQ(Create(u"SOFTWARE\\Plain\\New", kKeyRead, &key), kErrorSuccess);
  EXPECT_TRUE(m_.KeySddl(u"SOFTWARE\\Plain").empty());
  EXPECT_EQ(m_.KeySddl(u"SOFTWARE\\Plain\\New"),
            u"O:BAD:AI(A;CIID;KA;;;SY)(A;CIID;KA;;;BA)(A;CIID;KR;;;BU)");
}

TEST_F(SecurityTest, AccessCheckOrderOwnerAndNullDacl) {
  struct Case {
    const char16_t* sddl;
    EmulatedMachine::Token token;
    std::uint32_t access;
    Status expected;
  };
  using Token = EmulatedMachine::Token;
  const Case cases[] = {
      {u"O:SYD:(D;;DC;;;WD)(A;;KA;;;BA)", Token::kElevatedAdministrator, kKeySetValue,
       kErrorAccessDenied},
      {u"O:SYD:(D;;DC;;;WD)(A;;KA;;;BA)", Token::kElevatedAdministrator, kKeyQueryValue,
       kErrorSuccess},
      {u"O:SYD:(A;;KA;;;BA)(D;;DC;;;WD)", Token::kElevatedAdministrator, kKeySetValue,
       kErrorSuccess},
      // Inherit-only entries do not apply to the key itself.
      {u"O:SYD:(A;CIIO;KA;;;BA)", Token::kElevatedAdministrator, kKeyQueryValue,
       kErrorAccessDenied},
      // The owner always gets READ_CONTROL and WRITE_DAC, even when denied.
      {u"O:BAD:(D;;KA;;;WD)", Token::kElevatedAdministrator, kReadControl | kWriteDac,
       kErrorSuccess},
      {u"O:BAD:(D;;KA;;;WD)", Token::kElevatedAdministrator, kKeyQueryValue, kErrorAccessDenied},
      // A null DACL lets everyone in.
      {u"O:SY", Token::kStandardUser, kKeyAllAccess, kErrorSuccess},
      {u"O:SYD:NO_ACCESS_CONTROL", Token::kStandardUser, kKeyAllAccess, kErrorSuccess},
      // An empty DACL lets nobody in.
      {u"O:SYD:", Token::kElevatedAdministrator, kKeyQueryValue, kErrorAccessDenied},
      {u"O:SYD:", Token::kElevatedAdministrator, kMaximumAllowed, kErrorAccessDenied},
      {u"O:SYD:(A;;CC;;;AU)", Token::kStandardUser, kMaximumAllowed, kErrorSuccess},
      {u"O:SYD:(A;;GR;;;IU)", Token::kStandardUser, kKeyRead, kErrorSuccess},
      {u"O:SYD:(A;;KA;;;SY)", Token::kElevatedAdministrator, kKeyQueryValue,
       kErrorAccessDenied},  // SYSTEM is not in the administrator's token
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
    ASSERT_TRUE(m_.SetKeySddl(u"SOFTWARE\\K", c.sddl));
    m_.SetToken(c.token);
    UniqueHkey key(m_);
    EXPECT_EQ(Open(u"SOFTWARE\\K", c.access, &key), c.expected);
    m_.SetToken(Token::kElevatedAdministrator);
  }
  // MAXIMUM_ALLOWED gives the handle exactly what the DACL grants.
  ASSERT_TRUE(m_.SetKeySddl(u"SOFTWARE\\K", u"O:SYD:(A;;CC;;;WD)"));
  UniqueHkey key(m_);
  ASSERT_EQ(Open(u"SOFTWARE\\K", kMaximumAllowed, &key), kErrorSuccess);
  std::uint32_t size = 0;
  m_.SetDword(u"SOFTWARE\\K", u"v", 1);
  EXPECT_EQ(m_.RegQueryValueEx(key.get(), u"v", nullptr, nullptr, &size), kErrorSuccess);
  EXPECT_EQ(SetDword(key.get(), u"v", 2), kErrorAccessDenied);
  EXPECT_FALSE(m_.SetKeySddl(u"SOFTWARE\\K", u"D:(bad)"));
  EXPECT_EQ(m_.KeySddl(u"SOFTWARE\\K"), u"O:SYD:(A;;CC;;;WD)");  // the text left the group out
}

// A descriptor given as text is taken whole, the same way whether a test sets
// it or a saved machine's "; security:" line brings it: a part the text
// leaves out does not survive from the key's descriptor before.
TEST_F(SecurityTest, DescriptorTextIsTakenWholeByBothWaysIn) {
  struct Case {
    const char16_t* sddl;
    const char16_t* expected;  // KeySddl afterwards; empty: the default descriptor
  };
  const Case cases[] = {
      {u"O:SYG:SYD:(A;;KA;;;WD)", u"O:SYG:SYD:(A;;KA;;;WD)"},
      {u"O:SYD:(A;;KR;;;BU)", u"O:SYD:(A;;KR;;;BU)"},  // no group: none, not the old one
      {u"D:(A;;KR;;;BU)", u"O:BAD:(A;;KR;;;BU)"},      // no owner: the default one, BA
      {u"O:SY", u"O:SYD:NO_ACCESS_CONTROL"},           // no DACL: a null one
      {u"", u""},
  };
  constexpr char16_t kBefore[] = u"O:BUG:BUD:(A;;KA;;;BU)";
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
    ASSERT_TRUE(m_.SetKeySddl(u"SOFTWARE\\Set", kBefore));
    ASSERT_TRUE(m_.SetKeySddl(u"SOFTWARE\\Set", c.sddl));
    EXPECT_EQ(m_.KeySddl(u"SOFTWARE\\Set"), c.expected);

    ASSERT_TRUE(m_.SetKeySddl(u"SOFTWARE\\Applied", kBefore));
    RegEdit edit;
    edit.kind = RegEdit::Kind::kCreateKey;
    edit.path = u"SOFTWARE\\Applied";
    edit.sddl = std::u16string(c.sddl);
    m_.Apply({edit});
    EXPECT_EQ(m_.KeySddl(u"SOFTWARE\\Applied"), c.expected);
  }
}

TEST_F(SecurityTest, DeleteTreeKeepsWhatTheCallerMayNotDelete) {
  ASSERT_TRUE(m_.SetKeySddl(u"SOFTWARE\\P", u"O:SYD:(A;;KA;;;WD)"));
  ASSERT_TRUE(m_.SetKeySddl(u"SOFTWARE\\P\\A", u"O:SYD:(A;;KA;;;WD)"));
  ASSERT_TRUE(m_.SetKeySddl(u"SOFTWARE\\P\\B", u"O:SYD:(A;;KR;;;WD)"));
  ASSERT_TRUE(m_.SetKeySddl(u"SOFTWARE\\P\\B\\Inner", u"O:SYD:(A;;KA;;;WD)"));
  ASSERT_TRUE(m_.SetKeySddl(u"SOFTWARE\\P\\C", u"O:SYD:(A;;KA;;;WD)"));
  m_.SetToken(EmulatedMachine::Token::kStandardUser);
  // HKLM gives a standard user no DELETE: nothing goes.
  EXPECT_EQ(m_.RegDeleteTree(HkeyLocalMachine(), u"SOFTWARE\\P"), kErrorAccessDenied);
  EXPECT_TRUE(m_.KeyExists(u"SOFTWARE\\P\\A"));
  // Through P, which the user may delete below: each key as its own list says.
  UniqueHkey parent(m_);
  ASSERT_EQ(Open(u"SOFTWARE\\P", kDelete | kKeyEnumerateSubKeys | kKeyQueryValue, &parent),
            kErrorSuccess);
  EXPECT_EQ(m_.RegDeleteTree(parent.get(), nullptr), kErrorAccessDenied);
  parent.reset();
  EXPECT_TRUE(m_.KeyExists(u"SOFTWARE\\P\\B"));
  EXPECT_FALSE(m_.KeyExists(u"SOFTWARE\\P\\B\\Inner"));
  EXPECT_FALSE(m_.KeyExists(u"SOFTWARE\\P\\A"));
  EXPECT_FALSE(m_.KeyExists(u"SOFTWARE\\P\\C"));
  // Without a subkey, through a handle that cannot set values: nothing goes.
  m_.SetToken(EmulatedMachine::Token::kElevatedAdministrator);
  m_.SetDword(u"SOFTWARE\\P", u"v", 1);
  UniqueHkey p(m_);
  ASSERT_EQ(Open(u"SOFTWARE\\P", kKeyRead, &p), kErrorSuccess);
  EXPECT_EQ(m_.RegDeleteTree(p.get(), nullptr), kErrorAccessDenied);
  EXPECT_TRUE(m_.Value(u"SOFTWARE\\P", u"v").has_value());
}

}  // namespace
}  // namespace vexlo::testing
