#pragma once

// How the emulated registry compares names: the letters a-z fold to A-Z and
// nothing else, as Windows sorts subkeys (it folds to upper case, so "_"
// sorts after the letters). Every comparison of key or value names uses these.

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace vexlo::emulated {

inline char16_t FoldName(char16_t c) {
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}
bool NameEqual(std::u16string_view a, std::u16string_view b);
// The same text, unit for unit (no folding).
inline bool SameText(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0);
}
bool NameLess(std::u16string_view a, std::u16string_view b);
// Case-insensitive substring test (an empty needle matches).
bool NameContains(std::u16string_view haystack, std::u16string_view needle);

struct NameLessThan {
  using is_transparent = void;
  bool operator()(std::u16string_view a, std::u16string_view b) const { return NameLess(a, b); }
};

// Splits a relative key path at backslashes. A single trailing backslash is
// tolerated; any other empty component (a leading backslash, two in a row)
// makes the path invalid and returns false. The empty path has no components.
bool SplitKeyPath(std::u16string_view path, std::vector<std::u16string_view>* parts);

// Joins a parent path and a child name with a backslash (no backslash when
// the parent is the root).
std::u16string JoinKeyPath(std::u16string_view parent, std::u16string_view child);

}  // namespace vexlo::emulated
