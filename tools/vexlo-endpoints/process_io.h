#pragma once

// What differs between the platforms the tool runs on: how it gets its
// arguments, how its standard streams carry bytes, and whether a file can be
// mapped into memory.

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace vexlo::tool {

// The arguments after the program name, as UTF-8.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Makes standard input and output pass bytes unchanged (no CR/LF
// translation), so that snapshots read and written there are the same bytes
// as in a file.
void UseBinaryStandardStreams();

// The streams the tool writes its standard output and error to. Text is
// UTF-8; on Windows a stream that is a console gets it as UTF-16 through the
// console API, so that names in any language show as they are, while pipes
// and files get the UTF-8 bytes.
std::ostream& StandardOutput();
std::ostream& StandardError();

// A regular file's bytes mapped read-only into memory, so that a large
// snapshot is read without being copied. Move-only; unmapped when destroyed.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Maps the file at the UTF-8 path. False, with nothing mapped, when it is
  // not a regular file of at least one byte or the platform does not map it
  // (the caller reads it instead).
  bool Map(const std::string& path);
  bool mapped() const { return data_ != nullptr; }
  std::string_view bytes() const { return std::string_view(data_, size_); }

 private:
  void Unmap();

  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace vexlo::tool
