#pragma once

// Hive files for tests, made at test time from what the format's published
// description lays out: a minimal hive written here (the base block, one hive
// bin with the root key and its security cell), filled from .reg text by
// Debian's hivexregedit, and security cells of our own for the keys whose
// access list differs from their parent's (hivex gives every new key its
// parent's cell).

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexlo::test {

// The self-relative security descriptor of an SDDL text that the emulated
// machine's parser takes (owner, group, DACL); empty when it does not parse.
std::vector<std::uint8_t> DescriptorBytes(std::u16string_view sddl);

// A hive holding only its root key, whose security cell holds `rootSddl`.
std::string MinimalHive(std::u16string_view rootSddl);

// The fields of a hive's base block that hold its checksum and the size of
// its hive bins, for tests that break them.
inline constexpr std::size_t kHiveChecksumOffset = 0x1FC;
inline constexpr std::size_t kHiveBinsSizeOffset = 0x28;
// Writes the base block's checksum for its current content.
void FixHiveChecksum(std::string* hive);

// Gives the key whose nk record is at file offset `node` a security cell of
// its own holding `sddl`, in a new hive bin at the end of the file, linked
// into the hive's list of security cells after the one the key leaves (whose
// reference count drops). False when the SDDL does not parse.
bool GiveKeySecurityCell(std::string* hive, std::size_t node, std::u16string_view sddl);
// The same with the descriptor's bytes as given.
bool GiveKeySecurityCell(std::string* hive, std::size_t node, const std::vector<std::uint8_t>& sd);

// Moves the data of the value whose vk record is at file offset `vk` into a
// db record's segments of 16344 bytes (what Windows writes for data above
// that size), in a new hive bin at the end of the file. False when the
// value's data does not lie in one cell of its own.
bool SplitIntoSegments(std::string* hive, std::size_t vk);

// The rest needs hivex and hivexregedit (Linux).

// Writes to `path` the hive of the keys of `regText` below
// HKEY_LOCAL_MACHINE\\SOFTWARE: the minimal hive, filled by hivexregedit,
// then a security cell of its own for each key that a "; security:" line
// gives a descriptor (SOFTWARE's own line: the root's; without one the root
// has HKLM\\SOFTWARE's default), and the link flag for each key the text
// makes a link (one holding a hex(6) "SymbolicLinkValue"; hivexregedit writes
// the value and not the flag). The text needs no parent keys listed. False
// with *error set when a step fails (hivexregedit's messages included).
bool BuildHive(std::string_view regText, const std::string& path, std::string* error);

// The flags of an nk record (file offset `node`, its cell's start) and the
// one that makes a key a registry link.
inline constexpr std::size_t kNkFlagsOffset = 4 + 2;
inline constexpr std::uint16_t kNkLinkFlag = 0x0010;  // KEY_SYM_LINK
// Sets or clears the link flag of the key whose nk record is at `node`.
void SetKeyLinkFlag(std::string* hive, std::size_t node, bool link);

// The file offset of the nk record of the key at `keyPath` below the root
// ("A\\B"; "" the root); 0 when there is none.
std::size_t KeyNodeOffset(const std::string& hivePath, const std::string& keyPath);

// The file offset of the vk record of value `name` of that key; 0 when there
// is none.
std::size_t ValueRecordOffset(const std::string& hivePath, const std::string& keyPath,
                              const std::string& name);

// The .reg text that lists every key of `regText` (parents before children)
// and nothing outside HKEY_LOCAL_MACHINE\SOFTWARE, without the security
// comments: what hivexregedit takes.
std::string RegTextForHivex(std::string_view regText);

}  // namespace vexlo::test
