#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "ids/guid_text.h"
#include "ids/utf.h"
#include "platform/constants.h"
#include "platform/emulated/security.h"
#include "tools/regtext/ansi_text.h"
#include "tools/regtext/reg_text.h"

namespace vexlo {
namespace {

constexpr std::u16string_view kHeader5 = u"Windows Registry Editor Version 5.00";
constexpr std::u16string_view kHeader4 = u"REGEDIT4";
// The comment the writers put right below a key header for its descriptor.
constexpr std::u16string_view kSecurityComment = u"; security:";
constexpr std::u16string_view kNoSecurity = u"(none)";
// Longest piece of input quoted in a message.
constexpr std::size_t kQuoteLimit = 40;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// The value of each ASCII hex digit, -1 for every other character.
constexpr std::array<signed char, 128> kHexValues = [] {
  std::array<signed char, 128> t{};
  for (int c = 0; c < 128; ++c) {
    t[c] = c >= '0' && c <= '9'   ? static_cast<signed char>(c - '0')
           : c >= 'a' && c <= 'f' ? static_cast<signed char>(c - 'a' + 10)
           : c >= 'A' && c <= 'F' ? static_cast<signed char>(c - 'A' + 10)
                                  : static_cast<signed char>(-1);
  }
  return t;
}();

int HexDigit(char16_t c) { return c < 128 ? kHexValues[c] : -1; }

std::u16string_view TrimBlanks(std::u16string_view s) {
  std::size_t b = 0;
  while (b < s.size() && IsBlank(s[b])) ++b;
  std::size_t e = s.size();
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Input text for messages, cut at kQuoteLimit characters.
std::string Quote(std::u16string_view s) {
  std::string out = "'";
  const bool cut = s.size() > kQuoteLimit;
  if (cut) s = s.substr(0, kQuoteLimit);
  AppendUtf8(&out, s, LoneSurrogate::kReplace);
  out += cut ? "...'" : "'";
  return out;
}

// Decodes one UTF-8 sequence at s[*i]. Surrogate code points (3-byte form)
// are accepted: the writer uses them for unpaired surrogates in names.
// Returns false on an invalid or truncated sequence.
bool DecodeUtf8(std::string_view s, std::size_t* i, std::u16string* out) {
  const unsigned char c = static_cast<unsigned char>(s[*i]);
  if (c < 0x80) {
    out->push_back(c);
    ++*i;
    return true;
  }
  std::size_t len = 0;
  std::uint32_t cp = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return false;
  }
  if (s.size() - *i < len) return false;
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char cc = static_cast<unsigned char>(s[*i + k]);
    if ((cc & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (cc & 0x3F);
  }
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out->push_back(static_cast<char16_t>(cp));
  }
  *i += len;
  return true;
}

struct DecodeError {
  std::size_t line = 0;
  std::string reason;
};

// The line (1-based) that offset `end` of `text` is on.
std::size_t LineOf(std::string_view text, std::size_t end) {
  return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + end, '\n'));
}

char16_t Utf16Unit(const char* p) {
  return static_cast<char16_t>(static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1])
                                                                      << 8);
}

bool StartsEdit(char16_t c) { return c == u'[' || c == u'"' || c == u'@'; }

// A checked file's text: where it starts and how it is encoded. Lines are
// decoded one at a time as the parser asks for them, so that a large file is
// never held twice.
struct Source {
  std::string_view bytes;  // after the byte-order mark; UTF-16: an even number
  bool utf16 = false;
  std::size_t lineStarts = 0;  // lines that begin with '[', '"' or '@'
};

// The offset of the first unit 0 in UTF-16LE text of an even size, or its
// size when there is none; eight bytes a step.
std::size_t FindNulUnit(std::string_view body) {
  constexpr std::uint64_t kLow = 0x0001000100010001ull;
  constexpr std::uint64_t kHigh = 0x8000800080008000ull;
  std::size_t k = 0;
  for (; k + 8 <= body.size(); k += 8) {
    std::uint64_t w;
    std::memcpy(&w, body.data() + k, 8);
    // Little-endian units as lanes: nonzero exactly when a lane is 0 (on a
    // big-endian host the lanes are the units byte-swapped, which keeps 0).
    if (((w - kLow) & ~w & kHigh) != 0) break;
  }
  for (; k < body.size(); k += 2) {
    if (Utf16Unit(body.data() + k) == 0) return k;
  }
  return body.size();
}

// Checks that the whole file decodes before anything is parsed, so that an
// undecodable file is rejected as such, whatever else is wrong with it.
// `countStarts`: count the lines that start an edit (Source::lineStarts).
std::optional<DecodeError> CheckText(std::string_view bytes, Source* source, bool countStarts) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    const std::string_view body = bytes.substr(2, (bytes.size() - 2) / 2 * 2);
    std::size_t lines = 1;
    if (!countStarts) {
      // Only a NUL can make UTF-16 undecodable here; its line is counted
      // only when there is one.
      const std::size_t nul = FindNulUnit(body);
      if (nul < body.size()) {
        for (std::size_t k = 0; k < nul; k += 2) {
          if (Utf16Unit(body.data() + k) == u'\n') ++lines;
        }
        return DecodeError{lines, "NUL character in the text"};
      }
      if (body.size() != bytes.size() - 2) {  // the line the last unit is on
        for (std::size_t k = 0; k < body.size(); k += 2) {
          if (Utf16Unit(body.data() + k) == u'\n') ++lines;
        }
      }
    } else {
      char16_t previous = u'\n';
      for (std::size_t k = 0; k < body.size(); k += 2) {
        const char16_t c = Utf16Unit(body.data() + k);
        if (c == 0) return DecodeError{lines, "NUL character in the text"};
        if (previous == u'\n' && StartsEdit(c)) ++source->lineStarts;
        if (c == u'\n') ++lines;
        previous = c;
      }
    }
    if (body.size() != bytes.size() - 2) {
      return DecodeError{lines, "truncated UTF-16 text (odd number of bytes)"};
    }
    source->bytes = body;
    source->utf16 = true;
    return std::nullopt;
  }
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
      static_cast<unsigned char>(bytes[1]) == 0xFF) {
    return DecodeError{1, "UTF-16 big-endian text is not supported (expected UTF-16LE or UTF-8)"};
  }
  std::size_t i = 0;
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
  const std::size_t start = i;
  std::u16string scratch;
  while (i < bytes.size()) {
    const char b = bytes[i];
    if (b == '\0') {
      if (i == 1) {
        return DecodeError{LineOf(bytes, i),
                           "NUL character in the text (UTF-16 without a byte-order mark?)"};
      }
      return DecodeError{LineOf(bytes, i), "NUL character in the text"};
    }
    if (static_cast<unsigned char>(b) < 0x80) {
      if ((i == start || bytes[i - 1] == '\n') && StartsEdit(static_cast<char16_t>(b))) {
        ++source->lineStarts;
      }
      ++i;
      continue;
    }
    scratch.clear();
    if (!DecodeUtf8(bytes, &i, &scratch)) return DecodeError{LineOf(bytes, i), "invalid UTF-8"};
  }
  source->bytes = bytes.substr(start);
  source->utf16 = false;
  return std::nullopt;
}

// Maps offsets of a value's text (continuation lines joined) to file lines.
class LineMap {
 public:
  void Clear() { segments_.clear(); }
  void Add(std::size_t offset, std::size_t line) { segments_.emplace_back(offset, line); }
  std::size_t LineAt(std::size_t offset) const {
    auto it = std::upper_bound(segments_.begin(), segments_.end(), offset,
                               [](std::size_t off, const std::pair<std::size_t, std::size_t>& s) {
                                 return off < s.first;
                               });
    return it == segments_.begin() ? segments_.front().second : std::prev(it)->second;
  }

 private:
  std::vector<std::pair<std::size_t, std::size_t>> segments_;  // (offset, line), ascending
};

class Parser {
 public:
  // `ansiCodepage`: the file was REGEDIT4 text in that code page (0: it was
  // Unicode), so its narrow string data is in that code page too.
  Parser(const Source& source, std::string_view fileName, const RegEditConsumer* consume,
         std::uint32_t ansiCodepage)
      : source_(source), file_(fileName), consume_(consume), ansiCodepage_(ansiCodepage) {}

  RegParseResult Run();

 private:
  enum class KeyState { kNone, kMachine, kOtherRoot, kDeleted };

  // The next physical line without its line end; false at end of text. The
  // line stays valid until the next call.
  bool NextLine(std::u16string_view* out) {
    const std::string_view bytes = source_.bytes;
    if (pos_ >= bytes.size()) return false;
    lineText_.clear();
    if (source_.utf16) {
      // The line ends at the next unit 0x000A: a 0x0A byte at an even
      // offset followed by a 0 byte.
      std::size_t end = pos_;
      for (;;) {
        const void* hit = std::memchr(bytes.data() + end, '\n', bytes.size() - end);
        if (hit == nullptr) {
          end = bytes.size();
          break;
        }
        const std::size_t at =
            static_cast<std::size_t>(static_cast<const char*>(hit) - bytes.data());
        if (at % 2 == 0 && bytes[at + 1] == '\0') {
          end = at;
          break;
        }
        end = at + 1;
      }
      const std::size_t units = (end - pos_) / 2;
      lineText_.resize(units);
      const char* in = bytes.data() + pos_;
      for (std::size_t k = 0; k < units; ++k) lineText_[k] = Utf16Unit(in + 2 * k);
      pos_ = end + 2;
    } else {
      const void* newline = std::memchr(bytes.data() + pos_, '\n', bytes.size() - pos_);
      const std::size_t end =
          newline == nullptr
              ? bytes.size()
              : static_cast<std::size_t>(static_cast<const char*>(newline) - bytes.data());
      std::size_t i = pos_;
      while (i < end) {
        // A run of ASCII is widened as it is; the file was checked already.
        std::size_t run = i;
        while (run < end && static_cast<unsigned char>(bytes[run]) < 0x80) ++run;
        const std::size_t at = lineText_.size();
        lineText_.resize(at + (run - i));
        for (std::size_t k = i; k < run; ++k) {
          lineText_[at + (k - i)] = static_cast<char16_t>(bytes[k]);
        }
        i = run;
        if (i < end && !DecodeUtf8(bytes, &i, &lineText_)) ++i;
      }
      pos_ = end + 1;
    }
    std::u16string_view l = lineText_;
    if (!l.empty() && l.back() == u'\r') l.remove_suffix(1);
    ++line_;
    *out = l;
    return true;
  }

  // An edit of the current key. In batches the list keeps its edits from
  // batch to batch, so that their paths keep their buffers; a full batch goes
  // to the consumer when the next edit comes (a security comment may still
  // give the last one its descriptor).
  static constexpr std::size_t kBatch = 4096;
  void Emit(RegEdit::Kind kind, RegValueImage&& value) {
    if (consume_ == nullptr) {
      edits_.push_back(RegEdit{kind, path_, std::move(value)});
      return;
    }
    if (used_ == kBatch) {
      (*consume_)(std::move(edits_));
      used_ = 0;
      keyEdit_ = kNoKeyEdit;  // handed over with the batch
    }
    if (used_ == edits_.size()) edits_.emplace_back();
    RegEdit& edit = edits_[used_++];
    edit.kind = kind;
    edit.path.assign(path_);
    edit.value = std::move(value);
    edit.sddl.reset();
    edit.link = false;
  }
  // The edit emitted last (there is one).
  RegEdit& LastEdit() { return consume_ == nullptr ? edits_.back() : edits_[used_ - 1]; }
  std::size_t LastEditIndex() const { return consume_ == nullptr ? edits_.size() - 1 : used_ - 1; }

  // The current key holds "SymbolicLinkValue" of type REG_LINK: it is a
  // registry link. Its key edit says so; when that went to the consumer with
  // an earlier batch, a second key edit of the same path does.
  void MarkLink() {
    if (keyEdit_ == kNoKeyEdit) {
      Emit(RegEdit::Kind::kCreateKey, RegValueImage());
      keyEdit_ = LastEditIndex();
    }
    edits_[keyEdit_].link = true;
  }

  bool CheckKeyPath(std::u16string_view path);

  bool Fail(std::size_t line, std::string reason) {
    if (!error_) error_ = RegParseError{file_, line, std::move(reason)};
    return false;
  }

  bool ParseKey(std::u16string_view content);
  bool ParseSecurity(std::u16string_view content);
  bool ParseValue(std::u16string_view content);
  bool ParseQuoted(std::u16string_view s, std::size_t* i, std::u16string* out, const char* what);
  bool ParseHexList(std::u16string_view s, const LineMap& lines, std::vector<std::uint8_t>* out);
  bool WidenNarrow(std::size_t line, std::uint32_t type, std::vector<std::uint8_t>* data);

  const Source& source_;
  std::string file_;
  std::size_t pos_ = 0;  // in source_.bytes
  std::u16string lineText_;
  std::size_t line_ = 0;
  bool regedit4_ = false;
  bool belowKeyHeader_ = false;  // the previous line was a key header
  KeyState state_ = KeyState::kNone;
  std::u16string path_;
  std::size_t otherRootKeys_ = 0;
  std::size_t firstOtherRootLine_ = 0;
  std::vector<RegEdit> edits_;
  const RegEditConsumer* consume_ = nullptr;  // set: edits go there in batches
  std::uint32_t ansiCodepage_ = 0;
  std::size_t used_ = 0;  // in batches: edits_ in the current batch
  // The current key's kCreateKey in edits_, while it is there.
  static constexpr std::size_t kNoKeyEdit = static_cast<std::size_t>(-1);
  std::size_t keyEdit_ = kNoKeyEdit;
  std::optional<RegParseError> error_;
  LineMap lines_;
  std::u16string joined_;
};

RegParseResult Parser::Run() {
  RegParseResult result;
  // Every key and value starts a line with '[', '"' or '@': room for that
  // many edits up front spares the list its regrowth on large files.
  edits_.reserve(consume_ != nullptr ? kBatch : source_.lineStarts);
  bool haveHeader = false;
  std::u16string_view raw;
  while (NextLine(&raw)) {
    const std::u16string_view content = TrimBlanks(raw);
    if (content.empty()) {
      belowKeyHeader_ = false;
      continue;
    }
    if (!haveHeader) {
      if (content == kHeader5) {
        regedit4_ = false;
      } else if (content == kHeader4) {
        regedit4_ = true;
      } else {
        Fail(line_,
             "expected the header \"Windows Registry Editor Version 5.00\" or "
             "\"REGEDIT4\", found " +
                 Quote(content));
        break;
      }
      haveHeader = true;
      continue;
    }
    const bool belowKeyHeader = belowKeyHeader_;
    belowKeyHeader_ = false;
    if (content.front() == u';') {
      if (belowKeyHeader && content.substr(0, kSecurityComment.size()) == kSecurityComment &&
          !ParseSecurity(content.substr(kSecurityComment.size()))) {
        break;
      }
      continue;
    }
    bool ok = true;
    if (content.front() == u'[') {
      ok = ParseKey(content);
    } else if (content.front() == u'"' || content.front() == u'@') {
      ok = ParseValue(content);
    } else {
      ok = Fail(line_, "expected a [key], a value or a comment, found " + Quote(content));
    }
    if (!ok) break;
  }
  if (!error_ && !haveHeader) {
    Fail(1,
         "empty file: expected the header \"Windows Registry Editor "
         "Version 5.00\" or \"REGEDIT4\"");
  }
  if (error_) {
    result.error = std::move(error_);
    return result;
  }
  if (otherRootKeys_ > 0) {
    result.warnings.push_back(file_ + ":" + std::to_string(firstOtherRootLine_) + ": skipped " +
                              std::to_string(otherRootKeys_) +
                              " key(s) outside HKEY_LOCAL_MACHINE, with their values");
  }
  if (consume_ != nullptr) {
    if (used_ > 0) {
      edits_.resize(used_);
      (*consume_)(std::move(edits_));
    }
  } else {
    result.edits = std::move(edits_);
  }
  return result;
}

bool Parser::ParseKey(std::u16string_view content) {
  if (content.size() < 2 || content.back() != u']') {
    return Fail(line_, "key line does not end with ']'");
  }
  std::u16string_view inner = content.substr(1, content.size() - 2);
  const bool deleting = !inner.empty() && inner.front() == u'-';
  if (deleting) inner.remove_prefix(1);
  const std::size_t slash = inner.find(u'\\');
  const std::u16string_view root = inner.substr(0, slash);
  const std::u16string_view rest =
      slash == std::u16string_view::npos ? std::u16string_view() : inner.substr(slash + 1);
  if (slash != std::u16string_view::npos) {
    if (rest.empty() || rest.back() == u'\\' || rest.find(u"\\\\") != std::u16string_view::npos) {
      return Fail(line_, "key path has an empty name between backslashes: " + Quote(inner));
    }
  }
  if (!CheckKeyPath(rest)) return false;
  keyEdit_ = kNoKeyEdit;
  if (AsciiEqualFolded(root, u"HKEY_LOCAL_MACHINE") || AsciiEqualFolded(root, u"HKLM")) {
    if (deleting && rest.empty()) return Fail(line_, "HKEY_LOCAL_MACHINE itself cannot be deleted");
    path_.assign(rest);
    Emit(deleting ? RegEdit::Kind::kDeleteKey : RegEdit::Kind::kCreateKey, RegValueImage());
    if (!deleting) keyEdit_ = LastEditIndex();
    state_ = deleting ? KeyState::kDeleted : KeyState::kMachine;
    belowKeyHeader_ = true;
    return true;
  }
  static constexpr std::u16string_view kOtherRoots[] = {
      u"HKEY_CURRENT_USER", u"HKCU", u"HKEY_CLASSES_ROOT",   u"HKCR",
      u"HKEY_USERS",        u"HKU",  u"HKEY_CURRENT_CONFIG", u"HKCC"};
  for (std::u16string_view other : kOtherRoots) {
    if (!AsciiEqualFolded(root, other)) continue;
    if (otherRootKeys_++ == 0) firstOtherRootLine_ = line_;
    state_ = KeyState::kOtherRoot;
    belowKeyHeader_ = true;
    return true;
  }
  return Fail(line_, "key outside any root: " + Quote(inner));
}

// A key path below its root within the registry's limits: no name longer
// than 255 characters, no more than 512 levels. Checked before anything is
// built from it, so that nothing deeper reaches the machine.
bool Parser::CheckKeyPath(std::u16string_view path) {
  if (path.empty()) return true;
  std::size_t levels = 0;
  for (std::size_t start = 0;;) {
    const std::size_t end = std::min(path.find(u'\\', start), path.size());
    const std::size_t length = end - start;
    if (length > kMaxKeyNameLength) {
      return Fail(line_, "key name " + Quote(path.substr(start, length)) + " is " +
                             std::to_string(length) + " characters long; the registry allows 255");
    }
    ++levels;
    if (end == path.size()) break;
    start = end + 1;
  }
  if (levels > kMaxKeyDepth) {
    return Fail(line_, "key path is " + std::to_string(levels) +
                           " levels deep; the registry allows 512 below its root");
  }
  return true;
}

// The text after "; security:" on the line below a key header.
bool Parser::ParseSecurity(std::u16string_view text) {
  text = TrimBlanks(text);
  if (state_ == KeyState::kDeleted) return Fail(line_, "security comment below a key deletion");
  std::u16string sddl;
  if (text != kNoSecurity) {
    emulated::Descriptor parsed;
    const Status status =
        text.empty() ? kErrorInvalidSecurityDescr : emulated::ParseSddl(text, &parsed);
    if (status != kErrorSuccess) {
      return Fail(line_, std::string("malformed security descriptor ") + Quote(text) +
                             (status == emulated::kErrorInvalidAcl ? " (invalid access list)"
                                                                   : " (expected SDDL or (none))"));
    }
    sddl.assign(text);
  }
  if (state_ == KeyState::kMachine) LastEdit().sddl = std::move(sddl);
  return true;
}

bool Parser::ParseQuoted(std::u16string_view s, std::size_t* i, std::u16string* out,
                         const char* what) {
  // s[*i] is the opening quote.
  std::size_t k = *i + 1;
  std::size_t runStart = k;
  while (k < s.size()) {
    const char16_t c = s[k];
    if (c == u'"') {
      out->append(s.substr(runStart, k - runStart));
      *i = k + 1;
      return true;
    }
    if (c == u'\\') {
      out->append(s.substr(runStart, k - runStart));
      if (k + 1 >= s.size()) break;
      const char16_t e = s[k + 1];
      if (e != u'\\' && e != u'"') {
        return Fail(line_, std::string("unknown escape ") + Quote(s.substr(k, 2)) + " in " + what +
                               " (only \\\\ and \\\" are allowed)");
      }
      out->push_back(e);
      k += 2;
      runStart = k;
      continue;
    }
    ++k;
  }
  return Fail(line_, std::string("unterminated ") + what + ": no closing '\"'");
}

bool Parser::ParseValue(std::u16string_view content) {
  const std::size_t valueLine = line_;
  if (state_ == KeyState::kNone) return Fail(valueLine, "value line before any key");
  if (state_ == KeyState::kDeleted) return Fail(valueLine, "value line below a key deletion");
  RegEdit edit;
  std::size_t i = 0;
  if (content.front() == u'@') {
    i = 1;
  } else if (!ParseQuoted(content, &i, &edit.value.name, "value name")) {
    return false;
  }
  if (edit.value.name.size() > kMaxValueNameLength) {
    return Fail(line_, "value name " + Quote(edit.value.name) + " is " +
                           std::to_string(edit.value.name.size()) +
                           " characters long; the registry allows 16383");
  }
  while (i < content.size() && IsBlank(content[i])) ++i;
  if (i >= content.size() || content[i] != u'=') {
    return Fail(line_, "missing '=' after the value name");
  }
  ++i;
  while (i < content.size() && IsBlank(content[i])) ++i;
  const std::u16string_view data = content.substr(i);

  if (data == u"-") {
    edit.kind = RegEdit::Kind::kDeleteValue;
  } else if (!data.empty() && data.front() == u'"') {
    std::size_t k = 0;
    std::u16string str;
    if (!ParseQuoted(data, &k, &str, "string")) return false;
    if (k != data.size()) {
      return Fail(line_, "unexpected text after the string: " + Quote(data.substr(k)));
    }
    edit.kind = RegEdit::Kind::kSetValue;
    edit.value.type = kRegSz;
    edit.value.data.assign(str.size() * 2 + 2, 0);
    for (std::size_t k2 = 0; k2 < str.size(); ++k2) {
      edit.value.data[2 * k2] = static_cast<std::uint8_t>(str[k2] & 0xFF);
      edit.value.data[2 * k2 + 1] = static_cast<std::uint8_t>(str[k2] >> 8);
    }
  } else {
    const std::size_t colon = data.find(u':');
    const std::u16string_view kind = data.substr(0, colon);
    if (colon == std::u16string_view::npos) {
      return Fail(line_, "unknown value data " + Quote(data) +
                             " (expected \"string\", dword:, hex:, hex(N): or -)");
    }
    const std::u16string_view rest = data.substr(colon + 1);
    edit.kind = RegEdit::Kind::kSetValue;
    if (AsciiEqualFolded(kind, u"dword")) {
      if (rest.empty() || rest.size() > 8) {
        return Fail(line_, "dword needs 1 to 8 hex digits, found " + Quote(rest));
      }
      std::uint32_t v = 0;
      for (char16_t c : rest) {
        const int d = HexDigit(c);
        if (d < 0) return Fail(line_, "dword is not hexadecimal: " + Quote(rest));
        v = (v << 4) | static_cast<std::uint32_t>(d);
      }
      edit.value.type = kRegDword;
      edit.value.data = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                         static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    } else if (kind.size() >= 3 && AsciiEqualFolded(kind.substr(0, 3), u"hex")) {
      if (kind.size() == 3) {
        edit.value.type = kRegBinary;
      } else {
        const std::u16string_view num = kind.substr(3);
        if (num.size() < 3 || num.front() != u'(' || num.back() != u')' || num.size() > 10) {
          return Fail(line_, "unknown value type " + Quote(kind) +
                                 " (expected hex: or hex(N): with N of 1 to 8 hex digits)");
        }
        std::uint32_t type = 0;
        for (char16_t c : num.substr(1, num.size() - 2)) {
          const int d = HexDigit(c);
          if (d < 0) return Fail(line_, "type number of " + Quote(kind) + " is not hexadecimal");
          type = (type << 4) | static_cast<std::uint32_t>(d);
        }
        edit.value.type = type;
      }
      // Join continuation lines: a trailing backslash continues the list on
      // the next line, whose leading blanks are ignored.
      LineMap& lines = lines_;  // kept from value to value with its buffer
      lines.Clear();
      lines.Add(0, line_);
      std::u16string_view list = rest;
      std::u16string& joined = joined_;
      if (!list.empty() && list.back() == u'\\') {
        joined.assign(list.substr(0, list.size() - 1));
        std::u16string_view next;
        for (;;) {
          const std::size_t contLine = line_;
          if (!NextLine(&next)) return Fail(contLine, "line continuation at end of file");
          next = TrimBlanks(next);
          if (next.empty()) return Fail(contLine, "line continuation followed by an empty line");
          lines.Add(joined.size(), line_);
          if (next.back() != u'\\') {
            joined.append(next);
            break;
          }
          joined.append(next.substr(0, next.size() - 1));
        }
        list = joined;
      }
      if (!ParseHexList(list, lines, &edit.value.data)) return false;
      if (regedit4_ && !WidenNarrow(valueLine, edit.value.type, &edit.value.data)) return false;
    } else {
      return Fail(line_, "unknown value type " + Quote(kind) +
                             " (expected \"string\", dword:, hex:, hex(N): or -)");
    }
  }

  if (state_ == KeyState::kOtherRoot) return true;
  if (edit.kind == RegEdit::Kind::kSetValue && edit.value.type == kRegLink &&
      RegistryNameEqual(edit.value.name, kSymbolicLinkValueName)) {
    MarkLink();
  }
  Emit(edit.kind, std::move(edit.value));
  return true;
}

bool Parser::ParseHexList(std::u16string_view s, const LineMap& lines,
                          std::vector<std::uint8_t>* out) {
  out->reserve(s.size() / 3 + 1);
  std::size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  if (i == s.size()) return true;  // empty data
  for (;;) {
    // Most bytes are two digits and a comma, or the last two digits.
    if (i + 1 < s.size()) {
      const int high = HexDigit(s[i]);
      const int low = HexDigit(s[i + 1]);
      const bool last = i + 2 == s.size();
      if (high >= 0 && low >= 0 && (last || s[i + 2] == u',')) {
        out->push_back(static_cast<std::uint8_t>(high * 16 + low));
        if (last) return true;
        i += 3;
        continue;
      }
    }
    while (i < s.size() && IsBlank(s[i])) ++i;
    const std::size_t start = i;
    int v = 0;
    while (i < s.size() && i - start < 3 && HexDigit(s[i]) >= 0) {
      v = v * 16 + HexDigit(s[i]);
      ++i;
    }
    const std::size_t digits = i - start;
    while (i < s.size() && IsBlank(s[i])) ++i;
    const bool atSeparator = i == s.size() || s[i] == u',';
    if (digits == 0 || digits > 2 || !atSeparator) {
      std::size_t end = s.find(u',', start);
      if (end == std::u16string_view::npos) end = s.size();
      if (digits == 0 && start == s.size()) {
        return Fail(lines.LineAt(start), "hex data ends with ','");
      }
      return Fail(lines.LineAt(start), "bad hex byte " + Quote(s.substr(start, end - start)) +
                                           " (expected two hex digits)");
    }
    out->push_back(static_cast<std::uint8_t>(v));
    if (i == s.size()) return true;
    ++i;  // the comma
  }
}

bool Parser::WidenNarrow(std::size_t line, std::uint32_t type, std::vector<std::uint8_t>* data) {
  // REGEDIT4 holds expandable and multi-strings as narrow text.
  if (type != kRegExpandSz && type != kRegMultiSz) return true;
  std::string_view narrow(reinterpret_cast<const char*>(data->data()), data->size());
  std::u16string wide;
  wide.reserve(narrow.size());
  if (ansiCodepage_ != 0) {
    if (DecodeAnsi(narrow, ansiCodepage_, &wide) != AnsiDecode::kOk) {
      return Fail(line, "hex(" + std::to_string(type) + ") data is not text in code page " +
                            std::to_string(ansiCodepage_));
    }
  }
  std::size_t i = 0;
  while (ansiCodepage_ == 0 && i < narrow.size()) {
    if (!DecodeUtf8(narrow, &i, &wide)) {
      return Fail(line, "hex(" + std::to_string(type) + ") data is not UTF-8 text");
    }
  }
  data->clear();
  data->reserve(wide.size() * 2);
  for (char16_t c : wide) {
    data->push_back(static_cast<std::uint8_t>(c & 0xFF));
    data->push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return true;
}

}  // namespace

std::string RegParseError::Message() const {
  return file + ":" + std::to_string(line) + ": " + reason;
}

namespace {

// Whether a file without a byte-order mark is a REGEDIT4 file: its first
// line, after any blank ones, is the header.
bool IsAnsiRegedit4(std::string_view bytes) {
  if (bytes.size() >= 2 && ((static_cast<unsigned char>(bytes[0]) == 0xFF &&
                             static_cast<unsigned char>(bytes[1]) == 0xFE) ||
                            (static_cast<unsigned char>(bytes[0]) == 0xFE &&
                             static_cast<unsigned char>(bytes[1]) == 0xFF))) {
    return false;
  }
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return false;
  std::size_t i = 0;
  while (i < bytes.size() &&
         (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n')) {
    ++i;
  }
  if (bytes.substr(i, 8) != "REGEDIT4") return false;
  i += 8;
  while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t')) ++i;
  return i == bytes.size() || bytes[i] == '\r' || bytes[i] == '\n';
}

// REGEDIT4 text in an ANSI code page as UTF-16LE bytes with a byte-order
// mark, a line at a time so that a byte the code page does not define is
// told with its line.
std::optional<DecodeError> AnsiToUtf16Le(std::string_view bytes, std::uint32_t codepage,
                                         std::string* out) {
  out->assign("\xFF\xFE", 2);
  out->reserve(bytes.size() * 2 + 2);
  std::u16string wide;
  std::size_t line = 1;
  for (std::size_t at = 0; at < bytes.size(); ++line) {
    std::size_t end = bytes.find('\n', at);
    end = end == std::string_view::npos ? bytes.size() : end + 1;
    wide.clear();
    switch (DecodeAnsi(bytes.substr(at, end - at), codepage, &wide)) {
      case AnsiDecode::kOk:
        break;
      case AnsiDecode::kInvalid:
        return DecodeError{line, "not text in code page " + std::to_string(codepage) +
                                     " (REGEDIT4 without a byte-order mark; see --codepage)"};
      case AnsiDecode::kUnavailable:
        return DecodeError{1, "code page " + std::to_string(codepage) +
                                  " is not available to read this REGEDIT4 file"};
    }
    for (char16_t c : wide) {
      out->push_back(static_cast<char>(c & 0xFF));
      out->push_back(static_cast<char>(c >> 8));
    }
    at = end;
  }
  return std::nullopt;
}

RegParseResult Parse(std::string_view bytes, std::string_view fileName,
                     const RegEditConsumer* consume, std::uint32_t codepage) {
  std::string decoded;
  std::uint32_t ansiCodepage = 0;
  if (IsAnsiRegedit4(bytes)) {
    if (std::optional<DecodeError> bad = AnsiToUtf16Le(bytes, codepage, &decoded)) {
      RegParseResult result;
      result.error = RegParseError{std::string(fileName), bad->line, std::move(bad->reason)};
      return result;
    }
    bytes = decoded;
    ansiCodepage = codepage;
  }
  Source source;
  if (std::optional<DecodeError> bad = CheckText(bytes, &source, consume == nullptr)) {
    RegParseResult result;
    result.error = RegParseError{std::string(fileName), bad->line, std::move(bad->reason)};
    return result;
  }
  return Parser(source, fileName, consume, ansiCodepage).Run();
}

}  // namespace

RegParseResult ParseRegText(std::string_view bytes, std::string_view fileName,
                            std::uint32_t codepage) {
  return Parse(bytes, fileName, nullptr, codepage);
}

RegParseResult ParseRegText(std::string_view bytes, std::string_view fileName,
                            const RegEditConsumer& consume, std::uint32_t codepage) {
  return Parse(bytes, fileName, &consume, codepage);
}

}  // namespace vexlo
