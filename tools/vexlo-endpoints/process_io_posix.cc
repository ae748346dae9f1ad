/*
 * Backs the tool's arguments, streams, mapped snapshots, new files and random bytes with POSIX
 * calls. MappedFile owns a mapping and NewFile a descriptor; each lets go of what it holds before
 * taking another, and again when destroyed. Writes and random reads run in loops, because the
 * kernel may serve part of a request or be interrupted by a signal.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <utility>

#include "process_io.h"

namespace vexlo::tool {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  // With argc 0 there is no program name to skip, and the range is empty instead of starting past
  // its end.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void UseBinaryStandardStreams() {}

std::ostream& StandardOutput() { return std::cout; }
std::ostream& StandardError() { return std::cerr; }

MappedFile::~MappedFile() { Unmap(); }

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  // On a self-move, Unmap would drop the mapping and then move nulls onto themselves.
  if (this != &other) {
    Unmap();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

bool MappedFile::Map(const std::string& path) {
  Unmap();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  void* map = MAP_FAILED;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    map = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  }
  // A mapping outlives its descriptor, so the descriptor is closed on success and failure alike.
  close(fd);
  if (map == MAP_FAILED) return false;
  data_ = static_cast<const char*>(map);
  size_ = static_cast<std::size_t>(st.st_size);
  return true;
}

NewFile::~NewFile() {
  std::string ignored;
  Close(&ignored);
}

NewFile::Created NewFile::Create(const std::string& path, std::string* reason) {
  std::string ignored;
  Close(&ignored);
  // 0666 less the umask, as any new file of the user's.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd >= 0) {
    handle_ = fd;
    return Created::kYes;
  }
  if (errno == EEXIST) return Created::kNameTaken;
  *reason = std::strerror(errno);
  return Created::kFailed;
}

bool NewFile::Write(std::string_view bytes, std::string* reason) {
  const int fd = static_cast<int>(handle_);
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    // An interrupted write is tried again with the same bytes; a short one drops what went out, so
    // 4 of 10 written leaves 6.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *reason = std::strerror(n < 0 ? errno : EIO);
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void NewFile::SetMode(unsigned mode) {
  if (handle_ >= 0) fchmod(static_cast<int>(handle_), static_cast<mode_t>(mode & 07777));
}

bool NewFile::Close(std::string* reason) {
  if (handle_ < 0) return true;
  const int fd = static_cast<int>(handle_);
  // Forgotten before the close, so that the destructor cannot close the number again once another
  // file has it.
  handle_ = -1;
  if (close(fd) == 0) return true;
  *reason = std::strerror(errno);
  return false;
}

bool WriteToDevice(const std::string& path, std::string_view bytes, std::string* reason) {
  // A named pipe opened so waits for its reader, as a shell's redirection does.
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *reason = std::strerror(errno);
    return false;
  }
  struct stat st {};
  // Asked of the open descriptor, not of the path, so that the check and the writes concern the
  // same object.
  bool ok = fstat(fd, &st) == 0;
  if (!ok) {
    *reason = std::strerror(errno);
  } else if (S_ISREG(st.st_mode)) {
    *reason = "it became a regular file";
    ok = false;
  }
  while (ok && !bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *reason = std::strerror(n < 0 ? errno : EIO);
      ok = false;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // An earlier failure keeps its own reason.
  if (close(fd) != 0 && ok) {
    *reason = std::strerror(errno);
    ok = false;
  }
  return ok;
}

bool MayWrite(const std::string& path) {
  // AT_EACCESS tests the effective user and group, as open does; the default is the real ones.
  return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

bool RandomBytes(unsigned char* out, std::size_t size) {
  while (size > 0) {
    const ssize_t n = getrandom(out, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void MappedFile::Unmap() {
  // munmap needs the length that was mapped, so size_ is cleared after it.
  if (data_ != nullptr) munmap(const_cast<char*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace vexlo::tool
