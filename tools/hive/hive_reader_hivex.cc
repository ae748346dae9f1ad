// Hive files through hivex, which checks the file's bins and cells and walks
// the key and value lists. hivex has no call for a key's security cell, and
// it hands out names only recoded to UTF-8, so the records themselves (nk,
// vk, sk, db) are read here, every offset checked against the file.

#include <hivex.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "ids/guid_text.h"
#include "ids/utf.h"
#include "tools/hive/hive_reader.h"
#include "tools/hive/little_endian.h"
#include "tools/hive/security_descriptor.h"

namespace vexlo {

namespace {

constexpr std::size_t kHeaderSize = 0x1000;  // cell offsets count from its end
constexpr std::size_t kSmallestHive = 0x2000;
constexpr std::size_t kChecksumOffset = 0x1FC;
constexpr std::uint16_t kNkSymbolicLink = 0x0010;  // KEY_SYM_LINK: the key is a registry link
constexpr std::uint16_t kNkCompressedName = 0x0020;
constexpr std::uint16_t kVkCompressedName = 0x0001;
constexpr std::uint32_t kInlineData = 0x80000000u;
constexpr std::size_t kSegmentBytes = 16344;  // the data a db record's segment holds
constexpr std::size_t kBatch = 4096;

using hive::U16;
using hive::U32;

// A name or path for a message: control characters, a NUL among them, and
// lone surrogates as \uXXXX, so that the message shows the name whole.
std::string Shown(std::u16string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const char32_t c = NextCodePoint(s, &i);
    if (c < 0x20 || c == 0x7F || IsSurrogate(c)) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
      out += escape;
    } else {
      AppendUtf8CodePoint(&out, c);
    }
  }
  return out;
}

// The number of key names in a path below HKEY_LOCAL_MACHINE.
std::size_t Levels(std::u16string_view path) {
  if (path.empty()) return 0;
  return 1 + static_cast<std::size_t>(std::count(path.begin(), path.end(), u'\\'));
}

std::string Hex(std::uint32_t v) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", v);
  return buffer;
}

// The XOR of the header's first 127 double words, 0 and ~0 being taken by
// 1 and ~0 - 1.
std::uint32_t HeaderChecksum(const std::uint8_t* header) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < kChecksumOffset; i += 4) sum ^= U32(header + i);
  if (sum == 0) return 1;
  if (sum == 0xFFFFFFFFu) return 0xFFFFFFFEu;
  return sum;
}

struct Cell {
  const std::uint8_t* data = nullptr;  // after the cell's size field
  std::size_t size = 0;
};

struct HiveClose {
  void operator()(hive_h* h) const { hivex_close(h); }
};
using UniqueHive = std::unique_ptr<hive_h, HiveClose>;

struct FreeList {
  void operator()(std::size_t* p) const { std::free(p); }
};
using UniqueList = std::unique_ptr<std::size_t, FreeList>;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// hivex reads only named files: the bytes go to an anonymous in-memory file
// that it opens read-only, so that standard input and mapped files read alike
// and hivex and the record reads below see the same bytes.
UniqueHive OpenWithHivex(std::string_view bytes, std::string* reason) {
  FileDescriptor memory(memfd_create("vexlo-hive", MFD_CLOEXEC));
  if (memory.get() < 0) {
    *reason = std::string("cannot be read: ") + std::strerror(errno);
    return nullptr;
  }
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t n = write(memory.get(), bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *reason = std::string("cannot be read: ") + std::strerror(errno);
      return nullptr;
    }
    at += static_cast<std::size_t>(n);
  }
  const std::string name = "/proc/self/fd/" + std::to_string(memory.get());
  errno = 0;
  UniqueHive hive(hivex_open(name.c_str(), 0));
  if (!hive) {
    *reason = std::string("malformed hive: its bins or cells are damaged (hivex: ") +
              std::strerror(errno) + ")";
  }
  return hive;
}

class Reader {
 public:
  Reader(std::string_view bytes, std::string_view fileName, const RegEditConsumer& consume,
         HiveReadResult* result)
      : bytes_(reinterpret_cast<const std::uint8_t*>(bytes.data())),
        size_(bytes.size()),
        file_(fileName),
        consume_(consume),
        result_(result) {}

  // The base block, checked here so that each fault gets its own message
  // (hivex refuses most of them too, without saying which); hivex does not
  // notice bins cut off at a bin's end.
  bool CheckHeader() {
    if (size_ < kSmallestHive) {
      return Fail("truncated: " + std::to_string(size_) +
                  " bytes, where a hive holds at least 8192 (its header and one bin)");
    }
    if (U32(bytes_ + 0x14) != 1) {
      return Fail("hive format version " + std::to_string(U32(bytes_ + 0x14)) + "." +
                  std::to_string(U32(bytes_ + 0x18)) + " is not 1.x");
    }
    const std::uint32_t stored = U32(bytes_ + kChecksumOffset);
    const std::uint32_t computed = HeaderChecksum(bytes_);
    if (stored != computed) {
      return Fail("the header's checksum is wrong (" + Hex(stored) + ", computed " + Hex(computed) +
                  "): not a hive as Windows saves it");
    }
    const std::uint64_t bins = U32(bytes_ + 0x28);
    if (kHeaderSize + bins > size_) {
      return Fail("truncated: the header counts " + std::to_string(bins) +
                  " bytes of hive bins, the file holds " + std::to_string(size_ - kHeaderSize));
    }
    if (U32(bytes_ + 0x24) >= bins) return Fail("the root key's cell lies outside the hive bins");
    if (U32(bytes_ + 0x04) != U32(bytes_ + 0x08)) {
      result_->warnings.push_back(file_ +
                                  ": the hive was not saved cleanly (its sequence numbers "
                                  "differ); changes kept in its .LOG files are not read");
    }
    return true;
  }

  bool Read(UniqueHive hive, std::u16string_view mount) {
    hive_ = std::move(hive);
    RegEdit clear;
    clear.kind = RegEdit::Kind::kDeleteKey;
    clear.path = std::u16string(mount);
    Emit(std::move(clear));

    struct Pending {
      hive_node_h node;
      std::u16string path;
      std::size_t depth;
    };
    const hive_node_h root = hivex_root(hive_.get());
    if (root == 0) return Fail("the root key's cell is damaged");
    // The walk keeps its own list of keys to read, so that no call nests as
    // deep as the hive does; depth counts from HKEY_LOCAL_MACHINE, as a .reg
    // file of the same keys does.
    std::vector<Pending> pending = {{root, std::u16string(mount), Levels(mount)}};
    std::unordered_set<hive_node_h> visited;
    while (!pending.empty()) {
      Pending key = std::move(pending.back());
      pending.pop_back();
      if (!visited.insert(key.node).second) {
        return FailAt(key.path, "reached a second time: the hive's subkey lists form a loop");
      }
      if (key.depth > kMaxKeyDepth) {
        return FailAt(key.path, "nested deeper than Windows allows (512): " +
                                    std::to_string(key.depth) + " levels below HKEY_LOCAL_MACHINE");
      }
      Cell nk;
      if (!RecordAt(key.node, "nk", 76, &nk)) return FailAt(key.path, "its key cell is damaged");
      RegEdit create;
      create.path = key.path;
      create.sddl.emplace();
      if (!KeySecurity(nk, key.path, &*create.sddl)) return false;
      // The root stands for the mount key, whose kind the hive does not
      // decide.
      create.link = key.node != root && (U16(nk.data + 2) & kNkSymbolicLink) != 0;
      Emit(std::move(create));
      if (!Values(key.node, key.path)) return false;

      errno = 0;
      UniqueList children(hivex_node_children(hive_.get(), key.node));
      if (!children) {
        return FailAt(key.path, std::string("its subkey list is damaged (hivex: ") +
                                    std::strerror(errno) + ")");
      }
      const std::size_t first = pending.size();
      for (const std::size_t* child = children.get(); *child != 0; ++child) {
        Cell childNk;
        std::u16string name;
        if (!RecordAt(*child, "nk", 76, &childNk) || !KeyName(childNk, &name)) {
          return FailAt(key.path, "a subkey's name is damaged");
        }
        if (name.empty() || name.find(u'\\') != std::u16string::npos) {
          return FailAt(key.path, "a subkey's name is empty or holds a backslash");
        }
        if (name.size() > kMaxKeyNameLength) {
          return FailAt(key.path, "the name of its subkey \"" + Shown(name.substr(0, 40)) +
                                      "...\" is " + std::to_string(name.size()) +
                                      " characters long; the registry allows 255");
        }
        pending.push_back({*child, key.path + u'\\' + name, key.depth + 1});
      }
      // The first subkey is read next.
      std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
    }
    Flush();
    if (leftOut_ != 0) {
      result_->warnings.push_back(
          file_ + ": " + std::to_string(leftOut_) +
          " access entries of kinds the emulated machine does not model (object or callback "
          "entries, SIDs it cannot write) were left out of the keys' access lists");
    }
    return true;
  }

 private:
  bool Fail(const std::string& reason) {
    result_->error = file_ + ": " + reason;
    return false;
  }

  bool FailAt(const std::u16string& path, const std::string& reason) {
    return Fail("key HKEY_LOCAL_MACHINE\\" + Shown(path) + ": " + reason);
  }

  void Emit(RegEdit&& edit) {
    batch_.push_back(std::move(edit));
    if (batch_.size() >= kBatch) Flush();
  }

  void Flush() {
    if (batch_.empty()) return;
    consume_(std::move(batch_));
    batch_.clear();
  }

  // The allocated cell at a hive offset (counted from the end of the header).
  bool CellAt(std::uint64_t hiveOffset, Cell* cell) const {
    const std::uint64_t at = kHeaderSize + hiveOffset;
    if (at + 4 > size_) return false;
    const std::int32_t raw = static_cast<std::int32_t>(U32(bytes_ + at));
    if (raw >= 0) return false;  // a free cell
    const std::uint64_t length = static_cast<std::uint64_t>(-static_cast<std::int64_t>(raw));
    if (length < 4 || at + length > size_) return false;
    cell->data = bytes_ + at + 4;
    cell->size = static_cast<std::size_t>(length - 4);
    return true;
  }

  // A record of hivex's (a file offset) with its two-letter signature and
  // at least `minimum` bytes.
  bool RecordAt(std::size_t fileOffset, const char* signature, std::size_t minimum,
                Cell* cell) const {
    if (fileOffset < kHeaderSize || !CellAt(fileOffset - kHeaderSize, cell)) return false;
    return cell->size >= minimum && cell->data[0] == signature[0] && cell->data[1] == signature[1];
  }

  // A name as stored: Latin-1 bytes when compressed, else UTF-16LE units.
  static bool Name(const std::uint8_t* p, std::size_t length, bool compressed,
                   std::u16string* name) {
    name->clear();
    if (compressed) {
      for (std::size_t i = 0; i < length; ++i) name->push_back(p[i]);
      return true;
    }
    if (length % 2 != 0) return false;
    for (std::size_t i = 0; i < length; i += 2) name->push_back(U16(p + i));
    return true;
  }

  static bool KeyName(const Cell& nk, std::u16string* name) {
    const std::size_t length = U16(nk.data + 72);
    if (length > nk.size - 76) return false;
    return Name(nk.data + 76, length, (U16(nk.data + 2) & kNkCompressedName) != 0, name);
  }

  bool KeySecurity(const Cell& nk, const std::u16string& path, std::u16string* sddl) {
    const std::uint32_t offset = U32(nk.data + 44);
    const auto cached = security_.find(offset);
    if (cached != security_.end()) {
      *sddl = cached->second;
      return true;
    }
    Cell sk;
    if (!CellAt(offset, &sk) || sk.size < 20 || sk.data[0] != 's' || sk.data[1] != 'k') {
      return FailAt(path, "its security cell lies outside the file or is not one");
    }
    const std::size_t length = U32(sk.data + 16);
    if (length > sk.size - 20) {
      return FailAt(path, "its security descriptor is longer than its cell");
    }
    DescriptorText text;
    std::string reason;
    if (!SecurityDescriptorToSddl(sk.data + 20, length, &text, &reason)) {
      return FailAt(path, "its security descriptor is malformed: " + reason);
    }
    leftOut_ += text.entriesLeftOut;
    *sddl = text.sddl;
    security_.emplace(offset, std::move(text.sddl));
    return true;
  }

  bool Values(hive_node_h node, const std::u16string& path) {
    errno = 0;
    UniqueList values(hivex_node_values(hive_.get(), node));
    if (!values) {
      return FailAt(path,
                    std::string("its value list is damaged (hivex: ") + std::strerror(errno) + ")");
    }
    for (const std::size_t* value = values.get(); *value != 0; ++value) {
      Cell vk;
      RegEdit edit;
      edit.kind = RegEdit::Kind::kSetValue;
      edit.path = path;
      if (!RecordAt(*value, "vk", 20, &vk) || U16(vk.data + 2) > vk.size - 20 ||
          !Name(vk.data + 20, U16(vk.data + 2), (U16(vk.data + 16) & kVkCompressedName) != 0,
                &edit.value.name)) {
        return FailAt(path, "a value's cell or name is damaged");
      }
      if (edit.value.name.size() > kMaxValueNameLength) {
        return FailAt(path, "the name of its value \"" + Shown(edit.value.name.substr(0, 40)) +
                                "...\" is " + std::to_string(edit.value.name.size()) +
                                " characters long; the registry allows 16383");
      }
      edit.value.type = U32(vk.data + 12);
      std::string reason;
      if (!ValueData(vk, &edit.value.data, &reason)) {
        return FailAt(path, "value \"" + Shown(edit.value.name) + "\": " + reason);
      }
      Emit(std::move(edit));
    }
    return true;
  }

  // The data: inline in the record (4 bytes at most), in one cell, or in the
  // segments of a db record.
  bool ValueData(const Cell& vk, std::vector<std::uint8_t>* data, std::string* reason) const {
    const std::uint32_t rawLength = U32(vk.data + 4);
    const std::size_t length = rawLength & ~kInlineData;
    const std::uint32_t offset = U32(vk.data + 8);
    if ((rawLength & kInlineData) != 0) {
      if (length > 4) {
        *reason = "inline data longer than 4 bytes";
        return false;
      }
      data->assign(vk.data + 8, vk.data + 8 + length);
      return true;
    }
    if (length == 0) return true;
    Cell cell;
    if (!CellAt(offset, &cell)) {
      *reason = "its data cell lies outside the file";
      return false;
    }
    if (length <= cell.size) {
      data->assign(cell.data, cell.data + length);
      return true;
    }
    if (cell.size < 8 || cell.data[0] != 'd' || cell.data[1] != 'b') {
      *reason = "its data is longer than its cell";
      return false;
    }
    const std::size_t segments = U16(cell.data + 2);
    Cell list;
    if (!CellAt(U32(cell.data + 4), &list) || list.size / 4 < segments) {
      *reason = "its data segment list lies outside the file";
      return false;
    }
    data->reserve(length);
    for (std::size_t i = 0; i < segments && data->size() < length; ++i) {
      Cell segment;
      const std::size_t take = std::min(kSegmentBytes, length - data->size());
      if (!CellAt(U32(list.data + 4 * i), &segment) || segment.size < take) {
        *reason = "a data segment lies outside the file";
        return false;
      }
      data->insert(data->end(), segment.data, segment.data + take);
    }
    if (data->size() != length) {
      *reason = "its data segments hold less than its length";
      return false;
    }
    return true;
  }

  const std::uint8_t* bytes_;
  std::size_t size_;
  std::string file_;
  const RegEditConsumer& consume_;
  HiveReadResult* result_;
  UniqueHive hive_;
  std::vector<RegEdit> batch_;
  std::unordered_map<std::uint32_t, std::u16string> security_;
  std::size_t leftOut_ = 0;
};

}  // namespace

HiveReadResult ReadHive(std::string_view bytes, std::string_view fileName,
                        std::u16string_view mount, const RegEditConsumer& consume) {
  HiveReadResult result;
  Reader reader(bytes, fileName, consume, &result);
  if (!reader.CheckHeader()) return result;
  std::string reason;
  UniqueHive hive = OpenWithHivex(bytes, &reason);
  if (!hive) {
    result.error = std::string(fileName) + ": " + reason;
    return result;
  }
  reader.Read(std::move(hive), mount);
  return result;
}

}  // namespace vexlo
