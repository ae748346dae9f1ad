// The registry views of a 64-bit machine: where a 32-bit program's and a
// 64-bit program's calls below HKLM\SOFTWARE land, with and without
// KEY_WOW64_64KEY and KEY_WOW64_32KEY, and that a 32-bit machine has one
// view and ignores both flags. The emulated machine plays every caller; the
// Win32 platform is the process itself (under Wine: the x64 build in a
// 64-bit prefix, the x86 build in a 32-bit one, and the x86 build in a
// 64-bit prefix through `scripts/wine-run wow64`).
//
// Every key is looked for where it physically is: its path named with
// Wow6432Node where that is its place, opened with KEY_WOW64_64KEY so that
// no view moves it.

#include <string>
#include <vector>

#include "contract_fixture.h"

namespace vexlo::contract {
namespace {

using emulated::Caller;

constexpr int kCallers = 3;  // Caller::k64Bit, k32BitOn64Bit, k32BitMachine

int Index(Caller caller) { return static_cast<int>(caller); }

const char* Name(Caller caller) {
  switch (caller) {
    case Caller::k64Bit:
      return "a 64-bit caller";
    case Caller::k32BitOn64Bit:
      return "a 32-bit caller on a 64-bit machine";
    case Caller::k32BitMachine:
      return "a caller on a 32-bit machine";
  }
  return "?";
}

// The two places a key of these tests may physically be, below SOFTWARE.
enum class Where { k64, k32, kNowhere };

class ViewContract : public ContractTest {
 protected:
  void SetUp() override {
    ContractTest::SetUp();
    pid_ = ToU16(std::to_string(CurrentProcessId()));
    Clear();
  }
  void TearDown() override {
    backend().PlayCaller(home());
    Clear();
    ContractTest::TearDown();
  }

  // The caller the backend plays when a test starts.
  Caller home() { return emulated() ? Caller::k64Bit : HostCaller(); }

  // Fills in the process id for '@'.
  std::u16string Path(std::u16string_view text) const {
    std::u16string out;
    for (char16_t c : text) {
      if (c == u'@') {
        out += pid_;
      } else {
        out.push_back(c);
      }
    }
    return out;
  }
  // Where `name` (below this test's keys) physically is in the given place.
  std::u16string Physical(Where where, std::u16string_view name) const {
    std::u16string path = where == Where::k32 ? u"SOFTWARE\\Wow6432Node\\VexloViewTests\\"
                                              : u"SOFTWARE\\VexloViewTests\\";
    path += pid_;
    path += u'\\';
    path += name;
    return path;
  }

  bool Exists(const std::u16string& physical) {
    UniqueHkey key(platform());
    return platform().RegOpenKeyEx(HkeyLocalMachine(), physical.c_str(), 0,
                                   kKeyQueryValue | kKeyWow64_64Key, key.put()) == kErrorSuccess;
  }
  // Which of the two places holds `name`: nowhere, one of them, or (a
  // failure in every case here) both.
  Where Found(std::u16string_view name) {
    const bool in64 = Exists(Physical(Where::k64, name));
    const bool in32 = Exists(Physical(Where::k32, name));
    EXPECT_FALSE(in64 && in32) << ToNarrow(name) << " is in both views";
    return in64 ? Where::k64 : in32 ? Where::k32 : Where::kNowhere;
  }

  // The text of the "View" value of the key opened by `spelled` with
  // `access`; "none" when it cannot be opened.
  std::string ViewOf(const std::u16string& spelled, std::uint32_t access) {
    UniqueHkey key(platform());
    if (platform().RegOpenKeyEx(HkeyLocalMachine(), spelled.c_str(), 0, kKeyQueryValue | access,
                                key.put()) != kErrorSuccess) {
      return "none";
    }
    char16_t text[16] = {};
    std::uint32_t size = sizeof(text) - 2;
    std::uint32_t type = 0;
    if (platform().RegQueryValueEx(key.get(), u"View", &type, reinterpret_cast<std::uint8_t*>(text),
                                   &size) != kErrorSuccess) {
      return "no value";
    }
    return ToNarrow(text);
  }

  // Creates a key where it physically is, with a "View" value.
  void Place(const std::u16string& physical, std::u16string_view view) {
    UniqueHkey key = CreateKey(HkeyLocalMachine(), physical, kKeyAllAccess | kKeyWow64_64Key);
    if (key) SetString(key.get(), u"View", view);
  }

  // Deletes the test's keys in both places: through their parents opened in
  // the 64-bit view, below which no view moves anything.
  void Clear() {
    for (const char16_t* parent :
         {u"SOFTWARE\\VexloViewTests", u"SOFTWARE\\Wow6432Node\\VexloViewTests"}) {
      DeleteBelow(parent, pid_);
    }
    for (const std::u16string& shared : shared_) DeleteBelow(shared, u"");
  }
  void DeleteBelow(const std::u16string& parent, const std::u16string& name) {
    std::u16string parentPath = parent;
    std::u16string child = name;
    if (child.empty()) {  // the key itself: through its own parent
      const std::size_t slash = parentPath.rfind(u'\\');
      child = parentPath.substr(slash + 1);
      parentPath.resize(slash);
    }
    UniqueHkey key(platform());
    if (platform().RegOpenKeyEx(HkeyLocalMachine(), parentPath.c_str(), 0,
                                kKeyAllAccess | kKeyWow64_64Key, key.put()) == kErrorSuccess) {
      backend().DeleteTree(key.get(), child.c_str());
    }
  }
  // A key outside this test's own that a test creates, for Clear.
  void WillDelete(const std::u16string& physical) { shared_.push_back(physical); }

  std::u16string pid_;
  std::vector<std::u16string> shared_;
};
VEXLO_CONTRACT_SUITE(ViewContract);

// Where RegCreateKeyEx puts a new key, by its spelling and access.
TEST_P(ViewContract, CreateLandsInTheViewItsAccessReaches) {
  struct Case {
    const char* label;
    const char16_t* spelled;  // from HKLM; '@' is the process id
    std::uint32_t flags;
    const char16_t* name;   // the key below this test's keys
    Where where[kCallers];  // for each caller
  };
  using W = Where;
  const Case cases[] = {
      {"no flag", u"SOFTWARE\\VexloViewTests\\@\\plain", 0, u"plain", {W::k64, W::k32, W::k64}},
      {"KEY_WOW64_64KEY",
       u"SOFTWARE\\VexloViewTests\\@\\flag64",
       kKeyWow64_64Key,
       u"flag64",
       {W::k64, W::k64, W::k64}},
      {"KEY_WOW64_32KEY",
       u"SOFTWARE\\VexloViewTests\\@\\flag32",
       kKeyWow64_32Key,
       u"flag32",
       {W::k32, W::k32, W::k64}},
      {"SOFTWARE in lower case",
       u"software\\vexloviewtests\\@\\lower",
       0,
       u"lower",
       {W::k64, W::k32, W::k64}},
      // A path that names the 32-bit view's node is not moved again.
      {"Wow6432Node named",
       u"SOFTWARE\\Wow6432Node\\VexloViewTests\\@\\named",
       0,
       u"named",
       {W::k32, W::k32, W::k32}},
      {"Wow6432Node named, KEY_WOW64_32KEY",
       u"SOFTWARE\\Wow6432Node\\VexloViewTests\\@\\named32",
       kKeyWow64_32Key,
       u"named32",
       {W::k32, W::k32, W::k32}},
      {"Wow6432Node named, KEY_WOW64_64KEY",
       u"SOFTWARE\\Wow6432Node\\VexloViewTests\\@\\named64",
       kKeyWow64_64Key,
       u"named64",
       {W::k32, W::k32, W::k32}},
  };
  for (Caller caller : backend().Callers()) {
    SCOPED_TRACE(Name(caller));
    backend().PlayCaller(caller);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label);
      UniqueHkey key = CreateKey(HkeyLocalMachine(), Path(c.spelled), kKeyAllAccess | c.flags);
      key.reset();
      EXPECT_EQ(Found(c.name), c.where[Index(caller)]);
    }
    backend().PlayCaller(home());
    Clear();
  }
}

// The create that opens links as themselves (the NT create with
// OBJ_OPENLINK in the Win32 backend) walks one component at a time, from
// HKLM too, and lands where RegCreateKeyEx does: KEY_WOW64_64KEY reaches the
// 64-bit view from a 32-bit program. (Not pinned: KEY_WOW64_32KEY, which
// Wine's NT create from a 64-bit program does not honour; the library never
// asks for it.)
TEST_P(ViewContract, ACreateOpeningLinksLandsInTheViewItsAccessReaches) {
  struct Case {
    const char* label;
    std::uint32_t flags;
    const char16_t* name;
    Where where[kCallers];
  };
  using W = Where;
  const Case cases[] = {
      {"no flag", 0, u"nt-plain", {W::k64, W::k32, W::k64}},
      {"KEY_WOW64_64KEY", kKeyWow64_64Key, u"nt-flag64", {W::k64, W::k64, W::k64}},
  };
  for (Caller caller : backend().Callers()) {
    SCOPED_TRACE(Name(caller));
    backend().PlayCaller(caller);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label);
      UniqueHkey key(platform());
      for (const std::u16string& part :
           {std::u16string(u"SOFTWARE"), std::u16string(u"VexloViewTests"), pid_,
            std::u16string(c.name)}) {
        UniqueHkey next(platform());
        ASSERT_EQ(platform().RegCreateKeyEx(key ? key.get() : HkeyLocalMachine(), part.c_str(), 0,
                                            nullptr, kRegOptionOpenLink,
                                            kKeyQueryValue | kKeyCreateSubKey | c.flags, nullptr,
                                            next.put(), nullptr),
                  kErrorSuccess)
            << ToNarrow(part);
        key = std::move(next);
      }
      key.reset();
      EXPECT_EQ(Found(c.name), c.where[Index(caller)]);
    }
    backend().PlayCaller(home());
    Clear();
  }
}

// A path relative to an open key is resolved below that key: a key of either
// view keeps its children in that view when they are opened with the same
// flag as the key or with none, as RegDeleteTree opens them. A 32-bit
// caller's SOFTWARE is its SOFTWARE\Wow6432Node, and the 64-bit SOFTWARE
// opened with KEY_WOW64_64KEY is the 64-bit one for what is below it too.
TEST_P(ViewContract, RelativePathsStayInTheirParentsView) {
  struct Case {
    const char* label;
    const char16_t* parent;  // from HKLM, '@' the process id
    std::uint32_t parentFlags;
    const char16_t* child;  // below the parent, ending in "child"
    std::uint32_t childFlags;
    Where where[kCallers];
  };
  using W = Where;
  const Case cases[] = {
      {"both with KEY_WOW64_64KEY",
       u"SOFTWARE\\VexloViewTests\\@",
       kKeyWow64_64Key,
       u"child",
       kKeyWow64_64Key,
       {W::k64, W::k64, W::k64}},
      {"both with KEY_WOW64_32KEY",
       u"SOFTWARE\\VexloViewTests\\@",
       kKeyWow64_32Key,
       u"child",
       kKeyWow64_32Key,
       {W::k32, W::k32, W::k64}},
      {"both without a flag",
       u"SOFTWARE\\VexloViewTests\\@",
       0,
       u"child",
       0,
       {W::k64, W::k32, W::k64}},
      {"parent with KEY_WOW64_64KEY, child without a flag",
       u"SOFTWARE\\VexloViewTests\\@",
       kKeyWow64_64Key,
       u"child",
       0,
       {W::k64, W::k64, W::k64}},
      {"SOFTWARE with KEY_WOW64_64KEY, child without a flag",
       u"SOFTWARE",
       kKeyWow64_64Key,
       u"VexloViewTests\\@\\child",
       0,
       {W::k64, W::k64, W::k64}},
      {"SOFTWARE without a flag, child with KEY_WOW64_64KEY",
       u"SOFTWARE",
       0,
       u"VexloViewTests\\@\\child",
       kKeyWow64_64Key,
       {W::k64, W::k32, W::k64}},
  };
  for (Caller caller : backend().Callers()) {
    SCOPED_TRACE(Name(caller));
    backend().PlayCaller(caller);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label);
      UniqueHkey parent =
          CreateKey(HkeyLocalMachine(), Path(c.parent), kKeyAllAccess | c.parentFlags);
      ASSERT_TRUE(parent);
      UniqueHkey child = CreateKey(parent.get(), Path(c.child), kKeyAllAccess | c.childFlags);
      child.reset();
      parent.reset();
      backend().PlayCaller(home());
      EXPECT_EQ(Found(u"child"), c.where[Index(caller)]);
      Clear();
      backend().PlayCaller(caller);
    }
    backend().PlayCaller(home());
  }
}

// RegOpenKeyEx reaches the key of its view, and nothing when only the other
// view has one: a 32-bit program does not see the 64-bit view's keys.
TEST_P(ViewContract, OpenReadsTheKeyOfItsView) {
  Place(Physical(Where::k64, u"both"), u"64");
  Place(Physical(Where::k32, u"both"), u"32");
  Place(Physical(Where::k64, u"only64"), u"64");
  struct Case {
    const char* label;
    const char16_t* spelled;
    std::uint32_t flags;
    const char* view[kCallers];
  };
  const Case cases[] = {
      {"no flag", u"SOFTWARE\\VexloViewTests\\@\\both", 0, {"64", "32", "64"}},
      {"KEY_WOW64_64KEY",
       u"SOFTWARE\\VexloViewTests\\@\\both",
       kKeyWow64_64Key,
       {"64", "64", "64"}},
      {"KEY_WOW64_32KEY",
       u"SOFTWARE\\VexloViewTests\\@\\both",
       kKeyWow64_32Key,
       {"32", "32", "64"}},
      {"only in the 64-bit view, no flag",
       u"SOFTWARE\\VexloViewTests\\@\\only64",
       0,
       {"64", "none", "64"}},
      {"only in the 64-bit view, KEY_WOW64_64KEY",
       u"SOFTWARE\\VexloViewTests\\@\\only64",
       kKeyWow64_64Key,
       {"64", "64", "64"}},
  };
  for (Caller caller : backend().Callers()) {
    SCOPED_TRACE(Name(caller));
    backend().PlayCaller(caller);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label);
      EXPECT_EQ(ViewOf(Path(c.spelled), c.flags), c.view[Index(caller)]);
    }
  }
  backend().PlayCaller(home());
}

// RegDeleteTree takes no access: a path from HKLM is resolved in the caller's
// own view, and a key opened with KEY_WOW64_64KEY deletes below itself.
TEST_P(ViewContract, DeleteTreeWorksInTheCallersViewOrBelowItsKey) {
  for (Caller caller : backend().Callers()) {
    SCOPED_TRACE(Name(caller));
    backend().PlayCaller(home());
    Place(Physical(Where::k64, u"doomed"), u"64");
    Place(Physical(Where::k32, u"doomed"), u"32");
    backend().PlayCaller(caller);
    EXPECT_EQ(backend().DeleteTree(HkeyLocalMachine(),
                                   Path(u"SOFTWARE\\VexloViewTests\\@\\doomed").c_str()),
              kErrorSuccess);
    const bool wow64 = caller == Caller::k32BitOn64Bit;
    EXPECT_EQ(Exists(Physical(Where::k64, u"doomed")), wow64);
    EXPECT_EQ(Exists(Physical(Where::k32, u"doomed")), !wow64);

    UniqueHkey parent(platform());
    ASSERT_EQ(
        platform().RegOpenKeyEx(HkeyLocalMachine(), Path(u"SOFTWARE\\VexloViewTests\\@").c_str(), 0,
                                kKeyAllAccess | kKeyWow64_64Key, parent.put()),
        kErrorSuccess);
    Place(Physical(Where::k64, u"doomed"), u"64");
    EXPECT_EQ(backend().DeleteTree(parent.get(), u"doomed"), kErrorSuccess);
    EXPECT_FALSE(Exists(Physical(Where::k64, u"doomed")));
    parent.reset();
    backend().PlayCaller(home());
    Clear();
  }
}

// Keys both views share: a 32-bit program on a 64-bit machine reaches the
// same key as a 64-bit one. SOFTWARE\Classes is shared, its CLSID subkey is
// not: its 32-bit view is SOFTWARE\Classes\Wow6432Node\CLSID.
TEST_P(ViewContract, SharedKeysAreTheSameInBothViews) {
  struct Case {
    const char* label;
    const char16_t* spelled;  // from HKLM, '@' the process id
    // Where a 32-bit caller on a 64-bit machine puts it (the others put it
    // where it is spelled); under Wine, where Wine does.
    const char16_t* wow64;
    const char16_t* wow64UnderWine;
  };
  const Case cases[] = {
      {"Classes", u"SOFTWARE\\Classes\\VexloViewTests-@", u"SOFTWARE\\Classes\\VexloViewTests-@",
       u"SOFTWARE\\Classes\\VexloViewTests-@"},
      {"Classes\\CLSID", u"SOFTWARE\\Classes\\CLSID\\VexloViewTests-@",
       u"SOFTWARE\\Classes\\Wow6432Node\\CLSID\\VexloViewTests-@",
       u"SOFTWARE\\Classes\\Wow6432Node\\CLSID\\VexloViewTests-@"},
      {"Policies", u"SOFTWARE\\Policies\\VexloViewTests-@", u"SOFTWARE\\Policies\\VexloViewTests-@",
       u"SOFTWARE\\Policies\\VexloViewTests-@"},
      {"Microsoft\\Ole", u"SOFTWARE\\Microsoft\\Ole\\VexloViewTests-@",
       u"SOFTWARE\\Microsoft\\Ole\\VexloViewTests-@",
       u"SOFTWARE\\Microsoft\\Ole\\VexloViewTests-@"},
      // Windows shares SOFTWARE\Clients; Wine 8 redirects it.
      {"Clients", u"SOFTWARE\\Clients\\VexloViewTests-@", u"SOFTWARE\\Clients\\VexloViewTests-@",
       u"SOFTWARE\\Wow6432Node\\Clients\\VexloViewTests-@"},
  };
  for (Caller caller : backend().Callers()) {
    SCOPED_TRACE(Name(caller));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label);
      const std::u16string spelled = Path(c.spelled);
      std::u16string physical = spelled;
      if (caller == Caller::k32BitOn64Bit) physical = Path(wine() ? c.wow64UnderWine : c.wow64);
      WillDelete(physical);
      backend().PlayCaller(caller);
      UniqueHkey key = CreateKey(HkeyLocalMachine(), spelled, kKeyAllAccess);
      key.reset();
      backend().PlayCaller(home());
      EXPECT_TRUE(Exists(physical)) << ToNarrow(physical);
      if (physical != spelled) {
        EXPECT_FALSE(Exists(spelled)) << ToNarrow(spelled);
      }
      Clear();
    }
  }
}

}  // namespace
}  // namespace vexlo::contract
