#pragma once

// GUIDs and property keys side by side with their registry text forms.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ids/guid.h"
#include "ids/utf.h"  // Utf8 and Utf16, which its users show texts with

namespace vexlo {

// The braced text form of a GUID, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}",
// held inline: either empty or exactly those 38 units, always terminated.
// Only GuidText writes one; everything else reads it as a string view.
class BracedText {
 public:
  static constexpr std::size_t kLength = 38;

  BracedText() = default;

  const char16_t* c_str() const { return units_; }
  const char16_t* data() const { return units_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const char16_t* begin() const { return units_; }
  const char16_t* end() const { return units_ + size_; }
  char16_t operator[](std::size_t i) const { return units_[i]; }

  std::u16string_view view() const { return std::u16string_view(units_, size_); }
  operator std::u16string_view() const { return view(); }
  // A string of its own, for callers that build on it (paths, messages).
  std::u16string str() const { return std::u16string(units_, size_); }

  friend bool operator==(const BracedText& a, std::u16string_view b) { return a.view() == b; }
  friend bool operator==(std::u16string_view a, const BracedText& b) { return a == b.view(); }
  friend bool operator==(const BracedText& a, const BracedText& b) { return a.view() == b.view(); }
  friend bool operator!=(const BracedText& a, std::u16string_view b) { return !(a == b); }
  friend bool operator!=(std::u16string_view a, const BracedText& b) { return !(a == b); }
  friend bool operator!=(const BracedText& a, const BracedText& b) { return !(a == b); }

 private:
  friend struct GuidText;
  void Clear() {
    units_[0] = 0;
    size_ = 0;
  }
  // The 38 units were written to units_; terminate and take them.
  void Fill() {
    units_[kLength] = 0;
    size_ = kLength;
  }

  char16_t units_[kLength + 1] = {};
  std::uint8_t size_ = 0;
};

// A GUID with its braced text form. Default: GUID_NULL with empty text.
// Compared by GUID only (GuidEqual).
struct GuidText {
  Guid guid;
  BracedText text;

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

// Whether `text` names g's GUID, and that GUID is set: what ParseBracedGuid
// and a comparison of the GUIDs tell, without the parse. g.text is the braced
// upper-case form of its GUID (only GuidText writes it), and a text whose a-z
// folded to A-Z is that form has braces, dashes and hex digits in their
// places, so it parses, and to the same GUID.
bool NamesSetGuid(std::u16string_view text, const GuidText& g);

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
// The same for a key as the platform holds it: its pid, unsigned there, keeps
// its bits as the signed pid of the text.
PropertyKeyText RenderPropertyKey(const PropertyKey& key);
PropertyKeyText ParsePropertyKey(std::u16string_view text);

// Folds the letters a-z to A-Z and nothing else.
std::u16string AsciiUpper(std::u16string_view s);
inline char16_t AsciiUpperUnit(char16_t c) {
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}
// Folds the letters A-Z to a-z and nothing else.
std::u16string AsciiLower(std::u16string_view s);
// Whether a and b are the same text with the letters a-z folded to A-Z, as
// the registry compares names.
bool AsciiEqualFolded(std::u16string_view a, std::u16string_view b);

}  // namespace vexlo
