#include "files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

#include "options.h"

namespace vexlo::tool {

namespace fs = std::filesystem;

namespace {

fs::path PathOf(const std::string& utf8) { return fs::u8path(utf8); }

std::string Reason(int savedErrno) {
  if (savedErrno == 0) return "cannot be accessed";
  return std::strerror(savedErrno);
}

// Everything left in the stream, a block at a time.
bool ReadStream(std::istream& in, std::string* bytes) {
  bytes->clear();
  constexpr std::size_t kBlock = 1 << 16;
  for (;;) {
    const std::size_t at = bytes->size();
    bytes->resize(at + kBlock);
    in.read(&(*bytes)[at], static_cast<std::streamsize>(kBlock));
    bytes->resize(at + static_cast<std::size_t>(in.gcount()));
    if (!in) break;
  }
  return !in.bad();
}

void RemoveQuietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// A name next to the target that no file has yet, so that no file of the
// user's is overwritten by the temporary one.
fs::path TemporaryNameFor(const fs::path& target) {
  for (int n = 0;; ++n) {
    fs::path candidate = target;
    candidate += ".vexlo-tmp" + std::to_string(n);
    std::error_code ec;
    if (!fs::exists(candidate, ec) && !ec) return candidate;
  }
}

struct Staged {
  std::string name;
  fs::path target;     // the file replaced: a symbolic link's target, not the link
  fs::path temporary;  // empty: written in place (a device or pipe)
  const std::string* text = nullptr;
};

bool WriteFile(const fs::path& path, std::ios::openmode mode, const std::string& text) {
  std::ofstream file(path, std::ios::binary | mode);
  if (!file) return false;
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  file.close();
  return !file.fail();
}

// Checks the target and, for a regular or new file, writes the text to a
// temporary file beside it. A directory, or an existing file that cannot be
// opened for writing, fails here before anything is written. A device or
// pipe (/dev/null, a shell's process substitution) has no content to keep
// and cannot be replaced by renaming: it is written in place when the
// outputs are committed.
bool Stage(const PendingOutput& output, Staged* staged, std::string* error) {
  staged->name = output.name;
  staged->text = &output.text;
  staged->target = PathOf(output.name);
  const auto fail = [&](const std::string& reason) {
    *error = output.name + ": cannot be written: " + reason;
    return false;
  };
  std::error_code ec;
  const fs::file_status status = fs::status(staged->target, ec);
  if (fs::is_directory(status)) return fail("is a directory");
  const bool exists = fs::exists(status);
  if (exists) {
    errno = 0;
    std::ofstream probe(staged->target, std::ios::binary | std::ios::app);
    if (!probe) return fail(Reason(errno));
    if (!fs::is_regular_file(status)) return true;
    // Replace the file a symbolic link points to, and keep the link.
    const fs::path real = fs::canonical(staged->target, ec);
    if (!ec) staged->target = real;
  }
  staged->temporary = TemporaryNameFor(staged->target);
  errno = 0;
  if (!WriteFile(staged->temporary, std::ios::trunc, output.text)) {
    const std::string reason = Reason(errno);
    RemoveQuietly(staged->temporary);
    return fail(reason);
  }
  if (exists) {
    // A file that is replaced keeps its permissions.
    fs::permissions(staged->temporary, status.permissions(), ec);
  }
  return true;
}

// Puts a staged output in place: renames the temporary file over the target,
// or writes a device or pipe.
bool Commit(const Staged& staged, std::string* reason) {
  if (staged.temporary.empty()) {
    errno = 0;
    if (WriteFile(staged.target, std::ios::out, *staged.text)) return true;
    *reason = Reason(errno);
    return false;
  }
  std::error_code ec;
  fs::rename(staged.temporary, staged.target, ec);
  if (!ec) return true;
  *reason = ec.message();
  return false;
}

void Discard(const std::vector<Staged>& staged, std::size_t from) {
  for (std::size_t i = from; i < staged.size(); ++i) {
    if (!staged[i].temporary.empty()) RemoveQuietly(staged[i].temporary);
  }
}

}  // namespace

bool ReadInput(const std::string& name, std::istream& stdinStream, InputBytes* bytes,
               std::string* error) {
  if (name == kStdStream) {
    if (!ReadStream(stdinStream, &bytes->read)) {
      *error = "-: standard input cannot be read";
      return false;
    }
    return true;
  }
  const fs::path path = PathOf(name);
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    *error = name + ": cannot be read: is a directory";
    return false;
  }
  if (bytes->mapped.Map(name)) return true;
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = name + ": cannot be read: " + Reason(errno);
    return false;
  }
  if (!ReadStream(file, &bytes->read)) {
    *error = name + ": cannot be read: " + Reason(errno);
    return false;
  }
  return true;
}

bool SameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::error_code ec;
  const fs::path ca = fs::weakly_canonical(PathOf(a), ec);
  if (ec) return false;
  const fs::path cb = fs::weakly_canonical(PathOf(b), ec);
  if (ec) return false;
  return ca == cb;
}

bool WriteOutputs(const std::vector<PendingOutput>& outputs, std::ostream& stdoutStream,
                  std::string* error) {
  std::vector<Staged> staged;
  const PendingOutput* toStdout = nullptr;
  for (const PendingOutput& output : outputs) {
    if (output.name == kStdStream) {
      toStdout = &output;
      continue;
    }
    Staged s;
    if (!Stage(output, &s, error)) {
      Discard(staged, 0);
      return false;
    }
    staged.push_back(s);
  }
  if (toStdout != nullptr) {
    stdoutStream.write(toStdout->text.data(), static_cast<std::streamsize>(toStdout->text.size()));
    stdoutStream.flush();
    if (!stdoutStream) {
      Discard(staged, 0);
      *error = "-: standard output cannot be written";
      return false;
    }
  }
  for (std::size_t i = 0; i < staged.size(); ++i) {
    std::string reason;
    if (!Commit(staged[i], &reason)) {
      Discard(staged, i);
      *error = staged[i].name + ": cannot be written: " + reason;
      if (i > 0) *error += " (" + staged[0].name + " was written)";
      return false;
    }
  }
  return true;
}

}  // namespace vexlo::tool
