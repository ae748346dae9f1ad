#pragma once

// A self-relative security descriptor, as a hive's sk cell holds it, turned
// into the SDDL that the emulated machine keeps for a key.

#include <cstddef>
#include <cstdint>
#include <string>

namespace vexlo {

struct DescriptorText {
  std::u16string sddl;
  // Access entries the emulated machine does not model, left out of `sddl`:
  // entries other than plain allow and deny (object, callback), and entries
  // whose SID has an authority above 32 bits. An owner or group of that kind
  // is left out and counted too.
  std::size_t entriesLeftOut = 0;
};

// Reads the descriptor's owner, group and DACL: "O:..G:..D:..", trustees by
// their alias where the emulated machine knows one, rights as SDDL names
// them, ACE flags OI CI NP IO ID and the DACL's P, AR and AI flags. A
// descriptor without a DACL gives "D:NO_ACCESS_CONTROL" (a null DACL); the
// SACL is not read. Every offset and size is checked against `size`. False
// with *error set (a short reason) when the descriptor is malformed.
bool SecurityDescriptorToSddl(const std::uint8_t* data, std::size_t size, DescriptorText* out,
                              std::string* error);

}  // namespace vexlo
