#include "platform/emulated/names.h"

namespace vexlo::emulated {

bool NameEqual(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  // Names of one key that differ mostly differ in their last unit (property
  // keys of one set share their GUID and differ in the pid): look there first.
  const char16_t x = a.back();
  const char16_t y = b.back();
  if (x != y && FoldName(x) != FoldName(y)) return false;
  // Spelled alike is the common case, and cheap to see.
  if (SameText(a, b)) return true;
  // From the end: value names that differ mostly differ there (property
  // keys of one set share their GUID and differ in the pid).
  for (std::size_t i = a.size(); i-- > 0;) {
    if (a[i] != b[i] && FoldName(a[i]) != FoldName(b[i])) return false;
  }
  return true;
}

bool NameLess(std::u16string_view a, std::u16string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;  // the common case in sorted siblings: no folding
    const char16_t x = FoldName(a[i]);
    const char16_t y = FoldName(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

bool NameContains(std::u16string_view haystack, std::u16string_view needle) {
  if (needle.empty()) return true;
  if (needle.size() > haystack.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    if (NameEqual(haystack.substr(i, needle.size()), needle)) return true;
  }
  return false;
}

bool SplitKeyPath(std::u16string_view path, std::vector<std::u16string_view>* parts) {
  parts->clear();
  if (path.empty()) return true;
  if (path.back() == u'\\') path.remove_suffix(1);
  if (path.empty()) return false;  // "\" alone
  parts->reserve(16);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != u'\\') continue;
    if (i == start) return false;
    parts->push_back(path.substr(start, i - start));
    start = i + 1;
  }
  return true;
}

std::u16string JoinKeyPath(std::u16string_view parent, std::u16string_view child) {
  std::u16string out(parent);
  if (!out.empty()) out.push_back(u'\\');
  out.append(child);
  return out;
}

}  // namespace vexlo::emulated
