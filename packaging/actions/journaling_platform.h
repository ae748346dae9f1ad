#pragma once

// The wrapper an install's initialise runs over, which writes a journal
// entry (journal_store.h) before each registry change it lets through.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "journal_entry.h"
#include "journal_store.h"
#include "platform/forwarding_platform.h"
#include "platform/holders.h"
#include "platform/platform.h"

namespace vexlo::setup {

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
// cannot make a key again. The seam has no delete by name, which would
// follow a link to its target.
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
  // A change of value `valueName` through `key`, a handle this wrapper
  // handed out: journaled first, then made by `change()`, its entry taken
  // back when that fails.
  template <typename Change>
  Status ChangeValue(Hkey key, const char16_t* valueName, bool deleting, Change&& change);

  JournalStore& journal_;
  std::unordered_map<Hkey, Tracked> handles_;
  std::unordered_set<std::u16string> created_;   // folded a-z
  std::unordered_set<std::u16string> recorded_;  // folded "kind|path|name" journaled
};

}  // namespace vexlo::setup
