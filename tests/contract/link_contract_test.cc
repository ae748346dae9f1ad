// Registry links and what deletes keys: how links are made, followed and
// opened as themselves, what a dangling link or a loop answers, NtDeleteKey
// and RegDeleteValue, the link-safe walks and tree deletion of safe_keys.h,
// and names holding a NUL. Windows documents little of this; Wine follows
// links as Windows does, and where its answers are Wine's own the test says
// so. The emulation copies Wine's answers.

#include <string>
#include <vector>

#include "contract_fixture.h"
#include "ids/guid_text.h"
#include "platform/safe_keys.h"

namespace vexlo::contract {
namespace {

constexpr std::uint32_t kNoMark = 0xFFFFFFFF;

class LinkContract : public ContractTest {
 protected:
  void SetUp() override {
    ContractTest::SetUp();
    if (HasFatalFailure()) return;
    // Target\Sub with marks, the link Link to Target.
    SetDword(CreateKey(scratch(), u"Target").get(), u"Mark", 7);
    SetDword(CreateKey(scratch(), u"Target\\Sub").get(), u"Mark", 8);
    MakeLink(scratch(), u"Link", ScratchNtPath(u"Target"));
  }

  // Creates `name` below `parent` as a link to `target` (UTF-16 without a
  // terminator unless `terminator`).
  void MakeLink(Hkey parent, std::u16string_view name, std::u16string_view target,
                bool terminator = false) {
    const std::u16string n(name);
    UniqueHkey link(platform());
    ASSERT_EQ(platform().RegCreateKeyEx(parent, n.c_str(), 0, nullptr, kRegOptionCreateLink,
                                        kKeyAllAccess, nullptr, link.put(), nullptr),
              kErrorSuccess)
        << ToNarrow(name);
    ASSERT_EQ(SetTarget(link.get(), target, terminator), kErrorSuccess) << ToNarrow(name);
  }
  Status SetTarget(Hkey link, std::u16string_view target, bool terminator = false) {
    const std::vector<std::uint8_t> data = Utf16Bytes(target, terminator);
    return platform().RegSetValueEx(link, kSymbolicLinkValueName, kRegLink, data.data(),
                                    static_cast<std::uint32_t>(data.size()));
  }
  Status Open(Hkey parent, std::u16string_view path, std::uint32_t options, UniqueHkey* key,
              std::uint32_t access = kKeyAllAccess) {
    const std::u16string p(path);
    return platform().RegOpenKeyEx(parent, p.c_str(), options, access, key->put());
  }
  // The DWORD "Mark" of a key, kNoMark when it has none.
  std::uint32_t Mark(Hkey key) {
    std::uint32_t value = 0;
    std::uint32_t size = sizeof value;
    if (platform().RegQueryValueEx(key, u"Mark", nullptr, reinterpret_cast<std::uint8_t*>(&value),
                                   &size) != kErrorSuccess) {
      return kNoMark;
    }
    return value;
  }
  // Whether the key holds a SymbolicLinkValue of type REG_LINK.
  bool HoldsATarget(Hkey key) {
    bool link = false;
    return QueryLink(platform(), key, &link) == kErrorSuccess && link;
  }
  bool Exists(std::u16string_view path, std::uint32_t options = 0) {
    UniqueHkey key(platform());
    return Open(scratch(), path, options, &key, kKeyRead) == kErrorSuccess;
  }
};
VEXLO_CONTRACT_SUITE(LinkContract);

// A link on a path is followed wherever it is; REG_OPTION_OPEN_LINK opens the
// last component as itself, and only the last.
TEST_P(LinkContract, AnOpenFollowsEveryLinkButALastOneOpenedAsItself) {
  CreateKey(scratch(), u"Outer");
  MakeLink(scratch(), u"Outer\\Inner", ScratchNtPath(u"Target"));
  // A link whose target crosses a link.
  MakeLink(scratch(), u"Twice", ScratchNtPath(u"Link\\Sub"));
  struct Case {
    const char* what;
    const char16_t* path;
    std::uint32_t options;
    std::uint32_t mark;  // kNoMark: the link key itself
  };
  const Case cases[] = {
      {"the link", u"Link", 0, 7},
      {"in another case", u"LINK", 0, 7},
      {"the link in the middle", u"Link\\Sub", 0, 8},
      {"a link below a plain key", u"Outer\\Inner\\Sub", 0, 8},
      {"a target that crosses a link", u"Twice", 0, 8},
      {"the link as itself", u"Link", kRegOptionOpenLink, kNoMark},
      {"as itself only the last component", u"Link\\Sub", kRegOptionOpenLink, 8},
      {"the inner link as itself", u"Outer\\Inner", kRegOptionOpenLink, kNoMark},
      {"a plain key with the option", u"Target", kRegOptionOpenLink, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UniqueHkey key(platform());
    ASSERT_EQ(Open(scratch(), c.path, c.options, &key), kErrorSuccess);
    EXPECT_EQ(Mark(key.get()), c.mark);
    EXPECT_EQ(HoldsATarget(key.get()), c.mark == kNoMark);
  }
  // From HKLM too.
  UniqueHkey key(platform());
  ASSERT_EQ(Open(HkeyLocalMachine(), scratchPath() + u"\\Link", kRegOptionOpenLink, &key),
            kErrorSuccess);
  EXPECT_TRUE(HoldsATarget(key.get()));
}

// RegCreateKeyEx follows links as an open does and creates below the target;
// REG_OPTION_OPEN_LINK (the NT create with OBJ_OPENLINK, one component)
// opens a link as itself; REG_OPTION_CREATE_LINK makes the last component a
// link and is 183 where a key of that name is.
TEST_P(LinkContract, ACreateFollowsLinksUnlessOpenedAsItself) {
  struct Case {
    const char* what;
    const char16_t* path;
    std::uint32_t options;
    Status status;
    std::uint32_t disposition;
    std::uint32_t mark;  // of the key the handle stands for; kNoMark: none
    bool link;           // the handle stands for a link key
  };
  const Case cases[] = {
      {"the link", u"Link", 0, kErrorSuccess, kRegOpenedExistingKey, 7, false},
      {"below the link", u"Link\\Made", 0, kErrorSuccess, kRegCreatedNewKey, kNoMark, false},
      {"the link as itself", u"Link", kRegOptionOpenLink, kErrorSuccess, kRegOpenedExistingKey,
       kNoMark, true},
      {"a plain key as itself", u"Target", kRegOptionOpenLink, kErrorSuccess, kRegOpenedExistingKey,
       7, false},
      {"a new key with the option", u"Fresh", kRegOptionOpenLink, kErrorSuccess, kRegCreatedNewKey,
       kNoMark, false},
      {"two components with the option", u"Link\\Sub", kRegOptionOpenLink, kErrorInvalidParameter,
       0, 0, false},
      {"the empty name with the option", u"", kRegOptionOpenLink, kErrorInvalidParameter, 0, 0,
       false},
      {"a link where a link is", u"Link", kRegOptionCreateLink, kErrorAlreadyExists, 0, 0, false},
      {"a link where a key is", u"Target", kRegOptionCreateLink, kErrorAlreadyExists, 0, 0, false},
      {"a link through a link", u"Link\\NewLink", kRegOptionCreateLink, kErrorSuccess,
       kRegCreatedNewKey, kNoMark, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UniqueHkey key(platform());
    std::uint32_t disposition = 0;
    ASSERT_EQ(platform().RegCreateKeyEx(scratch(), c.path, 0, nullptr, c.options, kKeyAllAccess,
                                        nullptr, key.put(), &disposition),
              c.status);
    if (c.status != kErrorSuccess) {
      EXPECT_FALSE(key);
      continue;
    }
    EXPECT_EQ(disposition, c.disposition);
    EXPECT_EQ(Mark(key.get()), c.mark);
    // A link key made here has no target yet: it is told by the DWORD it
    // refuses.
    const std::uint32_t one = 1;
    const Status set = platform().RegSetValueEx(key.get(), u"Probe", kRegDword,
                                                reinterpret_cast<const std::uint8_t*>(&one), 4);
    EXPECT_EQ(set, c.link ? kErrorAccessDenied : kErrorSuccess);
  }
  // Where the keys went: below the target, not below the link.
  EXPECT_TRUE(Exists(u"Target\\Made"));
  EXPECT_TRUE(Exists(u"Target\\NewLink", kRegOptionOpenLink));
  EXPECT_TRUE(Exists(u"Fresh"));
  {
    UniqueHkey link(platform());
    ASSERT_EQ(Open(scratch(), u"Link", kRegOptionOpenLink, &link), kErrorSuccess);
    EXPECT_EQ(SubkeyNames(link.get()), std::vector<std::u16string>{});
  }
  // REG_OPTION_CREATE_LINK makes only the last component a link.
  {
    UniqueHkey leaf(platform());
    ASSERT_EQ(platform().RegCreateKeyEx(scratch(), u"Mid\\Leaf", 0, nullptr, kRegOptionCreateLink,
                                        kKeyAllAccess, nullptr, leaf.put(), nullptr),
              kErrorSuccess);
    UniqueHkey mid(platform());
    ASSERT_EQ(Open(scratch(), u"Mid", 0, &mid), kErrorSuccess);
    SetDword(mid.get(), u"Plain", 1);
  }
}

// Through a handle on a link opened as itself, only SymbolicLinkValue of
// type REG_LINK may be set (Wine; Windows documents none of it). Changing
// it moves the link at once.
TEST_P(LinkContract, ALinkHoldsItsTargetAndNothingElse) {
  UniqueHkey link(platform());
  ASSERT_EQ(Open(scratch(), u"Link", kRegOptionOpenLink, &link), kErrorSuccess);
  const std::uint32_t one = 1;
  EXPECT_EQ(platform().RegSetValueEx(link.get(), u"Other", kRegDword,
                                     reinterpret_cast<const std::uint8_t*>(&one), 4),
            kErrorAccessDenied);
  const std::vector<std::uint8_t> text = Utf16Bytes(ScratchNtPath(u"Target"), true);
  EXPECT_EQ(platform().RegSetValueEx(link.get(), kSymbolicLinkValueName, kRegSz, text.data(),
                                     static_cast<std::uint32_t>(text.size())),
            kErrorAccessDenied);
  EXPECT_EQ(ValueNames(link.get()), std::vector<std::u16string>{kSymbolicLinkValueName});

  SetDword(CreateKey(scratch(), u"Other").get(), u"Mark", 9);
  EXPECT_EQ(SetTarget(link.get(), ScratchNtPath(u"other")), kErrorSuccess);
  UniqueHkey through(platform());
  ASSERT_EQ(Open(scratch(), u"Link", 0, &through), kErrorSuccess);
  EXPECT_EQ(Mark(through.get()), 9u);
}

// What a link whose target is not a key answers, on an open through it and
// on one of it as itself.
TEST_P(LinkContract, DanglingLinksAndLoops) {
  constexpr Status kLoop = kErrorInvalidParameter;  // Wine: deeper than 32 links
  // The target's path below \Registry\Machine, one of its backslashes
  // doubled.
  std::u16string below =
      ScratchNtPath(u"Target").substr(std::u16string_view(u"\\Registry\\Machine\\").size());
  below.insert(below.find(u'\\'), u"\\");
  struct Case {
    const char* what;
    std::u16string target;
    bool terminator;
    Status status;
  };
  const Case cases[] = {
      {"a target that is not there", ScratchNtPath(u"Nowhere"), false, kErrorFileNotFound},
      {"its parent not there either", ScratchNtPath(u"Nowhere\\Deeper"), false, kErrorFileNotFound},
      {"a target with its terminator", ScratchNtPath(u"Target"), true, kErrorFileNotFound},
      {"no leading backslash", ScratchNtPath(u"Target").substr(1), false, kErrorFileNotFound},
      {"a relative target", u"Target", false, kErrorFileNotFound},
      {"a Win32 path", u"HKEY_LOCAL_MACHINE\\" + scratchPath() + u"\\Target", false,
       kErrorFileNotFound},
      {"an empty target", u"", false, kErrorFileNotFound},
      {"no such hive", u"\\Registry\\Nowhere\\Software", false, kErrorFileNotFound},
      {"itself", ScratchNtPath(u"Probe"), false, kLoop},
      {"a loop of two", ScratchNtPath(u"Back"), false, kLoop},
      // Below \Registry runs of backslashes count as one, not between it
      // and the hive's name.
      {"in another case, doubled and trailing backslashes",
       u"\\REGISTRY\\machine\\" + below + u"\\", false, kErrorSuccess},
      {"a doubled backslash after \\Registry", u"\\Registry\\\\Machine\\" + below, false,
       kErrorFileNotFound},
  };
  MakeLink(scratch(), u"Back", ScratchNtPath(u"Probe"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UniqueHkey probe(platform());
    ASSERT_EQ(platform().RegCreateKeyEx(scratch(), u"Probe", 0, nullptr, kRegOptionCreateLink,
                                        kKeyAllAccess, nullptr, probe.put(), nullptr),
              kErrorSuccess);
    ASSERT_EQ(SetTarget(probe.get(), c.target, c.terminator), kErrorSuccess);
    UniqueHkey key(platform());
    EXPECT_EQ(Open(scratch(), u"Probe", 0, &key), c.status);
    EXPECT_EQ(Open(scratch(), u"Probe\\Sub", 0, &key), c.status);
    EXPECT_EQ(Open(scratch(), u"Probe", kRegOptionOpenLink, &key), kErrorSuccess);
    // Relative to the link opened as itself, a path starts at its target.
    UniqueHkey below(platform());
    EXPECT_EQ(Open(key.get(), u"Sub", 0, &below), c.status);
    EXPECT_EQ(platform().NtDeleteKey(probe.get()), kErrorSuccess);
  }
}

// 32 links, each naming the next, resolve; the 33rd fails as a loop does.
// Wine's limit; Windows documents none.
TEST_P(LinkContract, AChainOfLinksEndsAfter32) {
  if (!emulated() && !wine()) GTEST_SKIP() << "Wine's limit";
  for (int length : {32, 33}) {
    SCOPED_TRACE(length);
    const std::u16string base = u"Chain" + ToU16(std::to_string(length));
    UniqueHkey chain = CreateKey(scratch(), base);
    CreateKey(chain.get(), u"End");
    for (int i = 1; i <= length; ++i) {
      const std::u16string next = i == length ? u"End" : u"L" + ToU16(std::to_string(i + 1));
      MakeLink(chain.get(), u"L" + ToU16(std::to_string(i)), ScratchNtPath(base + u"\\" + next));
    }
    UniqueHkey key(platform());
    EXPECT_EQ(Open(chain.get(), u"L1", 0, &key),
              length == 32 ? kErrorSuccess : kErrorInvalidParameter);
  }
}

// A create through a link whose target lacks only its last key creates that
// key (Wine; an attacker's link to a key that does not exist yet makes it).
TEST_P(LinkContract, ACreateThroughADanglingLinkMakesItsTarget) {
  MakeLink(scratch(), u"Dangling", ScratchNtPath(u"Made"));
  MakeLink(scratch(), u"Deeper", ScratchNtPath(u"Missing\\Made"));
  struct Case {
    const char* what;
    const char16_t* path;
    Status status;
    const char16_t* made;  // what exists afterwards; null: nothing
  };
  const Case cases[] = {
      {"the link's target", u"Dangling", kErrorSuccess, u"Made"},
      {"a path through it", u"Dangling\\X\\Y", kErrorSuccess, u"Made\\X\\Y"},
      {"a target two keys short", u"Deeper", kErrorFileNotFound, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      UniqueHkey made(platform());
      EXPECT_EQ(platform().RegCreateKeyEx(scratch(), c.path, 0, nullptr, 0, kKeyAllAccess, nullptr,
                                          made.put(), nullptr),
                c.status);
    }
    if (c.made != nullptr) {
      EXPECT_TRUE(Exists(c.made));
    } else {
      EXPECT_FALSE(Exists(u"Missing"));
    }
    DeleteTreeNoLinks(platform(), scratch(), u"Made");
  }
  // Below the dangling link opened as itself nothing is made.
  UniqueHkey link(platform());
  ASSERT_EQ(Open(scratch(), u"Dangling", kRegOptionOpenLink, &link), kErrorSuccess);
  UniqueHkey below(platform());
  EXPECT_EQ(platform().RegCreateKeyEx(link.get(), u"X", 0, nullptr, 0, kKeyAllAccess, nullptr,
                                      below.put(), nullptr),
            kErrorFileNotFound);
  EXPECT_FALSE(Exists(u"Made"));
}

// Below a handle on a link opened as itself, a relative path starts at the
// link's target (subkeys are made there too); the empty path, and the link's
// own enumerations, are the link key itself.
TEST_P(LinkContract, BelowALinkOpenedAsItself) {
  UniqueHkey link(platform());
  ASSERT_EQ(Open(scratch(), u"Link", kRegOptionOpenLink, &link), kErrorSuccess);
  {
    UniqueHkey sub(platform());
    ASSERT_EQ(Open(link.get(), u"Sub", 0, &sub), kErrorSuccess);
    EXPECT_EQ(Mark(sub.get()), 8u);
  }
  for (std::uint32_t options : {0u, kRegOptionOpenLink}) {
    SCOPED_TRACE(options);
    UniqueHkey self(platform());
    ASSERT_EQ(Open(link.get(), u"", options, &self), kErrorSuccess);
    EXPECT_TRUE(HoldsATarget(self.get()));
  }
  CreateKey(link.get(), u"Own");
  EXPECT_TRUE(Exists(u"Target\\Own"));
  EXPECT_EQ(SubkeyNames(link.get()), std::vector<std::u16string>{});
  EXPECT_EQ(ValueNames(link.get()), std::vector<std::u16string>{kSymbolicLinkValueName});
}

// NtQueryKeyName names the key a handle really stands for: a key reached
// through a link by its place in the target's tree, a link opened as itself
// by its own. A key made as a link whose target is named only after it was
// opened as itself passes every test of it, but a key created below that
// handle is in the target's tree, and its name says so: what the walks of
// safe_keys.h check.
TEST_P(LinkContract, AKeysNameIsWhereItReallyIs) {
  const auto nameOf = [&](Hkey key) {
    std::u16string name;
    EXPECT_EQ(platform().NtQueryKeyName(key, &name), kErrorSuccess);
    return name;
  };
  const auto same = [](const std::u16string& a, const std::u16string& b) {
    return AsciiEqualFolded(a, b);
  };
  {
    UniqueHkey target(platform());
    ASSERT_EQ(Open(scratch(), u"Target", 0, &target), kErrorSuccess);
    EXPECT_TRUE(same(nameOf(target.get()), ScratchNtPath(u"Target")))
        << ToNarrow(nameOf(target.get()));
  }
  {
    UniqueHkey through(platform());
    ASSERT_EQ(Open(scratch(), u"Link\\Sub", 0, &through), kErrorSuccess);
    EXPECT_TRUE(same(nameOf(through.get()), ScratchNtPath(u"Target\\Sub")))
        << ToNarrow(nameOf(through.get()));
  }
  {
    UniqueHkey self(platform());
    ASSERT_EQ(Open(scratch(), u"Link", kRegOptionOpenLink, &self), kErrorSuccess);
    EXPECT_TRUE(same(nameOf(self.get()), ScratchNtPath(u"Link"))) << ToNarrow(nameOf(self.get()));
  }
  // A link without a target yet, opened as itself, then given one.
  UniqueHkey later(platform());
  ASSERT_EQ(platform().RegCreateKeyEx(scratch(), u"Later", 0, nullptr, kRegOptionCreateLink,
                                      kKeyAllAccess, nullptr, later.put(), nullptr),
            kErrorSuccess);
  EXPECT_FALSE(HoldsATarget(later.get()));
  ASSERT_EQ(SetTarget(later.get(), ScratchNtPath(u"Target")), kErrorSuccess);
  UniqueHkey below(platform());
  std::uint32_t disposition = 0;
  ASSERT_EQ(platform().RegCreateKeyEx(later.get(), u"Made", 0, nullptr, kRegOptionOpenLink,
                                      kKeyAllAccess, nullptr, below.put(), &disposition),
            kErrorSuccess);
  EXPECT_EQ(disposition, kRegCreatedNewKey);
  EXPECT_TRUE(same(nameOf(below.get()), ScratchNtPath(u"Target\\Made")))
      << ToNarrow(nameOf(below.get()));
  EXPECT_TRUE(Exists(u"Target\\Made"));
}

// NtDeleteKey deletes the key its handle stands for: a link opened as itself
// goes as the link and its target keeps every key and value; a key with
// subkeys stays. Windows answers STATUS_CANNOT_DELETE there, Wine
// STATUS_ACCESS_DENIED: both are 5 as Win32 codes.
TEST_P(LinkContract, NtDeleteKeyDeletesTheKeyOfItsHandle) {
  {
    UniqueHkey link(platform());
    ASSERT_EQ(Open(scratch(), u"Link", kRegOptionOpenLink, &link), kErrorSuccess);
    UniqueHkey other(platform());
    ASSERT_EQ(Open(scratch(), u"Link", kRegOptionOpenLink, &other, kKeyQueryValue), kErrorSuccess);
    EXPECT_EQ(platform().NtDeleteKey(link.get()), kErrorSuccess);
    // Gone for every handle on it; deleting it again is no failure (Wine;
    // ReactOS does the same).
    std::uint32_t size = 0;
    EXPECT_EQ(
        platform().RegQueryValueEx(other.get(), kSymbolicLinkValueName, nullptr, nullptr, &size),
        kErrorKeyDeleted);
    EXPECT_EQ(platform().NtDeleteKey(link.get()), kErrorSuccess);
  }
  EXPECT_FALSE(Exists(u"Link", kRegOptionOpenLink));
  UniqueHkey target(platform());
  ASSERT_EQ(Open(scratch(), u"Target", 0, &target), kErrorSuccess);
  EXPECT_EQ(Mark(target.get()), 7u);
  EXPECT_EQ(SubkeyNames(target.get()), std::vector<std::u16string>{u"Sub"});

  struct Case {
    const char* what;
    const char16_t* path;  // null: the predefined HKEY_LOCAL_MACHINE
    std::uint32_t access;
    Status status;
  };
  const Case cases[] = {
      {"a key with a subkey", u"Target", kKeyAllAccess, kErrorAccessDenied},
      {"a handle without DELETE", u"Target\\Sub", kKeyAllAccess & ~kDelete, kErrorAccessDenied},
      {"the predefined HKLM, no handle to the NT call", nullptr, 0, kErrorInvalidHandle},
      {"a key without subkeys", u"Target\\Sub", kDelete, kErrorSuccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UniqueHkey key(platform());
    if (c.path != nullptr) {
      ASSERT_EQ(Open(scratch(), c.path, 0, &key, c.access), kErrorSuccess);
    }
    EXPECT_EQ(platform().NtDeleteKey(c.path != nullptr ? key.get() : HkeyLocalMachine()), c.status);
  }
  EXPECT_FALSE(Exists(u"Target\\Sub"));
  EXPECT_TRUE(Exists(u"Target"));
}

TEST_P(LinkContract, DeleteValueNeedsSetValueOnTheHandle) {
  SetDword(scratch(), u"Gone", 1);
  struct Case {
    const char* what;
    std::uint32_t access;
    const char16_t* name;
    Status status;
  };
  const Case cases[] = {
      {"through query-only", kKeyQueryValue, u"Gone", kErrorAccessDenied},
      {"through set-only", kKeySetValue, u"GONE", kErrorSuccess},
      {"again", kKeySetValue, u"Gone", kErrorFileNotFound},
      {"never there", kKeyAllAccess, u"Never", kErrorFileNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UniqueHkey key(platform());
    ASSERT_EQ(Open(scratch(), u"", 0, &key, c.access), kErrorSuccess);
    EXPECT_EQ(platform().RegDeleteValue(key.get(), c.name), c.status);
  }
  EXPECT_EQ(ValueNames(scratch()), std::vector<std::u16string>{});
}

// A tree holding links: RegDeleteTree opens every key by name, so it
// deletes the targets' trees and stops at the link it left dangling (2);
// DeleteTreeNoLinks deletes each link as itself and leaves the targets whole.
TEST_P(LinkContract, DeletingATreeThatHoldsLinks) {
  const auto plant = [&](bool dangling) {
    UniqueHkey victim = CreateKey(scratch(), u"Victim");
    SetDword(victim.get(), u"Keep", 1);
    CreateKey(victim.get(), u"Child");
    UniqueHkey tree = CreateKey(scratch(), u"Tree");
    SetDword(CreateKey(tree.get(), u"Plain\\Deep").get(), u"Value", 1);
    MakeLink(tree.get(), u"Plain\\ToVictim", ScratchNtPath(u"Victim"));
    if (dangling) MakeLink(tree.get(), u"Dangling", ScratchNtPath(u"Nowhere"));
  };
  plant(true);
  {
    UniqueHkey parent(platform());
    ASSERT_EQ(Open(scratch(), u"", 0, &parent), kErrorSuccess);
    TreeDeletion report;
    EXPECT_EQ(DeleteTreeNoLinks(platform(), parent.get(), u"Tree", &report), kErrorSuccess);
    EXPECT_EQ(report.linksDeleted, 2u);
    EXPECT_EQ(report.keysDeleted, 3u);  // Tree, Plain, Deep
  }
  EXPECT_FALSE(Exists(u"Tree", kRegOptionOpenLink));
  {
    UniqueHkey victim(platform());
    ASSERT_EQ(Open(scratch(), u"Victim", 0, &victim), kErrorSuccess);
    EXPECT_EQ(ValueNames(victim.get()), std::vector<std::u16string>{u"Keep"});
    EXPECT_EQ(SubkeyNames(victim.get()), std::vector<std::u16string>{u"Child"});
  }

  // The same tree by name: the victim goes. (Wine's RegDeleteTree stops at
  // the first key it cannot open, here a dangling link sorted first; the
  // emulation's goes on with the siblings: the tree has none.)
  DeleteTreeNoLinks(platform(), scratch(), u"Victim");
  plant(false);
  EXPECT_EQ(backend().DeleteTree(scratch(), u"Tree"), kErrorFileNotFound);
  EXPECT_FALSE(Exists(u"Victim"));
  EXPECT_TRUE(Exists(u"Tree\\Plain\\ToVictim", kRegOptionOpenLink));
}

// The link-safe walks refuse a key that is a link, wherever it is on the
// path, with kErrorStoppedOnSymlink, and say where it points; a create
// makes nothing below the target.
TEST_P(LinkContract, WalksWithoutLinksRefuseALink) {
  CreateKey(scratch(), u"Plain");
  MakeLink(scratch(), u"Plain\\Inner", ScratchNtPath(u"Target"));
  struct Case {
    const char* what;
    const char16_t* path;
    bool create;
    Status status;
    const char16_t* metAt;  // below scratch; null when no link is met
  };
  const Case cases[] = {
      {"open: a link at the end", u"Link", false, kErrorStoppedOnSymlink, u"Link"},
      {"open: a link in the middle", u"Link\\Sub", false, kErrorStoppedOnSymlink, u"Link"},
      {"open: a link deeper down", u"Plain\\Inner\\Sub", false, kErrorStoppedOnSymlink,
       u"Plain\\Inner"},
      {"open: no link", u"Target\\Sub", false, kErrorSuccess, nullptr},
      {"create: a link at the end", u"Link", true, kErrorStoppedOnSymlink, u"Link"},
      {"create: a link in the middle", u"Plain\\Inner\\Made", true, kErrorStoppedOnSymlink,
       u"Plain\\Inner"},
      {"create: no link", u"Plain\\New\\Deeper", true, kErrorSuccess, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UniqueHkey key(platform());
    LinkMet met;
    const Status status = c.create ? CreateKeyNoLinks(platform(), scratch(), scratchPath(), c.path,
                                                      kKeyRead, &key, nullptr, &met)
                                   : OpenKeyNoLinks(platform(), scratch(), scratchPath(), c.path,
                                                    kKeyRead, &key, &met);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(static_cast<bool>(key), c.status == kErrorSuccess);
    if (c.metAt != nullptr) {
      EXPECT_EQ(ToNarrow(met.path), ToNarrow(scratchPath() + u"\\" + c.metAt));
      EXPECT_EQ(ToNarrow(met.target), ToNarrow(ScratchNtPath(u"Target")));
    }
  }
  EXPECT_FALSE(Exists(u"Target\\Made"));
  EXPECT_TRUE(Exists(u"Plain\\New\\Deeper"));
}

// Names holding a NUL, made through the native API: the enumerations hand
// them out whole, the Win32 calls reach only the name cut short, and
// DeleteTreeNoLinks leaves such a key rather than act on that other name.
TEST_P(LinkContract, NamesHoldingANulAreEnumeratedWhole) {
  const std::u16string keyName(u"Ab\0PLANTED", 10);
  const std::u16string valueName(u"V\0x", 3);
  UniqueHkey base = CreateKey(scratch(), u"Nul");
  const std::u16string basePath = scratchPath() + u"\\Nul";
  ASSERT_EQ(backend().CreateKeyCounted(base.get(), basePath, keyName), kErrorSuccess);
  ASSERT_EQ(backend().SetDwordCounted(base.get(), basePath, valueName, 1), kErrorSuccess);
  CreateKey(base.get(), u"Ab");

  EXPECT_EQ(SubkeyNames(base.get()), (std::vector<std::u16string>{u"Ab", keyName}));
  EXPECT_EQ(ValueNames(base.get()), std::vector<std::u16string>{valueName});
  // Room for "V" and its terminator is too little: the name is three long.
  char16_t name[8];
  std::uint32_t length = 3;
  EXPECT_EQ(platform().RegEnumValue(base.get(), 0, name, &length, nullptr, nullptr, nullptr),
            kErrorMoreData);
  std::uint32_t size = 0;
  EXPECT_EQ(platform().RegQueryValueEx(base.get(), u"V", nullptr, nullptr, &size),
            kErrorFileNotFound);

  TreeDeletion report;
  EXPECT_EQ(DeleteTreeNoLinks(platform(), scratch(), u"Nul", &report), kErrorInvalidParameter);
  EXPECT_EQ(report.namesWithNul, 1u);
  EXPECT_EQ(SubkeyNames(base.get()), std::vector<std::u16string>{keyName});
  EXPECT_EQ(backend().DeleteKeyCounted(base.get(), basePath, keyName), kErrorSuccess);
  EXPECT_EQ(SubkeyNames(base.get()), std::vector<std::u16string>{});
}

}  // namespace
}  // namespace vexlo::contract
