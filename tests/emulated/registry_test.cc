// The emulated registry's own mechanics: names, order, handles, paths,
// buffer sizes, delete-tree, and the direct-access hooks.

#include <algorithm>
#include <cstring>
#include <thread>

#include "machine_fixture.h"

namespace vexlo::testing {
namespace {

constexpr char16_t kBase[] = u"SOFTWARE\\Test";

using RegistryTest = MachineTest;

TEST_F(RegistryTest, KeyAndValueNamesIgnoreCase) {
  UniqueHkey created(m_);
  // The three spellings of path and value name differ between writing and reading, so a
  // case-sensitive lookup at any level would fail below.
  ASSERT_EQ(Create(u"Software\\Vexlo Labs\\APO", kKeyAllAccess, &created), kErrorSuccess);
  ASSERT_EQ(SetDword(created.get(), u"MarkerValue", 7), kErrorSuccess);

  UniqueHkey opened(m_);
  ASSERT_EQ(Open(u"SOFTWARE\\vexlo labs\\apo", kKeyQueryValue, &opened), kErrorSuccess);
  std::uint32_t value = 0, size = sizeof value, type = 0;
  EXPECT_EQ(m_.RegQueryValueEx(opened.get(), u"MARKERVALUE", &type,
                               reinterpret_cast<std::uint8_t*>(&value), &size),
            kErrorSuccess);
  EXPECT_EQ(value, 7u);
  EXPECT_EQ(type, kRegDword);
  // The first spelling of a key is kept.
  EXPECT_EQ(Subkeys(u"SOFTWARE"), std::vector<std::u16string>{u"Vexlo Labs"});
}

// Windows sorts subkeys folding a-z to upper case, so "_" and the other
// characters between 'Z' and 'a' come after every letter.
TEST_F(RegistryTest, SubkeysEnumerateSortedFoldingToUpperCase) {
  struct Case {
    std::vector<std::u16string> created;
    std::vector<std::u16string> expected;
  };
  // In the third case the names fold to AB, A, A_ and AZ. "A" is a prefix and comes first, then B
  // (0x42), Z (0x5A) and _ (0x5F) decide. Folding to lower case would put "a_" ahead of "ab",
  // because _ is below b (0x62).
  const Case cases[] = {
      {{u"b", u"C", u"a"}, {u"a", u"b", u"C"}},
      {{u"`", u"_", u"^", u"]", u"[", u"z", u"B", u"a"},
       {u"a", u"B", u"z", u"[", u"]", u"^", u"_", u"`"}},
      {{u"ab", u"A", u"a_", u"aZ"}, {u"A", u"ab", u"aZ", u"a_"}},
      {{u"{B}", u"{a}", u"1"}, {u"1", u"{a}", u"{B}"}},
  };
  for (const Case& c : cases) {
    // Clears the subkeys of the previous case, which would otherwise show up in this one's
    // listing. On the first pass there is no such key yet, and Create below makes the base key
    // again as an intermediate one.
    m_.DeleteKey(kBase);
    for (const std::u16string& name : c.created) {
      UniqueHkey key(m_);
      ASSERT_EQ(Create(std::u16string(kBase) + u"\\" + name, kKeyRead, &key), kErrorSuccess);
    }
    EXPECT_EQ(Subkeys(kBase), c.expected);
  }
}

TEST_F(RegistryTest, ValuesEnumerateInOrderFirstWritten) {
  UniqueHkey key(m_);
  ASSERT_EQ(Create(kBase, kKeyAllAccess, &key), kErrorSuccess);
  // Five writes make three values: "A" and "B" match "a" and "b", and so overwrite them without
  // moving them or changing their spelling.
  for (const char16_t* name : {u"b", u"a", u"c", u"A", u"B"}) {
    ASSERT_EQ(SetDword(key.get(), name, 1), kErrorSuccess);
  }
  EXPECT_EQ(ValueNames(kBase), (std::vector<std::u16string>{u"b", u"a", u"c"}));
  // Overwriting replaces type and data in place.
  const std::uint8_t bytes[] = {1, 2, 3};
  // Replaces a four-byte DWORD with three bytes of another type under the other spelling, so stale
  // type, length or position would all be noticed.
  ASSERT_EQ(m_.RegSetValueEx(key.get(), u"A", kRegBinary, bytes, 3), kErrorSuccess);
  const auto v = m_.Value(kBase, u"a");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->type, kRegBinary);
  EXPECT_EQ(v->data, Bytes({1, 2, 3}));
  EXPECT_EQ(ValueNames(kBase), (std::vector<std::u16string>{u"b", u"a", u"c"}));
}

// Each handle keeps the access it was opened with; value operations outside
// it fail with 5.
TEST_F(RegistryTest, ValueOperationsAreCheckedAgainstTheHandleMask) {
  // Direct access takes a path and no handle, so this setup is not subject to the masks under
  // test. It also makes the key, and together with the child it ensures that index 0 exists for
  // both kinds of enumeration.
  m_.SetDword(kBase, u"v", 1);
  m_.CreateKey(std::u16string(kBase) + u"\\child");
  enum Op { kQuery, kSet, kEnumValue, kEnumKey };
  struct Case {
    std::uint32_t access;
    Op op;
    Status expected;
  };
  // Listing values needs the query right, while listing subkeys needs a right of its own: query
  // and set together are refused, and 0xB, which has one more bit (8), is allowed. The generic
  // masks act as the specific rights they stand for, so a generic-read handle can query but not
  // set.
  const Case cases[] = {
      {kKeyQueryValue, kQuery, kErrorSuccess},
      {kKeyQueryValue, kSet, kErrorAccessDenied},
      {kKeyQueryValue, kEnumValue, kErrorSuccess},
      {kKeyQueryValue, kEnumKey, kErrorAccessDenied},
      {kKeySetValue, kQuery, kErrorAccessDenied},
      {kKeySetValue, kSet, kErrorSuccess},
      {kKeyQueryValue | kKeySetValue, kEnumKey, kErrorAccessDenied},
      {0xB, kEnumKey, kErrorSuccess},
      {kKeyRead, kSet, kErrorAccessDenied},
      {kKeyRead, kEnumKey, kErrorSuccess},
      {kWriteDac, kQuery, kErrorAccessDenied},
      {kGenericRead, kQuery, kErrorSuccess},
      {kGenericRead, kSet, kErrorAccessDenied},
      {kGenericWrite, kSet, kErrorSuccess},
      {kGenericWrite, kQuery, kErrorAccessDenied},
      {kGenericAll, kSet, kErrorSuccess},
      {kMaximumAllowed, kSet, kErrorSuccess},
      {0, kQuery, kErrorAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "access 0x" << std::hex << c.access << " op " << c.op);
    UniqueHkey key(m_);
    // Opening succeeds for every mask in the table, even 0. A refusal therefore has to come from
    // the operation on the handle, not from the open.
    ASSERT_EQ(Open(kBase, c.access, &key), kErrorSuccess);
    std::uint32_t value = 0, size = sizeof value;
    char16_t name[64];
    std::uint32_t length = 64;
    Status s = kErrorSuccess;
    switch (c.op) {
      case kQuery:
        s = m_.RegQueryValueEx(key.get(), u"v", nullptr, reinterpret_cast<std::uint8_t*>(&value),
                               &size);
        break;
      case kSet:
        // Later cases may find 2 instead of 1 in the value, which does not matter since only the
        // status is compared.
        s = SetDword(key.get(), u"v", 2);
        break;
      case kEnumValue:
        s = m_.RegEnumValue(key.get(), 0, name, &length, nullptr, nullptr, nullptr);
        break;
      case kEnumKey:
        s = m_.RegEnumKeyEx(key.get(), 0, name, &length, nullptr);
        break;
    }
    EXPECT_EQ(s, c.expected);
  }
}

// Opening and creating below a handle check the caller's rights on the keys,
// not the handle's mask.
TEST_F(RegistryTest, SubkeysOpenAndCreateBelowAHandleWhateverItsMask) {
  m_.CreateKey(std::u16string(kBase) + u"\\existing");
  // A mask of 0 allows no value operation at all, yet the handle still works as a starting point
  // for paths. "made" is new only on the first pass; later passes open it, so the disposition is
  // not checked.
  for (std::uint32_t access : {0u, kKeyQueryValue, 0xBu}) {
    UniqueHkey parent(m_);
    ASSERT_EQ(Open(kBase, access, &parent), kErrorSuccess);
    UniqueHkey child(m_);
    std::uint32_t disposition = 0;
    EXPECT_EQ(Create(u"made", kKeyAllAccess, &child, &disposition, parent.get()), kErrorSuccess);
    // Reuses the holder that still has the handle from Create, so put() has to close that one
    // first or TearDown would count it as left open.
    EXPECT_EQ(Open(u"existing", kKeyAllAccess, &child, parent.get()), kErrorSuccess);
    // The child's full access comes from its own open and is not narrowed by the parent's mask.
    EXPECT_EQ(SetDword(child.get(), u"x", 1), kErrorSuccess);
  }
}

TEST_F(RegistryTest, PathsWithEmptyComponentsAreNotFound) {
  m_.CreateKey(u"SOFTWARE\\A\\B");
  struct Case {
    const char16_t* path;
    Status expected;
  };
  // Exactly one trailing backslash is tolerated. A leading one, a doubled one or a lone one leaves
  // an empty component, and the result is the same as for a key that does not exist.
  const Case cases[] = {
      {u"SOFTWARE\\A\\B", kErrorSuccess},          {u"SOFTWARE\\A\\B\\", kErrorSuccess},
      {u"SOFTWARE\\\\A\\B", kErrorFileNotFound},   {u"\\SOFTWARE\\A", kErrorFileNotFound},
      {u"SOFTWARE\\A\\B\\\\", kErrorFileNotFound}, {u"\\", kErrorFileNotFound},
      {u"SOFTWARE\\A\\C", kErrorFileNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
    UniqueHkey key(m_);
    EXPECT_EQ(Open(c.path, kKeyRead, &key), c.expected);
    // A failed open must leave the holder empty, so that nothing is closed later that was never
    // opened.
    EXPECT_EQ(static_cast<bool>(key), c.expected == kErrorSuccess);
    // Create must not make keys from a bad path either.
    if (c.expected == kErrorFileNotFound &&
        std::u16string_view(c.path).find(u"\\\\") != std::u16string_view::npos) {
      // Only the two paths with a doubled backslash get here. The plain missing path must stay
      // out, because Create would rightly make "C" and upset the listing at the end.
      EXPECT_EQ(Create(c.path, kKeyRead, &key), kErrorFileNotFound);
    }
  }
  EXPECT_EQ(Subkeys(u"SOFTWARE\\A"), std::vector<std::u16string>{u"B"});
}

TEST_F(RegistryTest, NullOrEmptySubkeyOpensTheKeyItself) {
  m_.SetDword(kBase, u"v", 5);
  UniqueHkey base(m_);
  ASSERT_EQ(Open(kBase, kKeyRead, &base), kErrorSuccess);
  for (const char16_t* sub : {static_cast<const char16_t*>(nullptr), u""}) {
    UniqueHkey again(m_);
    // Calls the machine directly because the Open helper takes a string and could not pass a null
    // subkey.
    ASSERT_EQ(m_.RegOpenKeyEx(base.get(), sub, 0, kKeyAllAccess, again.put()), kErrorSuccess);
    // The result is a second handle with its own access, not the first one again: the base handle
    // is read-only, while this one can write.
    EXPECT_NE(again.get(), base.get());
    EXPECT_EQ(SetDword(again.get(), u"v", 6), kErrorSuccess);
  }
  // Each extra handle was closed at the end of its pass, which leaves just the base handle.
  EXPECT_EQ(m_.OpenHandleCount(), 1u);
}

TEST_F(RegistryTest, NameLengthLimits) {
  const std::u16string name255(255, u'k');
  const std::u16string name256(256, u'k');
  UniqueHkey key(m_);
  EXPECT_EQ(Create(std::u16string(kBase) + u"\\" + name255, kKeyAllAccess, &key), kErrorSuccess);
  // The over-long name is the last component, after a valid "x" that does not exist yet. The whole
  // path has to be checked before the first key is made, or a failed call would leave "x" behind.
  EXPECT_EQ(Create(std::u16string(kBase) + u"\\x\\" + name256, kKeyAllAccess, &key),
            kErrorInvalidParameter);
  EXPECT_FALSE(m_.KeyExists(std::u16string(kBase) + u"\\x"));  // nothing made

  ASSERT_EQ(Create(kBase, kKeyAllAccess, &key), kErrorSuccess);
  const std::u16string value16383(16383, u'v');
  const std::u16string value16384(16384, u'v');
  // Value names have a much higher limit than key names: 16383 characters pass and 16384 do not,
  // against 255 and 256 above.
  EXPECT_EQ(SetDword(key.get(), value16383.c_str(), 1), kErrorSuccess);
  EXPECT_EQ(SetDword(key.get(), value16384.c_str(), 1), kErrorInvalidParameter);
}

TEST_F(RegistryTest, CreateMakesIntermediateKeysAndReportsDisposition) {
  UniqueHkey key(m_);
  std::uint32_t disposition = 0;
  // The disposition speaks of the last component. The keys on the way to it are made without being
  // reported.
  ASSERT_EQ(Create(u"SOFTWARE\\X\\Y\\Z", kKeyRead, &key, &disposition), kErrorSuccess);
  EXPECT_EQ(disposition, kRegCreatedNewKey);
  EXPECT_TRUE(m_.KeyExists(u"SOFTWARE\\X\\Y"));
  // The same path in other letter case finds the existing key, so nothing is created and the
  // disposition changes.
  ASSERT_EQ(Create(u"software\\x\\y\\z", kKeyRead, &key, &disposition), kErrorSuccess);
  EXPECT_EQ(disposition, kRegOpenedExistingKey);
  // The new key's handle has the access asked for, and only that.
  EXPECT_EQ(SetDword(key.get(), u"v", 1), kErrorAccessDenied);
}

TEST_F(RegistryTest, QueryValueBufferRules) {
  const std::vector<std::uint8_t> stored = {'a', 0, 'b', 0};  // no terminator
  m_.SetValue(kBase, u"s", kRegSz, stored);
  UniqueHkey key(m_);
  ASSERT_EQ(Open(kBase, kKeyQueryValue, &key), kErrorSuccess);

  std::uint32_t type = 0, size = 0;
  // A null buffer with a size pointer asks how much room is needed, which counts as success and
  // not as too little room.
  EXPECT_EQ(m_.RegQueryValueEx(key.get(), u"s", &type, nullptr, &size), kErrorSuccess);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(type, kRegSz);
  // With every output null the call still succeeds, so it can serve as a test for whether the
  // value exists.
  EXPECT_EQ(m_.RegQueryValueEx(key.get(), u"s", nullptr, nullptr, nullptr), kErrorSuccess);

  struct Case {
    std::uint32_t offered;
    Status expected;
  };
  // A size of 0 with a real buffer is too small and gives more-data, unlike the null buffer above.
  // With 3 offered for 4 stored bytes nothing is copied, not even the part that would fit, and the
  // size comes back as 4. With 100 offered it also comes back as 4.
  for (const Case c : {Case{0, kErrorMoreData}, Case{3, kErrorMoreData}, Case{4, kErrorSuccess},
                       Case{100, kErrorSuccess}}) {
    std::uint8_t buffer[100];
    // The fill pattern does not occur in the stored bytes, so any byte written out of turn can be
    // seen.
    std::memset(buffer, 0xCC, sizeof buffer);
    size = c.offered;
    EXPECT_EQ(m_.RegQueryValueEx(key.get(), u"s", nullptr, buffer, &size), c.expected);
    EXPECT_EQ(size, 4u);
    if (c.expected == kErrorSuccess) {
      EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 4), stored);
      EXPECT_EQ(buffer[4], 0xCC);  // no terminator added
    } else {
      EXPECT_EQ(buffer[0], 0xCC);  // left untouched
    }
  }
  std::uint8_t buffer[8];
  // A buffer without a size pointer is refused, since the call could not know how much it may
  // write.
  EXPECT_EQ(m_.RegQueryValueEx(key.get(), u"s", nullptr, buffer, nullptr), kErrorInvalidParameter);
  size = sizeof buffer;
  EXPECT_EQ(m_.RegQueryValueEx(key.get(), u"missing", nullptr, buffer, &size), kErrorFileNotFound);
}

TEST_F(RegistryTest, SetValueStoresExactlyWhatIsGiven) {
  UniqueHkey key(m_);
  // The handle may only set values, so the results are read back below by direct access rather
  // than through it.
  ASSERT_EQ(Create(kBase, kKeySetValue, &key), kErrorSuccess);
  // Three bytes are one and a half UTF-16 characters. They are stored as they are: no padding, no
  // terminator and no check against the string type.
  const std::uint8_t odd[] = {'x', 0, 'y'};
  EXPECT_EQ(m_.RegSetValueEx(key.get(), u"odd", kRegSz, odd, 3), kErrorSuccess);
  // A null name means the unnamed value, read back below as the empty name. The type is not
  // limited to known ones, and null data is accepted because the size is 0.
  EXPECT_EQ(m_.RegSetValueEx(key.get(), nullptr, 0x1234, nullptr, 0), kErrorSuccess);
  // Null data with a nonzero size is an error and must not leave an empty value behind.
  EXPECT_EQ(m_.RegSetValueEx(key.get(), u"bad", kRegBinary, nullptr, 4), kErrorInvalidParameter);
  EXPECT_EQ(m_.Value(kBase, u"odd")->data, Bytes({'x', 0, 'y'}));
  EXPECT_EQ(m_.Value(kBase, u"")->type, 0x1234u);
  EXPECT_TRUE(m_.Value(kBase, u"")->data.empty());
  EXPECT_FALSE(m_.Value(kBase, u"bad").has_value());
}

TEST_F(RegistryTest, EnumValueBufferRules) {
  m_.SetValue(kBase, u"four", kRegBinary, Bytes({1, 2, 3}));
  UniqueHkey key(m_);
  ASSERT_EQ(Open(kBase, kKeyQueryValue, &key), kErrorSuccess);
  struct Case {
    std::uint32_t nameLength;
    std::uint32_t dataSize;
    bool withData;
    Status expected;
    std::uint32_t nameLengthAfter;
    std::uint32_t dataSizeAfter;
  };
  // The name has 4 characters, so 5 must be offered for the terminator, but the length reported on
  // success is 4 without it. When the name does not fit, its length stays as offered and does not
  // tell the size needed: 1 stays 1. When only the data is too small, its size is corrected from 2
  // to 3 while the name length stays 5.
  const Case cases[] = {
      {5, 3, true, kErrorSuccess, 4, 3},   // exact fit: name + terminator
      {4, 3, true, kErrorMoreData, 4, 3},  // no room for the terminator
      {1, 3, true, kErrorMoreData, 1, 3},
      {5, 2, true, kErrorMoreData, 5, 3},  // data too small: size needed
      {5, 0, false, kErrorSuccess, 4, 3},  // no data buffer: size reported
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
    char16_t name[8] = {u'?', u'?', u'?', u'?', u'?', u'?', u'?', u'?'};
    std::uint8_t data[8] = {};
    std::uint32_t nameLength = c.nameLength, dataSize = c.dataSize, type = 0;
    EXPECT_EQ(m_.RegEnumValue(key.get(), 0, name, &nameLength, &type, c.withData ? data : nullptr,
                              &dataSize),
              c.expected);
    EXPECT_EQ(nameLength, c.nameLengthAfter);
    EXPECT_EQ(dataSize, c.dataSizeAfter);
    if (c.expected == kErrorSuccess) {
      // Builds the string without a length, so it also checks that the terminator was written.
      EXPECT_EQ(std::u16string(name), u"four");
      EXPECT_EQ(type, kRegBinary);
      if (c.withData) {
        EXPECT_EQ(std::vector<std::uint8_t>(data, data + 3), Bytes({1, 2, 3}));
      }
    } else {
      // The name is left alone even when it would have fitted and only the data was too small, so
      // a failed call never hands out half a result.
      EXPECT_EQ(name[0], u'?');
    }
  }
  char16_t name[8];
  std::uint32_t nameLength = 8;
  // There is one value, so index 1 is the first past the end.
  EXPECT_EQ(m_.RegEnumValue(key.get(), 1, name, &nameLength, nullptr, nullptr, nullptr),
            kErrorNoMoreItems);
}

TEST_F(RegistryTest, EnumKeyNameRules) {
  m_.CreateKey(std::u16string(kBase) + u"\\abc");
  UniqueHkey key(m_);
  // The enumerate right alone is enough here; query is not needed to list subkeys.
  ASSERT_EQ(Open(kBase, kKeyEnumerateSubKeys, &key), kErrorSuccess);
  char16_t name[8];
  FileTime time;
  // A capacity of 3 would hold "abc" but not its terminator, so it fails just as 0 does. The
  // capacity of 4 below is the smallest that works.
  for (std::uint32_t offered : {0u, 3u}) {
    std::uint32_t length = offered;
    EXPECT_EQ(m_.RegEnumKeyEx(key.get(), 0, name, &length, &time), kErrorMoreData);
  }
  std::uint32_t length = 4;
  ASSERT_EQ(m_.RegEnumKeyEx(key.get(), 0, name, &length, &time), kErrorSuccess);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(std::u16string(name), u"abc");
  // In a Windows file time the high half counts steps of 2^32 times 100 ns, about 430 seconds, so
  // any present-day time makes it nonzero.
  EXPECT_NE(time.high, 0u);
  // The previous call lowered the length to 3, which would be too short for the same name again.
  length = 8;
  EXPECT_EQ(m_.RegEnumKeyEx(key.get(), 0, name, &length, nullptr), kErrorSuccess);
  // The length is down to 3 again, but with no item at index 1 the end of the list is reported
  // rather than a short buffer.
  EXPECT_EQ(m_.RegEnumKeyEx(key.get(), 1, name, &length, nullptr), kErrorNoMoreItems);
}

// Enumeration by index remembers where it was (so that going through N
// subkeys costs N steps, not N squared): whatever is created or deleted
// between two calls, by the registry calls or by direct access, each index
// names what a fresh enumeration would.
TEST_F(RegistryTest, EnumerationByIndexSeesEveryChangeBetweenCalls) {
  const std::u16string base(kBase);
  m_.CreateKey(base);
  UniqueHkey parent(m_);
  ASSERT_EQ(Open(base, kKeyRead, &parent), kErrorSuccess);
  // All names have the same length and differ only in digits, so plain string order equals the
  // registry's folded order, and the index in this vector is the expected enumeration index.
  std::vector<std::u16string> model;  // sorted: the names are "K" and digits
  std::uint32_t seed = 12345;
  // A linear congruential generator whose product wraps modulo 2^32, which is well defined for
  // unsigned values. The fixed seed lets a failing step be repeated. The low 8 bits are dropped
  // because they have short periods in such a generator.
  const auto next = [&seed](std::uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % bound;
  };
  std::uint32_t index = 0;
  for (int step = 0; step < 4000; ++step) {
    const std::uint32_t what = next(10);
    const std::u16string name = u"K" + std::u16string(1, static_cast<char16_t>(u'0' + next(10))) +
                                std::u16string(1, static_cast<char16_t>(u'0' + next(10)));
    // Serves both as the lookup and as the insertion point that keeps the model sorted. The
    // iterator is good for one change only, and each branch makes at most one with it.
    const auto at = std::lower_bound(model.begin(), model.end(), name);
    const bool there = at != model.end() && *at == name;
    if (what == 0) {  // through the API
      UniqueHkey key(m_);
      // Create on an existing name merely opens it, so the model grows only when the name was
      // absent.
      ASSERT_EQ(Create(base + u"\\" + name, kKeyRead, &key), kErrorSuccess);
      if (!there) model.insert(at, name);
    } else if (what == 1 && there) {
      UniqueHkey key(m_);
      ASSERT_EQ(Open(base + u"\\" + name, kDelete, &key), kErrorSuccess);
      // The subkeys here have no children of their own, so each can be deleted singly through its
      // handle.
      ASSERT_EQ(m_.NtDeleteKey(key.get()), kErrorSuccess);
      model.erase(at);
    } else if (what == 2) {  // direct access
      if (there) {
        m_.DeleteKey(base + u"\\" + name);
        model.erase(at);
      } else {
        m_.CreateKey(base + u"\\" + name);
        model.insert(at, name);
      }
    } else {
      if (what == 9 && index < model.size()) {
        // The subkey just enumerated goes, and the same index is asked
        // again, as a tree deletion does.
        UniqueHkey key(m_);
        ASSERT_EQ(Open(base + u"\\" + model[index], kDelete, &key), kErrorSuccess);
        ASSERT_EQ(m_.NtDeleteKey(key.get()), kErrorSuccess);
        model.erase(model.begin() + index);
      }
      // Mostly the next index or the same again, as a caller that deletes
      // what it enumerated does; now and then anywhere.
      index = what < 6   ? index + 1
              : what < 8 ? index
                         : next(static_cast<std::uint32_t>(model.size()) + 2);
      char16_t found[16];
      std::uint32_t length = 16;
      const Status status = m_.RegEnumKeyEx(parent.get(), index, found, &length, nullptr);
      if (index < model.size()) {
        ASSERT_EQ(status, kErrorSuccess) << "step " << step;
        // The length is used instead of the terminator, so both the name and its reported length
        // must agree with the model.
        ASSERT_EQ(std::u16string(found, length), model[index]) << "step " << step;
      } else {
        ASSERT_EQ(status, kErrorNoMoreItems) << "step " << step;
        // Starts over after the end. The next enumeration asks for index 1 if it steps forward,
        // and for 0 if it repeats the index.
        index = 0;
      }
    }
  }
}

TEST_F(RegistryTest, DeleteTreeRemovesASubtree) {
  // Setting a value by path also makes the keys leading to it, so the tree needs no separate
  // setup.
  m_.SetDword(u"SOFTWARE\\T\\A\\deep", u"v", 1);
  m_.SetDword(u"SOFTWARE\\T\\A", u"v", 1);
  m_.SetDword(u"SOFTWARE\\T\\B", u"v", 1);
  m_.SetDword(u"SOFTWARE\\T", u"own", 1);
  // The handle needs DELETE, enumerate and query rights, as documented.
  UniqueHkey weak(m_);
  // This mask lacks only the query right among those the call needs; the create right it has
  // instead does not make up for it.
  ASSERT_EQ(Open(u"SOFTWARE\\T", kDelete | kKeyCreateSubKey | kKeyEnumerateSubKeys, &weak),
            kErrorSuccess);
  EXPECT_EQ(m_.RegDeleteTree(weak.get(), u"a"), kErrorAccessDenied);
  // The refusal has to come before the first deletion, so even the deepest key is still there.
  EXPECT_TRUE(m_.KeyExists(u"SOFTWARE\\T\\A\\deep"));
  UniqueHkey t(m_);
  ASSERT_EQ(Open(u"SOFTWARE\\T", kDelete | kKeyEnumerateSubKeys | kKeyQueryValue, &t),
            kErrorSuccess);
  EXPECT_EQ(m_.RegDeleteTree(t.get(), u"a"), kErrorSuccess);
  EXPECT_FALSE(m_.KeyExists(u"SOFTWARE\\T\\A"));
  EXPECT_TRUE(m_.KeyExists(u"SOFTWARE\\T\\B"));
  EXPECT_EQ(m_.RegDeleteTree(t.get(), u"A"), kErrorFileNotFound);
  // "B" itself exists at this point, so it is the empty component that makes the path unfindable.
  EXPECT_EQ(m_.RegDeleteTree(t.get(), u"B\\\\x"), kErrorFileNotFound);

  // Without a subkey: the key's values and subkeys go, the key stays.
  UniqueHkey all(m_);
  ASSERT_EQ(Open(u"SOFTWARE\\T", kKeyAllAccess, &all), kErrorSuccess);
  EXPECT_EQ(m_.RegDeleteTree(all.get(), nullptr), kErrorSuccess);
  EXPECT_TRUE(m_.KeyExists(u"SOFTWARE\\T"));
  EXPECT_FALSE(m_.KeyExists(u"SOFTWARE\\T\\B"));
  EXPECT_FALSE(m_.Value(u"SOFTWARE\\T", u"own").has_value());
}

TEST_F(RegistryTest, HandlesOnADeletedKeyReportKeyDeleted) {
  m_.SetDword(u"SOFTWARE\\T\\A\\B", u"v", 1);
  UniqueHkey inner(m_), root(m_);
  ASSERT_EQ(Open(u"SOFTWARE\\T\\A\\B", kKeyAllAccess, &inner), kErrorSuccess);
  ASSERT_EQ(Open(u"SOFTWARE\\T", kKeyAllAccess, &root), kErrorSuccess);
  // Deletes the key between the two handles, and with it the one the inner handle is open on.
  ASSERT_EQ(m_.RegDeleteTree(root.get(), u"A"), kErrorSuccess);
  std::uint32_t size = 0;
  // The handle is still open, so the answer differs from the invalid-handle error that a closed
  // one gives.
  EXPECT_EQ(m_.RegQueryValueEx(inner.get(), u"v", nullptr, nullptr, &size), kErrorKeyDeleted);
  EXPECT_EQ(SetDword(inner.get(), u"v", 2), kErrorKeyDeleted);
  UniqueHkey child(m_);
  EXPECT_EQ(Create(u"again", kKeyAllAccess, &child, nullptr, inner.get()), kErrorKeyDeleted);
  // A key made again at the same path is a new key.
  m_.CreateKey(u"SOFTWARE\\T\\A\\B");
  // A handle is tied to the key it was opened on and not to the path, so it does not come back to
  // life with the new key.
  EXPECT_EQ(SetDword(inner.get(), u"v", 2), kErrorKeyDeleted);
}

TEST_F(RegistryTest, OnlyHklmAndOpenHandlesAreValid) {
  UniqueHkey key(m_);
  // HKLM is 0x80000002 and is the one left out of this run of predefined keys.
  for (std::uint32_t predefined : {0x80000000u, 0x80000001u, 0x80000003u}) {
    EXPECT_EQ(m_.RegOpenKeyEx(PredefinedKey(static_cast<std::int32_t>(predefined)), u"SOFTWARE", 0,
                              kKeyRead, key.put()),
              kErrorInvalidHandle);
  }
  m_.CreateKey(kBase);
  // A raw handle instead of a holder, so that the test can close it by hand and then go on using
  // the stale value.
  Hkey raw = nullptr;
  ASSERT_EQ(m_.RegOpenKeyEx(HkeyLocalMachine(), kBase, 0, kKeyRead, &raw), kErrorSuccess);
  EXPECT_EQ(m_.OpenHandleCount(), 1u);
  EXPECT_EQ(m_.RegCloseKey(raw), kErrorSuccess);
  EXPECT_EQ(m_.OpenHandleCount(), 0u);
  EXPECT_EQ(m_.RegCloseKey(raw), kErrorInvalidHandle);
  std::uint32_t size = 0;
  EXPECT_EQ(m_.RegQueryValueEx(raw, u"v", nullptr, nullptr, &size), kErrorInvalidHandle);
  // HKLM never counted as an open handle, so closing it succeeds and takes nothing off the count.
  EXPECT_EQ(m_.RegCloseKey(HkeyLocalMachine()), kErrorSuccess);
  EXPECT_EQ(m_.RegOpenKeyEx(HkeyLocalMachine(), kBase, 0, kKeyRead, nullptr),
            kErrorInvalidParameter);
}

TEST_F(RegistryTest, ExportListsKeysDepthFirstWithValuesInOrder) {
  // The edits run in order, each on the result of those before it. "gone" is made together with
  // its subkey and then removed in another spelling, and "dropped" likewise, so neither may show
  // up in the export.
  m_.Apply({
      {RegEdit::Kind::kSetValue, u"SOFTWARE\\b", {u"z", kRegDword, Bytes({1, 0, 0, 0})}},
      {RegEdit::Kind::kSetValue, u"SOFTWARE\\b", {u"a", kRegSz, Bytes({0, 0})}},
      {RegEdit::Kind::kCreateKey, u"SOFTWARE\\A\\empty", {}},
      {RegEdit::Kind::kCreateKey, u"SOFTWARE\\gone\\x", {}},
      {RegEdit::Kind::kDeleteKey, u"SOFTWARE\\GONE", {}},
      {RegEdit::Kind::kSetValue, u"SOFTWARE\\b", {u"dropped", kRegDword, Bytes({1, 0, 0, 0})}},
      {RegEdit::Kind::kDeleteValue, u"software\\B", {u"DROPPED", 0, {}}},
  });
  const std::vector<RegKeyImage> image = m_.Export();
  std::vector<std::u16string> paths;
  for (const RegKeyImage& k : image) paths.push_back(k.path);
  // A parent comes before its children and siblings are sorted, so "A" and its subtree precede "b"
  // although "b" was made first.
  EXPECT_EQ(paths, (std::vector<std::u16string>{u"SOFTWARE", u"SOFTWARE\\A", u"SOFTWARE\\A\\empty",
                                                u"SOFTWARE\\b"}));
  // The last key is "b". Its values keep the order of writing, "z" before "a", whereas keys are
  // sorted.
  ASSERT_EQ(image.back().values.size(), 2u);
  EXPECT_EQ(image.back().values[0].name, u"z");
  EXPECT_EQ(image.back().values[1].name, u"a");
  EXPECT_TRUE(image.back().sddl.empty());
}

TEST_F(RegistryTest, LastErrorIsPerThread) {
  m_.SetLastError(42);
  // Starts at a value other than the expected 0, so the check also proves that the thread wrote
  // its result. The join makes that write visible here.
  std::uint32_t other = 1;
  std::thread([&] { other = m_.GetLastError(); }).join();
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(m_.GetLastError(), 42u);
}

}  // namespace
}  // namespace vexlo::testing

namespace vexlo::testing {
namespace {

// A copy holds every key, value, link and descriptor, and the caller; what is
// done on it stays there.
TEST_F(RegistryTest, ACopyIsTheMachineAndKeepsToItself) {
  using namespace std::string_literals;
  m_.SetDword(u"Software\\A", u"Dword", 7);
  // The s suffix keeps the whole name, including the null character and what follows it. A copy
  // that went through null-terminated strings would cut it to "Nul".
  m_.SetDword(u"Software\\A", u"Nul\0name"s, 8);
  // Administrators own the key and have full access, users may read, and both entries are
  // inherited by subkeys. The call also makes the key, which gives the copy a descriptor of its
  // own to carry over.
  ASSERT_TRUE(m_.SetKeySddl(u"Software\\A\\Own", u"O:BAD:(A;CI;KA;;;BA)(A;CI;KR;;;BU)"));
  RegEdit link;
  link.path = u"Software\\A\\Link";
  link.link = true;
  m_.Apply({link});
  // Token and caller belong to the machine and not to a key, so the exports do not show them and
  // they are compared separately below.
  m_.SetToken(EmulatedMachine::Token::kStandardUser);
  m_.SetCaller(EmulatedMachine::Caller::k32BitOn64Bit);

  const std::unique_ptr<EmulatedMachine> copy = m_.Copy();
  const std::vector<RegKeyImage> original = m_.ExportWithOwnDescriptors();
  const std::vector<RegKeyImage> copied = copy->ExportWithOwnDescriptors();
  // An assertion that stops the test, because the loop indexes both lists by the same number. That
  // pairing also relies on both exports listing keys in the same order.
  ASSERT_EQ(copied.size(), original.size());
  for (std::size_t i = 0; i < copied.size(); ++i) {
    EXPECT_EQ(copied[i].path, original[i].path);
    ASSERT_EQ(copied[i].values.size(), original[i].values.size());
    for (std::size_t v = 0; v < copied[i].values.size(); ++v) {
      EXPECT_EQ(copied[i].values[v].name, original[i].values[v].name);
      EXPECT_EQ(copied[i].values[v].type, original[i].values[v].type);
      EXPECT_EQ(copied[i].values[v].data, original[i].values[v].data);
    }
    EXPECT_EQ(copied[i].sddl, original[i].sddl);
    EXPECT_EQ(copied[i].inheritsDescriptor, original[i].inheritsDescriptor);
    EXPECT_EQ(copied[i].link, original[i].link);
  }
  EXPECT_EQ(copy->token(), EmulatedMachine::Token::kStandardUser);
  EXPECT_EQ(copy->caller(), EmulatedMachine::Caller::k32BitOn64Bit);

  // One change to existing data and one removal, both made on the copy and then looked for in the
  // original, which must still have the little-endian 7 and the key.
  copy->SetDword(u"Software\\A", u"Dword", 9);
  copy->DeleteKey(u"Software\\A\\Own");
  EXPECT_EQ(m_.Value(u"Software\\A", u"Dword")->data, Bytes({7, 0, 0, 0}));
  EXPECT_TRUE(m_.KeyExists(u"Software\\A\\Own"));
}

}  // namespace
}  // namespace vexlo::testing
