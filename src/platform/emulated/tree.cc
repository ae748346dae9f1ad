// The key tree: walking paths (with the memory of paths walked before),
// creating and removing keys as direct access does.

#include <utility>

#include "platform/emulated/emulated_machine.h"
#include "platform/emulated/machine_impl.h"

namespace vexlo {

using emulated::Key;

namespace emulated {

Subkeys::const_iterator Subkeys::At(std::size_t index) const {
  const std::size_t size = map_.size();
  if (index >= size) return map_.end();
  if (!cursorValid_) {
    cursor_ = map_.begin();
    cursorIndex_ = 0;
    cursorValid_ = true;
  }
  // From the remembered place, the first subkey or the end, whichever is
  // nearest.
  const std::size_t fromCursor =
      index >= cursorIndex_ ? index - cursorIndex_ : cursorIndex_ - index;
  if (index < fromCursor) {
    cursor_ = map_.begin();
    cursorIndex_ = 0;
  } else if (size - index < fromCursor) {
    cursor_ = map_.end();
    cursorIndex_ = size;
  }
  for (; cursorIndex_ < index; ++cursorIndex_) ++cursor_;
  for (; cursorIndex_ > index; --cursorIndex_) --cursor_;
  return cursor_;
}

emulated::Shared<Key> Key::FindSubkey(std::u16string_view keyName) const {
  const auto it = subkeys.find(keyName);
  return it == subkeys.end() ? nullptr : it->second;
}

}  // namespace emulated

namespace emulated {

void MarkDeleted(Key& key) {
  key.deleted = true;
  for (auto& [name, child] : key.subkeys) MarkDeleted(*child);
  key.subkeys.clear();
  key.values.clear();
}

}  // namespace emulated

EmulatedMachine::Impl::KeyPtr EmulatedMachine::Impl::Walk(
    const KeyPtr& from, const std::vector<std::u16string_view>& parts, std::u16string* path,
    KeyPtr* deepest, bool* linkOnTheWay) const {
  KeyPtr k = from;
  bool link = false;
  for (std::u16string_view part : parts) {
    KeyPtr next = k->FindSubkey(part);
    if (!next) {
      if (linkOnTheWay != nullptr) *linkOnTheWay = link;
      if (deepest != nullptr) *deepest = std::move(k);
      return nullptr;
    }
    if (path != nullptr) {
      if (!path->empty()) path->push_back(u'\\');
      path->append(next->name);
    }
    link = link || k->link;
    k = std::move(next);
  }
  if (linkOnTheWay != nullptr) *linkOnTheWay = link;
  return k;
}

EmulatedMachine::Impl::KeyPtr EmulatedMachine::Impl::WalkPath(std::u16string_view path) const {
  return FindFromRoot(path, nullptr);
}

EmulatedMachine::Impl::KeyPtr EmulatedMachine::Impl::FindFromRoot(std::u16string_view path,
                                                                  emulated::SharedPath* storedPath,
                                                                  bool* crossesLink) const {
  // A key that is not deleted is still where it was found: keys never move.
  // A path that named no key names none until its deepest key gets a subkey
  // (or is deleted, which a later walk sees as well).
  const auto valid = [](const WalkedPath& w) {
    return w.key ? !w.key->deleted
                 : w.deepest && !w.deepest->deleted && w.deepest->subkeysAdded == w.subkeysAdded;
  };
  const auto answer = [&](const WalkedPath& w) {
    if (storedPath != nullptr && w.key) *storedPath = w.storedPath;
    // The deepest key of a path that names none is asked now: it may have
    // been made a link since.
    if (crossesLink != nullptr) *crossesLink = w.linkOnTheWay || (!w.key && w.deepest->link);
    return w.key;
  };
  // By the exact text: another spelling of the same path gets an entry of
  // its own, for the same key.
  lookupPath.assign(path.data(), path.size());
  const auto it = walked.find(lookupPath);
  if (it != walked.end()) {
    if (valid(it->second)) return answer(it->second);
    walked.erase(it);
  }
  std::vector<std::u16string_view> parts;
  std::u16string stored;
  KeyPtr deepest;
  bool linkOnTheWay = false;
  KeyPtr k = emulated::SplitKeyPath(path, &parts)
                 ? Walk(root, parts, &stored, &deepest, &linkOnTheWay)
                 : nullptr;
  auto shared = emulated::MakeShared<const std::u16string>(std::move(stored));
  if (storedPath != nullptr && k) *storedPath = shared;
  if (crossesLink != nullptr) *crossesLink = linkOnTheWay || (deepest && deepest->link);
  const std::uint64_t added = deepest ? deepest->subkeysAdded : 0;
  walked.emplace(lookupPath,
                 WalkedPath{k, std::move(shared), std::move(deepest), added, linkOnTheWay});
  return k;
}

void EmulatedMachine::Impl::InvalidateWalks() const { walked.clear(); }

EmulatedMachine::Impl::KeyPtr EmulatedMachine::Impl::CreatePath(std::u16string_view path) {
  std::vector<std::u16string_view> parts;
  if (!emulated::SplitKeyPath(path, &parts)) return nullptr;
  KeyPtr k = root;
  for (std::u16string_view part : parts) k = SubkeyOrNew(*k, part);
  return k;
}

EmulatedMachine::Impl::KeyPtr EmulatedMachine::Impl::SubkeyOrNew(Key& parent,
                                                                 std::u16string_view name) {
  // One search for both: where the name is, or where it goes.
  const auto at = parent.subkeys.lower_bound(name);
  if (at != parent.subkeys.end() && !emulated::NameLess(name, at->first)) return at->second;
  KeyPtr next = emulated::MakeShared<Key>();
  next->name = std::u16string(name);
  next->lastWrite = Tick();
  if (importInherits) next->SetSecurity(ImportedSecurity(parent));
  parent.subkeys.emplace_hint(at, next->name, next);
  ++parent.subkeysAdded;
  return next;
}

void EmulatedMachine::Impl::RemovePath(std::u16string_view path) {
  std::vector<std::u16string_view> parts;
  if (!emulated::SplitKeyPath(path, &parts) || parts.empty()) return;
  const std::u16string_view last = parts.back();
  parts.pop_back();
  KeyPtr parent = Walk(root, parts, nullptr);
  if (!parent) return;
  const auto it = parent->subkeys.find(last);
  if (it == parent->subkeys.end()) return;
  MarkDeleted(*it->second);
  parent->subkeys.erase(it);
}

}  // namespace vexlo
