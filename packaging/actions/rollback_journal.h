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
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/forwarding_platform.h"
#include "platform/holders.h"
#include "platform/platform.h"
#include "platform/safe_keys.h"

namespace vexlo::setup {

// The vendor key the journals live below, and their parent key.
inline constexpr char16_t kVendorKeyPath[] = u"Software\\Vexlo Labs";
inline constexpr char16_t kJournalParentPath[] = u"Software\\Vexlo Labs\\Setup Journal";
// The parent's access list: SYSTEM and the administrators, for the key and
// (CI) for every journal below it; protected from inheritance (P).
inline constexpr char16_t kJournalSddl[] = u"D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)";

struct JournalEntry {
  enum class Kind : std::uint32_t {
    kCreatedKey = 1,        // path did not exist: its whole tree goes
    kAddedValue = 2,        // value name of path did not exist: it is deleted
    kReplacedValue = 3,     // value name of path held type/data: written back
    kReplacedSecurity = 4,  // path's security (type: the information flags)
                            // was the SDDL text in data (UTF-16): set back
  };
  Kind kind = Kind::kCreatedKey;
  std::u16string path;  // below HKEY_LOCAL_MACHINE, 64-bit view
  std::u16string name;
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;

  friend bool operator==(const JournalEntry& a, const JournalEntry& b) {
    return a.kind == b.kind && a.path == b.path && a.name == b.name && a.type == b.type &&
           a.data == b.data;
  }
};

// The entry as the journal stores it, and back. Decode is false for bytes
// that are not one whole entry, and for an entry whose path or name holds a
// NUL (the registry calls would name another key or value by it).
std::vector<std::uint8_t> EncodeEntry(const JournalEntry& entry);
bool DecodeEntry(const std::uint8_t* bytes, std::size_t size, JournalEntry* entry);

// A journal's name is the braced GUID (of the product) the installer hands
// the action, folded to upper case; anything else names no journal.
bool ValidJournalName(std::u16string_view text, std::u16string* name);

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

// A Platform that passes every call on and journals the registry changes it
// lets through before it makes them. A change it could not journal is not
// made: the call returns the journal's error. A change that turns out not
// to be made (the call failed, or the key it journaled as new was there
// after all) takes its entry back. Changes below a key this wrapper created
// are not journaled one by one: the key's tree goes whole.
//
// It follows the paths of the handles it hands out, whether a pass opens a
// whole path from HKEY_LOCAL_MACHINE or one component at a time below a
// handle (as CreateKeyNoLinks does, with kRegOptionOpenLink); an entry names
// a key by that path. What a change replaces is read through the caller's
// handle (or one opened anew on the same key), never by the path, so it is
// read from the key the change is made to. Writes and creates through a
// handle this wrapper did not hand out are refused (kErrorInvalidHandle).
//
// Deletions: the initialise pass deletes nothing, but a deletion this
// wrapper lets through is journaled or refused, never passed on unseen. A
// value deleted is journaled as replaced (rollback writes it back). A key
// (NtDeleteKey) may go only within a tree this wrapper created, which goes
// whole anyway; any other key is refused (kErrorAccessDenied): the journal
// cannot make a key again. RegDeleteTree is always refused: a delete by name
// follows a link to its target.
//
// Every key is taken to be in the 64-bit view, as the passes open them all.
class JournalingPlatform : public ForwardingPlatform {
 public:
  JournalingPlatform(Platform& inner, JournalStore& journal);
  ~JournalingPlatform() override = default;

  Status RegOpenKeyEx(Hkey key, const char16_t* subKey, std::uint32_t options, std::uint32_t access,
                      Hkey* result) override;
  Status RegCreateKeyEx(Hkey key, const char16_t* subKey, std::uint32_t reserved,
                        const char16_t* keyClass, std::uint32_t options, std::uint32_t access,
                        const void* securityAttributes, Hkey* result,
                        std::uint32_t* disposition) override;
  Status RegCloseKey(Hkey key) override;
  Status RegSetValueEx(Hkey key, const char16_t* valueName, std::uint32_t type,
                       const std::uint8_t* data, std::uint32_t dataSize) override;
  Status RegDeleteTree(Hkey key, const char16_t* subKey) override;
  Status RegDeleteValue(Hkey key, const char16_t* valueName) override;
  Status NtDeleteKey(Hkey key) override;
  Status RegSetKeySecurity(Hkey key, std::uint32_t information,
                           SecurityDescriptor descriptor) override;

 private:
  // What this wrapper knows of a handle it handed out.
  struct Tracked {
    std::u16string path;        // below HKEY_LOCAL_MACHINE
    bool underCreated = false;  // a key it journaled as created, or below one
  };
  // The handle's, HKEY_LOCAL_MACHINE's (the empty path), or null for any
  // other handle.
  const Tracked* Find(Hkey key) const;
  // Whether `path` is a key this wrapper journaled as created, or below one.
  bool UnderCreatedKey(const std::u16string& path) const;
  // Whether the first `count` components of `parts` name a key below `key`
  // (the last of them opened as itself).
  Status Present(Hkey key, const std::vector<std::u16string>& parts, std::size_t count,
                 bool* present);
  // Reads what value `name` of `key` holds now (kErrorFileNotFound: none).
  Status ReadCurrent(Hkey key, const std::u16string& name, std::uint32_t* type,
                     std::vector<std::uint8_t>* data);
  // Journals the first change of value `name` of the handle's key, unless one was
  // journaled: *journaled says whether this call added an entry (taken back
  // with Unjournal). kErrorFileNotFound from a deletion with nothing to
  // delete: nothing journaled, nothing to do.
  Status JournalValue(Hkey key, const Tracked& tracked, const std::u16string& name, bool deleting,
                      bool* journaled);
  void Unjournal(const std::u16string& recordedAs);

  JournalStore& journal_;
  std::unordered_map<Hkey, Tracked> handles_;
  std::unordered_set<std::u16string> created_;   // folded a-z
  std::unordered_set<std::u16string> recorded_;  // folded "kind|path|name" journaled
};

// What a rollback did, for the installer log.
struct RollbackResult {
  std::size_t undone = 0;
  std::size_t failed = 0;  // entries that could not be undone or read
  // Where an entry's key path now holds a registry link: the entries below
  // it were not undone, nothing was done through the link. Each link once.
  std::vector<LinkMet> linksRefused;
  // Links met below keys initialise created, deleted as the links (their
  // targets keep every key and value).
  std::size_t linksDeleted = 0;
};

// Undoes the entries, newest first, on the platform. Every key it acts on
// is opened as itself one component at a time from HKEY_LOCAL_MACHINE, and
// a created key's tree is deleted key by key (DeleteTreeNoLinks).
RollbackResult UndoEntries(Platform& platform, const std::vector<JournalEntry>& entries);

}  // namespace vexlo::setup
