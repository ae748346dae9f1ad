// The journaling wrapper at the seam, as the passes call it through the
// link-safe walks (one component at a time below a handle, kRegOptionOpenLink)
// and as they call it with whole paths, its deletions, the entries it takes
// back, and the journal's layout.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "journal_entry.h"
#include "journal_store.h"
#include "journal_undo.h"
#include "journaling_platform.h"
#include "platform/forwarding_platform.h"
#include "platform/safe_keys.h"
#include "support/machine_builders.h"
#include "support/machine_fixture.h"

namespace vexlo::test {
namespace {

using setup::JournalEntry;
using Kind = JournalEntry::Kind;

constexpr char16_t kProductCode[] = u"{0D3F6A2B-1C4E-4B7A-9E21-5A6B7C8D9E0F}";
constexpr char16_t kJournalPath[] =
    u"Software\\Vexlo Labs\\Setup Journal\\{0D3F6A2B-1C4E-4B7A-9E21-5A6B7C8D9E0F}";
constexpr std::uint32_t kQuerySet = kKeyQueryValue | kKeySetValue;

std::string Snapshot(const EmulatedMachine& machine) {
  std::string text;
  for (const RegKeyImage& key : machine.ExportWithOwnDescriptors()) {
    text += "[" + Utf8(key.path) + "] " + Utf8(key.sddl) + "\n";
    for (const RegValueImage& value : key.values) {
      text += "  \"" + Utf8(value.name) + "\" " + std::to_string(value.type) + ":";
      for (std::uint8_t byte : value.data) text += " " + std::to_string(byte);
      text += "\n";
    }
  }
  return text;
}

JournalEntry Entry(Kind kind, std::u16string path, std::u16string name = u"",
                   std::uint32_t type = 0, std::vector<std::uint8_t> data = {}) {
  JournalEntry entry;
  entry.kind = kind;
  entry.path = std::move(path);
  entry.name = std::move(name);
  entry.type = type;
  entry.data = std::move(data);
  return entry;
}

std::string Describe(const std::vector<JournalEntry>& entries) {
  std::string text;
  for (const JournalEntry& e : entries) {
    text += std::to_string(static_cast<int>(e.kind)) + " " + Utf8(e.path) + " | " + Utf8(e.name) +
            " " + std::to_string(e.type) + ":" + std::to_string(e.data.size()) + "\n";
  }
  return text;
}

Status SetDword(Platform& platform, Hkey key, const char16_t* name, std::uint32_t value) {
  const std::vector<std::uint8_t> data = DwordData(value);
  return platform.RegSetValueEx(key, name, kRegDword, data.data(),
                                static_cast<std::uint32_t>(data.size()));
}

class JournalingTest : public MachineTest {
 protected:
  // The root with two values, an endpoint's settings key that a user made
  // (empty) and a feature key.
  void SetUp() override {
    MachineTest::SetUp();
    SetValues(machine_, kRoot, {DwordVal(u"Volume", 50), DwordVal(u"Stale", 3)});
    machine_.CreateKey(EndpointKey(u"{E}"));
    SetValues(machine_, Join(kRoot, u"Ambrel"), {DwordVal(u"Level", 5)});
    before_ = Snapshot(machine_);
    ASSERT_EQ(journal_.Begin(), kErrorSuccess);
  }
  void TearDown() override {
    journal_.Discard();
    MachineTest::TearDown();
  }
  std::vector<JournalEntry> Entries() const {
    std::vector<JournalEntry> entries;
    std::size_t unreadable = 0;
    EXPECT_EQ(journal_.Load(&entries, &unreadable), kErrorSuccess);
    EXPECT_EQ(unreadable, 0u);
    return entries;
  }
  // Undoes the journal and drops it: the machine must be as before.
  void ExpectRolledBack() {
    const setup::RollbackResult result = setup::UndoEntries(faults_, Entries());
    EXPECT_EQ(result.failed, 0u);
    journal_.Discard();
    EXPECT_EQ(Snapshot(machine_), before_);
  }

  std::string before_;
  setup::JournalStore journal_{faults_, kProductCode};
  setup::JournalingPlatform journaling_{faults_, journal_};
};

TEST_F(JournalingTest, KeysMadeOneComponentAtATimeAndTheirValues) {
  Platform& p = journaling_;
  {
    // As the link-safe walk makes keys: each component below the handle of
    // the one before, opened as itself. Only the shallowest new key is
    // journaled; what is made and written below it goes with its tree.
    UniqueHkey deep(p);
    ASSERT_EQ(CreateKeyNoLinks(p, HkeyLocalMachine(), u"", EndpointKey(u"{E}\\Galvor\\Deep"),
                               kQuerySet, &deep),
              kErrorSuccess);
    EXPECT_EQ(SetDword(p, deep.get(), u"Level", 1), kErrorSuccess);
    UniqueHkey other(p);
    ASSERT_EQ(CreateKeyNoLinks(p, HkeyLocalMachine(), u"", EndpointKey(u"{e}\\GALVOR\\Other"),
                               kQuerySet, &other),
              kErrorSuccess);
    EXPECT_EQ(SetDword(p, other.get(), u"Level", 2), kErrorSuccess);
  }
  {
    // A key that was there, reached below a handle: its values are
    // journaled once each, by the path of the handle.
    UniqueHkey vendor(p);
    ASSERT_EQ(OpenKeyNoLinks(p, HkeyLocalMachine(), u"", u"Software\\Vexlo Labs", kKeyQueryValue,
                             &vendor),
              kErrorSuccess);
    UniqueHkey endpoint(p);
    ASSERT_EQ(
        OpenKeyNoLinks(p, vendor.get(), u"Software\\Vexlo Labs", u"APO\\{E}", kQuerySet, &endpoint),
        kErrorSuccess);
    EXPECT_EQ(SetDword(p, endpoint.get(), u"Volume", 70), kErrorSuccess);
    EXPECT_EQ(SetDword(p, endpoint.get(), u"VOLUME", 71), kErrorSuccess);
    UniqueHkey root(p);
    ASSERT_EQ(OpenKeyNoLinks(p, vendor.get(), u"Software\\Vexlo Labs", u"APO", kQuerySet, &root),
              kErrorSuccess);
    EXPECT_EQ(SetDword(p, root.get(), u"Volume", 90), kErrorSuccess);
    // A value deleted is journaled as replaced; one that is not there
    // changes nothing and is not journaled.
    EXPECT_EQ(p.RegDeleteValue(root.get(), u"Stale"), kErrorSuccess);
    EXPECT_EQ(p.RegDeleteValue(root.get(), u"Missing"), kErrorFileNotFound);
  }
  {
    // Whole paths from HKEY_LOCAL_MACHINE, as the passes open them today.
    UniqueHkey feature(p);
    ASSERT_EQ(p.RegCreateKeyEx(HkeyLocalMachine(), Join(kRoot, u"Ambrel").c_str(), 0, nullptr, 0,
                               kQuerySet | kKeyWow64_64Key, nullptr, feature.put(), nullptr),
              kErrorSuccess);
    EXPECT_EQ(SetDword(p, feature.get(), u"Level", 6), kErrorSuccess);
    UniqueHkey kestin(p);
    ASSERT_EQ(p.RegCreateKeyEx(HkeyLocalMachine(), Join(kRoot, u"Kestin\\Sub").c_str(), 0, nullptr,
                               0, kQuerySet | kKeyWow64_64Key, nullptr, kestin.put(), nullptr),
              kErrorSuccess);
  }
  const std::vector<JournalEntry> expected = {
      Entry(Kind::kCreatedKey, EndpointKey(u"{E}\\Galvor")),
      Entry(Kind::kAddedValue, EndpointKey(u"{E}"), u"Volume"),
      Entry(Kind::kReplacedValue, kRoot, u"Volume", kRegDword, DwordData(50)),
      Entry(Kind::kReplacedValue, kRoot, u"Stale", kRegDword, DwordData(3)),
      Entry(Kind::kReplacedValue, Join(kRoot, u"Ambrel"), u"Level", kRegDword, DwordData(5)),
      Entry(Kind::kCreatedKey, Join(kRoot, u"Kestin")),
  };
  EXPECT_EQ(Describe(Entries()), Describe(expected));
  EXPECT_TRUE(Entries() == expected);
  ExpectRolledBack();
}

TEST_F(JournalingTest, DeletionsItCannotPutBackAreRefused) {
  Platform& p = journaling_;
  UniqueHkey made(p);
  ASSERT_EQ(CreateKeyNoLinks(p, HkeyLocalMachine(), u"", EndpointKey(u"{N}\\Sub"),
                             kQuerySet | kDelete, &made),
            kErrorSuccess);
  UniqueHkey there(p);
  ASSERT_EQ(OpenKeyNoLinks(p, HkeyLocalMachine(), u"", Join(kRoot, u"Ambrel"), kQuerySet | kDelete,
                           &there),
            kErrorSuccess);
  struct Case {
    const char* label;
    Status status;
    Status expected;
    std::u16string stays;  // empty: none
  };
  const Case cases[] = {
      {"a key that was there", p.NtDeleteKey(there.get()), kErrorAccessDenied,
       Join(kRoot, u"Ambrel")},
      {"a key within a tree it made", p.NtDeleteKey(made.get()), kErrorSuccess, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.status, c.expected);
    if (!c.stays.empty()) {
      EXPECT_TRUE(machine_.KeyExists(c.stays));
    }
  }
  EXPECT_FALSE(machine_.KeyExists(EndpointKey(u"{N}\\Sub")));
  EXPECT_EQ(Describe(Entries()), Describe({Entry(Kind::kCreatedKey, EndpointKey(u"{N}"))}));
  ExpectRolledBack();
}

// Creates a key on the machine just before the next create passes through:
// another writer that gets there between the journal's test and the create.
class RacingPlatform : public ForwardingPlatform {
 public:
  RacingPlatform(Platform& inner, EmulatedMachine& machine)
      : ForwardingPlatform(inner), m_(machine) {}
  Status RegCreateKeyEx(Hkey key, const char16_t* subKey, std::uint32_t reserved,
                        const char16_t* keyClass, std::uint32_t options, std::uint32_t access,
                        const void* securityAttributes, Hkey* result,
                        std::uint32_t* disposition) override {
    if (!race.empty()) SetValues(m_, std::exchange(race, u""), {DwordVal(u"Mine", 1)});
    return ForwardingPlatform::RegCreateKeyEx(key, subKey, reserved, keyClass, options, access,
                                              securityAttributes, result, disposition);
  }
  std::u16string race;

 private:
  EmulatedMachine& m_;
};

TEST_F(JournalingTest, AnEntryIsTakenBackWhenItsChangeWasNotMade) {
  RacingPlatform racing(faults_, machine_);
  setup::JournalingPlatform p(racing, journal_);
  UniqueHkey root(p);
  ASSERT_EQ(OpenKeyNoLinks(p, HkeyLocalMachine(), u"", kRoot, kQuerySet, &root), kErrorSuccess);

  // The create fails: nothing was made, and a key of that name made later
  // by someone else is not the rollback's to delete.
  faults_.AddFault({"RegCreateKeyEx", u"{F}", 0, kErrorAccessDenied});
  UniqueHkey failed(p);
  EXPECT_EQ(CreateKeyNoLinks(p, root.get(), kRoot, u"{F}", kQuerySet, &failed), kErrorAccessDenied);
  faults_.ClearFaults();
  // Value writes fail: nothing changed. A user then sets the value that
  // was to be added, which the rollback must not delete.
  faults_.AddFault({"RegSetValueEx", u"APO|Volume", 0, kErrorAccessDenied});
  faults_.AddFault({"RegSetValueEx", u"APO|Added", 0, kErrorAccessDenied});
  EXPECT_EQ(SetDword(p, root.get(), u"Volume", 1), kErrorAccessDenied);
  EXPECT_EQ(SetDword(p, root.get(), u"Added", 1), kErrorAccessDenied);
  faults_.ClearFaults();
  machine_.SetDword(kRoot, u"Added", 7);
  // A user makes the key between the journal's test and the create: the
  // create opens the user's key.
  racing.race = EndpointKey(u"{R}");
  UniqueHkey raced(p);
  std::uint32_t disposition = 0;
  ASSERT_EQ(CreateKeyNoLinks(p, root.get(), kRoot, u"{R}", kQuerySet, &raced, &disposition),
            kErrorSuccess);
  EXPECT_EQ(disposition, kRegOpenedExistingKey);
  // Later changes of the same things are journaled as first changes.
  EXPECT_EQ(SetDword(p, root.get(), u"Volume", 2), kErrorSuccess);
  EXPECT_EQ(SetDword(p, raced.get(), u"Mine", 2), kErrorSuccess);
  EXPECT_EQ(Describe(Entries()),
            Describe({Entry(Kind::kReplacedValue, kRoot, u"Volume", kRegDword, DwordData(50)),
                      Entry(Kind::kReplacedValue, EndpointKey(u"{R}"), u"Mine", kRegDword,
                            DwordData(1))}));
  setup::UndoEntries(faults_, Entries());
  ASSERT_TRUE(machine_.Value(EndpointKey(u"{R}"), u"Mine"));
  EXPECT_EQ(machine_.Value(EndpointKey(u"{R}"), u"Mine")->data, DwordData(1)) << "the user's key";
  EXPECT_EQ(machine_.Value(kRoot, u"Volume")->data, DwordData(50));
  ASSERT_TRUE(machine_.Value(kRoot, u"Added")) << "the user's value";
  EXPECT_EQ(machine_.Value(kRoot, u"Added")->data, DwordData(7));
}

TEST_F(JournalingTest, WritesThroughHandlesItDidNotHandOutAreRefused) {
  UniqueHkey direct(machine_);
  ASSERT_EQ(OpenKeyNoLinks(machine_, HkeyLocalMachine(), u"", kRoot, kQuerySet, &direct),
            kErrorSuccess);
  UniqueHkey made(machine_);
  EXPECT_EQ(journaling_.RegCreateKeyEx(direct.get(), u"{X}", 0, nullptr, 0, kQuerySet, nullptr,
                                       made.put(), nullptr),
            kErrorInvalidHandle);
  EXPECT_EQ(SetDword(journaling_, direct.get(), u"Volume", 1), kErrorInvalidHandle);
  EXPECT_EQ(journaling_.RegDeleteValue(direct.get(), u"Volume"), kErrorInvalidHandle);
  direct.reset();
  journal_.Discard();
  EXPECT_EQ(Snapshot(machine_), before_);
}

TEST_F(JournalingTest, EntriesAreSpreadOverKeysAndReadBackInOrder) {
  // Two and a half keys' worth of entries.
  const std::uint32_t n = 2 * setup::kEntriesPerJournalKey + setup::kEntriesPerJournalKey / 2;
  std::vector<JournalEntry> appended;
  for (std::uint32_t i = 0; i < n; ++i) {
    appended.push_back(Entry(Kind::kAddedValue, kRoot, u"V" + Utf16(std::to_string(i))));
    ASSERT_EQ(journal_.Append(appended.back()), kErrorSuccess);
  }
  ASSERT_EQ(journal_.DropLast(), kErrorSuccess);
  appended.pop_back();
  std::size_t keys = 0;
  std::size_t mostValues = 0;
  for (const RegKeyImage& key : machine_.Export()) {
    if (key.path.rfind(kJournalPath, 0) != 0) continue;
    ++keys;
    mostValues = std::max(mostValues, key.values.size());
  }
  EXPECT_EQ(keys, 4u) << "the journal and three keys of entries";
  EXPECT_EQ(mostValues, setup::kEntriesPerJournalKey);
  EXPECT_TRUE(Entries() == appended);

  // What the journal did not write is counted, not read: a key of another
  // name, a value of another name or type.
  SetValues(machine_, Join(kJournalPath, u"Notes"), {DwordVal(u"00000000", 1)});
  SetValues(machine_, Join(kJournalPath, u"00000000"),
            {DwordVal(u"Extra", 1), DwordVal(u"00099999", 1)});
  std::vector<JournalEntry> loaded;
  std::size_t unreadable = 0;
  ASSERT_EQ(journal_.Load(&loaded, &unreadable), kErrorSuccess);
  EXPECT_EQ(unreadable, 3u);
  EXPECT_TRUE(loaded == appended);
}

TEST_F(JournalingTest, AJournalOfTheEarlierLayoutIsRead) {
  // Its entries are values of the journal key itself.
  const JournalEntry first = Entry(Kind::kAddedValue, kRoot, u"A");
  const JournalEntry second = Entry(Kind::kCreatedKey, EndpointKey(u"{B}"));
  machine_.SetValue(kJournalPath, u"00000001", kRegBinary, setup::EncodeEntry(second));
  machine_.SetValue(kJournalPath, u"00000000", kRegBinary, setup::EncodeEntry(first));
  EXPECT_TRUE(Entries() == (std::vector<JournalEntry>{first, second}));
}

}  // namespace
}  // namespace vexlo::test
