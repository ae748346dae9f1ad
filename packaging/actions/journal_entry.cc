/*
 * Packs a rollback journal entry into a flat run of bytes, unpacks it again, and splits and joins
 * registry key paths. Encoding appends the fields in a fixed order. Decoding pulls them out in
 * that same order through a bounds-checked cursor, then tests what the entry says, so a change to
 * either side must be matched in the other.
 */
#include "journal_entry.h"

#include <utility>

#include "ids/guid_text.h"
#include "platform/safe_keys.h"

namespace vexlo::setup {

namespace {

// Low byte first whatever the machine's byte order: 0x01020304 is stored as 04 03 02 01.
void PutU32(std::vector<std::uint8_t>* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
void PutText(std::vector<std::uint8_t>* out, const std::u16string& text) {
  // The length counts UTF-16 units, not bytes; Reader::Text relies on that when it doubles it.
  PutU32(out, static_cast<std::uint32_t>(text.size()));
  for (char16_t unit : text) {
    out->push_back(static_cast<std::uint8_t>(unit));
    out->push_back(static_cast<std::uint8_t>(unit >> 8));
  }
}

// Cursor over bytes it does not own, which must outlive it. A failed read may already have
// consumed a length, so the caller has to give up at the first false.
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
    // Dividing what is left, rather than doubling units, cannot overflow, and it rejects a corrupt
    // length before resize allocates for it.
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

}  // namespace

std::vector<std::u16string> KeyPathParts(std::u16string_view path) {
  std::vector<std::u16string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    // A path ending in a backslash leaves start equal to the size; one more pass finds an empty
    // part, then start passes the size and the loop ends.
    start = end + 1;
  }
  return parts;
}

std::u16string JoinKeyPath(std::u16string_view parent, const char16_t* subKey) {
  std::u16string joined;
  for (const std::u16string& part : KeyPathParts(parent)) {
    if (!joined.empty()) joined += u'\\';
    joined += part;
  }
  if (subKey != nullptr) {
    for (const std::u16string& part : KeyPathParts(subKey)) {
      if (!joined.empty()) joined += u'\\';
      joined += part;
    }
  }
  return joined;
}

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
  // Filled in locally, so *entry stays untouched when decoding fails.
  JournalEntry decoded;
  if (!reader.U32(&kind) || kind < 1 || kind > 4) return false;
  decoded.kind = static_cast<JournalEntry::Kind>(kind);
  // AtEnd rejects trailing bytes, so a longer value is not taken for a whole entry.
  if (!reader.Text(&decoded.path) || !reader.Text(&decoded.name) || !reader.U32(&decoded.type) ||
      !reader.Bytes(&decoded.data) || !reader.AtEnd()) {
    return false;
  }
  // Every entry names a key below a top-level key; nothing undoes HKLM or
  // SOFTWARE themselves.
  if (KeyPathParts(decoded.path).size() < 2) return false;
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

}  // namespace vexlo::setup
