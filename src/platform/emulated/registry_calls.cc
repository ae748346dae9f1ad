// The registry functions of the Platform, and the key handles they hand
// out.

#include <algorithm>
#include <cstring>

#include "platform/emulated/emulated_machine.h"
#include "platform/emulated/machine_impl.h"

namespace vexlo {

using emulated::Handle;
using emulated::HandleValue;
using emulated::IsHklm;
using emulated::Key;
using emulated::KeySecurity;
using emulated::kWow64Bits;
using emulated::MarkDeleted;
using emulated::Trustee;
using emulated::View;

namespace {

constexpr std::size_t kMaxKeyNameLength = 255;
constexpr std::size_t kMaxValueNameLength = 16383;

std::u16string ValuePath(const std::u16string& keyPath, const char16_t* valueName) {
  std::u16string out = keyPath;
  out.push_back(u'|');
  out.append(View(valueName));
  return out;
}

FileTime ToFileTime(std::uint64_t tick) {
  // Ticks after 2024-01-01 in 100 ns steps: a plausible, strictly increasing time.
  const std::uint64_t t = 133485408000000000ull + tick * 10000000ull;
  return FileTime{static_cast<std::uint32_t>(t & 0xFFFFFFFFu), static_cast<std::uint32_t>(t >> 32)};
}

}  // namespace

Status EmulatedMachine::Impl::Resolve(Hkey key, const Handle** out) const {
  if (IsHklm(key)) {
    // The predefined key is opened for what the caller may do on HKLM.
    if (hklm.key != root) hklm = Handle{root, emulated::MakeShared<const std::u16string>(), 0};
    hklm.access = Granted(*root);
    *out = &hklm;
    return kErrorSuccess;
  }
  const Handle* h = FindHandle(HandleValue(key));
  if (h == nullptr) return kErrorInvalidHandle;
  *out = h;
  return h->key->deleted ? kErrorKeyDeleted : kErrorSuccess;
}

const Handle* EmulatedMachine::Impl::FindHandle(std::uintptr_t value) const {
  const auto it = handles.find(value);
  return it == handles.end() ? nullptr : &it->second;
}

Handle* EmulatedMachine::Impl::FindHandle(std::uintptr_t value) {
  return const_cast<Handle*>(std::as_const(*this).FindHandle(value));
}

bool EmulatedMachine::Impl::CloseHandle(std::uintptr_t value) {
  return handles.erase(value) != 0;  // the key and path go now
}

bool EmulatedMachine::Impl::RedirectedPath(std::u16string_view subKey,
                                           std::vector<std::u16string_view>* rootParts) const {
  std::vector<std::u16string_view> parts;
  if (!emulated::SplitKeyPath(subKey, &parts)) return false;
  const std::size_t named = parts.size();
  emulated::RedirectTo32BitView(&parts);
  if (parts.size() == named) return false;
  *rootParts = std::move(parts);
  return true;
}

std::u16string EmulatedMachine::Impl::HandlePath(Hkey key) const {
  if (IsHklm(key)) return u"";
  const Handle* h = FindHandle(HandleValue(key));
  return h == nullptr ? std::u16string() : *h->path;
}

Hkey EmulatedMachine::Impl::NewHandle(KeyPtr key, std::u16string path, std::uint32_t access) {
  return NewHandle(std::move(key), emulated::MakeShared<const std::u16string>(std::move(path)),
                   access);
}

Hkey EmulatedMachine::Impl::NewHandle(KeyPtr key, emulated::SharedPath path, std::uint32_t access) {
  const std::uintptr_t value = nextHandle;
  nextHandle += 4;
  handles.emplace(value, Handle{std::move(key), std::move(path), access});
  return reinterpret_cast<Hkey>(value);
}

Status EmulatedMachine::RegOpenKeyEx(Hkey key, const char16_t* subKey, std::uint32_t options,
                                     std::uint32_t access, Hkey* result) {
  emulated::MachineLock lock(impl_->mu);
  Status status = kErrorSuccess;
  impl_->Record("RegOpenKeyEx",
                [&] { return emulated::JoinKeyPath(impl_->HandlePath(key), View(subKey)); });
  if (result == nullptr) return kErrorInvalidParameter;
  *result = nullptr;
  const Handle* from = nullptr;
  status = impl_->Resolve(key, &from);
  if (status != kErrorSuccess) return status;
  const std::u16string_view sub = View(subKey);
  const bool asItself = (options & kRegOptionOpenLink) != 0;
  emulated::SharedPath path;
  Impl::KeyPtr target;
  std::vector<std::u16string_view> parts;
  bool walked = false;
  if (impl_->ViewPath(*from, sub, access, &parts)) {
    std::u16string p;
    status = impl_->OpenPath(impl_->root, u"", parts, asItself, &target, &p);
    if (status != kErrorSuccess) return status;
    path = emulated::MakeShared<const std::u16string>(std::move(p));
    walked = true;
  } else if (from->key == impl_->root) {
    // The remembered plain walk serves when it met no link that the call
    // follows.
    bool crossesLink = false;
    target = impl_->FindFromRoot(sub, &path, &crossesLink);
    walked = !crossesLink && (!target || !target->link || asItself);
    if (walked && !target) return kErrorFileNotFound;
  }
  if (!walked) {
    if (!emulated::SplitKeyPath(sub, &parts)) return kErrorFileNotFound;
    std::u16string p;
    status = impl_->OpenPath(from->key, *from->path, parts, asItself, &target, &p);
    if (status != kErrorSuccess) return status;
    path = emulated::MakeShared<const std::u16string>(std::move(p));
  }
  // The caller's rights on the key decide, not the mask of the handle below
  // which it is opened.
  const std::optional<std::uint32_t> mask = impl_->CheckAccess(*target, access);
  if (!mask) return kErrorAccessDenied;
  *result = impl_->NewHandle(std::move(target), std::move(path), *mask);
  return kErrorSuccess;
}

Status EmulatedMachine::RegCreateKeyEx(Hkey key, const char16_t* subKey, std::uint32_t /*reserved*/,
                                       const char16_t* /*keyClass*/, std::uint32_t options,
                                       std::uint32_t access, const void* /*securityAttributes*/,
                                       Hkey* result, std::uint32_t* disposition) {
  emulated::MachineLock lock(impl_->mu);
  Status status = kErrorSuccess;
  impl_->Record("RegCreateKeyEx",
                [&] { return emulated::JoinKeyPath(impl_->HandlePath(key), View(subKey)); });
  if (result == nullptr) return kErrorInvalidParameter;
  *result = nullptr;
  const Handle* from = nullptr;
  status = impl_->Resolve(key, &from);
  if (status != kErrorSuccess) return status;
  const std::u16string_view sub = View(subKey);
  const bool openLink = (options & kRegOptionOpenLink) != 0;
  const bool createLink = (options & kRegOptionCreateLink) != 0;
  // The NT create opens one component below its parent.
  if (openLink && (sub.empty() || sub.find(u'\\') != std::u16string_view::npos)) {
    return kErrorInvalidParameter;
  }
  std::vector<std::u16string_view> parts;
  if (!emulated::SplitKeyPath(sub, &parts)) return kErrorFileNotFound;
  for (std::u16string_view part : parts) {
    if (part.size() > kMaxKeyNameLength) return kErrorInvalidParameter;
  }
  std::u16string path = *from->path;
  Impl::KeyPtr k = from->key;
  if (impl_->ViewPath(*from, sub, access, &parts)) {
    path.clear();
    k = impl_->root;
  }

  // What this call creates goes again should it fail part way.
  Impl::KeyPtr firstParent;
  std::u16string firstName;
  const auto undo = [&](Status failure) {
    if (firstParent) {
      if (const Impl::KeyPtr made = firstParent->FindSubkey(firstName)) MarkDeleted(*made);
      firstParent->subkeys.erase(firstName);
    }
    return failure;
  };
  bool created = false;
  // Makes `name` below `parent`, which the caller must be allowed to create
  // subkeys in.
  const auto create = [&](const Impl::KeyPtr& parent, std::u16string_view name,
                          bool asLink) -> Impl::KeyPtr {
    if ((impl_->Granted(*parent) & kKeyCreateSubKey) == 0) return nullptr;
    const Trustee creator = impl_->Creator();
    auto child = emulated::MakeShared<Key>();
    child->name = std::u16string(name);
    child->link = asLink;
    child->lastWrite = impl_->Tick();
    child->SetSecurity(KeySecurity{creator, std::nullopt, impl_->ChildDacl(*parent, creator)});
    parent->subkeys.emplace(child->name, child);
    ++parent->subkeysAdded;
    parent->lastWrite = impl_->Tick();
    if (!firstParent) {
      firstParent = parent;
      firstName = child->name;
    }
    created = true;
    return child;
  };

  // A path below a link key opened as itself starts at its target.
  if (k->link && !parts.empty()) {
    Impl::LinkTarget target;
    status = impl_->ResolveLink(*k, 1, &target);
    if (status != kErrorSuccess) return status;
    if (!target.key) return kErrorFileNotFound;
    k = std::move(target.key);
    path = std::move(target.path);
  }
  // The existing keys, links followed. A link created with the call's own
  // options is the last component, never followed: there it is a collision.
  std::size_t i = 0;
  for (; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    const bool asItself = last && (openLink || createLink);
    {
      // The common case, a key that is no link, in place.
      Impl::KeyPtr plain = k->FindSubkey(parts[i]);
      if (!plain) break;
      if (!plain->link || asItself) {
        if (last && createLink) return undo(kErrorAlreadyExists);
        if (!path.empty()) path.push_back(u'\\');
        path.append(plain->name);
        k = std::move(plain);
        continue;
      }
    }
    Impl::LinkTarget next;
    status = impl_->Step(k, path, parts[i], asItself, &next);
    if (status != kErrorSuccess) return undo(status);
    if (next.key) {
      if (last && createLink) return undo(kErrorAlreadyExists);
      k = std::move(next.key);
      path = std::move(next.path);
      continue;
    }
    if (!next.parent) break;
    // A link whose target lacks its last key: the create makes it.
    Impl::KeyPtr made = create(next.parent, next.missing, false);
    if (!made) return undo(kErrorAccessDenied);
    path = emulated::JoinKeyPath(next.parentPath, made->name);
    k = std::move(made);
  }
  // Create the rest, each below a key the caller may create subkeys in.
  for (; i < parts.size(); ++i) {
    Impl::KeyPtr made = create(k, parts[i], createLink && i + 1 == parts.size());
    if (!made) return undo(kErrorAccessDenied);
    path = emulated::JoinKeyPath(path, made->name);
    k = std::move(made);
  }

  std::uint32_t mask = 0;
  if (created) {
    // The creator gets what it asked for on the key it made.
    mask = emulated::MapGenericKeyRights(access & ~(kWow64Bits | kMaximumAllowed));
    if ((access & kMaximumAllowed) != 0) mask |= impl_->Granted(*k);
  } else {
    const std::optional<std::uint32_t> granted = impl_->CheckAccess(*k, access);
    // A call that fails reports no disposition: the caller's variable stays
    // as it was (Wine's answer; Windows documents none for a failure).
    if (!granted) return kErrorAccessDenied;
    mask = *granted;
  }
  if (disposition != nullptr) *disposition = created ? kRegCreatedNewKey : kRegOpenedExistingKey;
  *result = impl_->NewHandle(std::move(k), std::move(path), mask);
  return kErrorSuccess;
}

Status EmulatedMachine::RegCloseKey(Hkey key) {
  emulated::MachineLock lock(impl_->mu);
  impl_->Record("RegCloseKey", [&] { return impl_->HandlePath(key); });
  if (IsHklm(key)) return kErrorSuccess;
  return impl_->CloseHandle(HandleValue(key)) ? kErrorSuccess : kErrorInvalidHandle;
}

Status EmulatedMachine::RegQueryValueEx(Hkey key, const char16_t* valueName, std::uint32_t* type,
                                        std::uint8_t* data, std::uint32_t* dataSize) {
  emulated::MachineLock lock(impl_->mu);
  Status status = kErrorSuccess;
  impl_->Record("RegQueryValueEx", [&] { return ValuePath(impl_->HandlePath(key), valueName); });
  const Handle* h = nullptr;
  status = impl_->Resolve(key, &h);
  if (status != kErrorSuccess) return status;
  if ((h->access & kKeyQueryValue) == 0) return kErrorAccessDenied;
  if (data != nullptr && dataSize == nullptr) return kErrorInvalidParameter;
  const emulated::Value* v = h->key->values.Find(View(valueName));
  if (v == nullptr) return kErrorFileNotFound;
  const auto size = static_cast<std::uint32_t>(v->data.size());
  if (type != nullptr) *type = v->type;
  if (data == nullptr) {
    if (dataSize != nullptr) *dataSize = size;
    return kErrorSuccess;
  }
  if (*dataSize < size) {
    *dataSize = size;  // the buffer is left as it was
    return kErrorMoreData;
  }
  if (size != 0) std::memcpy(data, v->data.data(), size);
  *dataSize = size;
  return kErrorSuccess;
}

Status EmulatedMachine::RegSetValueEx(Hkey key, const char16_t* valueName, std::uint32_t type,
                                      const std::uint8_t* data, std::uint32_t dataSize) {
  emulated::MachineLock lock(impl_->mu);
  Status status = kErrorSuccess;
  impl_->Record("RegSetValueEx", [&] { return ValuePath(impl_->HandlePath(key), valueName); });
  const Handle* h = nullptr;
  status = impl_->Resolve(key, &h);
  if (status != kErrorSuccess) return status;
  if ((h->access & kKeySetValue) == 0) return kErrorAccessDenied;
  const std::u16string_view name = View(valueName);
  if (name.size() > kMaxValueNameLength) return kErrorInvalidParameter;
  if (data == nullptr && dataSize != 0) return kErrorInvalidParameter;
  // A link holds its target and nothing else (Wine: STATUS_ACCESS_DENIED).
  if (h->key->link && (type != kRegLink || !emulated::NameEqual(name, kSymbolicLinkValueName))) {
    return kErrorAccessDenied;
  }
  std::vector<std::uint8_t> bytes(data, data + (data == nullptr ? 0 : dataSize));
  // Overwriting keeps the value's position and first spelling.
  h->key->values.Put(name, type, std::move(bytes));
  h->key->lastWrite = impl_->Tick();
  return kErrorSuccess;
}

// Name buffers follow RegEnumValueW/RegEnumKeyExW: *length is the buffer
// size in characters including the terminator; a name of that length or
// longer gives ERROR_MORE_DATA with nothing written and *length unchanged; on
// success *length is the name's length without the terminator. Data follows
// RegQueryValueExW: too small gives ERROR_MORE_DATA with *dataSize set to the
// size needed (name and data are then not written).
Status EmulatedMachine::RegEnumValue(Hkey key, std::uint32_t index, char16_t* valueName,
                                     std::uint32_t* valueNameLength, std::uint32_t* type,
                                     std::uint8_t* data, std::uint32_t* dataSize) {
  emulated::MachineLock lock(impl_->mu);
  Status status = kErrorSuccess;
  impl_->Record("RegEnumValue", [&] { return impl_->HandlePath(key); });
  const Handle* h = nullptr;
  status = impl_->Resolve(key, &h);
  if (status != kErrorSuccess) return status;
  if ((h->access & kKeyQueryValue) == 0) return kErrorAccessDenied;
  if (valueName == nullptr || valueNameLength == nullptr) return kErrorInvalidParameter;
  if (data != nullptr && dataSize == nullptr) return kErrorInvalidParameter;
  const emulated::Value* at = h->key->values.At(index);
  if (at == nullptr) return kErrorNoMoreItems;
  const emulated::Value& v = *at;
  if (v.name.size() >= *valueNameLength) return kErrorMoreData;
  const auto size = static_cast<std::uint32_t>(v.data.size());
  if (data != nullptr && *dataSize < size) {
    *dataSize = size;
    return kErrorMoreData;
  }
  std::copy(v.name.begin(), v.name.end(), valueName);
  valueName[v.name.size()] = u'\0';
  *valueNameLength = static_cast<std::uint32_t>(v.name.size());
  if (type != nullptr) *type = v.type;
  if (data != nullptr && size != 0) std::memcpy(data, v.data.data(), size);
  if (dataSize != nullptr) *dataSize = size;
  return kErrorSuccess;
}

Status EmulatedMachine::RegEnumKeyEx(Hkey key, std::uint32_t index, char16_t* name,
                                     std::uint32_t* nameLength, FileTime* lastWriteTime) {
  emulated::MachineLock lock(impl_->mu);
  Status status = kErrorSuccess;
  impl_->Record("RegEnumKeyEx", [&] { return impl_->HandlePath(key); });
  const Handle* h = nullptr;
  status = impl_->Resolve(key, &h);
  if (status != kErrorSuccess) return status;
  if ((h->access & kKeyEnumerateSubKeys) == 0) return kErrorAccessDenied;
  if (name == nullptr || nameLength == nullptr) return kErrorInvalidParameter;
  const auto at = h->key->subkeys.At(index);
  if (at == h->key->subkeys.end()) return kErrorNoMoreItems;
  const Key& child = *at->second;
  if (child.name.size() >= *nameLength) return kErrorMoreData;
  std::copy(child.name.begin(), child.name.end(), name);
  name[child.name.size()] = u'\0';
  *nameLength = static_cast<std::uint32_t>(child.name.size());
  if (lastWriteTime != nullptr) *lastWriteTime = ToFileTime(child.lastWrite);
  return kErrorSuccess;
}

Status EmulatedMachine::RegDeleteValue(Hkey key, const char16_t* valueName) {
  emulated::MachineLock lock(impl_->mu);
  Status status = kErrorSuccess;
  impl_->Record("RegDeleteValue", [&] { return ValuePath(impl_->HandlePath(key), valueName); });
  const Handle* h = nullptr;
  status = impl_->Resolve(key, &h);
  if (status != kErrorSuccess) return status;
  if ((h->access & kKeySetValue) == 0) return kErrorAccessDenied;
  const std::u16string_view name = View(valueName);
  if (!h->key->values.Erase(name)) return kErrorFileNotFound;
  h->key->lastWrite = impl_->Tick();
  return kErrorSuccess;
}

Status EmulatedMachine::NtDeleteKey(Hkey key) {
  emulated::MachineLock lock(impl_->mu);
  impl_->Record("NtDeleteKey", [&] { return impl_->HandlePath(key); });
  // The predefined key is no handle to the NT call.
  if (IsHklm(key)) return kErrorInvalidHandle;
  const Handle* h = impl_->FindHandle(HandleValue(key));
  if (h == nullptr) return kErrorInvalidHandle;
  if ((h->access & kDelete) == 0) return kErrorAccessDenied;
  // A key deleted already is not deleted twice, and that is no failure.
  if (h->key->deleted) return kErrorSuccess;
  if (h->key == impl_->root || !h->key->subkeys.empty()) return kErrorAccessDenied;
  Impl::KeyPtr target = h->key;
  if (!impl_->Detach(*target, *h->path)) return kErrorAccessDenied;
  return kErrorSuccess;
}

Status EmulatedMachine::NtQueryKeyName(Hkey key, std::u16string* name) {
  emulated::MachineLock lock(impl_->mu);
  impl_->Record("NtQueryKeyName", [&] { return impl_->HandlePath(key); });
  if (name == nullptr) return kErrorInvalidParameter;
  name->clear();
  if (IsHklm(key)) return kErrorInvalidHandle;
  const Handle* h = nullptr;
  const Status status = impl_->Resolve(key, &h);
  if (status != kErrorSuccess) return status;
  // A handle's path is where its key is, spelled as the keys spell it.
  *name = u"\\REGISTRY\\MACHINE";
  if (!h->path->empty()) {
    name->push_back(u'\\');
    name->append(*h->path);
  }
  return kErrorSuccess;
}

bool EmulatedMachine::Impl::Detach(Key& key, std::u16string_view path) {
  // A key's path is where it is: its parent is the key before the last
  // component, found by a plain walk.
  std::vector<std::u16string_view> parts;
  if (!emulated::SplitKeyPath(path, &parts) || parts.empty()) return false;
  parts.pop_back();
  const KeyPtr parent = Walk(root, parts, nullptr);
  if (!parent) return false;
  const auto it = parent->subkeys.find(key.name);
  if (it == parent->subkeys.end() || it->second.get() != &key) return false;
  const KeyPtr keep = it->second;
  parent->subkeys.erase(it);
  parent->lastWrite = Tick();
  MarkDeleted(*keep);
  return true;
}

namespace {

// How deep RegDeleteTree goes before it gives up (deeper than the
// registry's 512 levels only through links).
constexpr std::size_t kMaxDeleteDepth = 1024;

// Deletes the subkeys of `key`, deepest first. A key the caller may not
// delete (DELETE on its own DACL) stays, and so do the keys above it. A
// link is opened by name, so followed, as RegDeleteTree does: its target's
// tree goes and the link stays, and the enumeration that meets the link
// again, now dangling, fails with ERROR_FILE_NOT_FOUND. `emptying` holds the
// keys being emptied above this one: a link back to one of them (a tree
// that holds itself) ends the walk there with ERROR_NO_SYSTEM_RESOURCES,
// where Windows and Wine recurse until something runs out.
Status DeleteChildren(EmulatedMachine::Impl& impl, Key& key, std::vector<const Key*>* emptying) {
  if (emptying->size() >= kMaxDeleteDepth ||
      std::find(emptying->begin(), emptying->end(), &key) != emptying->end()) {
    return kErrorNoSystemResources;
  }
  emptying->push_back(&key);
  Status result = kErrorSuccess;
  const auto fail = [&](Status s) {
    if (result == kErrorSuccess) result = s;
  };
  std::vector<emulated::Shared<Key>> children;
  for (const auto& [name, child] : key.subkeys) children.push_back(child);
  for (const emulated::Shared<Key>& child : children) {
    if (child->deleted) continue;  // went as another link's target
    if (child->link) {
      EmulatedMachine::Impl::LinkTarget target;
      Status s = impl.ResolveLink(*child, 1, &target);
      if (s == kErrorSuccess && target.key) {
        s = DeleteChildren(impl, *target.key, emptying);
        if (s == kErrorSuccess && (impl.Granted(*target.key) & kDelete) == 0)
          s = kErrorAccessDenied;
        if (s == kErrorSuccess && !impl.Detach(*target.key, target.path)) s = kErrorAccessDenied;
      }
      fail(s == kErrorSuccess ? kErrorFileNotFound : s);
      continue;
    }
    Status s = DeleteChildren(impl, *child, emptying);
    if (s == kErrorSuccess && (impl.Granted(*child) & kDelete) == 0) s = kErrorAccessDenied;
    if (s != kErrorSuccess) {
      fail(s);
      continue;
    }
    MarkDeleted(*child);
    key.subkeys.erase(child->name);
  }
  emptying->pop_back();
  return result;
}

}  // namespace

Status EmulatedMachine::RegDeleteTree(Hkey key, const char16_t* subKey) {
  emulated::MachineLock lock(impl_->mu);
  Status status = kErrorSuccess;
  impl_->Record("RegDeleteTree",
                [&] { return emulated::JoinKeyPath(impl_->HandlePath(key), View(subKey)); });
  const Handle* h = nullptr;
  status = impl_->Resolve(key, &h);
  if (status != kErrorSuccess) return status;
  // The handle must have what the documentation asks of it, a subkey named
  // or not (Wine asks nothing of it).
  constexpr std::uint32_t kNeeded = kDelete | kKeyEnumerateSubKeys | kKeyQueryValue;
  if ((h->access & kNeeded) != kNeeded) return kErrorAccessDenied;
  const std::u16string_view sub = View(subKey);
  if (sub.empty()) {
    // The key itself stays; its values go through this handle, which must
    // then also set values.
    if (!h->key->values.empty() && (h->access & kKeySetValue) == 0) return kErrorAccessDenied;
    const Impl::KeyPtr self = h->key;
    std::vector<const Key*> emptying;
    status = DeleteChildren(*impl_, *self, &emptying);
    self->values.clear();
    self->lastWrite = impl_->Tick();
    return status;
  }
  std::vector<std::u16string_view> parts;
  if (!emulated::SplitKeyPath(sub, &parts)) return kErrorFileNotFound;
  // It takes no access, so its caller's own view decides. The key is opened
  // by name, links followed.
  Impl::KeyPtr from = h->key;
  std::u16string fromPath = *h->path;
  if (impl_->ViewPath(*h, sub, 0, &parts)) {
    from = impl_->root;
    fromPath.clear();
  }
  Impl::KeyPtr target;
  std::u16string path;
  status = impl_->OpenPath(from, fromPath, parts, false, &target, &path);
  if (status != kErrorSuccess) return status;
  if (target == impl_->root) return kErrorAccessDenied;
  std::vector<const Key*> emptying;
  status = DeleteChildren(*impl_, *target, &emptying);
  if (status != kErrorSuccess) return status;
  if ((impl_->Granted(*target) & kDelete) == 0) return kErrorAccessDenied;
  if (!impl_->Detach(*target, path)) return kErrorAccessDenied;
  return kErrorSuccess;
}

}  // namespace vexlo
