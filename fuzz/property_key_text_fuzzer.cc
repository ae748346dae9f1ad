// PropertyKeyText: parsing arbitrary value names, against a model of the
// documented rules, and rendering arbitrary keys.
//
// The first byte chooses how the rest is read: as UTF-16LE code units, or
// byte by byte widened.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "fuzz/fuzz_check.h"
#include "ids/guid_text.h"

namespace vexlo::fuzz {
namespace {

// The C library's strtol over the part of the text before its first
// character outside ASCII (no such character can belong to a number),
// clamped to 32 bits.
std::int32_t ReferencePid(std::u16string_view s) {
  std::string narrow;
  for (char16_t c : s) {
    if (c == 0 || c > 0x7F) break;
    narrow.push_back(static_cast<char>(c));
  }
  errno = 0;
  const long long v = std::strtoll(narrow.c_str(), nullptr, 10);
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

void CheckParse(const std::u16string& text) {
  const PropertyKeyText parsed = ParsePropertyKey(text);
  const std::size_t comma = text.find(u',');
  const bool shapeOk =
      comma != std::u16string::npos && comma != 0 && comma <= 63 && comma + 1 < text.size();
  const Guid head = shapeOk ? ParseGuid(std::u16string_view(text).substr(0, comma)).guid : Guid{};
  const bool expectOk = shapeOk && IsSet(head);
  if (!expectOk) {
    VEXLO_FUZZ_CHECK(parsed.text.empty() && !IsSet(parsed.fmtid), "accepted " + Utf8(text));
    if (!shapeOk) VEXLO_FUZZ_CHECK(parsed.pid == 0, "a pid from a malformed text");
    return;
  }
  VEXLO_FUZZ_CHECK(parsed.text == text, "the text is not the input");
  VEXLO_FUZZ_CHECK(parsed.fmtid == head, "wrong format id");
  const std::int32_t pid = ReferencePid(std::u16string_view(text).substr(comma + 1));
  VEXLO_FUZZ_CHECK(parsed.pid == pid, std::to_string(parsed.pid) + " vs " + std::to_string(pid));
  // Rendering the key gives a text that parses back to it.
  const PropertyKeyText rendered = RenderPropertyKey(parsed.fmtid, parsed.pid);
  const PropertyKeyText back = ParsePropertyKey(rendered.text);
  VEXLO_FUZZ_CHECK(back.fmtid == parsed.fmtid && back.pid == parsed.pid,
                   "rendering " + Utf8(rendered.text) + " does not parse back");
}

}  // namespace
}  // namespace vexlo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  ++data;
  --size;
  std::u16string text;
  if ((mode & 1) != 0) {
    text = vexlo::fuzz::Utf16Units(data, size);
  } else {
    text.assign(data, data + size);
  }
  vexlo::fuzz::CheckParse(text);
  return 0;
}
