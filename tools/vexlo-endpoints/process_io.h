#pragma once

// What differs between the platforms the tool runs on: how it gets its
// arguments, how its standard streams carry bytes, and whether a file can be
// mapped into memory.

#include <cstddef>
#include <cstdint>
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

// A file made new, for writing, at a name that nothing holds: the create
// fails when the name exists in any form, a symbolic link (dangling or not)
// included, so that nothing is ever written through a path or a link someone
// prepared (POSIX: O_CREAT | O_EXCL | O_NOFOLLOW; Windows: CREATE_NEW).
// Move-only; closed when destroyed (the file stays).
class NewFile {
 public:
  enum class Created { kYes, kNameTaken, kFailed };

  NewFile() = default;
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // Creates the file at the UTF-8 path. kFailed sets *reason.
  Created Create(const std::string& path, std::string* reason);
  // Writes all of `bytes`; false with *reason when it cannot.
  bool Write(std::string_view bytes, std::string* reason);
  // Gives the file the permission bits `mode` (POSIX; Windows keeps none).
  void SetMode(unsigned mode);
  // Closes the file; false with *reason when that fails.
  bool Close(std::string* reason);

 private:
  std::intptr_t handle_ = -1;
};

// Writes `bytes` to the existing device or pipe at the UTF-8 path, in place
// (/dev/null, a shell's process substitution): it is opened without being
// created or truncated, and refused when what it opens is a regular file, so
// that no file is ever written in place through it. With empty `bytes` it
// only checks that it can be opened so.
bool WriteToDevice(const std::string& path, std::string_view bytes, std::string* reason);

// Whether this process may write the existing file at the UTF-8 path, as
// opening it for writing would find (without opening it).
bool MayWrite(const std::string& path);

// Bytes from the system's random source, for names nobody can guess; false
// when it gives none.
bool RandomBytes(unsigned char* out, std::size_t size);

}  // namespace vexlo::tool
