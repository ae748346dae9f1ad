/*
 * Builds registry hive images in a std::string and patches them in place. An SDDL text becomes a
 * binary descriptor, which goes into an sk record, which goes into a cell of a bin. File offsets
 * index the string, while offsets stored in the hive count from the first bin, so kHeaderSize is
 * added or taken off when passing between the two. A patch that needs room moves no existing
 * bytes: it appends a whole bin, points the old record at it, then updates the bins' size and,
 * last, the checksum that covers that size.
 */
#include "hive/hive_builder.h"

#include "platform/emulated/security.h"

namespace vexlo::test {

namespace {

constexpr std::size_t kHeaderSize = 0x1000;
constexpr std::size_t kBinSize = 0x1000;
constexpr std::size_t kBinHeaderSize = 0x20;

void Put16(std::string* s, std::size_t at, std::uint32_t v) {
  (*s)[at] = static_cast<char>(v & 0xFF);
  (*s)[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

void Put32(std::string* s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) (*s)[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint32_t Get32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

void Append32(std::vector<std::uint8_t>* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// "S-1-A-S1-S2..." as a binary SID.
std::vector<std::uint8_t> SidBytes(const std::u16string& text) {
  // parts[0] is the authority, the rest are the sub-authorities. The scan starts past "S-1-" and
  // runs one step beyond the end so that the last number is stored too: "S-1-5-18" gives {5, 18}
  // and the 12 bytes 1, 1, 0 0 0 0 0 5, 18 0 0 0.
  std::vector<std::uint64_t> parts;
  std::uint64_t v = 0;
  for (std::size_t i = 4; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == u'-') {
      parts.push_back(v);
      v = 0;
    } else {
      v = v * 10 + static_cast<std::uint64_t>(text[i] - u'0');
    }
  }
  std::vector<std::uint8_t> out = {1, static_cast<std::uint8_t>(parts.size() - 1)};
  // The authority is six bytes, high byte first, unlike the little-endian sub-authorities after
  // it.
  for (int shift = 40; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(parts[0] >> shift));
  }
  for (std::size_t i = 1; i < parts.size(); ++i)
    Append32(&out, static_cast<std::uint32_t>(parts[i]));
  return out;
}

std::size_t RoundUp8(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

// A cell at `at`: its (negative) size, then `data`, padded to 8 bytes.
std::size_t PutCell(std::string* s, std::size_t at, const std::vector<std::uint8_t>& data) {
  // The size counts its own four bytes: an 80-byte record needs 84, rounded up to 88, and is
  // stored as -88. Negative means in use; a positive size marks a free cell.
  const std::size_t size = RoundUp8(4 + data.size());
  Put32(s, at, static_cast<std::uint32_t>(-static_cast<std::int32_t>(size)));
  for (std::size_t i = 0; i < data.size(); ++i) (*s)[at + 4 + i] = static_cast<char>(data[i]);
  return size;
}

// Within the cell, after its 4-byte size, flink falls at +8, blink at +12 and the reference count
// at +16; GiveKeySecurityCell patches them at these offsets.
std::vector<std::uint8_t> SkRecord(std::uint32_t flink, std::uint32_t blink,
                                   const std::vector<std::uint8_t>& descriptor) {
  std::vector<std::uint8_t> sk = {'s', 'k', 0, 0};
  Append32(&sk, flink);
  Append32(&sk, blink);
  Append32(&sk, 1);  // reference count
  Append32(&sk, static_cast<std::uint32_t>(descriptor.size()));
  sk.insert(sk.end(), descriptor.begin(), descriptor.end());
  return sk;
}

void PutBinHeader(std::string* hive, std::size_t at, std::size_t size) {
  hive->replace(at, 4, "hbin");
  Put32(hive, at + 4, static_cast<std::uint32_t>(at - kHeaderSize));
  Put32(hive, at + 8, static_cast<std::uint32_t>(size));
}

}  // namespace

// A descriptor without a DACL leaves kDaclPresent unset and the ACL offset 0, while a DACL with no
// entries still gets its 8-byte header, so the two stay distinct.
std::vector<std::uint8_t> DescriptorBytes(std::u16string_view sddl) {
  emulated::Descriptor d;
  if (emulated::ParseSddl(sddl, &d) != 0) return {};
  constexpr std::uint16_t kSelfRelative = 0x8000, kDaclPresent = 0x4, kAutoInheritReq = 0x100,
                          kAutoInherited = 0x400, kProtected = 0x1000;
  std::uint16_t control = kSelfRelative;
  std::vector<std::uint8_t> owner, group, acl;
  if (d.owner) owner = SidBytes(d.owner->sid);
  if (d.group) group = SidBytes(d.group->sid);
  if (d.dacl) {
    control |= kDaclPresent;
    if (d.dacl->protectedDacl) control |= kProtected;
    if (d.dacl->autoInheritReq) control |= kAutoInheritReq;
    if (d.dacl->autoInherited) control |= kAutoInherited;
    std::vector<std::uint8_t> aces;
    for (const emulated::Ace& ace : d.dacl->aces) {
      const std::vector<std::uint8_t> sid = SidBytes(ace.sid);
      const std::size_t size = 8 + sid.size();
      aces.push_back(ace.allow ? 0 : 1);
      aces.push_back(static_cast<std::uint8_t>(ace.flags));
      aces.push_back(static_cast<std::uint8_t>(size));
      aces.push_back(static_cast<std::uint8_t>(size >> 8));
      Append32(&aces, ace.mask);
      aces.insert(aces.end(), sid.begin(), sid.end());
    }
    const std::size_t aclSize = 8 + aces.size();
    acl = {2,
           0,
           static_cast<std::uint8_t>(aclSize),
           static_cast<std::uint8_t>(aclSize >> 8),
           static_cast<std::uint8_t>(d.dacl->aces.size()),
           static_cast<std::uint8_t>(d.dacl->aces.size() >> 8),
           0,
           0};
    acl.insert(acl.end(), aces.begin(), aces.end());
  }
  std::vector<std::uint8_t> out = {1, 0, static_cast<std::uint8_t>(control),
                                   static_cast<std::uint8_t>(control >> 8)};
  std::uint32_t at = 20;
  // Hands out offsets in call order, so the calls must follow the order in which the parts are
  // appended below: owner, group, ACL. They start after the 20-byte header; with a 16-byte owner
  // and a 12-byte group they are 20, 36 and 48. An absent part gets 0 and takes no room.
  const auto offsetOf = [&](const std::vector<std::uint8_t>& part) {
    const std::uint32_t offset = part.empty() ? 0 : at;
    at += static_cast<std::uint32_t>(part.size());
    return offset;
  };
  const std::uint32_t ownerAt = offsetOf(owner);
  const std::uint32_t groupAt = offsetOf(group);
  const std::uint32_t aclAt = offsetOf(acl);
  Append32(&out, ownerAt);
  Append32(&out, groupAt);
  Append32(&out, 0);  // no SACL
  Append32(&out, aclAt);
  for (const auto* part : {&owner, &group, &acl}) out.insert(out.end(), part->begin(), part->end());
  return out;
}

// XORs the 127 little-endian words before the checksum field; the results 0 and 0xFFFFFFFF are
// replaced by 1 and 0xFFFFFFFE. It has to run after the last change to those 508 bytes.
void FixHiveChecksum(std::string* hive) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < kHiveChecksumOffset; i += 4) sum ^= Get32(*hive, i);
  if (sum == 0) sum = 1;
  if (sum == 0xFFFFFFFFu) sum = 0xFFFFFFFEu;
  Put32(hive, kHiveChecksumOffset, sum);
}

std::string MinimalHive(std::u16string_view rootSddl) {
  std::string hive(kHeaderSize + kBinSize, '\0');
  // The base block.
  hive.replace(0, 4, "regf");
  Put32(&hive, 0x04, 1);  // primary and secondary sequence numbers: saved cleanly
  Put32(&hive, 0x08, 1);
  Put32(&hive, 0x14, 1);  // format 1.5
  Put32(&hive, 0x18, 5);
  Put32(&hive, 0x1C, 0);               // a primary file
  Put32(&hive, 0x20, 1);               // direct memory load
  Put32(&hive, 0x24, kBinHeaderSize);  // the root cell
  Put32(&hive, kHiveBinsSizeOffset, kBinSize);
  Put32(&hive, 0x2C, 1);  // clustering factor
  const std::u16string name = u"vexlo-test-hive";
  for (std::size_t i = 0; i < name.size(); ++i) Put16(&hive, 0x30 + 2 * i, name[i]);

  PutBinHeader(&hive, kHeaderSize, kBinSize);
  std::size_t at = kHeaderSize + kBinHeaderSize;
  const std::string rootName = "ROOT";
  // 4 + 76 + 4 is 84, rounded up to 88 (0x58), so the sk cell starts at 0x20 + 0x58 = 0x78. The nk
  // record holds that offset before the sk cell is written, so this sum must agree with what
  // PutCell returns for nk.
  const std::size_t nkSize = RoundUp8(4 + 76 + rootName.size());
  const std::uint32_t skOffset = static_cast<std::uint32_t>(kBinHeaderSize + nkSize);
  std::vector<std::uint8_t> nk(76 + rootName.size(), 0);
  const auto set32 = [&nk](std::size_t i, std::uint32_t v) {
    for (int b = 0; b < 4; ++b) nk[i + b] = static_cast<std::uint8_t>(v >> (8 * b));
  };
  nk[0] = 'n';
  nk[1] = 'k';
  nk[2] = 0x2C;             // hive entry, no delete, compressed (Latin-1) name
  set32(0x1C, 0xFFFFFFFF);  // no subkey lists
  set32(0x20, 0xFFFFFFFF);
  set32(0x28, 0xFFFFFFFF);  // no value list
  set32(0x2C, skOffset);
  set32(0x30, 0xFFFFFFFF);  // no class name
  nk[72] = static_cast<std::uint8_t>(rootName.size());
  for (std::size_t i = 0; i < rootName.size(); ++i)
    nk[76 + i] = static_cast<std::uint8_t>(rootName[i]);
  at += PutCell(&hive, at, nk);
  // The hive's one sk cell is its own next and previous: a ring of one.
  at += PutCell(&hive, at, SkRecord(skOffset, skOffset, DescriptorBytes(rootSddl)));
  Put32(&hive, at, static_cast<std::uint32_t>(kHeaderSize + kBinSize - at));  // one free cell
  FixHiveChecksum(&hive);
  return hive;
}

bool GiveKeySecurityCell(std::string* hive, std::size_t node, std::u16string_view sddl) {
  const std::vector<std::uint8_t> sd = DescriptorBytes(sddl);
  return !sd.empty() && GiveKeySecurityCell(hive, node, sd);
}

// Splices the new cell into the ring between the old one and its successor. In a ring of one,
// oldFlink equals oldSk, so the blink and the flink written below both land in the old cell and
// the two cells point at each other. The old cell stays in the ring for the keys that still use
// it.
bool GiveKeySecurityCell(std::string* hive, std::size_t node, const std::vector<std::uint8_t>& sd) {
  if (node + 0x34 > hive->size()) return false;
  // The key's sk offset: 4 bytes of cell size plus 0x2C in the record, the field MinimalHive sets.
  const std::uint32_t oldSk = Get32(*hive, node + 0x30);
  const std::size_t oldAt = kHeaderSize + oldSk;
  const std::uint32_t oldFlink = Get32(*hive, oldAt + 8);
  const std::size_t binAt = hive->size();
  // For a hive of 0x2000 bytes this is 0x2000 + 0x20 - 0x1000 = 0x1020.
  const std::uint32_t newSk = static_cast<std::uint32_t>(binAt + kBinHeaderSize - kHeaderSize);
  const std::vector<std::uint8_t> record = SkRecord(oldFlink, oldSk, sd);
  // The cell and a free cell of at least 8 bytes after it, in whole pages.
  const std::size_t needed = kBinHeaderSize + RoundUp8(4 + record.size()) + 8;
  const std::size_t binSize = (needed + kBinSize - 1) & ~(kBinSize - 1);
  hive->resize(binAt + binSize, '\0');
  PutBinHeader(hive, binAt, binSize);
  const std::size_t used = PutCell(hive, binAt + kBinHeaderSize, record);
  Put32(hive, binAt + kBinHeaderSize + used,
        static_cast<std::uint32_t>(binSize - kBinHeaderSize - used));  // the free rest
  Put32(hive, kHeaderSize + oldFlink + 12, newSk);                     // the next cell's blink
  Put32(hive, oldAt + 8, newSk);                                       // the old cell's flink
  Put32(hive, oldAt + 16, Get32(*hive, oldAt + 16) - 1);
  Put32(hive, node + 0x30, newSk);
  Put32(hive, kHiveBinsSizeOffset, static_cast<std::uint32_t>(hive->size() - kHeaderSize));
  FixHiveChecksum(hive);
  return true;
}

// Writes the segments, then the list of their offsets, then the db record, because the list and
// the db record point back at cells already placed. The vk record keeps its length and gets a new
// data offset; the old data cell is left as it was.
bool SplitIntoSegments(std::string* hive, std::size_t vk) {
  constexpr std::size_t kSegment = 16344;
  if (vk + 16 > hive->size()) return false;
  const std::uint32_t length = Get32(*hive, vk + 8);
  const std::size_t cell = kHeaderSize + Get32(*hive, vk + 12);
  // The high bit of the length marks data kept in the vk record itself, which has no cell to
  // split; data of 16344 bytes or less needs no segments.
  if ((length & 0x80000000u) != 0 || length <= kSegment || cell + 4 + length > hive->size()) {
    return false;
  }
  const std::string data = hive->substr(cell + 4, length);
  // 40000 bytes make three segments of 16344, 16344 and 7312. Room is counted for three full ones:
  // 32 + 16 + 16 + 8 + 3 * 16352 = 49128, hence twelve pages; what the short last segment leaves
  // goes to the free cell.
  const std::size_t segments = (length + kSegment - 1) / kSegment;
  std::size_t needed = kBinHeaderSize + RoundUp8(4 + 8) + RoundUp8(4 + 4 * segments) + 8;
  for (std::size_t i = 0; i < segments; ++i) needed += RoundUp8(4 + kSegment);
  const std::size_t binAt = hive->size();
  const std::size_t binSize = (needed + kBinSize - 1) & ~(kBinSize - 1);
  hive->resize(binAt + binSize, '\0');
  PutBinHeader(hive, binAt, binSize);
  std::size_t at = binAt + kBinHeaderSize;
  std::vector<std::uint8_t> list;
  for (std::size_t i = 0; i < segments; ++i) {
    Append32(&list, static_cast<std::uint32_t>(at - kHeaderSize));
    const std::string part = data.substr(i * kSegment, kSegment);
    at += PutCell(hive, at, std::vector<std::uint8_t>(part.begin(), part.end()));
  }
  const std::uint32_t listAt = static_cast<std::uint32_t>(at - kHeaderSize);
  at += PutCell(hive, at, list);
  std::vector<std::uint8_t> db = {'d', 'b', static_cast<std::uint8_t>(segments),
                                  static_cast<std::uint8_t>(segments >> 8)};
  Append32(&db, listAt);
  const std::uint32_t dbAt = static_cast<std::uint32_t>(at - kHeaderSize);
  at += PutCell(hive, at, db);
  Put32(hive, at, static_cast<std::uint32_t>(binAt + binSize - at));  // the free rest
  Put32(hive, vk + 12, dbAt);
  Put32(hive, kHiveBinsSizeOffset, static_cast<std::uint32_t>(hive->size() - kHeaderSize));
  FixHiveChecksum(hive);
  return true;
}

// Changes just the one bit: a root's 0x2C becomes 0x3C. The checksum stays valid, as the record
// lies outside the base block that it covers.
void SetKeyLinkFlag(std::string* hive, std::size_t node, bool link) {
  const std::size_t at = node + kNkFlagsOffset;
  std::uint32_t flags = static_cast<unsigned char>((*hive)[at]) |
                        static_cast<std::uint32_t>(static_cast<unsigned char>((*hive)[at + 1]))
                            << 8;
  flags = link ? (flags | kNkLinkFlag) : (flags & ~static_cast<std::uint32_t>(kNkLinkFlag));
  Put16(hive, at, flags);
}

}  // namespace vexlo::test
