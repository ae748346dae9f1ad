#include "files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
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

struct Staged {
  std::string name;
  fs::path target;     // the file replaced: a symbolic link's target, not the link
  fs::path temporary;  // empty: written in place (a device or pipe)
  const std::string* text = nullptr;
};

// Creates a temporary file beside `target`, under a name nobody can guess
// and that nothing held (NewFile), so that no file or link of anyone's is
// written through or replaced, and writes `text` to it. On failure nothing
// of it is left.
bool WriteTemporary(const fs::path& target, const std::string& text,
                    std::optional<fs::perms> keepPermissions, fs::path* temporary,
                    std::string* reason) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char random[12];
    if (!RandomBytes(random, sizeof random)) {
      *reason = "no random name for a temporary file";
      return false;
    }
    std::string suffix = ".vexlo-tmp-";
    for (unsigned char b : random) {
      suffix.push_back(kDigits[b >> 4]);
      suffix.push_back(kDigits[b & 0xF]);
    }
    fs::path candidate = target;
    candidate += suffix;
    NewFile file;
    switch (file.Create(candidate.u8string(), reason)) {
      case NewFile::Created::kNameTaken:
        continue;
      case NewFile::Created::kFailed:
        return false;
      case NewFile::Created::kYes:
        break;
    }
    // A file that is replaced keeps its permissions.
    if (keepPermissions) file.SetMode(static_cast<unsigned>(*keepPermissions));
    const bool written = file.Write(text, reason);
    if (!file.Close(reason) || !written) {
      RemoveQuietly(candidate);
      return false;
    }
    *temporary = std::move(candidate);
    return true;
  }
  *reason = "every temporary name tried was taken";
  return false;
}

// Checks the target and, for a regular or new file, writes the text to a
// temporary file beside it. A directory, or an existing file that cannot be
// written, fails here before anything is written. A device or pipe
// (/dev/null, a shell's process substitution) has no content to keep and
// cannot be replaced by renaming: it is written in place when the outputs are
// committed.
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
  std::optional<fs::perms> keepPermissions;
  if (exists) {
    if (!fs::is_regular_file(status)) {
      // Written in place: it must take the text.
      std::string reason;
      if (!WriteToDevice(output.name, {}, &reason)) return fail(reason);
      return true;
    }
    if (!MayWrite(output.name)) return fail(std::strerror(EACCES));
    // Replace the file a symbolic link points to, and keep the link.
    const fs::path real = fs::canonical(staged->target, ec);
    if (!ec) staged->target = real;
    keepPermissions = status.permissions();
  }
  std::string reason;
  if (!WriteTemporary(staged->target, output.text, keepPermissions, &staged->temporary, &reason)) {
    return fail(reason);
  }
  return true;
}

// Puts a staged output in place: renames the temporary file over the target,
// or writes a device or pipe.
bool Commit(const Staged& staged, std::string* reason) {
  if (staged.temporary.empty()) return WriteToDevice(staged.name, *staged.text, reason);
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
