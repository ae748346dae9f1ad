#include "journal_undo.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "ids/guid_text.h"
#include "platform/holders.h"

namespace vexlo::setup {

namespace {

// The keys a rollback reaches, each opened as itself one component at a
// time from HKEY_LOCAL_MACHINE, every one tested to be no link on the
// handle that is then used; and the paths found missing or holding a link.
// A path is opened once, however many entries name it or a key below it, so
// a rollback of n entries makes O(n) opens.
class VerifiedKeys {
 public:
  explicit VerifiedKeys(Platform& platform) : platform_(platform) {}

  // The key at `path`, opened with `access` (and query rights) into *key,
  // which stays this object's. kErrorFileNotFound, kErrorStoppedOnSymlink
  // (*met says which key is the link) or the registry's error when it
  // cannot be had.
  Status Open(const std::u16string& path, std::uint32_t access, Hkey* key, LinkMet* met) {
    // The entries of one key mostly follow each other.
    if (last_ != nullptr && lastEpoch_ == epoch_ && (last_->access & access) == access &&
        path == lastPath_) {
      *key = last_->key.get();
      return kErrorSuccess;
    }
    // Walked from the top, so that a key above that went or is a link is
    // found before what is remembered below it.
    const std::vector<std::u16string> parts = KeyPathParts(path);
    Hkey from = HkeyLocalMachine();
    std::u16string fromPath;
    std::u16string folded;
    Known* known = nullptr;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i != 0) folded += u'\\';
      folded += AsciiLower(parts[i]);
      const std::uint32_t wanted = i + 1 == parts.size() ? access : 0;
      known = &known_.try_emplace(folded, platform_).first->second;
      if (known->status != kErrorSuccess) {
        *met = known->met;
        return known->status;
      }
      if (!known->key || (known->access & wanted) != wanted) {
        // Opened anew, with the rights it lacks.
        UniqueHkey opened(platform_);
        const std::uint32_t rights = known->access | wanted;
        LinkMet link;
        const Status status =
            OpenKeyNoLinks(platform_, from, fromPath, parts[i], rights, &opened, &link);
        if (status != kErrorSuccess) {
          known->key.reset();
          known->status = status;
          known->met = link;
          *met = std::move(link);
          return status;
        }
        known->key = std::move(opened);
        known->access = rights;
      }
      from = known->key.get();
      if (i != 0) fromPath += u'\\';
      fromPath += parts[i];
    }
    last_ = known;
    lastPath_ = path;
    lastEpoch_ = epoch_;
    *key = from;
    return kErrorSuccess;
  }

  // The key at `path` went, with everything below it.
  void Gone(const std::u16string& path) {
    Known& known =
        known_.try_emplace(AsciiLower(JoinKeyPath(u"", path.c_str())), platform_).first->second;
    known.key.reset();
    known.status = kErrorFileNotFound;
    ++epoch_;
  }

 private:
  struct Known {
    explicit Known(Platform& platform) : key(platform) {}
    UniqueHkey key;
    std::uint32_t access = 0;
    Status status = kErrorSuccess;
    LinkMet met;
  };
  Platform& platform_;
  std::unordered_map<std::u16string, Known> known_;  // by path, folded a-z
  // The key the last call opened, by its path as given, while nothing went.
  Known* last_ = nullptr;
  std::u16string lastPath_;
  std::uint64_t epoch_ = 0;  // keys gone so far
  std::uint64_t lastEpoch_ = 0;
};

class Undoer {
 public:
  Undoer(Platform& platform, RollbackResult* result)
      : platform_(platform), keys_(platform), result_(*result) {}

  void Undo(const JournalEntry& entry) {
    const Status status = UndoEntry(entry);
    // What is already gone needs no undoing: a key or value the change it
    // was journaled for never made, or one below a key that went.
    if (status == kErrorSuccess || status == kErrorFileNotFound) {
      ++result_.undone;
    } else {
      ++result_.failed;
    }
  }

 private:
  Status Open(const std::u16string& path, std::uint32_t access, Hkey* key) {
    LinkMet met;
    const Status status = keys_.Open(path, access, key, &met);
    if (status == kErrorStoppedOnSymlink && toldLinks_.insert(AsciiLower(met.path)).second) {
      result_.linksRefused.push_back(std::move(met));
    }
    return status;
  }

  Status UndoEntry(const JournalEntry& entry) {
    switch (entry.kind) {
      case JournalEntry::Kind::kCreatedKey: {
        const std::u16string path = JoinKeyPath(u"", entry.path.c_str());
        const std::size_t cut = path.rfind(u'\\');
        Hkey parent = nullptr;
        Status status = Open(path.substr(0, cut), 0, &parent);
        if (status != kErrorSuccess) return status;
        TreeDeletion deletion;
        status = DeleteTreeNoLinks(platform_, parent, path.substr(cut + 1), &deletion);
        result_.linksDeleted += deletion.linksDeleted;
        if (status == kErrorSuccess || status == kErrorFileNotFound) keys_.Gone(path);
        return status;
      }
      case JournalEntry::Kind::kAddedValue: {
        Hkey key = nullptr;
        const Status status = Open(entry.path, kKeySetValue, &key);
        return status == kErrorSuccess ? platform_.RegDeleteValue(key, entry.name.c_str()) : status;
      }
      case JournalEntry::Kind::kReplacedValue: {
        Hkey key = nullptr;
        const Status status = Open(entry.path, kKeySetValue, &key);
        return status == kErrorSuccess
                   ? platform_.RegSetValueEx(key, entry.name.c_str(), entry.type, entry.data.data(),
                                             static_cast<std::uint32_t>(entry.data.size()))
                   : status;
      }
      case JournalEntry::Kind::kReplacedSecurity: {
        std::u16string sddl(entry.data.size() / 2, u'\0');
        for (std::size_t i = 0; i < sddl.size(); ++i) {
          sddl[i] = static_cast<char16_t>(entry.data[2 * i] | entry.data[2 * i + 1] << 8);
        }
        Hkey key = nullptr;
        Status status = Open(entry.path, kWriteDac, &key);
        if (status != kErrorSuccess) return status;
        SecurityDescriptor descriptor = nullptr;
        if (!platform_.ConvertStringSecurityDescriptorToSecurityDescriptor(
                sddl.c_str(), kSddlRevision1, &descriptor)) {
          status = static_cast<Status>(platform_.GetLastError());
          return status != kErrorSuccess ? status : kErrorInvalidSecurityDescr;
        }
        status = platform_.RegSetKeySecurity(key, entry.type, descriptor);
        platform_.LocalFree(descriptor);
        return status;
      }
    }
    return kErrorInvalidData;
  }

  Platform& platform_;
  VerifiedKeys keys_;
  RollbackResult& result_;
  std::unordered_set<std::u16string> toldLinks_;  // folded
};

}  // namespace

RollbackResult UndoEntries(Platform& platform, const std::vector<JournalEntry>& entries) {
  RollbackResult result;
  Undoer undoer(platform, &result);
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) undoer.Undo(*entry);
  return result;
}

}  // namespace vexlo::setup
