// The emulated machine remembers the paths it looked up and the endpoint keys
// its devices stand for, so that a pass that opens the same keys again and
// again stays cheap. What it remembers must never change an answer: after
// any change to the tree, opening a path and reading a device give what a
// machine that never looked anything up gives.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/emulated/emulated_machine.h"
#include "platform/holders.h"
#include "support/machine_builders.h"

namespace vexlo::test {
namespace {

// Each test but the last asks the emulated machine a question, changes its registry tree and asks
// again. A table of changes is run around one path through OpenAndQuery, which returns the open's
// status and the spelling the machine recorded. Further tests repeat malformed paths and hold a
// device and a property store across the deletion of their endpoint. The last compares a batch
// given to Apply with the same edits made singly. In the table test the lookup before the change
// is essential: without it nothing would be remembered, and the second answer would prove nothing.
constexpr char16_t kPath[] = u"SOFTWARE\\Memo\\Deep\\Key";

// Opens `path` below HKLM: the status, and the path the machine records for
// a value query through the handle (its keys' own spelling).
struct Opened {
  Status status = kErrorSuccess;
  std::u16string recordedPath;
};

Opened OpenAndQuery(EmulatedMachine& m, std::u16string_view path) {
  Opened out;
  Hkey key = nullptr;
  // A string view need not end in a null character, and the call takes a plain pointer, so the
  // path is copied into a string first.
  const std::u16string p(path);
  out.status = m.RegOpenKeyEx(HkeyLocalMachine(), p.c_str(), 0, kKeyQueryValue, &key);
  // A failed open leaves no handle to close, and recordedPath stays empty.
  if (out.status != kErrorSuccess) return out;
  // Drops the record of the open, so that the query below is the call at index 0.
  m.ResetCalls();
  std::uint32_t size = 0;
  // No case creates the value v and the status is ignored: the call is made only for the path it
  // leaves in the log, the key's path followed by |v.
  m.RegQueryValueEx(key, u"v", nullptr, nullptr, &size);
  out.recordedPath = m.Calls().at(0).path;
  m.RegCloseKey(key);
  return out;
}

struct LookupCase {
  const char* label;
  std::function<void(EmulatedMachine&)> before;  // run, then the path is looked up
  std::function<void(EmulatedMachine&)> change;  // then this, then it is looked up again
  Status status;
  // Left empty in the cases that expect kErrorFileNotFound, where it is not compared.
  std::u16string recordedPath;  // when found: spelled as the keys are
};

TEST(LookupMemoryTest, ChangesToTheTreeShowInTheNextLookup) {
  const auto createApi = [](std::u16string path) {
    // The path is captured by copy because the returned function sits in the case table and runs
    // long after the parameter is gone. A failed ASSERT inside it leaves only this function; the
    // test goes on to its lookups.
    return [path](EmulatedMachine& m) {
      Hkey key = nullptr;
      ASSERT_EQ(m.RegCreateKeyEx(HkeyLocalMachine(), path.c_str(), 0, nullptr, 0, kKeyAllAccess,
                                 nullptr, &key, nullptr),
                kErrorSuccess);
      m.RegCloseKey(key);
    };
  };
  const auto deleteTreeApi = [](std::u16string parent, std::u16string child) {
    return [parent, child](EmulatedMachine& m) {
      Hkey key = nullptr;
      ASSERT_EQ(m.RegOpenKeyEx(HkeyLocalMachine(), parent.c_str(), 0, kKeyAllAccess, &key),
                kErrorSuccess);
      ASSERT_EQ(m.RegDeleteTree(key, child.c_str()), kErrorSuccess);
      m.RegCloseKey(key);
    };
  };
  const auto create = [](std::u16string path) {
    return [path](EmulatedMachine& m) { m.CreateKey(path); };
  };
  const auto remove = [](std::u16string path) {
    return [path](EmulatedMachine& m) { m.DeleteKey(path); };
  };
  const auto nothing = [](EmulatedMachine&) {};
  const std::u16string found = u"SOFTWARE\\Memo\\Deep\\Key|v";

  // The first five cases start from a remembered miss, the rest from a remembered key. The sibling
  // and parent cases guard the other direction: a change close to the path must not turn a miss
  // into a hit.
  const LookupCase cases[] = {
      {"missing, then made directly", nothing, create(kPath), kErrorSuccess, found},
      {"missing, then made through the API", create(u"SOFTWARE\\Memo"),
       createApi(u"SOFTWARE\\Memo\\Deep\\Key"), kErrorSuccess, found},
      {"missing below an existing key, then made", create(u"SOFTWARE\\Memo\\Deep"), create(kPath),
       kErrorSuccess, found},
      {"missing, then a sibling made", create(u"SOFTWARE\\Memo\\Deep"),
       create(u"SOFTWARE\\Memo\\Deep\\Other"), kErrorFileNotFound, u""},
      {"missing, then its parent made", create(u"SOFTWARE\\Memo"), create(u"SOFTWARE\\Memo\\Deep"),
       kErrorFileNotFound, u""},
      {"found, then deleted", create(kPath), remove(kPath), kErrorFileNotFound, u""},
      {"found, then an ancestor deleted", create(kPath), remove(u"SOFTWARE\\Memo"),
       kErrorFileNotFound, u""},
      {"found, then deleted through the API", create(kPath), deleteTreeApi(u"SOFTWARE", u"Memo"),
       kErrorFileNotFound, u""},
      {"found, then its subtree emptied through the API", create(kPath),
       deleteTreeApi(u"SOFTWARE\\Memo", u""), kErrorFileNotFound, u""},
      {"found, then deleted and made again in other letters", create(kPath),
       [](EmulatedMachine& m) {
         // SOFTWARE survives the deletion and keeps its capitals, while the three keys below it
         // come back in new letters. An answer still spelled Memo\Deep\Key would come from the
         // deleted keys.
         m.DeleteKey(u"SOFTWARE\\Memo");
         m.CreateKey(u"SOFTWARE\\memo\\DEEP\\key");
       },
       kErrorSuccess, u"SOFTWARE\\memo\\DEEP\\key|v"},
      {"found, then deleted by an import and made again", create(kPath),
       [](EmulatedMachine& m) {
         // Both edits go in one batch, so the deletion has to take effect before the creation that
         // follows it. Memo is not deleted; only deep and KEY take their spelling from the second
         // edit.
         std::vector<RegEdit> edits(2);
         edits[0].kind = RegEdit::Kind::kDeleteKey;
         edits[0].path = u"software\\memo\\deep";
         edits[1].kind = RegEdit::Kind::kCreateKey;
         edits[1].path = u"SOFTWARE\\Memo\\deep\\KEY";
         m.Apply(edits);
       },
       kErrorSuccess, u"SOFTWARE\\Memo\\deep\\KEY|v"},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.label);
    EmulatedMachine m;
    // Made first so that SOFTWARE exists, in this spelling, even in the case that prepares
    // nothing.
    m.CreateKey(u"SOFTWARE");
    c.before(m);
    // Looked up in two spellings, so that each is remembered.
    OpenAndQuery(m, kPath);
    OpenAndQuery(m, u"software\\memo\\deep\\key");
    c.change(m);
    // Both spellings are asked again, since forgetting one of them would leave the other giving
    // the old answer.
    for (std::u16string_view spelling :
         {std::u16string_view(kPath), std::u16string_view(u"software\\memo\\deep\\key")}) {
      const Opened again = OpenAndQuery(m, spelling);
      EXPECT_EQ(again.status, c.status);
      if (c.status == kErrorSuccess) {
        EXPECT_EQ(again.recordedPath, c.recordedPath);
      }
    }
    EXPECT_EQ(m.OpenHandleCount(), 0u);
  }
}

TEST(LookupMemoryTest, AnInvalidPathStaysInvalid) {
  EmulatedMachine m;
  m.CreateKey(u"SOFTWARE\\Memo");
  // The second round asks the same paths after the tree has changed. A doubled or lone backslash
  // must still fail, and a single trailing one must still open Memo.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(OpenAndQuery(m, u"SOFTWARE\\\\Memo").status, kErrorFileNotFound);
    EXPECT_EQ(OpenAndQuery(m, u"\\").status, kErrorFileNotFound);
    EXPECT_EQ(OpenAndQuery(m, u"SOFTWARE\\Memo\\").status, kErrorSuccess);
    m.CreateKey(u"SOFTWARE\\Other");
  }
}

// A device read after its endpoint's keys changed reads them as they are.
TEST(LookupMemoryTest, DevicesReadTheirEndpointAsItIsNow) {
  EmulatedMachine m;
  const std::u16string id = EndpointId(1);
  EndpointSetup(m, id).Property(kIncludeName, kRegDword, DwordData(1));
  ASSERT_TRUE(Succeeded(m.CoInitialize()));
  {
    // The holders live in an inner block so that they release their objects before CoUninitialize
    // and before the live objects are counted.
    ComPtr<DeviceEnumerator> enumerator;
    ASSERT_EQ(m.CoCreateInstance(kClsidMMDeviceEnumerator, nullptr, kClsctxAll,
                                 kIidIMMDeviceEnumerator, enumerator.put_void()),
              kSOk);
    ComPtr<DeviceCollection> devices;
    ASSERT_EQ(enumerator->EnumAudioEndpoints(kERender, kDeviceStateMaskAll, devices.put()), kSOk);
    ComPtr<Device> device;
    ASSERT_EQ(devices->Item(0, device.put()), kSOk);

    // Opens a new store on the same device each time. No value means the store could not be
    // opened; 0 means it opened but held no 32-bit number under the key. A deleted endpoint is
    // thus told apart from one without the flag.
    const auto include = [&]() -> std::optional<std::uint32_t> {
      ComPtr<PropertyStore> store;
      if (device->OpenPropertyStore(kStgmRead, store.put()) != kSOk) return std::nullopt;
      PropVariant v;
      if (store->GetValue(kPkeyIncludeFlag, &v) != kSOk || v.vt != kVtUi4) return 0u;
      return v.ulVal;
    };
    EXPECT_EQ(include(), 1u);
    m.SetDword(PropertiesKey(id), kIncludeName, 2);
    EXPECT_EQ(include(), 2u) << "a value changed in place";
    // The device is kept while its endpoint goes and comes back under the same id, so it must find
    // the endpoint's keys anew and not hold on to the deleted ones.
    m.DeleteKey(RenderKey(id));
    EXPECT_EQ(include(), std::nullopt) << "the endpoint is gone";
    EndpointSetup(m, id).Property(kIncludeName, kRegDword, DwordData(3));
    EXPECT_EQ(include(), 3u) << "the endpoint made again";

    // A store opened before its endpoint was deleted and made again reads
    // the new one.
    ComPtr<PropertyStore> store;
    ASSERT_EQ(device->OpenPropertyStore(kStgmRead, store.put()), kSOk);
    m.DeleteKey(RenderKey(id));
    PropVariant v;
    // With the whole endpoint gone the read itself fails, unlike the case below where only the
    // Properties key is missing.
    EXPECT_EQ(store->GetValue(kPkeyIncludeFlag, &v), kENotFound);
    EndpointSetup(m, id).Property(kIncludeName, kRegDword, DwordData(4));
    ASSERT_EQ(store->GetValue(kPkeyIncludeFlag, &v), kSOk);
    EXPECT_EQ(v.ulVal, 4u);
    // Only its Properties key deleted, then made again.
    m.DeleteKey(PropertiesKey(id));
    ASSERT_EQ(store->GetValue(kPkeyIncludeFlag, &v), kSOk);
    // The endpoint still exists, so the read succeeds and reports an empty value. The type has to
    // be checked here, as the status alone does not show that nothing was found.
    EXPECT_EQ(v.vt, kVtEmpty);
    // Setting the value brings the Properties key back too, and the store opened before both
    // deletions must see it.
    m.SetDword(PropertiesKey(id), kIncludeName, 5);
    ASSERT_EQ(store->GetValue(kPkeyIncludeFlag, &v), kSOk);
    EXPECT_EQ(v.vt, kVtUi4);
    EXPECT_EQ(v.ulVal, 5u);
  }
  m.CoUninitialize();
  EXPECT_EQ(m.LiveObjectCount(), 0u);
}

// Applying edits together (where the machine reuses the key of the previous
// edit and its parent) gives the tree that making each change on its own
// gives.
TEST(LookupMemoryTest, EditsAppliedTogetherMatchEachChangeMadeOnItsOwn) {
  const auto create = [](std::u16string path) {
    RegEdit e;
    e.kind = RegEdit::Kind::kCreateKey;
    e.path = std::move(path);
    return e;
  };
  const auto remove = [](std::u16string path) {
    RegEdit e;
    e.kind = RegEdit::Kind::kDeleteKey;
    e.path = std::move(path);
    return e;
  };
  const auto set = [](std::u16string path, std::u16string name, std::uint32_t v) {
    RegEdit e;
    e.kind = RegEdit::Kind::kSetValue;
    e.path = std::move(path);
    e.value = DwordVal(std::move(name), v);
    return e;
  };
  const auto unset = [](std::u16string path, std::u16string name) {
    RegEdit e;
    e.kind = RegEdit::Kind::kDeleteValue;
    e.path = std::move(path);
    // Only the name is filled in, as a deletion has no type or data to carry.
    e.value.name = std::move(name);
    return e;
  };
  struct EditsCase {
    const char* label;
    std::vector<RegEdit> edits;
  };
  // The cases aim at the points where a reused key or parent could be wrong. In the second, A\P is
  // deleted after x was made below it: y must land under a new A\P, and x must not return. In the
  // first, a\p\X names the existing x in other letters, so that key ends with v as 1 and w as 3.
  const EditsCase cases[] = {
      {"siblings below one parent",
       {create(u"A\\P\\x"), set(u"A\\P\\x", u"v", 1), create(u"A\\P\\y"), set(u"A\\P\\y", u"v", 2),
        set(u"a\\p\\X", u"w", 3)}},
      {"the parent deleted between siblings",
       {create(u"A\\P\\x"), remove(u"A\\P"), create(u"A\\P\\y"), set(u"A\\P\\y", u"v", 1)}},
      {"the key deleted between its values",
       {set(u"A\\P\\x", u"v", 1), remove(u"A\\P\\x"), set(u"A\\P\\x", u"w", 2)}},
      {"a value deleted and set again",
       {set(u"A\\K", u"v", 1), set(u"A\\K", u"w", 2), unset(u"A\\K", u"v"), set(u"A\\K", u"v", 3)}},
      {"paths with empty parts, leading or trailing backslashes",
       {create(u"A\\\\B"), set(u"\\B", u"v", 1), create(u"A\\C\\"), set(u"A\\C\\", u"v", 2),
        create(u"A\\"), set(u"A\\D\\\\E", u"v", 3), create(u"\\"), set(u"", u"root", 4)}},
      {"a path whose parent is the previous key",
       {create(u"A"), create(u"A\\B"), create(u"A\\B\\C")}},
  };
  for (const EditsCase& c : cases) {
    SCOPED_TRACE(c.label);
    EmulatedMachine together;
    together.Apply(c.edits);
    EmulatedMachine oneByOne;  // through the direct-access calls, which remember nothing
    for (const RegEdit& e : c.edits) {
      switch (e.kind) {
        case RegEdit::Kind::kCreateKey:
          oneByOne.CreateKey(e.path);
          break;
        case RegEdit::Kind::kDeleteKey:
          oneByOne.DeleteKey(e.path);
          break;
        case RegEdit::Kind::kSetValue:
          oneByOne.SetValue(e.path, e.value.name, e.value.type, e.value.data);
          break;
        case RegEdit::Kind::kDeleteValue:
          // A batch of one edit has no previous edit whose key could be reused, so this too counts
          // as a change made on its own.
          oneByOne.Apply({e});
          break;
      }
    }
    const std::vector<RegKeyImage> a = together.Export();
    const std::vector<RegKeyImage> b = oneByOne.Export();
    // Stops here on a difference in size, because the loop indexes both lists by the length of the
    // first.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      // Compares the two exports position by position, so the keys must match in order and in
      // spelling as well as in content.
      EXPECT_EQ(a[i].path, b[i].path);
      EXPECT_EQ(a[i].values, b[i].values) << Utf8(a[i].path);
    }
  }
}

}  // namespace
}  // namespace vexlo::test
