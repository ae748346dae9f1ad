#pragma once

// The machine as this computer has it (--live, collect): the keys the tool
// reads, copied from the real registry into an emulated machine. The copy
// is made with read rights only; whatever runs on it afterwards changes the
// copy, never the computer.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "platform/emulated/emulated_machine.h"

namespace vexlo::tool {

// The trees copied, below HKEY_LOCAL_MACHINE, each read in the 64-bit view
// (also by a 32-bit build on a 64-bit machine), where the passes work. The
// last one is where a 32-bit package's registry rows land, read so that the
// tool can warn of product keys there.
inline constexpr const char16_t* kLiveTrees[] = {
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render",
    u"SOFTWARE\\Vexlo Labs",
    u"SOFTWARE\\IDT",
    u"SOFTWARE\\Wow6432Node\\Vexlo Labs",
};

// A key, or part of one, that could not be read.
struct LiveUnreadable {
  std::u16string path;  // below HKEY_LOCAL_MACHINE
  enum class What {
    kKey,         // not opened at all: neither values, subkeys nor access list
    kContent,     // its values and subkeys (its access list was read)
    kAccessList,  // its access list (its values and subkeys were read)
  } what = What::kKey;
  std::uint32_t error = 0;  // the Win32 error of the call that failed
};

struct LiveReadResult {
  bool supported = false;  // false: this build cannot read a live machine
  std::size_t keys = 0;    // keys copied, the unreadable ones included
  std::vector<LiveUnreadable> unreadable;
  // Access-list entries the emulated machine does not model, left out (as
  // for hive files), counted over every key.
  std::size_t entriesLeftOut = 0;
};

// Whether this build reads live machines (the Windows build).
bool LiveMachineSupported();

// Copies the trees above into `machine`, as importing a .reg file of them
// would, each key with the access list it has where this caller may read
// it (READ_CONTROL), every value with its type and bytes as stored, names
// whole (a NUL in one included), and a registry link as a link: the key
// itself, holding its SymbolicLinkValue, never what it points to. A key
// that cannot be opened is listed in `unreadable` and copied as far as it
// was read. Nothing is opened with a right to write.
LiveReadResult ReadLiveMachine(EmulatedMachine* machine);

// One line per unreadable key, "vexlo-endpoints: --live: could not read
// ...", for standard error.
void TellUnreadable(const LiveReadResult& read, std::ostream& err);
// The same facts as sentences without a prefix.
std::string UnreadableSentence(const LiveUnreadable& unreadable);

}  // namespace vexlo::tool
