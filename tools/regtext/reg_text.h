#pragma once

// The .reg text form of a registry below HKEY_LOCAL_MACHINE: reading a
// snapshot into edits, writing a whole machine, and writing what changed
// between two machines.
//
// The writers produce UTF-8 without a byte-order mark, with LF line ends, the
// "Windows Registry Editor Version 5.00" header and a blank line before each
// key block (regedit's layout with LF in place of CRLF; the reader takes both).
// RegTextAsUtf16Le turns that into what regedit writes. Names and paths
// holding unpaired UTF-16 surrogates are written with the surrogate's 3-byte
// encoding (LoneSurrogate::kKeep, ids/utf.h), which the reader accepts, so
// they round-trip.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/reg_image.h"

namespace vexlo {

struct RegParseError {
  std::string file;
  std::size_t line = 0;  // 1-based
  std::string reason;
  std::string Message() const;  // "FILE:LINE: reason"
};

struct RegParseResult {
  std::vector<RegEdit> edits;          // in file order; empty when error is set
  std::vector<std::string> warnings;   // at most one: keys of other roots were skipped
  std::optional<RegParseError> error;  // set: the file is rejected whole
};

// The registry's limits, which the readers hold their input to: a key name
// of 255 characters, a value name of 16,383 (UTF-16 units), and keys 512
// levels deep below HKEY_LOCAL_MACHINE.
inline constexpr std::size_t kMaxKeyNameLength = 255;
inline constexpr std::size_t kMaxValueNameLength = 16383;
inline constexpr std::size_t kMaxKeyDepth = 512;

// The ANSI code page REGEDIT4 files without a byte-order mark are read in
// unless told otherwise: what regedit writes them in on western machines.
inline constexpr std::uint32_t kDefaultAnsiCodepage = 1252;

// Reads a .reg file: UTF-16LE with a byte-order mark, or UTF-8 with or without
// one; a REGEDIT4 file without a byte-order mark is text in the ANSI code
// page `codepage`, as regedit writes it, and so is its hex(2)/hex(7) data. Every key header of
// HKEY_LOCAL_MACHINE yields kCreateKey (or kDeleteKey for "[-KEY]") followed by its value edits.
// Keys of other roots are checked for syntax and skipped. Linear in the input size. Taken as well:
// CRLF or LF, blanks around '=' and between hex bytes, one-digit hex bytes, "dword:"/"hex" in any
// case. Rejected as well: escapes other than \ and " in quoted text, values below a "[-KEY]",
// "[-HKEY_LOCAL_MACHINE]", a key path ending in a backslash. REGEDIT4 hex(2)/hex(7) data is read as
// text (UTF-8 in a file with a byte-order mark) and widened.
// A "; security: SDDL" comment on the line right below a key header gives
// that key's kCreateKey its descriptor ("(none)": the default one), so that
// what the writers below wrote loads with its access lists; malformed SDDL
// there rejects the file. Every other comment is ignored.
// A key holding "SymbolicLinkValue" of type REG_LINK (hex(6), any case of the
// name) is a registry link: its kCreateKey has `link` set (when that edit was
// handed over in an earlier batch, a second kCreateKey of the key, with
// `link`, comes before the value). A key path, key name or value name beyond
// the registry's limits (above) rejects the file, for keys of every root.
RegParseResult ParseRegText(std::string_view bytes, std::string_view fileName,
                            std::uint32_t codepage = kDefaultAnsiCodepage);

// The same, handing the edits to `consume` in batches, in file order, as they
// are read (result.edits stays empty): a large snapshot is never held as a
// list of edits. A file that does not decode gives no edits at all; a file
// rejected further on may have handed over the edits before the error, so a
// caller applies them to something it discards on error.
using RegEditConsumer = std::function<void(std::vector<RegEdit>&&)>;
RegParseResult ParseRegText(std::string_view bytes, std::string_view fileName,
                            const RegEditConsumer& consume,
                            std::uint32_t codepage = kDefaultAnsiCodepage);

// Whether .reg text can hold a key path or value name: not when it holds a
// line break or a NUL (a header and a quoted name end at the line).
bool RegTextCanHold(std::u16string_view name);

// A key whose registry link the text cannot state. The text states a link
// as the reader takes it: a key holding "SymbolicLinkValue" of type REG_LINK
// (written as hex(6)) is one, and every other key is none.
struct RegLinkUnwritable {
  enum class Why {
    kNoTarget,       // a link without a REG_LINK "SymbolicLinkValue"
    kNotALink,       // no link, yet it holds one (read back, it would be a link)
    kBelowLink,      // below a link: a header naming it reaches the link's target
    kNoLongerALink,  // the diff: a link that became a plain key
  };
  std::u16string path;
  Why why = Why::kNoTarget;
  const char* Text() const;  // "it is ...", for a message naming the key
};

// The whole machine: one block per key in the order given, values in the
// order given; a key with a descriptor gets "; security: SDDL" below its
// header, which the reader takes back. A link's "SymbolicLinkValue" is
// written as hex(6), so that it reads back as a link. A name the text cannot
// hold (see RegTextCanHold) does not round-trip; each such name written goes
// to `unwritable` when given (a key's path, or the path and the quoted value
// name), and each key whose link it cannot state to `unwritableLinks`, so
// that the caller can refuse the text.
std::string WriteRegText(const std::vector<RegKeyImage>& keys,
                         std::vector<std::u16string>* unwritable = nullptr,
                         std::vector<RegLinkUnwritable>* unwritableLinks = nullptr);

// What turned `before` into `after`, in registry order: a block for each key
// created or changed, with the values it set and "name"=- for each value it
// deleted, and "[-KEY]" for the topmost key of each deleted subtree (the
// import deletes what is below it). A value whose position in the key's value
// order cannot be kept is deleted and set again, so importing the diff into
// `before` reproduces `after` including value order. A key whose descriptor
// was set or changed gets "; security: SDDL" ("; security: (none)" when it
// was cleared). Paths and value names are matched case-insensitively; each
// path is expected once per input. No change: just the header line.
// Names the diff writes that the text cannot hold go to `unwritable`, and
// the keys of its blocks whose link it cannot state to `unwritableLinks`, as
// above: a key that becomes a link needs its block to set its REG_LINK
// "SymbolicLinkValue", and nothing makes a link a plain key again.
std::string WriteRegDiff(const std::vector<RegKeyImage>& before,
                         const std::vector<RegKeyImage>& after,
                         std::vector<std::u16string>* unwritable = nullptr,
                         std::vector<RegLinkUnwritable>* unwritableLinks = nullptr);

// Text of the writers above as UTF-16LE with a byte-order mark and CRLF line
// ends, as regedit writes .reg files and reg import reads them back exactly
// (without a byte-order mark, reg import takes a file for ANSI). A surrogate
// in its 3-byte form becomes that unit.
std::string RegTextAsUtf16Le(std::string_view utf8);

// Registry order: depth first, siblings compared case-insensitively (ASCII
// letters folded to upper case, as Windows sorts them).
bool RegistryPathLess(std::u16string_view a, std::u16string_view b);
// True when `path` is `top` or lies below it, case-insensitively.
bool InSubtree(std::u16string_view path, std::u16string_view top);
// Same key or value name, case-insensitively.
bool RegistryNameEqual(std::u16string_view a, std::u16string_view b);

// Applies edits to a plain key list as importing the .reg file would:
// creating a key creates its missing parents, setting a value replaces an
// existing one in place or appends it, "[-KEY]" removes the subtree. Keys end
// in registry order. A descriptor an edit carries replaces the key's `sddl`
// as given; other descriptors are left as they are. A kCreateKey with `link`
// makes the key a link, for good: no edit makes a link a plain key again.
// The paths are taken as the keys themselves: a path below a link does not
// reach its target here.
void ApplyRegEdits(const std::vector<RegEdit>& edits, std::vector<RegKeyImage>* keys);

}  // namespace vexlo
