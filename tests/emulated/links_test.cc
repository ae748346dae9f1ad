// Registry links on the emulated machine: what the contract tests cannot
// show on Wine (links made by direct access, the memory of walked paths as
// links come and go, where a handle's key is), and the emulation's own
// answers where it has less than Wine (no other hive than HKLM).

#include <string>
#include <vector>

#include "machine_fixture.h"

namespace vexlo::testing {
namespace {

constexpr char16_t kBase[] = u"SOFTWARE\\Test";

std::vector<std::uint8_t> Utf16(std::u16string_view text) {
  std::vector<std::uint8_t> out;
  for (char16_t c : text) {
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return out;
}

std::u16string NtPath(std::u16string_view path) {
  return u"\\Registry\\Machine\\" + std::u16string(path);
}

class LinksTest : public MachineTest {
 protected:
  // A link key made through the API, below HKLM\`path`'s parent.
  void MakeLink(const std::u16string& path, std::u16string_view target) {
    UniqueHkey link(m_);
    ASSERT_EQ(m_.RegCreateKeyEx(HkeyLocalMachine(), path.c_str(), 0, nullptr, kRegOptionCreateLink,
                                kKeyAllAccess, nullptr, link.put(), nullptr),
              kErrorSuccess);
    Retarget(link.get(), target);
  }
  void Retarget(Hkey link, std::u16string_view target) {
    const std::vector<std::uint8_t> data = Utf16(target);
    ASSERT_EQ(m_.RegSetValueEx(link, kSymbolicLinkValueName, kRegLink, data.data(),
                               static_cast<std::uint32_t>(data.size())),
              kErrorSuccess);
  }
  // The DWORD "Mark" of the key a registry open of `path` reaches; the
  // open's status when it fails, 1000 + the query's when the value is not
  // there.
  std::uint32_t MarkAt(const std::u16string& path) {
    UniqueHkey key(m_);
    const Status opened = Open(path, kKeyRead, &key);
    if (opened != kErrorSuccess) return static_cast<std::uint32_t>(opened);
    std::uint32_t value = 0;
    std::uint32_t size = sizeof value;
    const Status queried = m_.RegQueryValueEx(key.get(), u"Mark", nullptr,
                                              reinterpret_cast<std::uint8_t*>(&value), &size);
    return queried == kErrorSuccess ? value : 1000 + static_cast<std::uint32_t>(queried);
  }
  void Mark(const std::u16string& path, std::uint32_t value) { m_.SetDword(path, u"Mark", value); }
};

// A .reg image or a hive may hold links: Apply makes them, the registry calls
// follow them, Export gives them back, and direct access names the link key
// itself (its own values, its own subkeys), never its target.
TEST_F(LinksTest, LinksMadeByApplyAreFollowedAndExportedAsLinks) {
  const std::u16string base(kBase);
  Mark(base + u"\\Target", 7);
  Mark(base + u"\\Target\\Sub", 8);
  RegEdit link;
  link.kind = RegEdit::Kind::kCreateKey;
  link.path = base + u"\\Link";
  link.link = true;
  RegEdit value;
  value.kind = RegEdit::Kind::kSetValue;
  value.path = link.path;
  value.value = RegValueImage{kSymbolicLinkValueName, kRegLink, Utf16(NtPath(base + u"\\Target"))};
  RegEdit own;  // a subkey of the link key itself, as a hive can hold one
  own.kind = RegEdit::Kind::kCreateKey;
  own.path = base + u"\\Link\\Own";
  m_.Apply({link, value, own});

  EXPECT_EQ(MarkAt(base + u"\\Link"), 7u);
  EXPECT_EQ(MarkAt(base + u"\\Link\\Sub"), 8u);
  EXPECT_EQ(MarkAt(base + u"\\Link\\Own"), kErrorFileNotFound) << "a path through a link";
  EXPECT_TRUE(m_.KeyExists(base + u"\\Link\\Own"));
  EXPECT_FALSE(m_.KeyExists(base + u"\\Link\\Sub")) << "direct access followed the link";
  EXPECT_TRUE(m_.Value(base + u"\\Link", kSymbolicLinkValueName).has_value());
  EXPECT_FALSE(m_.Value(base + u"\\Link", u"Mark").has_value());

  std::vector<std::u16string> links;
  for (const RegKeyImage& key : m_.ExportWithOwnDescriptors()) {
    if (key.link) links.push_back(key.path);
  }
  EXPECT_EQ(links, std::vector<std::u16string>{base + u"\\Link"});
  // And back: the exported image makes the same link.
  EmulatedMachine copy;
  std::vector<RegEdit> edits;
  for (const RegKeyImage& key : m_.Export()) {
    RegEdit e;
    e.kind = RegEdit::Kind::kCreateKey;
    e.path = key.path;
    e.link = key.link;
    edits.push_back(e);
    for (const RegValueImage& v : key.values) {
      RegEdit set;
      set.kind = RegEdit::Kind::kSetValue;
      set.path = key.path;
      set.value = v;
      edits.push_back(set);
    }
  }
  copy.Apply(std::move(edits));
  UniqueHkey through(copy);
  ASSERT_EQ(copy.RegOpenKeyEx(HkeyLocalMachine(), (base + u"\\Link\\Sub").c_str(), 0, kKeyRead,
                              through.put()),
            kErrorSuccess);
}

// The machine remembers the paths it walked; a path must reach what the
// links say now, whatever it reached before.
TEST_F(LinksTest, RememberedWalksFollowLinksAsTheyAreNow) {
  const std::u16string base(kBase);
  enum class Change { kApplyMakesALink, kRetarget, kDeleteTheLink, kLinkWhereNothingWas };
  struct Case {
    const char* what;
    Change change;
    std::u16string path;  // opened before and after the change
    std::uint32_t before;
    std::uint32_t after;
  };
  const Case cases[] = {
      {"a key on the path becomes a link", Change::kApplyMakesALink, base + u"\\A\\B\\C", 1, 21},
      {"the last key becomes a link", Change::kApplyMakesALink, base + u"\\A\\B", 2, 20},
      {"a link gets another target", Change::kRetarget, base + u"\\L\\C", 21, 31},
      {"a link is deleted as itself", Change::kDeleteTheLink, base + u"\\L\\C", 21,
       kErrorFileNotFound},
      {"a link is made where a path named nothing", Change::kLinkWhereNothingWas,
       base + u"\\New\\C", kErrorFileNotFound, 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_.DeleteKey(base);
    Mark(base + u"\\A\\B", 2);
    Mark(base + u"\\A\\B\\C", 1);
    Mark(base + u"\\T1", 20);
    Mark(base + u"\\T1\\C", 21);
    Mark(base + u"\\T2\\C", 31);
    MakeLink(base + u"\\L", NtPath(base + u"\\T1"));
    // Twice: the second one is answered from what the first remembered.
    ASSERT_EQ(MarkAt(c.path), c.before);
    ASSERT_EQ(MarkAt(c.path), c.before);
    switch (c.change) {
      case Change::kApplyMakesALink: {
        RegEdit link;
        link.kind = RegEdit::Kind::kCreateKey;
        link.path = base + u"\\A\\B";
        link.link = true;
        RegEdit value;
        value.kind = RegEdit::Kind::kSetValue;
        value.path = link.path;
        value.value =
            RegValueImage{kSymbolicLinkValueName, kRegLink, Utf16(NtPath(base + u"\\T1"))};
        m_.Apply({link, value});
        break;
      }
      case Change::kRetarget: {
        UniqueHkey link(m_);
        ASSERT_EQ(m_.RegOpenKeyEx(HkeyLocalMachine(), (base + u"\\L").c_str(), kRegOptionOpenLink,
                                  kKeySetValue, link.put()),
                  kErrorSuccess);
        Retarget(link.get(), NtPath(base + u"\\T2"));
        break;
      }
      case Change::kDeleteTheLink: {
        UniqueHkey link(m_);
        ASSERT_EQ(m_.RegOpenKeyEx(HkeyLocalMachine(), (base + u"\\L").c_str(), kRegOptionOpenLink,
                                  kDelete, link.put()),
                  kErrorSuccess);
        ASSERT_EQ(m_.NtDeleteKey(link.get()), kErrorSuccess);
        break;
      }
      case Change::kLinkWhereNothingWas:
        MakeLink(base + u"\\New", NtPath(base + u"\\T1"));
        break;
    }
    EXPECT_EQ(MarkAt(c.path), c.after);
    EXPECT_EQ(MarkAt(c.path), c.after);
  }
}

// A handle opened through a link stands for the target, where it is: the
// calls made through it name the target's path, and deleting it deletes the
// target, not the link.
TEST_F(LinksTest, AHandleOpenedThroughALinkIsWhereItsKeyIs) {
  const std::u16string base(kBase);
  m_.CreateKey(base + u"\\Target");
  MakeLink(base + u"\\Link", NtPath(base + u"\\Target"));
  m_.ResetCalls();
  {
    UniqueHkey key(m_);
    ASSERT_EQ(Open(base + u"\\LINK", kKeyRead | kDelete, &key), kErrorSuccess);
    std::uint32_t size = 0;
    m_.RegQueryValueEx(key.get(), u"Mark", nullptr, nullptr, &size);
    EXPECT_EQ(m_.NtDeleteKey(key.get()), kErrorSuccess);
  }
  std::vector<std::u16string> paths;
  for (const EmulatedMachine::Call& call : m_.Calls()) paths.push_back(call.path);
  const std::vector<std::u16string> expected = {base + u"\\LINK", base + u"\\Target|Mark",
                                                base + u"\\Target", base + u"\\Target"};
  EXPECT_EQ(paths, expected);
  EXPECT_FALSE(m_.KeyExists(base + u"\\Target"));
  EXPECT_TRUE(m_.KeyExists(base + u"\\Link"));
}

// Targets that only Wine's registry has: the emulated machine holds
// \Registry\Machine alone, so a link anywhere else is dangling here (Wine
// opens the user hive, or the registry's root).
TEST_F(LinksTest, TargetsOutsideTheMachineAreNotFound) {
  const std::u16string base(kBase);
  for (const char16_t* target : {u"\\Registry\\User\\.Default", u"\\Registry\\User", u"\\Registry",
                                 u"\\Registry\\MachineX\\Software"}) {
    SCOPED_TRACE(std::string(target, target + std::char_traits<char16_t>::length(target)));
    m_.DeleteKey(base);
    MakeLink(base + u"\\Link", target);
    EXPECT_EQ(MarkAt(base + u"\\Link"), kErrorFileNotFound);
  }
  // \Registry\Machine itself is HKLM.
  m_.DeleteKey(base);
  Mark(u"", 5);
  MakeLink(base + u"\\Link", u"\\Registry\\Machine");
  EXPECT_EQ(MarkAt(base + u"\\Link"), 5u);
  EXPECT_EQ(MarkAt(base + u"\\Link\\" + base + u"\\Link"), 5u);
}

// Names holding a NUL, which the native API and hive files allow: direct
// access keeps them whole, the enumerations hand them out whole, and the
// registry calls, which take NUL-terminated names, reach only the cut-short
// name.
TEST_F(LinksTest, NamesHoldingANulAreKeptWhole) {
  const std::u16string base(kBase);
  const std::u16string key(u"Ab\0PLANTED", 10);
  const std::u16string value(u"V\0x", 3);
  m_.SetDword(base + u"\\" + key, u"Mark", 1);
  m_.SetDword(base, value, 2);
  EXPECT_EQ(Subkeys(base), std::vector<std::u16string>{key});
  EXPECT_EQ(ValueNames(base), std::vector<std::u16string>{value});
  EXPECT_EQ(MarkAt(base + u"\\Ab"), kErrorFileNotFound);
  EXPECT_TRUE(m_.KeyExists(base + u"\\" + key));
  EXPECT_FALSE(m_.KeyExists(base + u"\\Ab"));
  std::vector<std::u16string> exported;
  for (const RegKeyImage& image : m_.Export()) {
    if (image.path.size() > base.size()) exported.push_back(image.path.substr(base.size() + 1));
  }
  EXPECT_EQ(exported, std::vector<std::u16string>{key});
}

// RegDeleteTree names keys, so it follows the links it meets, as Windows'
// and Wine's do, and recurses until something runs out on a tree that holds
// itself through a link. The emulation ends such a walk where it would
// empty a key it is emptying already, with ERROR_NO_SYSTEM_RESOURCES, and
// leaves that key.
TEST_F(LinksTest, DeleteTreeOfATreeThatHoldsItselfEnds) {
  const std::u16string base(kBase);
  struct Case {
    const char* what;
    std::vector<std::u16string> links;  // below base, each to base\Tree
    std::u16string deleted;             // below base
  };
  std::vector<std::u16string> many;
  for (char16_t c = u'A'; c <= u'T'; ++c)
    many.push_back(u"Tree\\" + std::u16string(1, c) + u"\\Back");
  const Case cases[] = {
      {"a link to the tree", {u"Tree\\Back"}, u"Tree"},
      {"twenty links to the tree", many, u"Tree"},
      {"a link to the key above the one deleted", {u"Tree\\Sub\\Up"}, u"Tree\\Sub"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_.DeleteKey(base);
    Mark(base + u"\\Tree\\Sub\\Keep", 1);
    for (const std::u16string& link : c.links)
      MakeLink(base + u"\\" + link, NtPath(base + u"\\Tree"));
    UniqueHkey parent(m_);
    ASSERT_EQ(Open(base, kKeyAllAccess, &parent), kErrorSuccess);
    EXPECT_EQ(m_.RegDeleteTree(parent.get(), c.deleted.c_str()), kErrorNoSystemResources);
    EXPECT_TRUE(m_.KeyExists(base + u"\\" + c.deleted));
  }
}

}  // namespace
}  // namespace vexlo::testing
