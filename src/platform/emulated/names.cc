#include "platform/emulated/names.h"

namespace vexlo::emulated {

bool NameEqual(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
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
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find(u'\\', start);
    const std::u16string_view part = path.substr(
        start, slash == std::u16string_view::npos ? std::u16string_view::npos : slash - start);
    if (part.empty()) return false;
    parts->push_back(part);
    if (slash == std::u16string_view::npos) return true;
    start = slash + 1;
  }
}

std::u16string JoinKeyPath(std::u16string_view parent, std::u16string_view child) {
  std::u16string out(parent);
  if (!out.empty()) out.push_back(u'\\');
  out.append(child);
  return out;
}

}  // namespace vexlo::emulated
