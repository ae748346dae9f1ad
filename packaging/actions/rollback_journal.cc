#include "rollback_journal.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "ids/guid_text.h"

namespace vexlo::setup {

namespace {

constexpr std::uint32_t k64 = kKeyWow64_64Key;
// Each entry is a REG_BINARY value named by its position, eight decimal
// digits, so that the names sort in the order the entries were added.
constexpr std::size_t kEntryNameDigits = 8;
constexpr std::uint32_t kEntryNameChars = 32;
constexpr int kReadAttempts = 4;
// What RegDeleteTree asks of the key it is given.
constexpr std::uint32_t kDeleteBelow = kDelete | kKeyEnumerateSubKeys | kKeyQueryValue;

// A key handle of the given platform, closed there.
class Key {
 public:
  explicit Key(Platform& platform) : platform_(platform) {}
  ~Key() {
    if (key_ != nullptr) platform_.RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  Status Open(const std::u16string& path, std::uint32_t access) {
    return platform_.RegOpenKeyEx(HkeyLocalMachine(), path.c_str(), 0, access | k64, &key_);
  }
  Status Create(const std::u16string& path, std::uint32_t access,
                std::uint32_t* disposition = nullptr) {
    std::uint32_t ignored = 0;
    return platform_.RegCreateKeyEx(HkeyLocalMachine(), path.c_str(), 0, nullptr, 0, access | k64,
                                    nullptr, &key_,
                                    disposition != nullptr ? disposition : &ignored);
  }
  Hkey get() const { return key_; }

 private:
  Platform& platform_;
  Hkey key_ = nullptr;
};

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

// The key is there (or there and not ours to open, which also means there).
Status KeyPresent(Platform& platform, const std::u16string& path, bool* present) {
  Key key(platform);
  const Status status = key.Open(path, kKeyQueryValue);
  *present = status != kErrorFileNotFound;
  return status == kErrorFileNotFound || status == kErrorSuccess || status == kErrorAccessDenied
             ? kErrorSuccess
             : status;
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

JournalStore::JournalStore(Platform& platform, std::u16string name)
    : platform_(platform), path_(JoinPath(kJournalParentPath, name.c_str())) {}

Status JournalStore::Begin() {
  bool vendorPresent = true;
  Status status = KeyPresent(platform_, kVendorKeyPath, &vendorPresent);
  if (status != kErrorSuccess) return status;
  {
    Key parent(platform_);
    std::uint32_t disposition = 0;
    status = parent.Create(kJournalParentPath, kWriteDac | kKeyCreateSubKey | kDeleteBelow,
                           &disposition);
    if (status != kErrorSuccess) return status;
    // Set every time: a parent that lost its access list gets it back
    // before a journal is written below it.
    SecurityDescriptor descriptor = nullptr;
    if (!platform_.ConvertStringSecurityDescriptorToSecurityDescriptor(kJournalSddl, kSddlRevision1,
                                                                       &descriptor)) {
      status = static_cast<Status>(platform_.GetLastError());
      return status != kErrorSuccess ? status : kErrorInvalidParameter;
    }
    status = platform_.RegSetKeySecurity(parent.get(), kDaclSecurityInformation, descriptor);
    platform_.LocalFree(descriptor);
    if (status != kErrorSuccess) return status;
    const std::u16string name = path_.substr(path_.rfind(u'\\') + 1);
    status = platform_.RegDeleteTree(parent.get(), name.c_str());
    if (status != kErrorSuccess && status != kErrorFileNotFound) return status;
  }
  Key journal(platform_);
  status = journal.Create(path_, kKeySetValue);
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
  Key journal(platform_);
  Status status = journal.Open(path_, kKeySetValue);
  if (status != kErrorSuccess) return status;
  const std::vector<std::uint8_t> bytes = EncodeEntry(entry);
  status = platform_.RegSetValueEx(journal.get(), EntryName(next_).c_str(), kRegBinary,
                                   bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  if (status == kErrorSuccess) ++next_;
  return status;
}

Status JournalStore::Load(std::vector<JournalEntry>* entries, std::size_t* unreadable) const {
  entries->clear();
  *unreadable = 0;
  Key journal(platform_);
  Status status = journal.Open(path_, kKeyQueryValue);
  if (status != kErrorSuccess) return status;
  std::vector<std::pair<std::u16string, JournalEntry>> named;
  std::vector<std::uint8_t> data(256);
  for (std::uint32_t index = 0;; ++index) {
    char16_t name[kEntryNameChars];
    std::uint32_t nameLength = 0;
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    status = kErrorMoreData;
    for (int attempt = 0; attempt < kReadAttempts && status == kErrorMoreData; ++attempt) {
      nameLength = kEntryNameChars;
      size = static_cast<std::uint32_t>(data.size());
      status = platform_.RegEnumValue(journal.get(), index, name, &nameLength, &type, data.data(),
                                      &size);
      if (status == kErrorMoreData && size > data.size()) data.resize(size);
    }
    if (status == kErrorNoMoreItems) break;
    JournalEntry entry;
    if (status != kErrorSuccess || type != kRegBinary || nameLength != kEntryNameDigits ||
        !DecodeEntry(data.data(), size, &entry)) {
      ++*unreadable;
      if (status != kErrorSuccess && status != kErrorMoreData) break;
      continue;
    }
    named.emplace_back(std::u16string(name, nameLength), std::move(entry));
  }
  std::sort(named.begin(), named.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [name, entry] : named) entries->push_back(std::move(entry));
  return kErrorSuccess;
}

void JournalStore::Discard() {
  Key parent(platform_);
  if (parent.Open(kJournalParentPath, kDeleteBelow) != kErrorSuccess) return;
  const std::u16string name = path_.substr(path_.rfind(u'\\') + 1);
  platform_.RegDeleteTree(parent.get(), name.c_str());
  char16_t other[kEntryNameChars * 4];
  std::uint32_t length = kEntryNameChars * 4;
  FileTime lastWrite;
  const Status more = platform_.RegEnumKeyEx(parent.get(), 0, other, &length, &lastWrite);
  if (more != kErrorNoMoreItems) return;
  Key vendor(platform_);
  if (vendor.Open(kVendorKeyPath, kDeleteBelow) == kErrorSuccess) {
    platform_.RegDeleteTree(vendor.get(), u"Setup Journal");
  }
}

// --- JournalingPlatform ---

JournalingPlatform::JournalingPlatform(Platform& inner, JournalStore& journal)
    : inner_(inner), journal_(journal) {}

bool JournalingPlatform::PathOf(Hkey key, std::u16string* path) const {
  if (key == HkeyLocalMachine()) {
    path->clear();
    return true;
  }
  const auto found = paths_.find(key);
  if (found == paths_.end()) return false;
  *path = found->second;
  return true;
}

bool JournalingPlatform::UnderCreatedKey(const std::u16string& path) const {
  const std::u16string folded = AsciiLower(path);
  for (const std::u16string& created : created_) {
    if (folded.size() >= created.size() && folded.compare(0, created.size(), created) == 0 &&
        (folded.size() == created.size() || folded[created.size()] == u'\\')) {
      return true;
    }
  }
  return false;
}

bool JournalingPlatform::Recorded(const std::u16string& what) {
  return !recorded_.insert(AsciiLower(what)).second;
}

Status JournalingPlatform::Journal(JournalEntry entry) {
  if (entry.kind == JournalEntry::Kind::kCreatedKey) created_.push_back(AsciiLower(entry.path));
  return journal_.Append(entry);
}

Status JournalingPlatform::RegOpenKeyEx(Hkey key, const char16_t* subKey, std::uint32_t options,
                                        std::uint32_t access, Hkey* result) {
  const Status status = inner_.RegOpenKeyEx(key, subKey, options, access, result);
  std::u16string parent;
  if (status == kErrorSuccess && PathOf(key, &parent)) paths_[*result] = JoinPath(parent, subKey);
  return status;
}

Status JournalingPlatform::RegCreateKeyEx(Hkey key, const char16_t* subKey, std::uint32_t reserved,
                                          const char16_t* keyClass, std::uint32_t options,
                                          std::uint32_t access, const void* securityAttributes,
                                          Hkey* result, std::uint32_t* disposition) {
  std::u16string parent;
  const bool known = PathOf(key, &parent);
  const std::u16string path = JoinPath(parent, subKey);
  if (known && !UnderCreatedKey(path)) {
    // The shallowest part of the path that is missing is the key whose
    // whole tree this call makes.
    std::u16string prefix;
    for (const std::u16string& part : PathParts(path)) {
      if (!prefix.empty()) prefix += u'\\';
      prefix += part;
      bool present = true;
      Status status = KeyPresent(inner_, prefix, &present);
      if (status != kErrorSuccess) return status;
      if (!present) {
        JournalEntry entry;
        entry.kind = JournalEntry::Kind::kCreatedKey;
        entry.path = prefix;
        status = Journal(std::move(entry));
        if (status != kErrorSuccess) return status;
        break;
      }
    }
  }
  const Status status = inner_.RegCreateKeyEx(key, subKey, reserved, keyClass, options, access,
                                              securityAttributes, result, disposition);
  if (status == kErrorSuccess && known) paths_[*result] = path;
  return status;
}

Status JournalingPlatform::RegCloseKey(Hkey key) {
  paths_.erase(key);
  return inner_.RegCloseKey(key);
}

Status JournalingPlatform::RegQueryValueEx(Hkey key, const char16_t* valueName, std::uint32_t* type,
                                           std::uint8_t* data, std::uint32_t* dataSize) {
  return inner_.RegQueryValueEx(key, valueName, type, data, dataSize);
}

Status JournalingPlatform::RegSetValueEx(Hkey key, const char16_t* valueName, std::uint32_t type,
                                         const std::uint8_t* data, std::uint32_t dataSize) {
  std::u16string path;
  const std::u16string name = valueName != nullptr ? valueName : u"";
  // A handle this wrapper did not hand out names no key it can tell; the
  // passes only write through handles they opened here.
  if (!PathOf(key, &path)) return kErrorInvalidHandle;
  if (!UnderCreatedKey(path) && !Recorded(u"v|" + path + u"|" + name)) {
    JournalEntry entry;
    entry.path = path;
    entry.name = name;
    Key own(inner_);
    Status status = own.Open(path, kKeyQueryValue);
    if (status == kErrorSuccess) {
      status = ReadValue(inner_, own.get(), name.c_str(), &entry.type, &entry.data);
    }
    if (status == kErrorFileNotFound) {
      entry.kind = JournalEntry::Kind::kAddedValue;
      entry.type = 0;
      entry.data.clear();
    } else if (status == kErrorSuccess) {
      entry.kind = JournalEntry::Kind::kReplacedValue;
    } else {
      recorded_.erase(AsciiLower(u"v|" + path + u"|" + name));
      return status;
    }
    status = Journal(std::move(entry));
    if (status != kErrorSuccess) {
      recorded_.erase(AsciiLower(u"v|" + path + u"|" + name));
      return status;
    }
  }
  return inner_.RegSetValueEx(key, valueName, type, data, dataSize);
}

Status JournalingPlatform::RegEnumValue(Hkey key, std::uint32_t index, char16_t* valueName,
                                        std::uint32_t* valueNameLength, std::uint32_t* type,
                                        std::uint8_t* data, std::uint32_t* dataSize) {
  return inner_.RegEnumValue(key, index, valueName, valueNameLength, type, data, dataSize);
}

Status JournalingPlatform::RegEnumKeyEx(Hkey key, std::uint32_t index, char16_t* name,
                                        std::uint32_t* nameLength, FileTime* lastWriteTime) {
  return inner_.RegEnumKeyEx(key, index, name, nameLength, lastWriteTime);
}

Status JournalingPlatform::RegDeleteTree(Hkey key, const char16_t* subKey) {
  return inner_.RegDeleteTree(key, subKey);
}

Status JournalingPlatform::RegDeleteValue(Hkey key, const char16_t* valueName) {
  return inner_.RegDeleteValue(key, valueName);
}

Status JournalingPlatform::NtDeleteKey(Hkey key) { return inner_.NtDeleteKey(key); }

bool JournalingPlatform::ConvertStringSecurityDescriptorToSecurityDescriptor(
    const char16_t* sddl, std::uint32_t revision, SecurityDescriptor* descriptor) {
  return inner_.ConvertStringSecurityDescriptorToSecurityDescriptor(sddl, revision, descriptor);
}

Status JournalingPlatform::RegSetKeySecurity(Hkey key, std::uint32_t information,
                                             SecurityDescriptor descriptor) {
  std::u16string path;
  if (!PathOf(key, &path)) return kErrorInvalidHandle;
  if (!UnderCreatedKey(path) && !Recorded(u"s|" + path)) {
    JournalEntry entry;
    entry.kind = JournalEntry::Kind::kReplacedSecurity;
    entry.path = path;
    entry.type = information;
    // The access list is read through a handle of its own: the caller's
    // may hold WRITE_DAC only.
    Key own(inner_);
    std::u16string sddl;
    Status status = own.Open(path, kReadControl);
    if (status == kErrorSuccess) status = inner_.GetKeySecuritySddl(own.get(), information, &sddl);
    if (status == kErrorSuccess) {
      entry.data.resize(sddl.size() * 2);
      for (std::size_t i = 0; i < sddl.size(); ++i) {
        entry.data[2 * i] = static_cast<std::uint8_t>(sddl[i]);
        entry.data[2 * i + 1] = static_cast<std::uint8_t>(sddl[i] >> 8);
      }
      status = Journal(std::move(entry));
    }
    if (status != kErrorSuccess) {
      recorded_.erase(AsciiLower(u"s|" + path));
      return status;
    }
  }
  return inner_.RegSetKeySecurity(key, information, descriptor);
}

void JournalingPlatform::LocalFree(SecurityDescriptor descriptor) { inner_.LocalFree(descriptor); }

Status JournalingPlatform::GetKeySecuritySddl(Hkey key, std::uint32_t information,
                                              std::u16string* sddl) {
  return inner_.GetKeySecuritySddl(key, information, sddl);
}

void JournalingPlatform::SetLastError(std::uint32_t code) { inner_.SetLastError(code); }
std::uint32_t JournalingPlatform::GetLastError() { return inner_.GetLastError(); }
HResult JournalingPlatform::CoInitialize() { return inner_.CoInitialize(); }
HResult JournalingPlatform::CoInitializeEx(std::uint32_t flags) {
  return inner_.CoInitializeEx(flags);
}
void JournalingPlatform::CoUninitialize() { inner_.CoUninitialize(); }
HResult JournalingPlatform::CoCreateInstance(const Guid& clsid, Unknown* outer,
                                             std::uint32_t context, const Guid& iid,
                                             void** object) {
  return inner_.CoCreateInstance(clsid, outer, context, iid, object);
}

// --- Rollback ---

namespace {

Status UndoEntry(Platform& platform, ValueEraser& eraser, const JournalEntry& entry) {
  switch (entry.kind) {
    case JournalEntry::Kind::kCreatedKey: {
      const std::size_t cut = entry.path.rfind(u'\\');
      Key parent(platform);
      Status status = parent.Open(entry.path.substr(0, cut), kDeleteBelow | kKeyCreateSubKey);
      if (status == kErrorSuccess) {
        status = platform.RegDeleteTree(parent.get(), entry.path.substr(cut + 1).c_str());
      }
      return status;
    }
    case JournalEntry::Kind::kAddedValue:
      return eraser.DeleteValue(entry.path, entry.name);
    case JournalEntry::Kind::kReplacedValue: {
      Key key(platform);
      Status status = key.Open(entry.path, kKeySetValue);
      if (status == kErrorSuccess) {
        status =
            platform.RegSetValueEx(key.get(), entry.name.c_str(), entry.type, entry.data.data(),
                                   static_cast<std::uint32_t>(entry.data.size()));
      }
      return status;
    }
    case JournalEntry::Kind::kReplacedSecurity: {
      std::u16string sddl(entry.data.size() / 2, u'\0');
      for (std::size_t i = 0; i < sddl.size(); ++i) {
        sddl[i] = static_cast<char16_t>(entry.data[2 * i] | entry.data[2 * i + 1] << 8);
      }
      Key key(platform);
      Status status = key.Open(entry.path, kWriteDac);
      if (status != kErrorSuccess) return status;
      SecurityDescriptor descriptor = nullptr;
      if (!platform.ConvertStringSecurityDescriptorToSecurityDescriptor(
              sddl.c_str(), kSddlRevision1, &descriptor)) {
        status = static_cast<Status>(platform.GetLastError());
        return status != kErrorSuccess ? status : kErrorInvalidSecurityDescr;
      }
      status = platform.RegSetKeySecurity(key.get(), entry.type, descriptor);
      platform.LocalFree(descriptor);
      return status;
    }
  }
  return kErrorInvalidData;
}

}  // namespace

RollbackResult UndoEntries(Platform& platform, ValueEraser& eraser,
                           const std::vector<JournalEntry>& entries) {
  RollbackResult result;
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    const Status status = UndoEntry(platform, eraser, *entry);
    // What is already gone needs no undoing: a key or value the change it
    // was journaled for never made.
    if (status == kErrorSuccess || status == kErrorFileNotFound) {
      ++result.undone;
    } else {
      ++result.failed;
    }
  }
  return result;
}

}  // namespace vexlo::setup
