// GuidText: parsing arbitrary text and rendering arbitrary GUIDs.
//
// The first byte chooses how the rest is read: as UTF-16LE code units, or
// byte by byte widened (which reaches the braced form far sooner).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_check.h"
#include "ids/guid_text.h"
#include "ids/known_ids.h"

namespace vexlo::fuzz {
namespace {

void CheckParse(const std::u16string& text) {
  GuidText parsed = RenderGuid(kProductClsid);  // a failed parse must clear it
  const bool ok = parsed.FromText(text);
  if (!ok) {
    VEXLO_FUZZ_CHECK(!parsed.IsSet() && parsed.text.empty(), "a failed parse left a value");
    return;
  }
  VEXLO_FUZZ_CHECK(text.size() == 38, "parsed text that is not 38 characters");
  VEXLO_FUZZ_CHECK(parsed.text == AsciiUpper(text), "parsed text is not the input upper-cased");
  // The braced form parsed is exactly the rendering of its GUID.
  const GuidText rendered = RenderGuid(parsed.guid);
  VEXLO_FUZZ_CHECK(rendered.text == parsed.text, Utf8(rendered.text) + " vs " + Utf8(parsed.text));
  VEXLO_FUZZ_CHECK(ParseGuid(AsciiLower(text)).guid == parsed.guid, "case changes the GUID");
}

void CheckRender(const std::uint8_t* data, std::size_t size) {
  if (size < sizeof(Guid)) return;
  Guid g;
  std::memcpy(&g.data1, data, 4);
  std::memcpy(&g.data2, data + 4, 2);
  std::memcpy(&g.data3, data + 6, 2);
  std::memcpy(g.data4, data + 8, 8);
  const GuidText rendered = RenderGuid(g);
  VEXLO_FUZZ_CHECK(rendered.guid == g && rendered.text.size() == 38, "bad rendering");
  const GuidText back = ParseGuid(rendered.text);
  VEXLO_FUZZ_CHECK(back.guid == g && back.text == rendered.text, "rendering does not parse back");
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
  vexlo::fuzz::CheckRender(data, size);
  return 0;
}
