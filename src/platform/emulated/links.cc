// Registry links: where a link leads, and the walks of the registry calls,
// which follow links as the registry does. What is modelled is what Wine's
// registry answers (the contract tests run both):
//
// - A path that crosses a link reaches its target: a link in the middle of a
//   path always, the last component unless it is opened as itself
//   (REG_OPTION_OPEN_LINK). A relative path below a link key opened as
//   itself starts at the link's target; the empty path is the key itself.
// - The target is the value "SymbolicLinkValue", an NT path of UTF-16 units
//   (its size in bytes halved; a terminator stored with it is part of the
//   last name): \Registry\, then names separated by runs of backslashes.
//   Only \Registry\Machine and the keys below it are here: any other target
//   is not found.
// - A target that is not there is not found (2); a create through a link
//   whose target lacks only its last key creates that key. Resolving a
//   target that crosses another link follows that one too, at most 32 links
//   deep: deeper, and so a loop, is ERROR_INVALID_PARAMETER (87).

#include <vector>

#include "platform/emulated/emulated_machine.h"
#include "platform/emulated/machine_impl.h"

namespace vexlo {

namespace {

// Wine resolves a chain of 32 links and fails the 33rd.
constexpr int kMaxLinkDepth = 32;

constexpr std::u16string_view kRegistryPrefix = u"\\Registry\\";

// The target's components below \Registry, runs of backslashes counting as
// one (as the registry reads a path; the object namespace above it takes
// one backslash between names); false when it does not start with
// \Registry\ and a name.
bool TargetParts(const std::vector<std::uint8_t>& data, std::u16string* text,
                 std::vector<std::u16string_view>* parts) {
  text->assign(data.size() / 2, u'\0');
  for (std::size_t i = 0; i < text->size(); ++i) {
    (*text)[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  const std::u16string_view t(*text);
  if (t.size() <= kRegistryPrefix.size() ||
      !emulated::NameEqual(t.substr(0, kRegistryPrefix.size()), kRegistryPrefix) ||
      t[kRegistryPrefix.size()] == u'\\') {
    return false;
  }
  parts->clear();
  std::size_t start = kRegistryPrefix.size();
  while (start < t.size()) {
    while (start < t.size() && t[start] == u'\\') ++start;
    std::size_t end = start;
    while (end < t.size() && t[end] != u'\\') ++end;
    if (end > start) parts->push_back(t.substr(start, end - start));
    start = end;
  }
  return true;
}

}  // namespace

Status EmulatedMachine::Impl::ResolveLink(const Key& link, int depth, LinkTarget* out) const {
  *out = LinkTarget{};
  if (depth > kMaxLinkDepth) return kErrorInvalidParameter;
  const emulated::Value* value = link.values.Find(kSymbolicLinkValueName);
  if (value == nullptr) return kErrorFileNotFound;
  std::u16string text;
  std::vector<std::u16string_view> parts;
  if (!TargetParts(value->data, &text, &parts)) return kErrorFileNotFound;
  if (parts.empty() || !emulated::NameEqual(parts[0], u"Machine")) return kErrorFileNotFound;
  KeyPtr k = root;
  std::u16string path;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    KeyPtr next = k->FindSubkey(parts[i]);
    if (!next) {
      if (!last) return kErrorFileNotFound;
      out->parent = std::move(k);
      out->parentPath = std::move(path);
      out->missing = std::u16string(parts[i]);
      return kErrorSuccess;
    }
    if (!next->link) {
      path = emulated::JoinKeyPath(path, next->name);
      k = std::move(next);
      continue;
    }
    LinkTarget inner;
    const Status status = ResolveLink(*next, depth + 1, &inner);
    if (status != kErrorSuccess) return status;
    if (!inner.key) {
      // A dangling link at the end of the target: a create may make what it
      // lacks.
      if (!last) return kErrorFileNotFound;
      *out = std::move(inner);
      return kErrorSuccess;
    }
    k = std::move(inner.key);
    path = std::move(inner.path);
  }
  out->key = std::move(k);
  out->path = std::move(path);
  return kErrorSuccess;
}

Status EmulatedMachine::Impl::Step(const KeyPtr& from, std::u16string_view fromPath,
                                   std::u16string_view name, bool asItself, LinkTarget* out) const {
  *out = LinkTarget{};
  KeyPtr next = from->FindSubkey(name);
  if (!next) return kErrorSuccess;
  if (!next->link || asItself) {
    out->path = emulated::JoinKeyPath(fromPath, next->name);
    out->key = std::move(next);
    return kErrorSuccess;
  }
  return ResolveLink(*next, 1, out);
}

Status EmulatedMachine::Impl::OpenPath(const KeyPtr& from, std::u16string_view fromPath,
                                       const std::vector<std::u16string_view>& parts,
                                       bool lastAsItself, KeyPtr* key, std::u16string* path) const {
  KeyPtr k = from;
  std::u16string& p = *path;
  p.assign(fromPath.data(), fromPath.size());
  if (k->link && !parts.empty()) {
    LinkTarget target;
    const Status status = ResolveLink(*k, 1, &target);
    if (status != kErrorSuccess) return status;
    if (!target.key) return kErrorFileNotFound;
    k = std::move(target.key);
    p = std::move(target.path);
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    KeyPtr next = k->FindSubkey(parts[i]);
    if (!next) return kErrorFileNotFound;
    if (next->link && !(lastAsItself && i + 1 == parts.size())) {
      LinkTarget target;
      const Status status = ResolveLink(*next, 1, &target);
      if (status != kErrorSuccess) return status;
      if (!target.key) return kErrorFileNotFound;
      k = std::move(target.key);
      p = std::move(target.path);
      continue;
    }
    if (!p.empty()) p.push_back(u'\\');
    p.append(next->name);
    k = std::move(next);
  }
  *key = std::move(k);
  return kErrorSuccess;
}

}  // namespace vexlo
