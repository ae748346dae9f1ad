#pragma once

// Registry hive files ("regf", what `reg save` writes and what
// Windows\System32\config holds) read into the emulated machine's edits.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/regtext/reg_text.h"

namespace vexlo {

// Whether the bytes are a hive file rather than .reg text.
inline bool LooksLikeHive(std::string_view bytes) { return bytes.substr(0, 4) == "regf"; }

struct HiveReadResult {
  std::vector<std::string> warnings;  // "FILE: ..." lines for standard error
  std::optional<std::string> error;   // set: "FILE: reason", the hive is rejected whole
};

// Reads a whole hive and hands its keys to `consume` in batches, as edits
// that make the key `mount` (below HKEY_LOCAL_MACHINE, e.g. u"SOFTWARE")
// exactly the hive's root: "[-mount]" first, then each key in depth-first
// order with its security descriptor, then its values in the hive's value
// order, every type and byte as stored, key and value names as stored (a
// NUL in one included: it is kept whole). A key the hive flags as a registry
// link (KEY_SYM_LINK in its nk record) gets `link` on its kCreateKey; the
// root's flag is not read, as the root's own name is not used. A hive that
// is malformed (truncated, a bad header checksum, cells outside the file, a
// key reached twice, keys nested deeper than Windows allows (512 levels below
// HKEY_LOCAL_MACHINE, the mount's own levels counted, as for .reg text), a
// name beyond the registry's limits, a malformed security descriptor) is
// rejected; the message names the file and the key. The walk nests no call
// as deep as the hive's keys do. Edits handed over before the error is found
// belong to a machine the caller discards. The bytes are never written.
HiveReadResult ReadHive(std::string_view bytes, std::string_view fileName,
                        std::u16string_view mount, const RegEditConsumer& consume);

}  // namespace vexlo
