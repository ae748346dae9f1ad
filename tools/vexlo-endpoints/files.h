#pragma once

// Reading snapshots and writing the tool's outputs. File names are UTF-8 on
// every platform. An output is written whole or not at all.

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "process_io.h"

namespace vexlo::tool {

// A whole input: a regular file mapped where the platform maps files,
// anything else read.
struct InputBytes {
  MappedFile mapped;
  std::string read;
  std::string_view view() const { return mapped.mapped() ? mapped.bytes() : read; }
};

// Reads a whole file, or standard input for "-". False with *error set
// ("FILE: reason") when it cannot be read.
bool ReadInput(const std::string& name, std::istream& stdinStream, InputBytes* bytes,
               std::string* error);

// True when the two names denote the same file (also through different
// spellings of its path).
bool SameFile(const std::string& a, const std::string& b);

struct PendingOutput {
  std::string name;  // "-" for standard output
  std::string text;
};

// Writes every output, or none: each file goes to a temporary file next to it
// first, and the targets are replaced only once every temporary file has been
// written (and standard output, written last of all, took its text). A
// temporary file is created new under a name nobody can guess, and its create
// fails on a name that exists in any form (NewFile), so that nothing is
// written through a file or link planted beside the target; a failed one is
// removed. A symbolic link given as the target stays and its file is
// replaced; a device or pipe is written in place, opened without being
// created, and never when it turned into a regular file. False with *error set
// when a target cannot be written; no target has then been changed, unless
// replacing one fails after an earlier one was replaced, which the message
// says.
bool WriteOutputs(const std::vector<PendingOutput>& outputs, std::ostream& stdoutStream,
                  std::string* error);

}  // namespace vexlo::tool
