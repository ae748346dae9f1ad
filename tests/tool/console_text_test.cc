// Windows only: text for a console is handed to it as UTF-16, also when a
// UTF-8 sequence is written in pieces.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "console_text_win32.h"

namespace vexlo::tool::test {
namespace {

TEST(ConsoleTextTest, Utf8ReachesTheConsoleAsUtf16Whole) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t piece;  // bytes written at a time; 0: all at once
    std::wstring shown;
  };
  const std::string name = "Kopfh\xC3\xB6rer \xE2\x80\x93 \xF0\x9F\x8E\xA7\n";  // 2, 3 and 4 bytes
  const std::wstring wide = L"Kopfh\u00F6rer \u2013 \U0001F3A7\n";
  // The buffer hands its text on at 4096 bytes: there, the 4096th byte is
  // the first of the two of "\xC3\xB6".
  const std::string many(4090, 'a');
  const std::vector<Case> cases = {
      {"all at once", name, 0, wide},
      {"a byte at a time", name, 1, wide},
      {"a sequence across the buffer's hand-over", many + name, 1, std::wstring(4090, L'a') + wide},
      {"bytes that are not UTF-8",
       "a\xFF"
       "b",
       0, L"a\uFFFDb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::wstring got;
    std::size_t handed = 0;
    {
      const auto buffer = MakeUtf16Buffer([&](std::wstring_view text) {
        // Never half a surrogate pair.
        if (!text.empty()) {
          EXPECT_FALSE(text.back() >= 0xD800 && text.back() <= 0xDBFF);
        }
        got.append(text);
        ++handed;
        return true;
      });
      std::ostream out(buffer.get());
      if (c.piece == 0) {
        out << c.text;
      } else {
        for (char b : c.text) out.put(b);
      }
      out.flush();
    }
    EXPECT_EQ(got, c.shown);
    EXPECT_GE(handed, 1u);
  }
  // A console that takes nothing fails the stream.
  const auto failing = MakeUtf16Buffer([](std::wstring_view) { return false; });
  std::ostream out(failing.get());
  out << "x" << std::flush;
  EXPECT_TRUE(out.fail());
}

}  // namespace
}  // namespace vexlo::tool::test
