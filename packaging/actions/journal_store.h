#pragma once

// What an install's initialise changed, kept so that a failed install can put
// it back. Initialise runs over a JournalingPlatform, which writes one entry
// to the journal before each change it lets through: a key that did not
// exist, a value added or replaced, an access list replaced. The rollback
// action reads the entries back and undoes them, newest first; the commit
// action discards the journal.
//
// The journal is a key of its own, {NAME} below
// HKLM\Software\Vexlo Labs\Setup Journal (64-bit view), whose parent has
// an access list for SYSTEM and the administrators only, not inherited: the
// product root below the same vendor key lets Everyone set values, so the
// journal is never kept there.

#include <cstdint>
#include <string>
#include <vector>

#include "journal_entry.h"
#include "platform/holders.h"
#include "platform/platform.h"

namespace vexlo::setup {

// The vendor key the journals live below, and their parent key.
inline constexpr char16_t kVendorKeyPath[] = u"Software\\Vexlo Labs";
inline constexpr char16_t kJournalParentPath[] = u"Software\\Vexlo Labs\\Setup Journal";
// The parent's access list: SYSTEM and the administrators, for the key and
// (CI) for every journal below it; protected from inheritance (P).
inline constexpr char16_t kJournalSddl[] = u"D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)";

// Entries per subkey of a journal.
inline constexpr std::uint32_t kEntriesPerJournalKey = 1024;

// One named journal on a platform (the real one, not a journaling wrapper).
// Every key of it is reached as itself, one component at a time from
// HKEY_LOCAL_MACHINE (safe_keys.h), and deleted key by key: a link planted
// there is refused, or deleted as the link, and never followed.
//
// The entries are REG_BINARY values named by their position, eight decimal
// digits, so that the names sort in the order the entries were added; they
// live in subkeys of the journal of kEntriesPerJournalKey each, named by
// their first entry's position divided by that number, so that no key gets
// a value list long enough to make every write to it slow.
class JournalStore {
 public:
  JournalStore(Platform& platform, std::u16string name);
  ~JournalStore() = default;
  JournalStore(const JournalStore&) = delete;
  JournalStore& operator=(const JournalStore&) = delete;

  // Starts an empty journal: one left by an install that neither committed
  // nor rolled back is dropped unread. When the vendor key does not exist
  // yet, the first entry says so, since making the journal makes it. The
  // journal stays open until the store goes.
  Status Begin();
  // Adds an entry after those already there (after Begin only).
  Status Append(const JournalEntry& entry);
  // Takes back the entry Append added last, for a change that was not made
  // after all.
  Status DropLast();
  // The entries in the order they were added. kErrorFileNotFound when there
  // is no journal; an entry that cannot be read is counted in *unreadable.
  Status Load(std::vector<JournalEntry>* entries, std::size_t* unreadable) const;
  // Deletes the journal, and its parent when no other journal is left.
  void Discard();

  const std::u16string& path() const { return path_; }

 private:
  Platform& platform_;
  std::u16string name_;
  std::u16string path_;
  UniqueHkey journal_;  // from Begin on
  UniqueHkey part_;     // the subkey that takes the entry at next_
  std::uint32_t partIndex_ = 0;
  std::uint32_t next_ = 0;
};

}  // namespace vexlo::setup
