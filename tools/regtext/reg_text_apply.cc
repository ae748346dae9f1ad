/*
 * Applies registry edits, in order, to a set of key images, and defines the path and name
 * comparisons this relies on. ApplyRegEdits moves the images into a map ordered by
 * RegistryPathLess, changes them there and moves them back out in that order. Deletion depends on
 * the ordering: a key and its descendants are neighbours, so erasing from the key until InSubtree
 * fails removes the whole tree.
 */
#include <map>
#include <utility>

#include "ids/guid_text.h"
#include "tools/regtext/reg_text.h"

namespace vexlo {
namespace {

// Sort key of one path character: the separator sorts before everything, so
// that a key's subtree follows it directly; letters compare folded to upper.
int OrderKey(char16_t c) {
  if (c == u'\\') return -1;
  return AsciiUpperUnit(c);
}

struct PathLess {
  using is_transparent = void;
  bool operator()(std::u16string_view a, std::u16string_view b) const {
    return RegistryPathLess(a, b);
  }
};

using KeyMap = std::map<std::u16string, RegKeyImage, PathLess>;

// The key at `path`, created with its missing parents.
RegKeyImage& EnsureKey(KeyMap* keys, const std::u16string& path) {
  auto existing = keys->find(path);
  if (existing != keys->end()) return existing->second;
  std::size_t sep = 0;
  // For "A\B\C" this adds "A" and "A\B" where absent; the full path is added after the loop.
  while ((sep = path.find(u'\\', sep)) != std::u16string::npos) {
    std::u16string parent = path.substr(0, sep);
    if (keys->find(parent) == keys->end()) {
      RegKeyImage key;
      key.path = parent;
      keys->emplace(std::move(parent), std::move(key));
    }
    ++sep;
  }
  auto it = keys->find(path);
  if (it == keys->end()) {
    RegKeyImage key;
    key.path = path;
    it = keys->emplace(path, std::move(key)).first;
  }
  return it->second;
}

}  // namespace

bool InSubtree(std::u16string_view path, std::u16string_view top) {
  if (path.size() < top.size()) return false;
  if (!RegistryNameEqual(path.substr(0, top.size()), top)) return false;
  // The prefix must end at a separator: "AB" is not inside "A", but "A\B" is.
  return path.size() == top.size() || path[top.size()] == u'\\';
}

// With raw character values "A-1" would fall between "A" and "A\B", since '-' is below '\';
// ranking the separator as -1 gives "A", "A\B", "A-1".
bool RegistryPathLess(std::u16string_view a, std::u16string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const int x = OrderKey(a[i]);
    const int y = OrderKey(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

bool RegistryNameEqual(std::u16string_view a, std::u16string_view b) {
  return AsciiEqualFolded(a, b);
}

void ApplyRegEdits(const std::vector<RegEdit>& edits, std::vector<RegKeyImage>* keys) {
  KeyMap map;
  for (RegKeyImage& key : *keys) {
    // Copied first because the image, path included, is moved in the next statement. Of images
    // with equal paths, the last one wins.
    std::u16string path = key.path;
    map.insert_or_assign(std::move(path), std::move(key));
  }
  // Edits come in runs for one key; the last key found is kept (map nodes
  // stay put until erased).
  const std::u16string* lastPath = nullptr;
  RegKeyImage* lastKey = nullptr;
  auto keyAt = [&](const std::u16string& path) -> RegKeyImage& {
    if (lastKey == nullptr || *lastPath != path) {
      lastKey = &EnsureKey(&map, path);
      lastPath = &path;
    }
    return *lastKey;
  };
  for (const RegEdit& edit : edits) {
    switch (edit.kind) {
      case RegEdit::Kind::kCreateKey: {
        RegKeyImage& key = keyAt(edit.path);
        // An edit without a descriptor leaves the key's present one in place.
        if (edit.sddl) key.sddl = *edit.sddl;
        if (edit.link) key.link = true;
        break;
      }
      case RegEdit::Kind::kDeleteKey: {
        // The cached key may be among the nodes erased below.
        lastKey = nullptr;
        auto it = map.lower_bound(edit.path);
        while (it != map.end() && InSubtree(it->first, edit.path)) it = map.erase(it);
        break;
      }
      case RegEdit::Kind::kSetValue: {
        RegKeyImage& key = keyAt(edit.path);
        bool replaced = false;
        for (RegValueImage& v : key.values) {
          if (!RegistryNameEqual(v.name, edit.value.name)) continue;
          // The value keeps its position and the spelling of its name.
          v.type = edit.value.type;
          v.data = edit.value.data;
          replaced = true;
          break;
        }
        if (!replaced) key.values.push_back(edit.value);
        break;
      }
      case RegEdit::Kind::kDeleteValue: {
        // Looked up without EnsureKey, so deleting a value never creates its key.
        auto it = map.find(edit.path);
        if (it == map.end()) break;
        std::vector<RegValueImage>& values = it->second.values;
        for (auto v = values.begin(); v != values.end(); ++v) {
          if (!RegistryNameEqual(v->name, edit.value.name)) continue;
          values.erase(v);
          break;
        }
        break;
      }
    }
  }
  keys->clear();
  keys->reserve(map.size());
  for (auto& entry : map) keys->push_back(std::move(entry.second));
}

}  // namespace vexlo
