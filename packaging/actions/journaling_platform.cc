#include "journaling_platform.h"

#include <utility>

#include "ids/guid_text.h"

namespace vexlo::setup {

namespace {

constexpr std::uint32_t k64 = kKeyWow64_64Key;
constexpr int kReadAttempts = 4;

// Reads a value's type and data, reading again while it grows.
Status ReadValue(Platform& platform, Hkey key, const char16_t* name, std::uint32_t* type,
                 std::vector<std::uint8_t>* data) {
  Status status = kErrorMoreData;
  std::uint32_t size = 0;
  status = platform.RegQueryValueEx(key, name, type, nullptr, &size);
  for (int attempt = 0; attempt < kReadAttempts && status == kErrorSuccess; ++attempt) {
    data->resize(size);
    std::uint32_t read = size;
    status =
        platform.RegQueryValueEx(key, name, type, data->empty() ? nullptr : data->data(), &read);
    if (status == kErrorMoreData) {
      size = read;
      status = kErrorSuccess;
      continue;
    }
    if (status == kErrorSuccess) data->resize(read);
    return status;
  }
  return status == kErrorSuccess ? kErrorMoreData : status;
}

// Folded a-z, as the journaling wrapper keeps its paths and names.
std::u16string Recording(char16_t kind, const std::u16string& path, const std::u16string& name) {
  std::u16string what(1, kind);
  what += u'|';
  what += path;
  what += u'|';
  what += name;
  return AsciiLower(what);
}

}  // namespace

JournalingPlatform::JournalingPlatform(Platform& inner, JournalStore& journal)
    : ForwardingPlatform(inner), journal_(journal) {}

const JournalingPlatform::Tracked* JournalingPlatform::Find(Hkey key) const {
  static const Tracked machine;
  if (key == HkeyLocalMachine()) return &machine;
  const auto found = handles_.find(key);
  return found == handles_.end() ? nullptr : &found->second;
}

bool JournalingPlatform::UnderCreatedKey(const std::u16string& path) const {
  if (created_.empty()) return false;
  // The path and each key above it: as many look-ups as the path has
  // components, however many keys were created.
  const std::u16string folded = AsciiLower(path);
  for (std::size_t end = folded.find(u'\\');; end = folded.find(u'\\', end + 1)) {
    if (created_.count(folded.substr(0, end)) != 0) return true;
    if (end == std::u16string::npos) return false;
  }
}

Status JournalingPlatform::Present(Hkey key, const std::vector<std::u16string>& parts,
                                   std::size_t count, bool* present) {
  std::u16string sub;
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) sub += u'\\';
    sub += parts[i];
  }
  // The last component as itself: a link there is a key there, which the
  // create does not make. Links further up are followed, as the create
  // follows them.
  UniqueHkey opened(inner());
  const Status status = inner().RegOpenKeyEx(key, sub.c_str(), kRegOptionOpenLink,
                                             kKeyQueryValue | k64, opened.put());
  // A key that is there but not ours to open is there.
  *present = status != kErrorFileNotFound;
  return status == kErrorFileNotFound || status == kErrorSuccess || status == kErrorAccessDenied
             ? kErrorSuccess
             : status;
}

Status JournalingPlatform::RegOpenKeyEx(Hkey key, const char16_t* subKey, std::uint32_t options,
                                        std::uint32_t access, Hkey* result) {
  const Status status = inner().RegOpenKeyEx(key, subKey, options, access, result);
  const Tracked* parent = Find(key);
  if (status == kErrorSuccess && parent != nullptr) {
    // A key below one this wrapper made was made with it; whether any other
    // is is asked once, here, not at every write through the handle.
    Tracked tracked{JoinKeyPath(parent->path, subKey), parent->underCreated};
    if (!tracked.underCreated) tracked.underCreated = UnderCreatedKey(tracked.path);
    handles_[*result] = std::move(tracked);
  }
  return status;
}

Status JournalingPlatform::RegCreateKeyEx(Hkey key, const char16_t* subKey, std::uint32_t reserved,
                                          const char16_t* keyClass, std::uint32_t options,
                                          std::uint32_t access, const void* securityAttributes,
                                          Hkey* result, std::uint32_t* disposition) {
  // A handle this wrapper did not hand out names no key it can tell.
  const Tracked* found = Find(key);
  if (found == nullptr) return kErrorInvalidHandle;
  const std::u16string parent = found->path;
  const std::u16string path = JoinKeyPath(parent, subKey);
  bool underCreated = found->underCreated || UnderCreatedKey(path);
  const std::vector<std::u16string> parts =
      KeyPathParts(subKey != nullptr ? std::u16string_view(subKey) : std::u16string_view());
  // The key this call makes with its whole tree, journaled: the shallowest
  // part of the path that is missing.
  std::u16string made;
  std::size_t madeParts = 0;
  if (!underCreated) {
    for (std::size_t count = 1; count <= parts.size(); ++count) {
      bool present = true;
      Status status = Present(key, parts, count, &present);
      if (status != kErrorSuccess) return status;
      if (present) continue;
      JournalEntry entry;
      entry.kind = JournalEntry::Kind::kCreatedKey;
      entry.path = parent;
      for (std::size_t i = 0; i < count; ++i)
        entry.path = JoinKeyPath(entry.path, parts[i].c_str());
      status = journal_.Append(entry);
      if (status != kErrorSuccess) return status;
      made = std::move(entry.path);
      madeParts = count;
      created_.insert(AsciiLower(made));
      break;
    }
  }
  std::uint32_t ownDisposition = 0;
  if (disposition == nullptr) disposition = &ownDisposition;
  const Status status = inner().RegCreateKeyEx(key, subKey, reserved, keyClass, options, access,
                                               securityAttributes, result, disposition);
  if (!made.empty()) {
    // The entry is taken back when the call made nothing: the key was there
    // after all (made in the meantime), or the call failed before it.
    bool present = true;
    const bool madeNothing =
        status == kErrorSuccess
            ? *disposition == kRegOpenedExistingKey
            : Present(key, parts, madeParts, &present) == kErrorSuccess && !present;
    if (madeNothing && journal_.DropLast() == kErrorSuccess) {
      created_.erase(AsciiLower(made));
    } else {
      underCreated = true;
    }
  }
  if (status == kErrorSuccess) handles_[*result] = Tracked{path, underCreated};
  return status;
}

Status JournalingPlatform::RegCloseKey(Hkey key) {
  handles_.erase(key);
  return inner().RegCloseKey(key);
}

Status JournalingPlatform::ReadCurrent(Hkey key, const std::u16string& name, std::uint32_t* type,
                                       std::vector<std::uint8_t>* data) {
  Status status = ReadValue(inner(), key, name.c_str(), type, data);
  if (status != kErrorAccessDenied) return status;
  // A handle that may only write: the same key opened anew to read it.
  UniqueHkey own(inner());
  status = inner().RegOpenKeyEx(key, u"", kRegOptionOpenLink, kKeyQueryValue | k64, own.put());
  return status == kErrorSuccess ? ReadValue(inner(), own.get(), name.c_str(), type, data) : status;
}

Status JournalingPlatform::JournalValue(Hkey key, const Tracked& tracked,
                                        const std::u16string& name, bool deleting,
                                        bool* journaled) {
  *journaled = false;
  if (tracked.underCreated) return kErrorSuccess;
  const std::u16string what = Recording(u'v', tracked.path, name);
  if (!recorded_.insert(what).second) return kErrorSuccess;
  JournalEntry entry;
  entry.path = tracked.path;
  entry.name = name;
  Status status = ReadCurrent(key, name, &entry.type, &entry.data);
  if (status == kErrorFileNotFound) {
    entry.kind = JournalEntry::Kind::kAddedValue;
    entry.type = 0;
    entry.data.clear();
    if (deleting) {
      // Nothing there to delete: nothing changes, nothing is journaled.
      recorded_.erase(what);
      return kErrorFileNotFound;
    }
  } else if (status == kErrorSuccess) {
    entry.kind = JournalEntry::Kind::kReplacedValue;
  }
  if (status == kErrorSuccess || status == kErrorFileNotFound) status = journal_.Append(entry);
  if (status != kErrorSuccess) {
    recorded_.erase(what);
    return status;
  }
  *journaled = true;
  return kErrorSuccess;
}

void JournalingPlatform::Unjournal(const std::u16string& recordedAs) {
  if (journal_.DropLast() == kErrorSuccess) recorded_.erase(recordedAs);
}

template <typename Change>
Status JournalingPlatform::ChangeValue(Hkey key, const char16_t* valueName, bool deleting,
                                       Change&& change) {
  // The passes only write through handles they opened here.
  const Tracked* tracked = Find(key);
  if (tracked == nullptr) return kErrorInvalidHandle;
  const std::u16string name = valueName != nullptr ? valueName : u"";
  bool journaled = false;
  Status status = JournalValue(key, *tracked, name, deleting, &journaled);
  if (status != kErrorSuccess) return status;
  status = change();
  if (status != kErrorSuccess && journaled) Unjournal(Recording(u'v', tracked->path, name));
  return status;
}

Status JournalingPlatform::RegSetValueEx(Hkey key, const char16_t* valueName, std::uint32_t type,
                                         const std::uint8_t* data, std::uint32_t dataSize) {
  return ChangeValue(key, valueName, false,
                     [&] { return inner().RegSetValueEx(key, valueName, type, data, dataSize); });
}

Status JournalingPlatform::RegDeleteValue(Hkey key, const char16_t* valueName) {
  return ChangeValue(key, valueName, true, [&] { return inner().RegDeleteValue(key, valueName); });
}

Status JournalingPlatform::NtDeleteKey(Hkey key) {
  const Tracked* tracked = Find(key);
  if (tracked == nullptr) return kErrorInvalidHandle;
  return tracked->underCreated ? inner().NtDeleteKey(key) : kErrorAccessDenied;
}

Status JournalingPlatform::RegSetKeySecurity(Hkey key, std::uint32_t information,
                                             SecurityDescriptor descriptor) {
  const Tracked* tracked = Find(key);
  if (tracked == nullptr) return kErrorInvalidHandle;
  const std::u16string what = Recording(u's', tracked->path, u"");
  bool journaled = false;
  if (!tracked->underCreated && recorded_.insert(what).second) {
    JournalEntry entry;
    entry.kind = JournalEntry::Kind::kReplacedSecurity;
    entry.path = tracked->path;
    entry.type = information;
    // Read through a handle of its own on the same key: the caller's may
    // hold WRITE_DAC only.
    UniqueHkey own(inner());
    std::u16string sddl;
    Status status =
        inner().RegOpenKeyEx(key, u"", kRegOptionOpenLink, kReadControl | k64, own.put());
    if (status == kErrorSuccess) status = inner().GetKeySecuritySddl(own.get(), information, &sddl);
    if (status == kErrorSuccess) {
      entry.data.resize(sddl.size() * 2);
      for (std::size_t i = 0; i < sddl.size(); ++i) {
        entry.data[2 * i] = static_cast<std::uint8_t>(sddl[i]);
        entry.data[2 * i + 1] = static_cast<std::uint8_t>(sddl[i] >> 8);
      }
      status = journal_.Append(entry);
    }
    if (status != kErrorSuccess) {
      recorded_.erase(what);
      return status;
    }
    journaled = true;
  }
  const Status status = inner().RegSetKeySecurity(key, information, descriptor);
  if (status != kErrorSuccess && journaled) Unjournal(what);
  return status;
}

}  // namespace vexlo::setup
