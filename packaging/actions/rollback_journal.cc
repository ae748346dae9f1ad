#include "rollback_journal.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "ids/guid_text.h"

namespace vexlo::setup {

namespace {

constexpr std::uint32_t k64 = kKeyWow64_64Key;
constexpr std::size_t kEntryNameDigits = 8;
constexpr std::uint32_t kEntryNameChars = 32;
constexpr int kReadAttempts = 4;
// A key name has at most 255 characters.
constexpr std::uint32_t kKeyNameChars = 256;

// Splits a key path at its backslashes, leaving out empty parts.
std::vector<std::u16string> PathParts(std::u16string_view path) {
  std::vector<std::u16string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::u16string JoinPath(std::u16string_view parent, const char16_t* subKey) {
  std::u16string joined;
  for (const std::u16string& part : PathParts(parent)) {
    if (!joined.empty()) joined += u'\\';
    joined += part;
  }
  if (subKey != nullptr) {
    for (const std::u16string& part : PathParts(subKey)) {
      if (!joined.empty()) joined += u'\\';
      joined += part;
    }
  }
  return joined;
}

void PutU32(std::vector<std::uint8_t>* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
void PutText(std::vector<std::uint8_t>* out, const std::u16string& text) {
  PutU32(out, static_cast<std::uint32_t>(text.size()));
  for (char16_t unit : text) {
    out->push_back(static_cast<std::uint8_t>(unit));
    out->push_back(static_cast<std::uint8_t>(unit >> 8));
  }
}

class Reader {
 public:
  Reader(const std::uint8_t* bytes, std::size_t size) : at_(bytes), left_(size) {}
  bool U32(std::uint32_t* value) {
    if (left_ < 4) return false;
    *value = static_cast<std::uint32_t>(at_[0]) | static_cast<std::uint32_t>(at_[1]) << 8 |
             static_cast<std::uint32_t>(at_[2]) << 16 | static_cast<std::uint32_t>(at_[3]) << 24;
    Skip(4);
    return true;
  }
  bool Text(std::u16string* text) {
    std::uint32_t units = 0;
    if (!U32(&units) || units > left_ / 2) return false;
    text->resize(units);
    for (std::uint32_t i = 0; i < units; ++i) {
      (*text)[i] = static_cast<char16_t>(at_[2 * i] | at_[2 * i + 1] << 8);
    }
    Skip(2 * static_cast<std::size_t>(units));
    return true;
  }
  bool Bytes(std::vector<std::uint8_t>* bytes) {
    std::uint32_t size = 0;
    if (!U32(&size) || size > left_) return false;
    bytes->assign(at_, at_ + size);
    Skip(size);
    return true;
  }
  bool AtEnd() const { return left_ == 0; }

 private:
  void Skip(std::size_t n) {
    at_ += n;
    left_ -= n;
  }
  const std::uint8_t* at_;
  std::size_t left_;
};

std::u16string EntryName(std::uint32_t index) {
  std::u16string name(kEntryNameDigits, u'0');
  for (std::size_t i = kEntryNameDigits; i-- > 0; index /= 10) {
    name[i] = static_cast<char16_t>(u'0' + index % 10);
  }
  return name;
}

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

}  // namespace

std::vector<std::uint8_t> EncodeEntry(const JournalEntry& entry) {
  std::vector<std::uint8_t> out;
  PutU32(&out, static_cast<std::uint32_t>(entry.kind));
  PutText(&out, entry.path);
  PutText(&out, entry.name);
  PutU32(&out, entry.type);
  PutU32(&out, static_cast<std::uint32_t>(entry.data.size()));
  out.insert(out.end(), entry.data.begin(), entry.data.end());
  return out;
}

bool DecodeEntry(const std::uint8_t* bytes, std::size_t size, JournalEntry* entry) {
  Reader reader(bytes, size);
  std::uint32_t kind = 0;
  JournalEntry decoded;
  if (!reader.U32(&kind) || kind < 1 || kind > 4) return false;
  decoded.kind = static_cast<JournalEntry::Kind>(kind);
  if (!reader.Text(&decoded.path) || !reader.Text(&decoded.name) || !reader.U32(&decoded.type) ||
      !reader.Bytes(&decoded.data) || !reader.AtEnd()) {
    return false;
  }
  // Every entry names a key below a top-level key; nothing undoes HKLM or
  // SOFTWARE themselves.
  if (PathParts(decoded.path).size() < 2) return false;
  if (HoldsNul(decoded.path) || HoldsNul(decoded.name)) return false;
  *entry = std::move(decoded);
  return true;
}

bool ValidJournalName(std::u16string_view text, std::u16string* name) {
  const GuidText parsed = ParseGuid(text);
  if (parsed.text.empty()) return false;
  *name = parsed.text.str();
  return true;
}

// --- JournalStore ---

namespace {

// The number a name of EntryName gives; false for any other name.
bool EntryPosition(std::u16string_view name, std::uint32_t* position) {
  if (name.size() != kEntryNameDigits) return false;
  *position = 0;
  for (char16_t c : name) {
    if (c < u'0' || c > u'9') return false;
    *position = *position * 10 + static_cast<std::uint32_t>(c - u'0');
  }
  return true;
}

// Reads the entries held as values of one key of the journal.
void LoadValues(Platform& platform, Hkey key,
                std::vector<std::pair<std::uint32_t, JournalEntry>>* numbered,
                std::size_t* unreadable) {
  std::vector<std::uint8_t> data(256);
  for (std::uint32_t index = 0;; ++index) {
    char16_t name[kEntryNameChars];
    std::uint32_t nameLength = 0;
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    Status status = kErrorMoreData;
    for (int attempt = 0; attempt < kReadAttempts && status == kErrorMoreData; ++attempt) {
      nameLength = kEntryNameChars;
      size = static_cast<std::uint32_t>(data.size());
      status = platform.RegEnumValue(key, index, name, &nameLength, &type, data.data(), &size);
      if (status == kErrorMoreData && size > data.size()) data.resize(size);
    }
    if (status == kErrorNoMoreItems) return;
    JournalEntry entry;
    std::uint32_t position = 0;
    if (status != kErrorSuccess || type != kRegBinary ||
        !EntryPosition(std::u16string_view(name, nameLength), &position) ||
        !DecodeEntry(data.data(), size, &entry)) {
      ++*unreadable;
      if (status != kErrorSuccess && status != kErrorMoreData) return;
      continue;
    }
    numbered->emplace_back(position, std::move(entry));
  }
}

}  // namespace

JournalStore::JournalStore(Platform& platform, std::u16string name)
    : platform_(platform),
      name_(std::move(name)),
      path_(JoinPath(kJournalParentPath, name_.c_str())),
      journal_(platform),
      part_(platform) {}

Status JournalStore::Begin() {
  journal_.reset();
  part_.reset();
  bool vendorPresent = true;
  {
    UniqueHkey vendor(platform_);
    const Status status =
        OpenKeyNoLinks(platform_, HkeyLocalMachine(), u"", kVendorKeyPath, kKeyQueryValue, &vendor);
    // A vendor key that is there but not ours to open is there.
    if (status == kErrorFileNotFound) {
      vendorPresent = false;
    } else if (status != kErrorSuccess && status != kErrorAccessDenied) {
      return status;
    }
  }
  UniqueHkey parent(platform_);
  Status status = CreateKeyNoLinks(platform_, HkeyLocalMachine(), u"", kJournalParentPath,
                                   kWriteDac | kKeyCreateSubKey | kKeyEnumerateSubKeys, &parent);
  if (status != kErrorSuccess) return status;
  // Set every time: a parent that lost its access list gets it back before a
  // journal is written below it.
  SecurityDescriptor descriptor = nullptr;
  if (!platform_.ConvertStringSecurityDescriptorToSecurityDescriptor(kJournalSddl, kSddlRevision1,
                                                                     &descriptor)) {
    status = static_cast<Status>(platform_.GetLastError());
    return status != kErrorSuccess ? status : kErrorInvalidParameter;
  }
  status = platform_.RegSetKeySecurity(parent.get(), kDaclSecurityInformation, descriptor);
  platform_.LocalFree(descriptor);
  if (status != kErrorSuccess) return status;
  status = DeleteTreeNoLinks(platform_, parent.get(), name_);
  if (status != kErrorSuccess && status != kErrorFileNotFound) return status;
  status = CreateKeyNoLinks(platform_, parent.get(), kJournalParentPath, name_,
                            kKeyCreateSubKey | kKeyEnumerateSubKeys, &journal_);
  if (status != kErrorSuccess) return status;
  next_ = 0;
  if (!vendorPresent) {
    JournalEntry vendor;
    vendor.kind = JournalEntry::Kind::kCreatedKey;
    vendor.path = kVendorKeyPath;
    return Append(vendor);
  }
  return kErrorSuccess;
}

Status JournalStore::Append(const JournalEntry& entry) {
  if (!journal_) return kErrorInvalidHandle;
  const std::uint32_t part = next_ / kEntriesPerJournalKey;
  if (!part_ || partIndex_ != part) {
    const Status status =
        CreateKeyNoLinks(platform_, journal_.get(), path_, EntryName(part), kKeySetValue, &part_);
    if (status != kErrorSuccess) return status;
    partIndex_ = part;
  }
  const std::vector<std::uint8_t> bytes = EncodeEntry(entry);
  const Status status =
      platform_.RegSetValueEx(part_.get(), EntryName(next_).c_str(), kRegBinary, bytes.data(),
                              static_cast<std::uint32_t>(bytes.size()));
  if (status == kErrorSuccess) ++next_;
  return status;
}

Status JournalStore::DropLast() {
  // The entry went to the part Append holds open.
  if (next_ == 0 || !part_ || partIndex_ != (next_ - 1) / kEntriesPerJournalKey) {
    return kErrorInvalidParameter;
  }
  const Status status = platform_.RegDeleteValue(part_.get(), EntryName(next_ - 1).c_str());
  if (status == kErrorSuccess || status == kErrorFileNotFound) --next_;
  return status == kErrorFileNotFound ? kErrorSuccess : status;
}

Status JournalStore::Load(std::vector<JournalEntry>* entries, std::size_t* unreadable) const {
  entries->clear();
  *unreadable = 0;
  UniqueHkey journal(platform_);
  Status status = OpenKeyNoLinks(platform_, HkeyLocalMachine(), u"", path_,
                                 kKeyQueryValue | kKeyEnumerateSubKeys, &journal);
  if (status != kErrorSuccess) return status;
  std::vector<std::pair<std::uint32_t, JournalEntry>> numbered;
  // A journal of an earlier version holds its entries in the journal key
  // itself.
  LoadValues(platform_, journal.get(), &numbered, unreadable);
  for (std::uint32_t index = 0;; ++index) {
    char16_t name[kKeyNameChars];
    std::uint32_t length = kKeyNameChars;
    FileTime lastWrite;
    status = platform_.RegEnumKeyEx(journal.get(), index, name, &length, &lastWrite);
    if (status == kErrorNoMoreItems) break;
    if (status != kErrorSuccess) {
      ++*unreadable;
      break;
    }
    const std::u16string partName(name, length);
    UniqueHkey part(platform_);
    std::uint32_t position = 0;
    if (!EntryPosition(partName, &position) ||
        OpenKeyNoLinks(platform_, journal.get(), path_, partName, kKeyQueryValue, &part) !=
            kErrorSuccess) {
      ++*unreadable;  // no key the journal made
      continue;
    }
    LoadValues(platform_, part.get(), &numbered, unreadable);
  }
  // The registry lists the keys by name and the values as they were
  // written, so the entries nearly always come in order already.
  const auto earlier = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (!std::is_sorted(numbered.begin(), numbered.end(), earlier)) {
    std::sort(numbered.begin(), numbered.end(), earlier);
  }
  entries->reserve(numbered.size());
  for (auto& [position, entry] : numbered) entries->push_back(std::move(entry));
  return kErrorSuccess;
}

void JournalStore::Discard() {
  journal_.reset();
  part_.reset();
  UniqueHkey parent(platform_);
  if (OpenKeyNoLinks(platform_, HkeyLocalMachine(), u"", kJournalParentPath, kKeyEnumerateSubKeys,
                     &parent) != kErrorSuccess) {
    return;
  }
  DeleteTreeNoLinks(platform_, parent.get(), name_);
  char16_t other[kKeyNameChars];
  std::uint32_t length = kKeyNameChars;
  FileTime lastWrite;
  if (platform_.RegEnumKeyEx(parent.get(), 0, other, &length, &lastWrite) != kErrorNoMoreItems) {
    return;
  }
  parent.reset();
  UniqueHkey vendor(platform_);
  if (OpenKeyNoLinks(platform_, HkeyLocalMachine(), u"", kVendorKeyPath, kKeyQueryValue, &vendor) ==
      kErrorSuccess) {
    DeleteTreeNoLinks(platform_, vendor.get(), u"Setup Journal");
  }
}

// --- JournalingPlatform ---

namespace {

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
    Tracked tracked{JoinPath(parent->path, subKey), parent->underCreated};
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
  const std::u16string path = JoinPath(parent, subKey);
  bool underCreated = found->underCreated || UnderCreatedKey(path);
  const std::vector<std::u16string> parts =
      PathParts(subKey != nullptr ? std::u16string_view(subKey) : std::u16string_view());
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
      for (std::size_t i = 0; i < count; ++i) entry.path = JoinPath(entry.path, parts[i].c_str());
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

Status JournalingPlatform::RegSetValueEx(Hkey key, const char16_t* valueName, std::uint32_t type,
                                         const std::uint8_t* data, std::uint32_t dataSize) {
  // The passes only write through handles they opened here.
  const Tracked* tracked = Find(key);
  if (tracked == nullptr) return kErrorInvalidHandle;
  const std::u16string name = valueName != nullptr ? valueName : u"";
  bool journaled = false;
  Status status = JournalValue(key, *tracked, name, false, &journaled);
  if (status != kErrorSuccess) return status;
  status = inner().RegSetValueEx(key, valueName, type, data, dataSize);
  if (status != kErrorSuccess && journaled) Unjournal(Recording(u'v', tracked->path, name));
  return status;
}

Status JournalingPlatform::RegDeleteValue(Hkey key, const char16_t* valueName) {
  const Tracked* tracked = Find(key);
  if (tracked == nullptr) return kErrorInvalidHandle;
  const std::u16string name = valueName != nullptr ? valueName : u"";
  bool journaled = false;
  Status status = JournalValue(key, *tracked, name, true, &journaled);
  if (status != kErrorSuccess) return status;
  status = inner().RegDeleteValue(key, valueName);
  if (status != kErrorSuccess && journaled) Unjournal(Recording(u'v', tracked->path, name));
  return status;
}

Status JournalingPlatform::RegDeleteTree(Hkey, const char16_t*) { return kErrorAccessDenied; }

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

// --- Rollback ---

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
    const std::vector<std::u16string> parts = PathParts(path);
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
        known_.try_emplace(AsciiLower(JoinPath(u"", path.c_str())), platform_).first->second;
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
        const std::u16string path = JoinPath(u"", entry.path.c_str());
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
