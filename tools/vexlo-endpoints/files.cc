#include "files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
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

bool ReadStream(std::istream& in, std::string* bytes) {
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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

// The target must be a file we may write: a directory, or an existing file
// that cannot be opened for writing, fails here before anything is written.
bool ProbeTarget(const std::string& name, std::string* error) {
  const fs::path path = PathOf(name);
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (fs::is_directory(status)) {
    *error = name + ": cannot be written: is a directory";
    return false;
  }
  if (!fs::exists(status)) return true;
  errno = 0;
  std::ofstream probe(path, std::ios::binary | std::ios::app);
  if (!probe) {
    *error = name + ": cannot be written: " + Reason(errno);
    return false;
  }
  return true;
}

struct Staged {
  fs::path target;
  fs::path temporary;
  std::string name;
};

bool Stage(const PendingOutput& output, Staged* staged, std::string* error) {
  if (!ProbeTarget(output.name, error)) return false;
  staged->name = output.name;
  staged->target = PathOf(output.name);
  staged->temporary = TemporaryNameFor(staged->target);
  errno = 0;
  std::ofstream file(staged->temporary, std::ios::binary | std::ios::trunc);
  if (!file) {
    *error = output.name + ": cannot be written: " + Reason(errno);
    return false;
  }
  file.write(output.text.data(), static_cast<std::streamsize>(output.text.size()));
  file.close();
  if (!file) {
    *error = output.name + ": cannot be written: " + Reason(errno);
    RemoveQuietly(staged->temporary);
    return false;
  }
  // A file that is replaced keeps its permissions.
  std::error_code ec;
  const fs::file_status existing = fs::status(staged->target, ec);
  if (!ec && fs::exists(existing)) {
    fs::permissions(staged->temporary, existing.permissions(), ec);
  }
  return true;
}

}  // namespace

bool ReadInput(const std::string& name, std::istream& stdinStream, std::string* bytes,
               std::string* error) {
  if (name == kStdStream) {
    if (!ReadStream(stdinStream, bytes)) {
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
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = name + ": cannot be read: " + Reason(errno);
    return false;
  }
  if (!ReadStream(file, bytes)) {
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
      for (const Staged& done : staged) RemoveQuietly(done.temporary);
      return false;
    }
    staged.push_back(s);
  }
  if (toStdout != nullptr) {
    stdoutStream.write(toStdout->text.data(), static_cast<std::streamsize>(toStdout->text.size()));
    stdoutStream.flush();
    if (!stdoutStream) {
      for (const Staged& done : staged) RemoveQuietly(done.temporary);
      *error = "-: standard output cannot be written";
      return false;
    }
  }
  for (std::size_t i = 0; i < staged.size(); ++i) {
    std::error_code ec;
    fs::rename(staged[i].temporary, staged[i].target, ec);
    if (ec) {
      for (std::size_t j = i; j < staged.size(); ++j) RemoveQuietly(staged[j].temporary);
      *error = staged[i].name + ": cannot be written: " + ec.message();
      if (i > 0) *error += " (" + staged[0].name + " was written)";
      return false;
    }
  }
  return true;
}

}  // namespace vexlo::tool
