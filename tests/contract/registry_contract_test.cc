// Status codes, buffer-size rules, access checks, case rules and orders of
// the registry functions, as the logic relies on them.

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "contract_fixture.h"

namespace vexlo::contract {
namespace {

using Bytes = std::vector<std::uint8_t>;

class RegistryContract : public ContractTest {};
VEXLO_CONTRACT_SUITE(RegistryContract);

TEST_P(RegistryContract, MissingKeysAndValuesAreNotFound) {
  UniqueHkey key(platform());
  EXPECT_EQ(platform().RegOpenKeyEx(scratch(), u"Missing", 0, kKeyRead, key.put()),
            kErrorFileNotFound);
  EXPECT_FALSE(key);
  EXPECT_EQ(platform().RegOpenKeyEx(scratch(), u"Missing\\Deeper", 0, kKeyRead, key.put()),
            kErrorFileNotFound);

  std::uint32_t type = 0;
  std::uint8_t data[8] = {};
  std::uint32_t size = sizeof(data);
  EXPECT_EQ(platform().RegQueryValueEx(scratch(), u"Missing", &type, data, &size),
            kErrorFileNotFound);
  size = sizeof(data);
  // The default value of a key that never had one.
  EXPECT_EQ(platform().RegQueryValueEx(scratch(), nullptr, &type, data, &size), kErrorFileNotFound);
}

TEST_P(RegistryContract, CreateReportsWhetherTheKeyIsNew) {
  std::uint32_t disposition = 0;
  UniqueHkey key(platform());
  ASSERT_EQ(platform().RegCreateKeyEx(scratch(), u"Fresh\\Below", 0, nullptr, 0, kKeyAllAccess,
                                      nullptr, key.put(), &disposition),
            kErrorSuccess);
  EXPECT_EQ(disposition, kRegCreatedNewKey);
  ASSERT_EQ(platform().RegCreateKeyEx(scratch(), u"Fresh\\Below", 0, nullptr, 0, kKeyAllAccess,
                                      nullptr, key.put(), &disposition),
            kErrorSuccess);
  EXPECT_EQ(disposition, kRegOpenedExistingKey);
  // The intermediate key was made on the way.
  ASSERT_EQ(platform().RegCreateKeyEx(scratch(), u"Fresh", 0, nullptr, 0, kKeyRead, nullptr,
                                      key.put(), &disposition),
            kErrorSuccess);
  EXPECT_EQ(disposition, kRegOpenedExistingKey);
}

// A create that fails leaves the caller's disposition variable as it was:
// what it held before is no answer of the call's. Wine's, and the
// emulation's; Windows documents the disposition for a success alone, so a
// caller may rely on one only when the call succeeded (the product root's
// rule for a denied create relies on nothing else).
TEST_P(RegistryContract, AFailedCreateReportsNoDisposition) {
  UniqueHkey locked = CreateKey(scratch(), u"Locked", kKeyAllAccess);
  ASSERT_TRUE(locked);
  const auto setDacl = [&](const char16_t* sddl) {
    UniqueSecurityDescriptor descriptor(platform());
    ASSERT_TRUE(platform().ConvertStringSecurityDescriptorToSecurityDescriptor(sddl, kSddlRevision1,
                                                                               descriptor.put()));
    ASSERT_EQ(
        platform().RegSetKeySecurity(locked.get(), kDaclSecurityInformation, descriptor.get()),
        kErrorSuccess);
  };
  // Everyone may read it, nobody write it or create below it.
  setDacl(u"D:P(A;;KR;;;WD)");
  struct Case {
    const char* what;
    const char16_t* subKey;
    std::uint32_t options;
    std::uint32_t access;
    // Wine checks no create right on the parent's descriptor (Windows does,
    // as documented): it makes the key.
    bool wineCreates;
  };
  const Case cases[] = {
      {"the key is there, the access asked for is not granted", u"Locked", 0, kKeySetValue, false},
      // The product root's create goes this way: the NT create, opening a
      // link as itself.
      {"the same, opening a link as itself", u"Locked", kRegOptionOpenLink, kKeySetValue, false},
      {"the key would be new, its parent grants no create", u"Locked\\New", 0, kKeyRead, true},
  };
  for (const Case& c : cases) {
    for (const std::uint32_t preset :
         {0u, static_cast<std::uint32_t>(kRegOpenedExistingKey), 0xD15B0517u}) {
      SCOPED_TRACE(std::string(c.what) + ", preset " + std::to_string(preset));
      std::uint32_t disposition = preset;
      UniqueHkey key(platform());
      const Status status = platform().RegCreateKeyEx(scratch(), c.subKey, 0, nullptr, c.options,
                                                      c.access, nullptr, key.put(), &disposition);
      if (wine() && c.wineCreates) {
        EXPECT_EQ(status, kErrorSuccess);
        continue;
      }
      EXPECT_EQ(status, kErrorAccessDenied);
      EXPECT_FALSE(key);
      EXPECT_EQ(disposition, preset);
    }
  }
  // What the key grants: reading it, which the create opens it for.
  std::uint32_t disposition = 0xD15B0517u;
  UniqueHkey read(platform());
  EXPECT_EQ(platform().RegCreateKeyEx(scratch(), u"Locked", 0, nullptr, 0, kKeyRead, nullptr,
                                      read.put(), &disposition),
            kErrorSuccess);
  EXPECT_EQ(disposition, kRegOpenedExistingKey);
  // Its owner may give it an access list that lets the scratch key go.
  setDacl(u"D:(A;;KA;;;WD)");
}

TEST_P(RegistryContract, QueryReportsTheSizeItNeeds) {
  SetString(scratch(), u"Text", u"abcd");  // 10 bytes with the terminator
  const Bytes expected = Utf16Bytes(u"abcd", true);

  struct Case {
    const char* what;
    std::uint32_t offered;
    bool withBuffer;
    Status status;
  };
  const Case cases[] = {
      {"no buffer asks for the size", 0, false, kErrorSuccess},
      {"no buffer with a size", 4, false, kErrorSuccess},
      {"zero-byte buffer", 0, true, kErrorMoreData},
      {"one byte short", 9, true, kErrorMoreData},
      {"exact size", 10, true, kErrorSuccess},
      {"larger buffer", 32, true, kErrorSuccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::uint8_t buffer[32];
    std::memset(buffer, 0xAB, sizeof(buffer));
    std::uint32_t type = kRegNone;
    std::uint32_t size = c.offered;
    EXPECT_EQ(platform().RegQueryValueEx(scratch(), u"Text", &type, c.withBuffer ? buffer : nullptr,
                                         &size),
              c.status);
    EXPECT_EQ(size, 10u);
    if (c.status == kErrorSuccess) {
      EXPECT_EQ(type, kRegSz);
    }
    if (c.status == kErrorSuccess && c.withBuffer) {
      EXPECT_EQ(Bytes(buffer, buffer + 10), expected);
      EXPECT_EQ(buffer[10], 0xAB) << "wrote past the data";
    }
  }
}

TEST_P(RegistryContract, EnumerationsEndWithNoMoreItems) {
  std::uint32_t length = 64;
  char16_t name[64];
  EXPECT_EQ(platform().RegEnumValue(scratch(), 0, name, &length, nullptr, nullptr, nullptr),
            kErrorNoMoreItems);
  length = 64;
  EXPECT_EQ(platform().RegEnumKeyEx(scratch(), 0, name, &length, nullptr), kErrorNoMoreItems);

  SetDword(scratch(), u"One", 1);
  SetDword(scratch(), u"Two", 2);
  CreateKey(scratch(), u"Child");
  length = 64;
  EXPECT_EQ(platform().RegEnumValue(scratch(), 1, name, &length, nullptr, nullptr, nullptr),
            kErrorSuccess);
  length = 64;
  EXPECT_EQ(platform().RegEnumValue(scratch(), 2, name, &length, nullptr, nullptr, nullptr),
            kErrorNoMoreItems);
  length = 64;
  EXPECT_EQ(platform().RegEnumKeyEx(scratch(), 0, name, &length, nullptr), kErrorSuccess);
  length = 64;
  EXPECT_EQ(platform().RegEnumKeyEx(scratch(), 1, name, &length, nullptr), kErrorNoMoreItems);
  length = 64;
  EXPECT_EQ(platform().RegEnumKeyEx(scratch(), 1000, name, &length, nullptr), kErrorNoMoreItems);
}

// Value operations are checked against the handle's access; opening and
// creating subkeys below a handle are checked against the keys themselves
// (Windows checks KEY_CREATE_SUB_KEY against the parent's security, not the
// handle; the logic creates below a handle opened with 0xB).
TEST_P(RegistryContract, OperationsAreCheckedAgainstTheHandle) {
  CreateKey(scratch(), u"Guarded\\Existing");
  {
    UniqueHkey guarded = CreateKey(scratch(), u"Guarded");
    SetDword(guarded.get(), u"Value", 7);
  }

  enum class Op { kQuery, kSet, kEnumValue, kEnumKey, kOpenSubkey, kCreateSubkey };
  struct Case {
    const char* what;
    std::uint32_t access;
    Op op;
    Status status;
  };
  const Case cases[] = {
      {"query through query-only", kKeyQueryValue, Op::kQuery, kErrorSuccess},
      {"set through query-only", kKeyQueryValue, Op::kSet, kErrorAccessDenied},
      {"set through KEY_READ", kKeyRead, Op::kSet, kErrorAccessDenied},
      {"query through set-only", kKeySetValue, Op::kQuery, kErrorAccessDenied},
      {"set through set-only", kKeySetValue, Op::kSet, kErrorSuccess},
      {"value enumeration needs query", kKeyQueryValue, Op::kEnumValue, kErrorSuccess},
      {"value enumeration through enumerate-only", kKeyEnumerateSubKeys, Op::kEnumValue,
       kErrorAccessDenied},
      {"subkey enumeration needs enumerate", kKeyEnumerateSubKeys, Op::kEnumKey, kErrorSuccess},
      {"subkey enumeration through query-only", kKeyQueryValue, Op::kEnumKey, kErrorAccessDenied},
      {"query through WRITE_DAC only", kWriteDac, Op::kQuery, kErrorAccessDenied},
      {"open below query-only", kKeyQueryValue, Op::kOpenSubkey, kErrorSuccess},
      {"create below 0xB", kKeyQueryValue | kKeySetValue | kKeyEnumerateSubKeys, Op::kCreateSubkey,
       kErrorSuccess},
      {"create below query-only", kKeyQueryValue, Op::kCreateSubkey, kErrorSuccess},
  };
  std::uint32_t lastWritten = 7;
  for (std::uint32_t index = 0; index < std::size(cases); ++index) {
    const Case& c = cases[index];
    SCOPED_TRACE(c.what);
    UniqueHkey key(platform());
    ASSERT_EQ(platform().RegOpenKeyEx(scratch(), u"Guarded", 0, c.access, key.put()),
              kErrorSuccess);
    std::uint32_t data = 100 + index;
    const std::u16string created = u"Created" + ToU16(std::to_string(index));
    std::uint32_t size = sizeof(data);
    char16_t name[64];
    std::uint32_t length = 64;
    UniqueHkey child(platform());
    Status status = -1;
    switch (c.op) {
      case Op::kQuery:
        status = platform().RegQueryValueEx(key.get(), u"Value", nullptr,
                                            reinterpret_cast<std::uint8_t*>(&data), &size);
        break;
      case Op::kSet:
        status = platform().RegSetValueEx(key.get(), u"Value", kRegDword,
                                          reinterpret_cast<const std::uint8_t*>(&data), size);
        break;
      case Op::kEnumValue:
        status = platform().RegEnumValue(key.get(), 0, name, &length, nullptr, nullptr, nullptr);
        break;
      case Op::kEnumKey:
        status = platform().RegEnumKeyEx(key.get(), 0, name, &length, nullptr);
        break;
      case Op::kOpenSubkey:
        status = platform().RegOpenKeyEx(key.get(), u"Existing", 0, kKeyRead, child.put());
        break;
      case Op::kCreateSubkey:
        status = platform().RegCreateKeyEx(key.get(), created.c_str(), 0, nullptr, 0, kKeyAllAccess,
                                           nullptr, child.put(), nullptr);
        break;
    }
    EXPECT_EQ(status, c.status);
    if (c.op == Op::kSet && status == kErrorSuccess) lastWritten = 100 + index;
  }
  // The denied sets changed nothing.
  std::uint32_t value = 0;
  std::uint32_t size = sizeof(value);
  UniqueHkey guarded(platform());
  ASSERT_EQ(platform().RegOpenKeyEx(scratch(), u"Guarded", 0, kKeyRead, guarded.put()),
            kErrorSuccess);
  EXPECT_EQ(platform().RegQueryValueEx(guarded.get(), u"Value", nullptr,
                                       reinterpret_cast<std::uint8_t*>(&value), &size),
            kErrorSuccess);
  EXPECT_EQ(value, lastWritten) << "a denied set changed the value";
}

// Name lengths are in characters; the buffer must hold the terminator too,
// and the length returned does not count it.
TEST_P(RegistryContract, EnumeratedNamesNeedRoomForTheTerminator) {
  SetDword(scratch(), u"Seven_7", 1);
  CreateKey(scratch(), u"Subkey7");

  struct Case {
    const char* what;
    std::uint32_t offered;
    Status status;
  };
  const Case cases[] = {
      {"plenty of room", 64, kErrorSuccess},
      {"exactly name and terminator", 8, kErrorSuccess},
      {"one short: no room for the terminator", 7, kErrorMoreData},
      {"far too short", 2, kErrorMoreData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char16_t name[64];
    std::uint32_t length = c.offered;
    std::fill(std::begin(name), std::end(name), u'#');
    EXPECT_EQ(platform().RegEnumValue(scratch(), 0, name, &length, nullptr, nullptr, nullptr),
              c.status)
        << "RegEnumValue";
    if (c.status == kErrorSuccess) {
      EXPECT_EQ(length, 7u);
      EXPECT_EQ(std::u16string(name, 8), std::u16string(u"Seven_7\0", 8));
    }
    for (std::uint32_t i = c.offered; i < 64; ++i) {
      ASSERT_EQ(name[i], u'#') << "RegEnumValue wrote past the buffer at " << i;
    }

    length = c.offered;
    std::fill(std::begin(name), std::end(name), u'#');
    EXPECT_EQ(platform().RegEnumKeyEx(scratch(), 0, name, &length, nullptr), c.status)
        << "RegEnumKeyEx";
    if (c.status == kErrorSuccess) {
      EXPECT_EQ(length, 7u);
      EXPECT_EQ(std::u16string(name, 8), std::u16string(u"Subkey7\0", 8));
    }
    for (std::uint32_t i = c.offered; i < 64; ++i) {
      ASSERT_EQ(name[i], u'#') << "RegEnumKeyEx wrote past the buffer at " << i;
    }
  }
}

TEST_P(RegistryContract, EnumeratedDataFollowsTheQuerySizeRules) {
  SetString(scratch(), u"Text", u"abcd");  // 10 bytes
  const Bytes expected = Utf16Bytes(u"abcd", true);

  struct Case {
    const char* what;
    std::uint32_t nameRoom;
    std::uint32_t offered;
    bool withBuffer;
    Status status;
    std::uint32_t sizeAfter;  // checked where it is defined
    bool checkSize;
  };
  const Case cases[] = {
      {"size only", 64, 0, false, kErrorSuccess, 10, true},
      {"data too small", 64, 4, true, kErrorMoreData, 10, true},
      {"data exact", 64, 10, true, kErrorSuccess, 10, true},
      {"data larger", 64, 32, true, kErrorSuccess, 10, true},
      {"data fits, name does not", 4, 32, true, kErrorMoreData, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char16_t name[64];
    std::uint32_t length = c.nameRoom;
    std::uint32_t type = kRegNone;
    std::uint8_t buffer[32];
    std::memset(buffer, 0xAB, sizeof(buffer));
    std::uint32_t size = c.offered;
    EXPECT_EQ(platform().RegEnumValue(scratch(), 0, name, &length, &type,
                                      c.withBuffer ? buffer : nullptr, &size),
              c.status);
    if (c.checkSize) {
      EXPECT_EQ(size, c.sizeAfter);
    }
    if (c.status == kErrorSuccess) {
      EXPECT_EQ(type, kRegSz);
      EXPECT_EQ(std::u16string(name, length), u"Text");
      if (c.withBuffer) {
        EXPECT_EQ(Bytes(buffer, buffer + 10), expected);
      }
    }
    // Nothing is written past the data, nor past a buffer that is too small.
    const std::uint32_t untouched =
        !c.withBuffer ? 0
                      : (c.status == kErrorSuccess ? 10 : std::min<std::uint32_t>(c.offered, 10));
    for (std::uint32_t i = untouched; i < 32; ++i) {
      ASSERT_EQ(buffer[i], 0xAB) << "wrote past the data at " << i;
    }
  }
}

TEST_P(RegistryContract, NamesAreCaseInsensitiveAndKeepTheirFirstSpelling) {
  CreateKey(scratch(), u"MixedCase");
  for (const char16_t* spelling : {u"MIXEDCASE", u"mixedcase", u"mIxEdCaSe"}) {
    UniqueHkey key(platform());
    EXPECT_EQ(platform().RegOpenKeyEx(scratch(), spelling, 0, kKeyRead, key.put()), kErrorSuccess)
        << ToNarrow(spelling);
  }
  std::uint32_t disposition = 0;
  UniqueHkey again(platform());
  ASSERT_EQ(platform().RegCreateKeyEx(scratch(), u"MIXEDCASE", 0, nullptr, 0, kKeyAllAccess,
                                      nullptr, again.put(), &disposition),
            kErrorSuccess);
  EXPECT_EQ(disposition, kRegOpenedExistingKey);
  EXPECT_EQ(SubkeyNames(scratch()), std::vector<std::u16string>{u"MixedCase"});

  SetDword(scratch(), u"ValueName", 1);
  SetDword(scratch(), u"VALUENAME", 2);  // overwrites the same value
  std::uint32_t value = 0;
  std::uint32_t size = sizeof(value);
  EXPECT_EQ(platform().RegQueryValueEx(scratch(), u"valuename", nullptr,
                                       reinterpret_cast<std::uint8_t*>(&value), &size),
            kErrorSuccess);
  EXPECT_EQ(value, 2u);
  EXPECT_EQ(ValueNames(scratch()), std::vector<std::u16string>{u"ValueName"});
}

// Windows keeps values in the order they were first written (what regedit
// exports); Wine keeps them sorted by name.
TEST_P(RegistryContract, ValuesEnumerateInWriteOrder) {
  for (const char16_t* name : {u"b", u"a", u"C", u"B2"}) SetDword(scratch(), name, 1);
  SetDword(scratch(), u"a", 2);  // a rewrite keeps the value's place
  const std::vector<std::u16string> windowsOrder = {u"b", u"a", u"C", u"B2"};
  const std::vector<std::u16string> wineOrder = {u"a", u"b", u"B2", u"C"};
  EXPECT_EQ(ValueNames(scratch()), wine() ? wineOrder : windowsOrder);
}

// Subkeys enumerate sorted without regard to case. Windows folds to upper
// case and Wine to lower case, which differs only for [ \ ] ^ _ and `.
TEST_P(RegistryContract, SubkeysEnumerateSortedIgnoringCase) {
  for (const char16_t* name : {u"b", u"A", u"_x", u"Z", u"a1", u"B0"}) CreateKey(scratch(), name);
  const std::vector<std::u16string> windowsOrder = {u"A", u"a1", u"b", u"B0", u"Z", u"_x"};
  const std::vector<std::u16string> wineOrder = {u"_x", u"A", u"a1", u"b", u"B0", u"Z"};
  EXPECT_EQ(SubkeyNames(scratch()), wine() ? wineOrder : windowsOrder);
}

// Path forms the logic could build from hostile names. A leading backslash
// is ERROR_BAD_PATHNAME and trailing ones are ignored, on Windows as in Wine
// (Wine's own registry tests run on both). Doubled backslashes are not legal
// on Windows and give no stable answer there (the key cache collapses them,
// the tree walk rejects the empty name); Wine collapses them and the
// emulation answers ERROR_FILE_NOT_FOUND. The emulation also answers
// ERROR_FILE_NOT_FOUND for a leading backslash, where Windows and Wine give
// ERROR_BAD_PATHNAME.
TEST_P(RegistryContract, PathFormsAroundBackslashes) {
  CreateKey(scratch(), u"Outer\\Inner");
  constexpr Status kBadPathname = 161;
  struct Case {
    const char* what;
    const char16_t* path;
    Status real;  // Windows and Wine; for doubled backslashes Wine only
    Status emulation;
  };
  const Case cases[] = {
      {"plain", u"Outer\\Inner", kErrorSuccess, kErrorSuccess},
      {"trailing backslash", u"Outer\\Inner\\", kErrorSuccess, kErrorSuccess},
      {"leading backslash", u"\\Outer", kBadPathname, kErrorFileNotFound},
      {"doubled backslash", u"Outer\\\\Inner", kErrorSuccess, kErrorFileNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!emulated() && !wine() && c.real != c.emulation) continue;  // no stable answer
    const Status expected = emulated() ? c.emulation : c.real;
    UniqueHkey key(platform());
    EXPECT_EQ(platform().RegOpenKeyEx(scratch(), c.path, 0, kKeyRead, key.put()), expected);
    EXPECT_EQ(static_cast<bool>(key), expected == kErrorSuccess);
  }
}

// A string whose count leaves out its terminator while the next character
// in memory is 0 is stored with the terminator on Windows and Wine (NT reads
// that one character past the count). The emulation stores the count given.
TEST_P(RegistryContract, StringCountWithoutItsTerminator) {
  const char16_t text[] = u"abc";  // 4 characters with the 0
  ASSERT_EQ(platform().RegSetValueEx(scratch(), u"Text", kRegSz,
                                     reinterpret_cast<const std::uint8_t*>(text), 6),
            kErrorSuccess);
  std::uint32_t size = 0;
  EXPECT_EQ(platform().RegQueryValueEx(scratch(), u"Text", nullptr, nullptr, &size), kErrorSuccess);
  EXPECT_EQ(size, emulated() ? 6u : 8u);
  // Other types are stored as counted.
  ASSERT_EQ(platform().RegSetValueEx(scratch(), u"Binary", kRegBinary,
                                     reinterpret_cast<const std::uint8_t*>(text), 6),
            kErrorSuccess);
  EXPECT_EQ(platform().RegQueryValueEx(scratch(), u"Binary", nullptr, nullptr, &size),
            kErrorSuccess);
  EXPECT_EQ(size, 6u);
}

TEST_P(RegistryContract, DeleteTreeRemovesAWholeSubtree) {
  {
    UniqueHkey tree = CreateKey(scratch(), u"Tree");
    SetDword(tree.get(), u"Top", 1);
    UniqueHkey deep = CreateKey(tree.get(), u"A\\B\\C");
    SetString(deep.get(), u"Deep", u"text");
    CreateKey(tree.get(), u"Second");
  }
  CreateKey(scratch(), u"Sibling");
  CreateKey(scratch(), u"TreeTwin");

  // Through a handle with the rights the documentation asks for.
  UniqueHkey parent(platform());
  ASSERT_EQ(platform().RegOpenKeyEx(scratch(), nullptr, 0,
                                    kDelete | kKeyEnumerateSubKeys | kKeyQueryValue, parent.put()),
            kErrorSuccess);
  EXPECT_EQ(backend().DeleteTree(parent.get(), u"TREE"), kErrorSuccess);

  UniqueHkey key(platform());
  EXPECT_EQ(platform().RegOpenKeyEx(scratch(), u"Tree", 0, kKeyRead, key.put()),
            kErrorFileNotFound);
  EXPECT_EQ(platform().RegOpenKeyEx(scratch(), u"Tree\\A\\B\\C", 0, kKeyRead, key.put()),
            kErrorFileNotFound);
  EXPECT_EQ(SubkeyNames(scratch()), (std::vector<std::u16string>{u"Sibling", u"TreeTwin"}));
  EXPECT_EQ(backend().DeleteTree(parent.get(), u"Tree"), kErrorFileNotFound);
}

// RegDeleteTree's handle must have DELETE, KEY_ENUMERATE_SUB_KEYS and
// KEY_QUERY_VALUE (documented). Wine asks nothing of it and deletes through
// a handle that lacks them; the emulation refuses, as the documentation has
// it, so that a missing right fails here as it would on Windows.
TEST_P(RegistryContract, DeleteTreeNeedsItsDocumentedRights) {
  struct Case {
    const char* what;
    std::uint32_t access;
  };
  const Case cases[] = {
      {"no query (what cleanup once opened its root with)",
       kDelete | kKeyCreateSubKey | kKeyEnumerateSubKeys},
      {"no DELETE", kKeyEnumerateSubKeys | kKeyQueryValue},
      {"no enumerate", kDelete | kKeyQueryValue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CreateKey(scratch(), u"Weak\\Below");
    UniqueHkey parent(platform());
    ASSERT_EQ(platform().RegOpenKeyEx(scratch(), nullptr, 0, c.access, parent.put()),
              kErrorSuccess);
    const Status status = backend().DeleteTree(parent.get(), u"Weak");
    UniqueHkey key(platform());
    const Status left = platform().RegOpenKeyEx(scratch(), u"Weak\\Below", 0, kKeyRead, key.put());
    if (wine()) {
      EXPECT_EQ(status, kErrorSuccess);
      EXPECT_EQ(left, kErrorFileNotFound);
    } else {
      EXPECT_EQ(status, kErrorAccessDenied);
      EXPECT_EQ(left, kErrorSuccess) << "nothing went";
    }
  }
}

}  // namespace
}  // namespace vexlo::contract
