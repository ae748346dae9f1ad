#pragma once

// One change an install's initialise made, as the rollback journal keeps it,
// and the entry's encoding as a journal value. Every entry names its key by a
// path below HKEY_LOCAL_MACHINE in the 64-bit view.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexlo::setup {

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

// A key path's components, empty ones (a doubled backslash) left out.
std::vector<std::u16string> KeyPathParts(std::u16string_view path);
// The components of `parent`, then those of `subKey` (null: none), joined
// by single backslashes.
std::u16string JoinKeyPath(std::u16string_view parent, const char16_t* subKey);

}  // namespace vexlo::setup
