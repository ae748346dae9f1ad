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

#include "platform/platform.h"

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
// that are not one whole entry.
std::vector<std::uint8_t> EncodeEntry(const JournalEntry& entry);
bool DecodeEntry(const std::uint8_t* bytes, std::size_t size, JournalEntry* entry);

// A journal's name is the braced GUID (of the product) the installer hands
// the action, folded to upper case; anything else names no journal.
bool ValidJournalName(std::u16string_view text, std::u16string* name);

// Deletes one value of a key below HKEY_LOCAL_MACHINE (64-bit view): the one
// change the rollback makes that the platform seam has no call for. The
// Windows build deletes through the registry API; tests through their
// machine.
class ValueEraser {
 public:
  virtual ~ValueEraser() = default;
  // kErrorSuccess, kErrorFileNotFound when the key or value is not there,
  // or the registry's error.
  virtual Status DeleteValue(const std::u16string& keyPath, const std::u16string& valueName) = 0;
};

// One named journal on a platform (the real one, not a journaling wrapper).
class JournalStore {
 public:
  JournalStore(Platform& platform, std::u16string name);

  // Starts an empty journal: one left by an install that neither committed
  // nor rolled back is dropped unread. When the vendor key does not exist
  // yet, the first entry says so, since making the journal makes it.
  Status Begin();
  // Adds an entry after those already there.
  Status Append(const JournalEntry& entry);
  // The entries in the order they were added. kErrorFileNotFound when there
  // is no journal; an entry that cannot be read is counted in *unreadable.
  Status Load(std::vector<JournalEntry>* entries, std::size_t* unreadable) const;
  // Deletes the journal, and its parent when no other journal is left.
  void Discard();

  const std::u16string& path() const { return path_; }

 private:
  Platform& platform_;
  std::u16string path_;
  std::uint32_t next_ = 0;
};

// A Platform that forwards every call and journals the registry changes it
// lets through before it makes them. A change it could not journal is not
// made: the call returns the journal's error. Changes below a key this
// wrapper created are not journaled one by one: the key's tree goes whole.
// Every key is taken to be in the 64-bit view, as the passes open them all.
class JournalingPlatform : public Platform {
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
  Status RegQueryValueEx(Hkey key, const char16_t* valueName, std::uint32_t* type,
                         std::uint8_t* data, std::uint32_t* dataSize) override;
  Status RegSetValueEx(Hkey key, const char16_t* valueName, std::uint32_t type,
                       const std::uint8_t* data, std::uint32_t dataSize) override;
  Status RegEnumValue(Hkey key, std::uint32_t index, char16_t* valueName,
                      std::uint32_t* valueNameLength, std::uint32_t* type, std::uint8_t* data,
                      std::uint32_t* dataSize) override;
  Status RegEnumKeyEx(Hkey key, std::uint32_t index, char16_t* name, std::uint32_t* nameLength,
                      FileTime* lastWriteTime) override;
  // The initialise pass deletes nothing; a deletion is passed on unjournaled.
  Status RegDeleteTree(Hkey key, const char16_t* subKey) override;
  // The initialise pass deletes nothing; deletions are passed on unjournaled.
  Status RegDeleteValue(Hkey key, const char16_t* valueName) override;
  Status NtDeleteKey(Hkey key) override;
  bool ConvertStringSecurityDescriptorToSecurityDescriptor(const char16_t* sddl,
                                                           std::uint32_t revision,
                                                           SecurityDescriptor* descriptor) override;
  Status RegSetKeySecurity(Hkey key, std::uint32_t information,
                           SecurityDescriptor descriptor) override;
  void LocalFree(SecurityDescriptor descriptor) override;
  Status GetKeySecuritySddl(Hkey key, std::uint32_t information, std::u16string* sddl) override;
  void SetLastError(std::uint32_t code) override;
  std::uint32_t GetLastError() override;
  HResult CoInitialize() override;
  HResult CoInitializeEx(std::uint32_t flags) override;
  void CoUninitialize() override;
  HResult CoCreateInstance(const Guid& clsid, Unknown* outer, std::uint32_t context,
                           const Guid& iid, void** object) override;

 private:
  // The path below HKEY_LOCAL_MACHINE of a handle this wrapper handed out
  // (HKEY_LOCAL_MACHINE itself: empty); false for any other handle.
  bool PathOf(Hkey key, std::u16string* path) const;
  bool UnderCreatedKey(const std::u16string& path) const;
  bool Recorded(const std::u16string& what);
  Status Journal(JournalEntry entry);

  Platform& inner_;
  JournalStore& journal_;
  std::unordered_map<Hkey, std::u16string> paths_;
  std::vector<std::u16string> created_;          // folded a-z
  std::unordered_set<std::u16string> recorded_;  // folded "kind|path|name" journaled
};

// What a rollback did, for the installer log.
struct RollbackResult {
  std::size_t undone = 0;
  std::size_t failed = 0;  // entries that could not be undone or read
};

// Undoes the entries, newest first, on the platform.
RollbackResult UndoEntries(Platform& platform, ValueEraser& eraser,
                           const std::vector<JournalEntry>& entries);

}  // namespace vexlo::setup
