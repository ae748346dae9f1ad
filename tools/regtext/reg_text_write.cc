#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "ids/guid_text.h"
#include "ids/utf.h"
#include "platform/constants.h"
#include "tools/regtext/reg_text.h"

namespace vexlo {
namespace {

constexpr char kHeader[] = "Windows Registry Editor Version 5.00\n";
constexpr char kRoot[] = "HKEY_LOCAL_MACHINE";
// Hex lists wrap so that no line (with its trailing backslash) passes this.
constexpr std::size_t kLineWidth = 80;

// Names, paths and descriptors in UTF-8, unpaired surrogates in their 3-byte
// form (ids/utf.h) so that they come back as they were.
void AppendUtf8(std::string* out, std::u16string_view s) {
  vexlo::AppendUtf8(out, s, LoneSurrogate::kKeep);
}

// Collects the names a .reg text cannot hold (a line break or a NUL: a
// header and a quoted name each end at the line), when asked to.
struct Unwritable {
  std::vector<std::u16string>* names = nullptr;

  void CheckKey(std::u16string_view path) const {
    if (names != nullptr && !RegTextCanHold(path)) names->emplace_back(path);
  }
  void CheckValue(std::u16string_view path, std::u16string_view name) const {
    if (names == nullptr || RegTextCanHold(name)) return;
    std::u16string shown(path);
    shown += u"\\\"";
    shown += name;
    shown += u'"';
    names->push_back(std::move(shown));
  }
};

// The key's "SymbolicLinkValue" when it is of type REG_LINK: the target the
// text states for a link, and what makes a key a link when read.
const RegValueImage* LinkTarget(const RegKeyImage& key) {
  for (const RegValueImage& v : key.values) {
    if (RegistryNameEqual(v.name, kSymbolicLinkValueName)) return v.type == kRegLink ? &v : nullptr;
  }
  return nullptr;
}

// The links of a key list, for the question whether a path lies below one.
class LinkSet {
 public:
  void Add(const std::vector<RegKeyImage>& keys) {
    for (const RegKeyImage& key : keys) {
      if (key.link) folded_.insert(AsciiUpper(key.path));
    }
  }
  // Whether a key above `path` (not `path` itself) is a link.
  bool Above(std::u16string_view path) const {
    if (folded_.empty()) return false;
    const std::u16string folded = AsciiUpper(path);
    for (std::size_t sep = folded.find(u'\\'); sep != std::u16string::npos;
         sep = folded.find(u'\\', sep + 1)) {
      if (folded_.count(folded.substr(0, sep)) != 0) return true;
    }
    return false;
  }

 private:
  std::unordered_set<std::u16string> folded_;
};

// Collects the keys whose link the text cannot state, when asked to.
struct LinkCheck {
  std::vector<RegLinkUnwritable>* keys = nullptr;

  void Add(std::u16string_view path, RegLinkUnwritable::Why why) const {
    if (keys != nullptr) keys->push_back({std::u16string(path), why});
  }
  // A key written whole: it reads back as a link exactly when it holds a
  // REG_LINK "SymbolicLinkValue", and a header below a link names a key
  // through it.
  void CheckWhole(const RegKeyImage& key, const LinkSet& links) const {
    if (keys == nullptr) return;
    if (links.Above(key.path)) Add(key.path, RegLinkUnwritable::Why::kBelowLink);
    const bool target = LinkTarget(key) != nullptr;
    if (key.link && !target) Add(key.path, RegLinkUnwritable::Why::kNoTarget);
    if (!key.link && target) Add(key.path, RegLinkUnwritable::Why::kNotALink);
  }
  // A key of both lists whose block the diff writes: the block sets the
  // REG_LINK "SymbolicLinkValue" when `after` holds one that `before` does
  // not hold alike, and that makes the key a link when imported; nothing
  // the text says makes a link a plain key again.
  void CheckChanged(const RegKeyImage& before, const RegKeyImage& after,
                    const LinkSet& links) const {
    if (keys == nullptr) return;
    if (links.Above(after.path)) Add(after.path, RegLinkUnwritable::Why::kBelowLink);
    const RegValueImage* target = LinkTarget(after);
    const RegValueImage* had = LinkTarget(before);
    const bool sets = target != nullptr &&
                      (had == nullptr || had->data != target->data || had->name != target->name);
    if (before.link && !after.link) {
      Add(after.path, RegLinkUnwritable::Why::kNoLongerALink);
    } else if (!before.link && after.link && !sets) {
      Add(after.path, target == nullptr ? RegLinkUnwritable::Why::kNoTarget
                                        : RegLinkUnwritable::Why::kNotALink);
    } else if (!after.link && sets) {
      Add(after.path, RegLinkUnwritable::Why::kNotALink);
    }
  }
};

void AppendQuoted(std::string* out, std::u16string_view s) {
  out->push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != u'\\' && s[i] != u'"') continue;
    AppendUtf8(out, s.substr(run, i - run));
    out->push_back('\\');
    out->push_back(static_cast<char>(s[i]));
    run = i + 1;
  }
  AppendUtf8(out, s.substr(run));
  out->push_back('"');
}

void AppendKeyHeader(std::string* out, std::u16string_view path, bool deleting,
                     const Unwritable& check) {
  check.CheckKey(path);
  out->append(deleting ? "\n[-" : "\n[");
  out->append(kRoot);
  if (!path.empty()) {
    out->push_back('\\');
    AppendUtf8(out, path);
  }
  out->append("]\n");
}

void AppendSecurity(std::string* out, std::u16string_view sddl) {
  out->append("; security: ");
  if (sddl.empty()) {
    out->append("(none)");
  } else {
    AppendUtf8(out, sddl);
  }
  out->push_back('\n');
}

// The text of data that can be written as "..." and read back to the same
// bytes: one terminating 0 at the end, no other 0, valid UTF-16 and no line
// breaks (a quoted string cannot span lines).
bool PlainString(const RegValueImage& v, std::u16string* text) {
  if (v.type != kRegSz || v.data.size() < 2 || v.data.size() % 2 != 0) return false;
  const std::size_t units = v.data.size() / 2 - 1;
  text->clear();
  text->reserve(units);
  for (std::size_t i = 0; i <= units; ++i) {
    text->push_back(static_cast<char16_t>(v.data[2 * i] | v.data[2 * i + 1] << 8));
  }
  if (text->back() != 0) return false;
  text->pop_back();
  for (std::size_t i = 0; i < text->size();) {
    const char32_t c = NextCodePoint(*text, &i);
    if (c == 0 || c == u'\n' || c == u'\r' || IsSurrogate(c)) return false;
  }
  return true;
}

void AppendValue(std::string* out, std::u16string_view key, const RegValueImage& v,
                 const Unwritable& check) {
  check.CheckValue(key, v.name);
  const std::size_t lineStart = out->size();
  if (v.name.empty()) {
    out->push_back('@');
  } else {
    AppendQuoted(out, v.name);
  }
  out->push_back('=');
  std::u16string text;
  if (PlainString(v, &text)) {
    AppendQuoted(out, text);
    out->push_back('\n');
    return;
  }
  char buf[32];
  if (v.type == kRegDword && v.data.size() == 4) {
    const std::uint32_t d =
        static_cast<std::uint32_t>(v.data[0]) | static_cast<std::uint32_t>(v.data[1]) << 8 |
        static_cast<std::uint32_t>(v.data[2]) << 16 | static_cast<std::uint32_t>(v.data[3]) << 24;
    std::snprintf(buf, sizeof buf, "dword:%08x\n", static_cast<unsigned>(d));
    out->append(buf);
    return;
  }
  if (v.type == kRegBinary) {
    out->append("hex:");
  } else {
    std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(v.type));
    out->append(buf);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::size_t column = out->size() - lineStart;
  bool lineHasByte = false;
  for (std::size_t i = 0; i < v.data.size(); ++i) {
    // "xx," plus room for the continuation backslash.
    if (lineHasByte && column + 3 > kLineWidth - 1) {
      out->append("\\\n  ");
      column = 2;
    }
    out->push_back(kDigits[v.data[i] >> 4]);
    out->push_back(kDigits[v.data[i] & 0xF]);
    column += 2;
    if (i + 1 < v.data.size()) {
      out->push_back(',');
      ++column;
    }
    lineHasByte = true;
  }
  out->push_back('\n');
}

void AppendDeleteValue(std::string* out, std::u16string_view key, std::u16string_view name,
                       const Unwritable& check) {
  check.CheckValue(key, name);
  if (name.empty()) {
    out->push_back('@');
  } else {
    AppendQuoted(out, name);
  }
  out->append("=-\n");
}

bool SameData(const RegValueImage& a, const RegValueImage& b) {
  return a.type == b.type && a.data == b.data;
}

// The value lines that turn key `b` into key `a`; empty when nothing changed.
// Importing keeps the position of a value that is set again and appends new
// ones, so the longest prefix of `a` that keeps the order of `b` stays; every
// later value of `a` is (deleted if present and) set at the end.
std::string ValueChanges(const RegKeyImage& b, const RegKeyImage& a, const Unwritable& check) {
  // Most keys hold a handful of values: scan those, index the rest.
  constexpr std::size_t kScanLimit = 8;
  constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);
  std::unordered_map<std::u16string, std::size_t> inBefore;
  if (b.values.size() > kScanLimit) {
    inBefore.reserve(b.values.size());
    for (std::size_t i = 0; i < b.values.size(); ++i) {
      inBefore.emplace(AsciiUpper(b.values[i].name), i);
    }
  }
  auto find = [&](std::u16string_view name) {
    if (b.values.size() > kScanLimit) {
      auto it = inBefore.find(AsciiUpper(name));
      return it == inBefore.end() ? kAbsent : it->second;
    }
    for (std::size_t i = 0; i < b.values.size(); ++i) {
      if (RegistryNameEqual(b.values[i].name, name)) return i;
    }
    return kAbsent;
  };

  std::vector<bool> kept(b.values.size(), false);
  std::vector<std::size_t> posOf(a.values.size(), kAbsent);
  std::size_t prefix = 0;
  std::size_t last = 0;
  for (; prefix < a.values.size(); ++prefix) {
    const std::size_t pos = find(a.values[prefix].name);
    if (pos == kAbsent) break;
    if ((prefix > 0 && pos <= last) || kept[pos] || b.values[pos].name != a.values[prefix].name) {
      break;
    }
    kept[pos] = true;
    posOf[prefix] = pos;
    last = pos;
  }

  std::string out;
  for (std::size_t i = 0; i < b.values.size(); ++i) {
    if (!kept[i]) AppendDeleteValue(&out, b.path, b.values[i].name, check);
  }
  for (std::size_t i = 0; i < prefix; ++i) {
    const RegValueImage& v = a.values[i];
    if (!SameData(v, b.values[posOf[i]])) AppendValue(&out, b.path, v, check);
  }
  for (std::size_t i = prefix; i < a.values.size(); ++i)
    AppendValue(&out, b.path, a.values[i], check);
  return out;
}

struct Block {
  std::u16string_view path;
  std::string text;
};

}  // namespace

std::string RegTextAsUtf16Le(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() * 2 + utf8.size() / 16 + 2);
  out.append("\xFF\xFE", 2);
  const auto unit = [&out](std::uint32_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    std::uint32_t cp = c;
    std::size_t len = 1;
    if (c >= 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else if (c >= 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xC0) {
      len = 2;
      cp = c & 0x1F;
    }
    if (len > 1) {
      // The writers emit only well-formed sequences; a cut one ends the text.
      if (utf8.size() - i < len) break;
      for (std::size_t k = 1; k < len; ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
      }
    }
    i += len;
    if (cp == '\n') unit('\r');
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

bool RegTextCanHold(std::u16string_view name) {
  return name.find_first_of(std::u16string_view(u"\0\n\r", 3)) == std::u16string_view::npos;
}

const char* RegLinkUnwritable::Text() const {
  switch (why) {
    case Why::kNoTarget:
      return "it is a registry link without a SymbolicLinkValue of type REG_LINK, so the text "
             "cannot say where it points";
    case Why::kNotALink:
      return "it holds a SymbolicLinkValue of type REG_LINK but is no registry link, and the "
             "text would make it one";
    case Why::kBelowLink:
      return "it lies below a registry link, and a key path through a link names the link's "
             "target";
    case Why::kNoLongerALink:
      return "it was a registry link and is no longer one, which the text cannot say";
  }
  return "";
}

std::string WriteRegText(const std::vector<RegKeyImage>& keys,
                         std::vector<std::u16string>* unwritable,
                         std::vector<RegLinkUnwritable>* unwritableLinks) {
  const Unwritable check{unwritable};
  const LinkCheck linkCheck{unwritableLinks};
  LinkSet links;
  if (unwritableLinks != nullptr) links.Add(keys);
  std::string out = kHeader;
  for (const RegKeyImage& key : keys) {
    linkCheck.CheckWhole(key, links);
    AppendKeyHeader(&out, key.path, false, check);
    if (!key.sddl.empty() && !key.inheritsDescriptor) AppendSecurity(&out, key.sddl);
    for (const RegValueImage& v : key.values) AppendValue(&out, key.path, v, check);
  }
  return out;
}

std::string WriteRegDiff(const std::vector<RegKeyImage>& before,
                         const std::vector<RegKeyImage>& after,
                         std::vector<std::u16string>* unwritable,
                         std::vector<RegLinkUnwritable>* unwritableLinks) {
  const Unwritable check{unwritable};
  const LinkCheck linkCheck{unwritableLinks};
  // A header names its key through the keys above it as the import finds
  // them: links of either list count.
  LinkSet links;
  if (unwritableLinks != nullptr) {
    links.Add(before);
    links.Add(after);
  }
  std::unordered_map<std::u16string, std::size_t> beforeIndex;
  std::unordered_map<std::u16string, std::size_t> afterIndex;
  beforeIndex.reserve(before.size());
  afterIndex.reserve(after.size());
  for (std::size_t i = 0; i < before.size(); ++i)
    beforeIndex.emplace(AsciiUpper(before[i].path), i);
  for (std::size_t i = 0; i < after.size(); ++i) afterIndex.emplace(AsciiUpper(after[i].path), i);

  std::vector<Block> blocks;
  for (const RegKeyImage& a : after) {
    auto it = beforeIndex.find(AsciiUpper(a.path));
    Block block{a.path, {}};
    if (it == beforeIndex.end()) {
      linkCheck.CheckWhole(a, links);
      AppendKeyHeader(&block.text, a.path, false, check);
      if (!a.sddl.empty() && !a.inheritsDescriptor) AppendSecurity(&block.text, a.sddl);
      for (const RegValueImage& v : a.values) AppendValue(&block.text, a.path, v, check);
    } else {
      const RegKeyImage& b = before[it->second];
      std::string values = ValueChanges(b, a, check);
      if (values.empty() && b.sddl == a.sddl && b.link == a.link) continue;
      linkCheck.CheckChanged(b, a, links);
      AppendKeyHeader(&block.text, a.path, false, check);
      if (b.sddl != a.sddl) AppendSecurity(&block.text, a.sddl);
      block.text += values;
    }
    blocks.push_back(std::move(block));
  }

  // HKEY_LOCAL_MACHINE cannot be deleted: missing from `after`, it is an
  // empty key whose values were all deleted.
  auto root = beforeIndex.find(std::u16string());
  if (root != beforeIndex.end() && afterIndex.count(std::u16string()) == 0) {
    const RegKeyImage& b = before[root->second];
    const RegKeyImage empty;
    std::string values = ValueChanges(b, empty, check);
    if (!values.empty() || !b.sddl.empty()) {
      Block block{std::u16string_view(), {}};
      AppendKeyHeader(&block.text, u"", false, check);
      if (!b.sddl.empty()) AppendSecurity(&block.text, empty.sddl);
      block.text += values;
      blocks.push_back(std::move(block));
    }
  }

  // A deleted key is listed only when no key above it was deleted as well.
  auto deleted = [&](std::u16string_view path) {
    const std::u16string folded = AsciiUpper(path);
    return beforeIndex.count(folded) != 0 && afterIndex.count(folded) == 0;
  };
  for (const RegKeyImage& b : before) {
    if (b.path.empty() || !deleted(b.path)) continue;
    bool topmost = true;
    for (std::size_t sep = b.path.rfind(u'\\'); topmost && sep != std::u16string::npos;
         sep = sep == 0 ? std::u16string::npos : b.path.rfind(u'\\', sep - 1)) {
      if (deleted(std::u16string_view(b.path).substr(0, sep))) topmost = false;
    }
    if (!topmost) continue;
    if (links.Above(b.path)) linkCheck.Add(b.path, RegLinkUnwritable::Why::kBelowLink);
    Block block{b.path, {}};
    AppendKeyHeader(&block.text, b.path, true, check);
    blocks.push_back(std::move(block));
  }

  std::stable_sort(blocks.begin(), blocks.end(),
                   [](const Block& x, const Block& y) { return RegistryPathLess(x.path, y.path); });
  std::string out = kHeader;
  for (const Block& block : blocks) out += block.text;
  return out;
}

}  // namespace vexlo
