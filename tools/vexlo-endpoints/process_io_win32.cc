/*
 * Backs the same interface with Win32 calls, turning UTF-8 paths and text into UTF-16 on the way
 * in and system messages into UTF-8 on the way out. Output to a console goes through an ostream
 * over Utf16Buffer, which gathers bytes, converts whole sequences and hands them to
 * WriteConsoleAll; pipes and files keep std::cout and std::cerr. NewFile holds its HANDLE as an
 * integer, with -1 for none.
 */
#include "process_io.h"

// windows.h comes before the headers that need its types.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
#include <shellapi.h>
// clang-format on

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <streambuf>
#include <string>

#include "console_text_win32.h"
#include "ids/guid_text.h"
#include "ids/utf.h"

namespace vexlo::tool {

// The narrow argv of a Windows program is in the ANSI code page and loses
// characters outside it; the wide command line has the file names as typed.
std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  // Without a parsed command line, the narrow arguments are better than none.
  if (wide == nullptr) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) {
    args.push_back(Utf8(reinterpret_cast<const char16_t*>(wide[i])));
  }
  // The pointers and their strings are one block, freed by one call, after the last string has
  // been converted.
  LocalFree(wide);
  return args;
}

void UseBinaryStandardStreams() {
  // Text mode would turn CR/LF into LF on input, LF into CR/LF on output, and take a Ctrl-Z as the
  // end of input.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

namespace {

// UTF-8 text handed to `write` as UTF-16. A sequence cut at the end of the
// buffer waits for the rest; bytes that are not UTF-8 become U+FFFD.
class Utf16Buffer final : public std::streambuf {
 public:
  explicit Utf16Buffer(Utf16Writer write) : write_(std::move(write)) {}
  ~Utf16Buffer() override { sync(); }

 protected:
  // The buffer sets up no put area, so single characters put to the stream arrive here one by one.
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    pending_.push_back(static_cast<char>(c));
    if (pending_.size() >= kFlushAt) Flush(false);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    pending_.append(s, static_cast<std::size_t>(n));
    if (pending_.size() >= kFlushAt) Flush(false);
    return n;
  }
  // Flushes even a sequence that is still cut, so a flush between the bytes of one character gives
  // U+FFFD for it.
  int sync() override { return Flush(true) ? 0 : -1; }

 private:
  static constexpr std::size_t kFlushAt = 4096;

  // The length of the longest prefix of `pending_` that does not end inside
  // a UTF-8 sequence.
  std::size_t WholeSequences() const {
    // Steps back over at most three continuation bytes to the lead byte, whose value tells how
    // long the sequence should be. For 61 E2 80, back is 1 and the lead E2 wants 3 bytes where 2
    // are there, so the result is 1: the 61 goes out and E2 80 waits.
    const std::size_t end = pending_.size();
    std::size_t back = 0;
    while (back < 3 && back < end &&
           (static_cast<unsigned char>(pending_[end - 1 - back]) & 0xC0) == 0x80) {
      ++back;
    }
    if (back < end) {
      const unsigned char lead = static_cast<unsigned char>(pending_[end - 1 - back]);
      const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      if (length > back + 1) return end - 1 - back;
    }
    return end;
  }

  bool Flush(bool all) {
    const std::size_t n = all ? pending_.size() : WholeSequences();
    if (n == 0) return true;
    const int size = static_cast<int>(n);
    // The first call counts the UTF-16 units, the second fills them in. With flags 0, malformed
    // bytes are replaced instead of failing the call.
    const int units = MultiByteToWideChar(CP_UTF8, 0, pending_.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(units > 0 ? units : 0), L'\0');
    if (units > 0) MultiByteToWideChar(CP_UTF8, 0, pending_.data(), size, &wide[0], units);
    // Dropped before the write, so text that the console refuses is not sent again by the next
    // flush.
    pending_.erase(0, n);
    return write_(wide);
  }

  Utf16Writer write_;
  std::string pending_;
};

bool WriteConsoleAll(HANDLE console, std::wstring_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    DWORD written = 0;
    // Long text goes out in pieces of at most 8192 units, and the position moves by what the
    // console says it took.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - at, 8192));
    if (!WriteConsoleW(console, text.data() + at, chunk, &written, nullptr) || written == 0) {
      return false;
    }
    at += written;
  }
  return true;
}

// A console stream for `which` when it is a console, else `fallback`.
std::ostream& StreamFor(DWORD which, std::ostream& fallback) {
  const HANDLE handle = GetStdHandle(which);
  DWORD mode = 0;
  // GetConsoleMode fails on a pipe or a file, which is how redirected output is told from a
  // console.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) {
    return fallback;
  }
  // Kept for the life of the process, and flushed as it ends.
  static std::streambuf* buffers[2] = {nullptr, nullptr};
  static std::ostream* streams[2] = {nullptr, nullptr};
  const int slot = which == STD_OUTPUT_HANDLE ? 0 : 1;
  // Made on the first call for this slot; later calls return the same stream, so pending text
  // stays in one place and in order.
  if (streams[slot] == nullptr) {
    buffers[slot] =
        new Utf16Buffer([handle](std::wstring_view text) { return WriteConsoleAll(handle, text); });
    streams[slot] = new std::ostream(buffers[slot]);
    if (slot == 1) streams[slot]->setf(std::ios::unitbuf);  // as std::cerr is
    // The streams are not deleted, so no destructor flushes them; this handler does. It is
    // registered once for each stream made and goes over both slots, and a second flush finds
    // nothing pending.
    std::atexit([] {
      for (std::ostream* s : streams) {
        if (s != nullptr) s->flush();
      }
    });
  }
  return *streams[slot];
}

}  // namespace

std::unique_ptr<std::streambuf> MakeUtf16Buffer(Utf16Writer write) {
  return std::make_unique<Utf16Buffer>(std::move(write));
}

std::ostream& StandardOutput() { return StreamFor(STD_OUTPUT_HANDLE, std::cout); }
std::ostream& StandardError() { return StreamFor(STD_ERROR_HANDLE, std::cerr); }

// Not mapped here: the tool reads the file instead.
MappedFile::~MappedFile() = default;
// data_ stays null on this platform, so memberwise moves are enough and there is nothing to unmap.
MappedFile::MappedFile(MappedFile&&) noexcept = default;
MappedFile& MappedFile::operator=(MappedFile&&) noexcept = default;
bool MappedFile::Map(const std::string&) { return false; }
void MappedFile::Unmap() {}

namespace {

std::string SystemMessage(DWORD code) {
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address here,
  // hence the cast of a pointer to a pointer; LocalFree gives it back.
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (n > 0 && text != nullptr) {
    std::u16string wide(reinterpret_cast<const char16_t*>(text), n);
    // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes "Access
    // is denied", which fits inside a longer sentence.
    while (!wide.empty() && (wide.back() == u'\n' || wide.back() == u'\r' || wide.back() == u'.')) {
      wide.pop_back();
    }
    out = Utf8(wide);
  }
  if (text != nullptr) LocalFree(text);
  // A code the system has no text for still shows its number, as "error 1234".
  return out.empty() ? "error " + std::to_string(code) : out;
}

HANDLE AsHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

NewFile::~NewFile() {
  std::string ignored;
  Close(&ignored);
}

NewFile::Created NewFile::Create(const std::string& path, std::string* reason) {
  std::string ignored;
  Close(&ignored);
  const std::u16string wide = Utf16(path);
  // CREATE_NEW fails on any name that exists, a reparse point included.
  const HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(wide.c_str()), GENERIC_WRITE, 0,
                               nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    handle_ = reinterpret_cast<std::intptr_t>(h);
    return Created::kYes;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return Created::kNameTaken;
  *reason = SystemMessage(error);
  return Created::kFailed;
}

bool NewFile::Write(std::string_view bytes, std::string* reason) {
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit length, so larger data goes out in pieces of at most 1 GiB.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(AsHandle(handle_), bytes.data(), chunk, &written, nullptr) || written == 0) {
      *reason = SystemMessage(GetLastError());
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

void NewFile::SetMode(unsigned) {}

bool NewFile::Close(std::string* reason) {
  if (handle_ == -1) return true;
  const HANDLE h = AsHandle(handle_);
  // Cleared first, so that the handle is closed once, whatever CloseHandle returns.
  handle_ = -1;
  if (CloseHandle(h)) return true;
  *reason = SystemMessage(GetLastError());
  return false;
}

bool WriteToDevice(const std::string& path, std::string_view bytes, std::string* reason) {
  const std::u16string wide = Utf16(path);
  const HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(wide.c_str()), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *reason = SystemMessage(GetLastError());
    return false;
  }
  bool ok = true;
  // Checked on the open handle before the first byte is written; OPEN_EXISTING has neither created
  // nor truncated anything by then.
  if (GetFileType(h) == FILE_TYPE_DISK) {
    *reason = "it became a regular file";
    ok = false;
  }
  while (ok && !bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, bytes.data(), chunk, &written, nullptr) || written == 0) {
      *reason = SystemMessage(GetLastError());
      ok = false;
      break;
    }
    bytes.remove_prefix(written);
  }
  CloseHandle(h);
  return ok;
}

bool MayWrite(const std::string& path) {
  const std::u16string wide = Utf16(path);
  const DWORD attributes = GetFileAttributesW(reinterpret_cast<const wchar_t*>(wide.c_str()));
  // A path whose attributes cannot be read, such as a missing one, counts as not writable.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

bool RandomBytes(unsigned char* out, std::size_t size) {
  // BCryptGenRandom returns an NTSTATUS, where zero and above mean success. The null algorithm
  // handle is allowed because of the system-preferred flag.
  return BCryptGenRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG) >=
         0;
}

}  // namespace vexlo::tool
