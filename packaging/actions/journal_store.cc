/*
 * Keeps a rollback journal in the registry, one binary value per entry, spread over numbered
 * subkeys of a key named for the journal. Begin clears out an old journal of that name and opens a
 * new one; Append and DropLast then work at its tail through the handles and counter Begin and
 * Append leave behind. Load and Discard open their own handles by path, so they need no Begin
 * before them. Value names count on across the subkeys, which lets Load put the entries back in
 * order.
 */
#include "journal_store.h"

#include <algorithm>
#include <utility>

#include "platform/safe_keys.h"

namespace vexlo::setup {

namespace {

// Eight digits reach 99,999,999, which fits the 32-bit number EntryPosition builds.
constexpr std::size_t kEntryNameDigits = 8;
constexpr std::uint32_t kEntryNameChars = 32;
constexpr int kReadAttempts = 4;
// A key name has at most 255 characters.
constexpr std::uint32_t kKeyNameChars = 256;

// Fills the digits from the right, zero-padded, so that sorting by name is sorting by number: 1234
// becomes 00001234.
std::u16string EntryName(std::uint32_t index) {
  std::u16string name(kEntryNameDigits, u'0');
  for (std::size_t i = kEntryNameDigits; i-- > 0; index /= 10) {
    name[i] = static_cast<char16_t>(u'0' + index % 10);
  }
  return name;
}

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
  // Shared by all values of the key and only ever grown, so one large entry does not cost later
  // ones a retry.
  std::vector<std::uint8_t> data(256);
  for (std::uint32_t index = 0;; ++index) {
    char16_t name[kEntryNameChars];
    std::uint32_t nameLength = 0;
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    Status status = kErrorMoreData;
    // A value can grow between two calls, hence several tries, but a bounded number: a name too
    // long for the buffer also reports more data, and enlarging data does not cure that.
    for (int attempt = 0; attempt < kReadAttempts && status == kErrorMoreData; ++attempt) {
      // Both lengths are overwritten by the call, so each try has to set them again.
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
      // The loop has no other bound, so a failing enumeration must end here; a value that is
      // merely too big or malformed is counted and passed over.
      if (status != kErrorSuccess && status != kErrorMoreData) return;
      continue;
    }
    numbered->emplace_back(position, std::move(entry));
  }
}

}  // namespace

// path_ is built from name_ because the parameter has been moved from by then; this needs name_
// declared before path_ in the class.
JournalStore::JournalStore(Platform& platform, std::u16string name)
    : platform_(platform),
      name_(std::move(name)),
      path_(JoinKeyPath(kJournalParentPath, name_.c_str())),
      journal_(platform),
      part_(platform) {}

Status JournalStore::Begin() {
  // Handles from an earlier Begin would keep the old journal's keys alive after their deletion
  // below.
  journal_.reset();
  part_.reset();
  // Must be settled before the parent is created, since the parent lies below the vendor key and
  // afterwards its absence could no longer be seen.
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
    // A failed conversion must not come back as success, even if the last error reads zero.
    return status != kErrorSuccess ? status : kErrorInvalidParameter;
  }
  status = platform_.RegSetKeySecurity(parent.get(), kDaclSecurityInformation, descriptor);
  // Freed before the status is looked at, so both outcomes release it.
  platform_.LocalFree(descriptor);
  if (status != kErrorSuccess) return status;
  // Entries left from an earlier run would otherwise mix with the new ones, which number from zero
  // again. Finding nothing to delete is the normal case.
  status = DeleteTreeNoLinks(platform_, parent.get(), name_);
  if (status != kErrorSuccess && status != kErrorFileNotFound) return status;
  status = CreateKeyNoLinks(platform_, parent.get(), kJournalParentPath, name_,
                            kKeyCreateSubKey | kKeyEnumerateSubKeys, &journal_);
  if (status != kErrorSuccess) return status;
  next_ = 0;
  if (!vendorPresent) {
    // Recorded as entry 0, ahead of anything the caller appends, so undoing the install can also
    // remove the vendor key.
    JournalEntry vendor;
    vendor.kind = JournalEntry::Kind::kCreatedKey;
    vendor.path = kVendorKeyPath;
    return Append(vendor);
  }
  return kErrorSuccess;
}

// Needs a successful Begin. Entry n goes to subkey n / kEntriesPerJournalKey under its own full
// number, so the first entry past a full subkey opens the next one.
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
  // Advances only on success, so a failed write leaves no gap and the next Append reuses the
  // number.
  if (status == kErrorSuccess) ++next_;
  return status;
}

Status JournalStore::DropLast() {
  // The entry went to the part Append holds open.
  if (next_ == 0 || !part_ || partIndex_ != (next_ - 1) / kEntriesPerJournalKey) {
    return kErrorInvalidParameter;
  }
  const Status status = platform_.RegDeleteValue(part_.get(), EntryName(next_ - 1).c_str());
  // A value already gone counts as dropped, and its number is free again.
  if (status == kErrorSuccess || status == kErrorFileNotFound) --next_;
  return status == kErrorFileNotFound ? kErrorSuccess : status;
}

// Succeeds once the journal key opens, even if parts of it cannot be read; callers must look at
// *unreadable to learn whether the entries are complete.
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
    // The subkey's number is only checked for form. Order comes from the value names, which are
    // unique across subkeys as Append writes them.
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
  // Compares positions alone, as JournalEntry has no ordering of its own.
  if (!std::is_sorted(numbered.begin(), numbered.end(), earlier)) {
    std::sort(numbered.begin(), numbered.end(), earlier);
  }
  entries->reserve(numbered.size());
  for (auto& [position, entry] : numbered) entries->push_back(std::move(entry));
  return kErrorSuccess;
}

void JournalStore::Discard() {
  // A deleted registry key lingers until its last handle closes, so the store lets go of its own
  // first. Append then fails until the next Begin.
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
  // Only a definite end of the list at index 0 shows the parent to be empty. Another journal, this
  // one if its deletion failed, or an enumeration error all leave it in place.
  if (platform_.RegEnumKeyEx(parent.get(), 0, other, &length, &lastWrite) != kErrorNoMoreItems) {
    return;
  }
  // Closed for the same reason as the journal's handles, before the key itself is deleted through
  // the vendor key.
  parent.reset();
  UniqueHkey vendor(platform_);
  if (OpenKeyNoLinks(platform_, HkeyLocalMachine(), u"", kVendorKeyPath, kKeyQueryValue, &vendor) ==
      kErrorSuccess) {
    DeleteTreeNoLinks(platform_, vendor.get(), u"Setup Journal");
  }
}

}  // namespace vexlo::setup
