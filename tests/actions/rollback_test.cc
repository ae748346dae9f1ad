// Initialise over the rollback journal, and the rollback and commit actions:
// a rollback leaves the machine as it was before initialise, whatever was
// there; a commit keeps initialise's work and drops the journal.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rollback_actions.h"
#include "support/machine_builders.h"
#include "support/machine_fixture.h"
#include "support/rights_audit.h"

namespace vexlo::test {
namespace {

constexpr char16_t kProductCode[] = u"{0D3F6A2B-1C4E-4B7A-9E21-5A6B7C8D9E0F}";
constexpr char16_t kVendor[] = u"Software\\Vexlo Labs";
constexpr char16_t kJournals[] = u"Software\\Vexlo Labs\\Setup Journal";

// The whole tree as text, with every key's own access list and whether it is
// a registry link: what a rollback must give back unchanged. `below`, when
// given, keeps that key and the keys below it only.
std::string Snapshot(const EmulatedMachine& machine, std::u16string_view below = {}) {
  std::string text;
  for (const RegKeyImage& key : machine.ExportWithOwnDescriptors()) {
    if (!below.empty() && AsciiLower(key.path).rfind(AsciiLower(below), 0) != 0) continue;
    text += "[" + Utf8(key.path) + "] " + Utf8(key.sddl) + (key.link ? " link" : "") + "\n";
    for (const RegValueImage& value : key.values) {
      text += "  \"" + Utf8(value.name) + "\" " + std::to_string(value.type) + ":";
      for (std::uint8_t byte : value.data) text += " " + std::to_string(byte);
      text += "\n";
    }
  }
  return text;
}

class RollbackTest : public MachineTest {
 protected:
  // Endpoints 1 and 2 use the product's effect.
  void Endpoints() {
    EndpointSetup(machine_, EndpointId(1)).PreMix(kProductClsidText).ProductValue(7);
    EndpointSetup(machine_, EndpointId(2)).PreMix(kProductClsidText);
  }
  // A root that was there before: a default, a custom access list, and the
  // user's own setting on endpoint 2 with a marker of 0 that initialise
  // replaces.
  void ExistingRoot() {
    SetValues(machine_, kRoot, {DwordVal(u"Volume", 50)});
    ASSERT_TRUE(machine_.SetKeySddl(kRoot, u"D:(A;CI;KA;;;BA)(A;CI;KA;;;SY)(A;CI;KR;;;BU)"));
    SetValues(machine_, EndpointKey(EndpointId(2)),
              {DwordVal(u"Volume", 80), DwordVal(kMarkerName, 0)});
  }
  bool Seeded(int n) const {
    const auto marker = machine_.Value(EndpointKey(EndpointId(n)), kMarkerName);
    return marker && marker->data == DwordData(kMarker);
  }
  setup::ActionReport Rollback(std::u16string_view data = kProductCode) {
    return setup::RunRollbackAction(*platform_, data);
  }
  // What the actions run on: faults_, unless a test puts a wrapper of its own
  // around it.
  Platform* platform_ = &faults_;
};

TEST_F(RollbackTest, RollbackPutsBackWhatInitialiseChanged) {
  struct Case {
    const char* label;
    bool existingRoot;
    faults::FaultingPlatform::Fault fault;  // operation empty: none
    std::uint32_t initialiseStatus;
  };
  const Case cases[] = {
      {"first install, a later action fails", false, {}, 0},
      {"first install, initialise fails after making the root",
       false,
       {"CoCreateInstance", u"", 0, kRegdbEClassNotReg},
       1603},
      {"root there before, a later action fails", true, {}, 0},
      {"root there before, seeding fails half-way",
       true,
       {"RegSetValueEx", u"VexloEndpointIsInitialized", 2, kErrorAccessDenied},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    machine_.DeleteKey(kVendor);
    faults_.ClearFaults();
    Endpoints();
    if (c.existingRoot) ExistingRoot();
    const std::string before = Snapshot(machine_);
    if (!c.fault.operation.empty()) faults_.AddFault(c.fault);
    const setup::ActionReport initialised =
        setup::RunJournaledInitializeAction(*platform_, kProductCode);
    faults_.ClearFaults();
    EXPECT_EQ(initialised.status, c.initialiseStatus) << initialised.message;
    EXPECT_NE(Snapshot(machine_), before) << "initialise changed nothing: nothing is tested";
    const setup::ActionReport rolledBack = Rollback();
    EXPECT_EQ(rolledBack.status, 0u);
    EXPECT_EQ(rolledBack.message.find("could not"), std::string::npos) << rolledBack.message;
    EXPECT_EQ(Snapshot(machine_), before);
    if (!c.existingRoot) {
      EXPECT_FALSE(machine_.KeyExists(kVendor));
    }
  }
}

TEST_F(RollbackTest, CommitKeepsInitialiseAndDropsTheJournal) {
  Endpoints();
  ExistingRoot();
  ASSERT_EQ(setup::RunJournaledInitializeAction(*platform_, kProductCode).status, 0u);
  EXPECT_TRUE(Seeded(1));
  EXPECT_TRUE(Seeded(2)) << "a marker of 0 is replaced";
  ASSERT_TRUE(machine_.KeyExists(kJournals));
  const setup::ActionReport committed = setup::RunCommitAction(*platform_, kProductCode);
  EXPECT_EQ(committed.status, 0u);
  EXPECT_EQ(committed.message, "CommitEndpointsAction: rollback journal discarded");
  EXPECT_FALSE(machine_.KeyExists(kJournals));
  EXPECT_TRUE(Seeded(1));
  // A rollback after the commit has nothing to undo.
  EXPECT_EQ(Rollback().message, "RollbackEndpointsAction: no rollback journal; nothing undone");
  EXPECT_TRUE(Seeded(1));
}

// Initialise over the journal, its rollback and its commit, and the cleanup
// action, make every call through a handle with the rights its documentation
// asks of it (support/rights_audit.h).
TEST_F(RollbackTest, EveryCallHasTheRightsItsDocumentationAsks) {
  RightsAudit audit(faults_);
  platform_ = &audit;
  Endpoints();
  ExistingRoot();
  SetValues(machine_, Join(EndpointKey(EndpointId(9)), u"Ambrel\\Deep"), {DwordVal(u"X", 1)});
  EXPECT_EQ(setup::RunJournaledInitializeAction(*platform_, kProductCode).status, 0u);
  EXPECT_EQ(Rollback().message.find("could not"), std::string::npos);
  EXPECT_EQ(setup::RunJournaledInitializeAction(*platform_, kProductCode).status, 0u);
  EXPECT_EQ(setup::RunCommitAction(*platform_, kProductCode).status, 0u);
  EXPECT_EQ(setup::RunCleanupAction(*platform_).status, 0u);
  EXPECT_FALSE(machine_.KeyExists(EndpointKey(EndpointId(9)))) << "cleanup deleted a tree";
  EXPECT_TRUE(audit.lapses().empty()) << audit.Describe();
}

TEST_F(RollbackTest, TheJournalIsForSystemAndAdministratorsOnly) {
  Endpoints();
  ASSERT_EQ(setup::RunJournaledInitializeAction(*platform_, kProductCode).status, 0u);
  const std::u16string sddl = machine_.KeySddl(kJournals);
  EXPECT_NE(sddl.find(u"D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)"), std::u16string::npos) << Utf8(sddl);
  EXPECT_EQ(sddl.find(u";WD)"), std::u16string::npos) << "Everyone has no access";
  EXPECT_EQ(sddl.find(u";BU)"), std::u16string::npos) << "users have no access";
  ASSERT_EQ(setup::RunCommitAction(*platform_, kProductCode).status, 0u);
}

TEST_F(RollbackTest, AChangeThatCannotBeJournaledIsNotMade) {
  Endpoints();
  ExistingRoot();
  const std::string before = Snapshot(machine_);
  // The journal takes no entry after its first: initialise's first change
  // that needs one is refused, and the install fails.
  faults_.AddFault({"RegSetValueEx", u"Setup Journal", 1, kErrorNoSystemResources});
  const setup::ActionReport report = setup::RunJournaledInitializeAction(*platform_, kProductCode);
  faults_.ClearFaults();
  EXPECT_EQ(report.status, 1603u) << report.message;
  EXPECT_NE(report.message.find("ERROR_NO_SYSTEM_RESOURCES"), std::string::npos) << report.message;
  Rollback();
  EXPECT_EQ(Snapshot(machine_), before);
}

TEST_F(RollbackTest, AStaleJournalIsNeverUndone) {
  // A journal left by an install that neither committed nor rolled back
  // names a key that exists now; starting a new journal drops it.
  Endpoints();
  ExistingRoot();
  {
    setup::JournalStore stale(machine_, kProductCode);
    ASSERT_EQ(stale.Begin(), kErrorSuccess);
    setup::JournalEntry entry;
    entry.path = kRoot;
    ASSERT_EQ(stale.Append(entry), kErrorSuccess);
  }
  ASSERT_EQ(setup::RunJournaledInitializeAction(*platform_, kProductCode).status, 0u);
  Rollback();
  EXPECT_TRUE(machine_.KeyExists(kRoot));
  EXPECT_EQ(machine_.Value(kRoot, u"Volume")->data, DwordData(50));
}

TEST_F(RollbackTest, CustomActionDataThatNamesNoJournal) {
  Endpoints();
  // Without data, initialise as before, journaling nothing.
  const setup::ActionReport plain = setup::RunJournaledInitializeAction(*platform_, u"");
  EXPECT_EQ(plain.status, 0u);
  EXPECT_EQ(plain.message, "InitializeEndpointsAction: endpoints initialised");
  EXPECT_FALSE(machine_.KeyExists(kJournals));
  EXPECT_TRUE(Seeded(1));

  // Anything but a braced GUID fails the install and changes nothing.
  machine_.DeleteKey(kVendor);
  const std::string before = Snapshot(machine_);
  const std::u16string bad[] = {u"..\\Microsoft", u"{0D3F6A2B-1C4E-4B7A-9E21-5A6B7C8D9E0F}\\x",
                                u"0D3F6A2B-1C4E-4B7A-9E21-5A6B7C8D9E0F"};
  for (const std::u16string& data : bad) {
    SCOPED_TRACE(Utf8(data));
    const setup::ActionReport report = setup::RunJournaledInitializeAction(*platform_, data);
    EXPECT_EQ(report.status, 1603u);
    EXPECT_EQ(report.message, "InitializeEndpointsAction: CustomActionData '" + Utf8(data) +
                                  "' is not a braced GUID naming the rollback journal; nothing "
                                  "changed");
    EXPECT_EQ(Snapshot(machine_), before);
    EXPECT_EQ(Rollback(data).status, 0u);
    EXPECT_EQ(setup::RunCommitAction(*platform_, data).status, 0u);
    EXPECT_EQ(Snapshot(machine_), before);
  }
}

// --- Registry links below the root and below the journals ---
//
// Any user may create keys below the root, and the creator of a key may
// make it a link or delete it and put a link of its name there; a link
// below the journals would take an administrator. Nothing the rollback or
// the journal deletes or writes reaches a link's target.

constexpr char16_t kVictim[] = u"Software\\Victim";
constexpr char16_t kJournal[] =
    u"Software\\Vexlo Labs\\Setup Journal\\{0D3F6A2B-1C4E-4B7A-9E21-5A6B7C8D9E0F}";

class RollbackLinksTest : public RollbackTest {
 protected:
  // A key of the machine a link could lead to: values of the names seeding
  // writes, a subkey of an endpoint's name and a feature's, its own access
  // list.
  void Victim() {
    SetValues(machine_, kVictim,
              {DwordVal(u"Volume", 1), DwordVal(u"Enabled", 5), DwordVal(kMarkerName, 9)});
    SetValues(machine_, Join(kVictim, EndpointId(1)), {DwordVal(u"Level", 2)});
    SetValues(machine_, Join(kVictim, u"Ambrel"), {DwordVal(u"Level", 3)});
    ASSERT_TRUE(machine_.SetKeySddl(kVictim, u"D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)"));
  }
  // A user's link at `path` (a key there goes first) to the victim.
  void PlantLink(const std::u16string& path) {
    machine_.DeleteKey(path);
    UniqueHkey link(machine_);
    ASSERT_EQ(
        machine_.RegCreateKeyEx(HkeyLocalMachine(), path.c_str(), 0, nullptr, kRegOptionCreateLink,
                                kKeyAllAccess | kKeyWow64_64Key, nullptr, link.put(), nullptr),
        kErrorSuccess);
    const std::u16string target = std::u16string(u"\\Registry\\Machine\\") + kVictim;
    std::vector<std::uint8_t> data;
    for (char16_t c : target) {
      data.push_back(static_cast<std::uint8_t>(c));
      data.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    ASSERT_EQ(machine_.RegSetValueEx(link.get(), kSymbolicLinkValueName, kRegLink, data.data(),
                                     static_cast<std::uint32_t>(data.size())),
              kErrorSuccess);
  }
  bool IsLink(std::u16string_view path) const {
    for (const RegKeyImage& key : machine_.Export()) {
      if (key.link && AsciiLower(key.path) == AsciiLower(path)) return true;
    }
    return false;
  }
};

TEST_F(RollbackLinksTest, ALinkInATreeInitialiseMadeGoesAsTheLink) {
  struct Case {
    const char* label;
    bool existingRoot;
    std::u16string link;  // planted after initialise
  };
  const Case cases[] = {
      {"below a settings key it made", true, Join(EndpointKey(EndpointId(1)), u"Planted")},
      {"below a feature key it made in a settings key that was there", true,
       Join(EndpointKey(EndpointId(2)), u"Ambrel\\Deep\\Planted")},
      {"a settings key it made, replaced by a link", true, EndpointKey(EndpointId(1))},
      {"a feature key it made, replaced by a link", true,
       Join(EndpointKey(EndpointId(2)), u"Ambrel")},
      {"below a new root, on a first install", false, Join(EndpointKey(EndpointId(1)), u"Planted")},
      {"a new root replaced by a link, on a first install", false, kRoot},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    machine_.DeleteKey(kVendor);
    machine_.DeleteKey(kVictim);
    Endpoints();
    if (c.existingRoot) ExistingRoot();
    Victim();
    const std::string before = Snapshot(machine_);
    ASSERT_EQ(setup::RunJournaledInitializeAction(*platform_, kProductCode).status, 0u);
    PlantLink(c.link);
    ASSERT_TRUE(IsLink(c.link));
    const setup::ActionReport report = Rollback();
    EXPECT_EQ(report.message.find("could not"), std::string::npos) << report.message;
    EXPECT_NE(report.message.find("; 1 registry link(s) below keys initialise made deleted as "
                                  "links, their targets kept"),
              std::string::npos)
        << report.message;
    EXPECT_FALSE(machine_.KeyExists(c.link)) << "the link went";
    EXPECT_EQ(Snapshot(machine_), before) << "the victim kept every key and value";
  }
}

TEST_F(RollbackLinksTest, NothingIsUndoneThroughALink) {
  struct Case {
    const char* label;
    std::u16string link;
  };
  const Case cases[] = {
      // Initialise added "Enabled" to it, replaced its marker and made its
      // feature keys.
      {"a settings key that was there", EndpointKey(EndpointId(2))},
      // Every entry but the vendor's is below it, the root's access list
      // among them.
      {"the root, a key on the way", kRoot},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    machine_.DeleteKey(kVendor);
    machine_.DeleteKey(kVictim);
    Endpoints();
    ExistingRoot();
    SetValues(machine_, kRoot, {DwordVal(u"Enabled", 1)});
    Victim();
    const std::string victim = Snapshot(machine_, kVictim);
    ASSERT_EQ(setup::RunJournaledInitializeAction(*platform_, kProductCode).status, 0u);
    PlantLink(c.link);
    const setup::ActionReport report = Rollback();
    EXPECT_NE(report.message.find("could not be undone; registry link(s) not followed: " +
                                  Utf8(c.link) + " (to \\Registry\\Machine\\Software\\Victim)"),
              std::string::npos)
        << report.message;
    EXPECT_EQ(Snapshot(machine_, kVictim), victim) << "nothing deleted or written through it";
    EXPECT_TRUE(IsLink(c.link)) << "a link the rollback did not make stays";
    EXPECT_FALSE(machine_.KeyExists(kJournals));
  }
}

TEST_F(RollbackLinksTest, TheJournalsOwnDeletionsDeleteALinkAsTheLink) {
  enum class Drop { kNextInitialise, kCommit, kRollback };
  struct Case {
    const char* label;
    std::u16string link;
    Drop drop;
  };
  const Case cases[] = {
      {"a link in a stale journal", Join(kJournal, u"Planted"), Drop::kNextInitialise},
      {"a link among a stale journal's entries", Join(kJournal, u"00000000\\Planted"),
       Drop::kNextInitialise},
      {"a stale journal that is a link", kJournal, Drop::kNextInitialise},
      {"a link in a journal a commit drops", Join(kJournal, u"00000000\\Planted"), Drop::kCommit},
      {"a link in a journal a rollback reads and drops", Join(kJournal, u"00000000\\Planted"),
       Drop::kRollback},
      // Its entries are not read from the link's target.
      {"a journal's key of entries that is a link", Join(kJournal, u"00000000"), Drop::kRollback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    machine_.DeleteKey(kVendor);
    machine_.DeleteKey(kVictim);
    Endpoints();
    ExistingRoot();
    Victim();
    // What a journal read through a link to the victim would undo.
    setup::JournalEntry planted;
    planted.path = Join(kVictim, u"Ambrel");
    machine_.SetValue(kVictim, u"00000000", kRegBinary, setup::EncodeEntry(planted));
    const std::string victim = Snapshot(machine_, kVictim);
    ASSERT_EQ(setup::RunJournaledInitializeAction(*platform_, kProductCode).status, 0u);
    PlantLink(c.link);
    switch (c.drop) {
      case Drop::kNextInitialise: {
        // The journal is left behind; the next install starts a new one.
        const setup::ActionReport report =
            setup::RunJournaledInitializeAction(*platform_, kProductCode);
        EXPECT_EQ(report.status, 0u) << report.message;
        EXPECT_FALSE(IsLink(c.link));
        EXPECT_TRUE(machine_.KeyExists(kJournal)) << "the new journal";
        EXPECT_EQ(setup::RunCommitAction(*platform_, kProductCode).status, 0u);
        break;
      }
      case Drop::kCommit:
        EXPECT_EQ(setup::RunCommitAction(*platform_, kProductCode).status, 0u);
        break;
      case Drop::kRollback:
        EXPECT_EQ(Rollback().status, 0u);
        break;
    }
    EXPECT_FALSE(machine_.KeyExists(kJournals));
    EXPECT_EQ(Snapshot(machine_, kVictim), victim);
  }
}

TEST_F(RollbackLinksTest, AVendorKeyThatIsALinkStartsNoJournal) {
  Endpoints();
  Victim();
  PlantLink(kVendor);
  const std::string before = Snapshot(machine_);
  const setup::ActionReport report = setup::RunJournaledInitializeAction(*platform_, kProductCode);
  EXPECT_EQ(report.status, 1603u);
  EXPECT_NE(report.message.find("could not start the rollback journal"), std::string::npos)
      << report.message;
  EXPECT_EQ(Snapshot(machine_), before);
}

TEST(RollbackJournalEntry, RoundTripsAndRejectsWhatIsNotOneEntry) {
  setup::JournalEntry entry;
  entry.kind = setup::JournalEntry::Kind::kReplacedValue;
  entry.path = u"Software\\Vexlo Labs\\APO\\{X}";
  entry.name = u"";
  entry.type = kRegBinary;
  entry.data = {0, 1, 2, 255};
  const std::vector<std::uint8_t> bytes = setup::EncodeEntry(entry);
  setup::JournalEntry decoded;
  ASSERT_TRUE(setup::DecodeEntry(bytes.data(), bytes.size(), &decoded));
  EXPECT_TRUE(decoded == entry);

  struct Case {
    const char* label;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<std::uint8_t> longer = bytes;
  longer.push_back(0);
  std::vector<std::uint8_t> unknownKind = bytes;
  unknownKind[0] = 9;
  setup::JournalEntry shallow = entry;
  shallow.kind = setup::JournalEntry::Kind::kCreatedKey;
  shallow.path = u"Software";
  // The registry calls take NUL-terminated names: the cut-short name would
  // be another key's or value's.
  setup::JournalEntry nulInPath = entry;
  nulInPath.path = std::u16string(u"Software\\Vexlo Labs\\APO\\{X}\0Planted", 35);
  setup::JournalEntry nulInName = entry;
  nulInName.name = std::u16string(u"Volume\0x", 8);
  const Case cases[] = {
      {"cut short", std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 1)},
      {"bytes after the entry", longer},
      {"unknown kind", unknownKind},
      {"a top-level key", setup::EncodeEntry(shallow)},
      {"a NUL in the path", setup::EncodeEntry(nulInPath)},
      {"a NUL in the name", setup::EncodeEntry(nulInName)},
      {"empty", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(setup::DecodeEntry(c.bytes.data(), c.bytes.size(), &decoded));
  }
}

}  // namespace
}  // namespace vexlo::test
