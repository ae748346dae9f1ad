#pragma once

// A registry below HKEY_LOCAL_MACHINE as plain data: what a .reg file says
// and what a machine holds. It sits beside the seam so that the .reg reader
// and writer (tools/regtext) and the emulated machine, which imports and
// exports these, both depend on it and neither on the other's headers. Paths
// are relative to HKEY_LOCAL_MACHINE, with backslashes, e.g.
// u"SOFTWARE\\Vexlo Labs\\APO"; the empty path is HKLM.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexlo {

struct RegValueImage {
  std::u16string name;  // empty: the default value ("@")
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
};

struct RegKeyImage {
  std::u16string path;
  std::vector<RegValueImage> values;  // in the key's value order
  std::u16string sddl;                // the stored descriptor; empty when none was set
  // The descriptor is the one the key would get by inheritance when created
  // below its parent, as reg import creates it (see
  // EmulatedMachine::ExportWithOwnDescriptors).
  bool inheritsDescriptor = false;
  // A registry link: its value "SymbolicLinkValue" (REG_LINK) names the
  // target, and a path through it reaches the target.
  bool link = false;
};

// One change as a .reg file states it.
struct RegEdit {
  enum class Kind { kCreateKey, kDeleteKey, kSetValue, kDeleteValue };
  Kind kind = Kind::kCreateKey;
  std::u16string path;
  RegValueImage value;  // kSetValue: name, type, data; kDeleteValue: name
  // kCreateKey only: set, the key gets this descriptor (SDDL); set and
  // empty, it goes back to the default one.
  std::optional<std::u16string> sddl{};
  // kCreateKey only: the key is a registry link (a new key is created as
  // one; an existing key becomes one).
  bool link = false;
};

}  // namespace vexlo
