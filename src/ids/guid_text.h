#pragma once

// GUIDs and property keys side by side with their registry text forms.

#include <cstdint>
#include <string>
#include <string_view>

#include "ids/guid.h"

namespace vexlo {

// A GUID with its braced text form, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
// Default: GUID_NULL with empty text. Compared by GUID only (GuidEqual).
struct GuidText {
  Guid guid;
  std::u16string text;

  // Render: braced form with upper-case digits. Always succeeds for a GUID.
  bool FromGuid(const Guid& g);
  // Parse: strictly the 38-character braced form, digits in either case.
  // On success text is the input with a-z folded to A-Z; on failure the value
  // is reset to default and false is returned.
  bool FromText(std::u16string_view input);

  bool IsSet() const { return vexlo::IsSet(guid); }
};

// The GUID of the strict braced form that GuidText::FromText reads; false
// and GUID_NULL for anything else.
bool ParseBracedGuid(std::u16string_view input, Guid* guid);

// Convenience constructors.
GuidText RenderGuid(const Guid& g);
GuidText ParseGuid(std::u16string_view text);

// A property key with its registry value-name form "{FMTID},pid".
// Default: fmtid GUID_NULL, pid 0, empty text.
struct PropertyKeyText {
  Guid fmtid;
  std::int32_t pid = 0;
  std::u16string text;

  // Render from a key; the text is the braced upper-case GUID, a comma and the
  // pid in signed decimal.
  void FromKey(const Guid& formatId, std::int32_t propertyId);
  // Parse "{GUID},pid"; success shows as non-empty text and a set fmtid. The
  // text keeps the input exactly as given.
  void FromText(std::u16string_view input);

  PropertyKey Key() const { return PropertyKey{fmtid, static_cast<std::uint32_t>(pid)}; }
};

PropertyKeyText RenderPropertyKey(const Guid& formatId, std::int32_t propertyId);
PropertyKeyText ParsePropertyKey(std::u16string_view text);

// Folds the letters a-z to A-Z and nothing else.
std::u16string AsciiUpper(std::u16string_view s);
// Folds the letters A-Z to a-z and nothing else.
std::u16string AsciiLower(std::u16string_view s);

// UTF-8 <-> UTF-16 for messages, file names and tests. Invalid input is
// replaced with U+FFFD.
std::u16string Utf16(std::string_view utf8);
std::string Utf8(std::u16string_view utf16);

// Appends one code point (0 to 0x10FFFF) in UTF-8. Surrogate code points are
// written in their 3-byte form; callers that must not keep them replace them
// first.
void AppendUtf8CodePoint(std::string* out, char32_t cp);

}  // namespace vexlo
