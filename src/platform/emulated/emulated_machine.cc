#include "platform/emulated/emulated_machine.h"

#include <algorithm>
#include <cstring>

#include "platform/emulated/machine_impl.h"

namespace vexlo {

using emulated::Handle;
using emulated::Key;
using emulated::KeySecurity;
using emulated::NameEqual;
using emulated::Trustee;

namespace {

constexpr std::size_t kMaxKeyNameLength = 255;
constexpr std::size_t kMaxValueNameLength = 16383;
constexpr std::uint32_t kWow64Bits = kKeyWow64_64Key | kKeyWow64_32Key;

constexpr char16_t kAdminUserSid[] = u"S-1-5-21-1004336348-1177238915-682003330-500";
constexpr char16_t kStandardUserSid[] = u"S-1-5-21-1004336348-1177238915-682003330-1001";

// A caller's name or path up to its terminator, four units a step: every
// registry call measures one, and key paths run to a hundred units.
std::u16string_view View(const char16_t* s) {
  if (s == nullptr) return std::u16string_view();
  std::size_t n = 0;
  for (;; n += 4) {
    if (s[n] == u'\0') break;
    if (s[n + 1] == u'\0') return std::u16string_view(s, n + 1);
    if (s[n + 2] == u'\0') return std::u16string_view(s, n + 2);
    if (s[n + 3] == u'\0') return std::u16string_view(s, n + 3);
  }
  return std::u16string_view(s, n);
}

std::uintptr_t HandleValue(Hkey key) { return reinterpret_cast<std::uintptr_t>(key); }

bool IsHklm(Hkey key) { return HandleValue(key) == HandleValue(HkeyLocalMachine()); }

std::u16string ValuePath(const std::u16string& keyPath, const char16_t* valueName) {
  std::u16string out = keyPath;
  out.push_back(u'|');
  out.append(View(valueName));
  return out;
}

// Marks a subtree deleted so that handles still open on it report
// ERROR_KEY_DELETED.
void MarkDeleted(Key& key) {
  key.deleted = true;
  for (auto& [name, child] : key.subkeys) MarkDeleted(*child);
  key.subkeys.clear();
  key.values.clear();
}

FileTime ToFileTime(std::uint64_t tick) {
  // Ticks after 2024-01-01 in 100 ns steps: a plausible, strictly increasing time.
  const std::uint64_t t = 133485408000000000ull + tick * 10000000ull;
  return FileTime{static_cast<std::uint32_t>(t & 0xFFFFFFFFu), static_cast<std::uint32_t>(t >> 32)};
}

}  // namespace

namespace emulated {

Value* Key::FindValue(std::u16string_view valueName) {
  for (Value& v : values) {
    if (NameEqual(v.name, valueName)) return &v;
  }
  return nullptr;
}

emulated::Shared<Key> Key::FindSubkey(std::u16string_view keyName) const {
  const auto it = subkeys.find(keyName);
  return it == subkeys.end() ? nullptr : it->second;
}

}  // namespace emulated

// --- Impl ---

EmulatedMachine::Impl::~Impl() {
  for (const emulated::DescriptorObject* d : descriptors) delete d;
}

void EmulatedMachine::Impl::Record(const char* operation, std::u16string path) {
  Count(operation);
  if (callLog) calls.push_back(Call{operation, std::move(path)});
}

bool EmulatedMachine::Impl::Enter(const char* operation, std::u16string path, bool failable,
                                  std::int32_t* status) {
  bool failed = false;
  if (failable) {
    for (ActiveFault& f : faults) {
      if (!f.fault.operation.empty() && f.fault.operation != operation) continue;
      if (!emulated::NameContains(path, f.fault.pathContains)) continue;
      ++f.matches;
      if (!failed && (f.fault.nth == 0 || f.matches == f.fault.nth)) {
        failed = true;
        *status = f.fault.status;
      }
    }
  }
  Record(operation, std::move(path));
  return failed;
}

emulated::ThreadState& EmulatedMachine::Impl::Thread() {
  return threads[std::this_thread::get_id()];
}

EmulatedMachine::Impl::KeyPtr EmulatedMachine::Impl::Walk(
    const KeyPtr& from, const std::vector<std::u16string_view>& parts, std::u16string* path,
    KeyPtr* deepest) const {
  KeyPtr k = from;
  for (std::u16string_view part : parts) {
    KeyPtr next = k->FindSubkey(part);
    if (!next) {
      if (deepest != nullptr) *deepest = std::move(k);
      return nullptr;
    }
    if (path != nullptr) {
      if (!path->empty()) path->push_back(u'\\');
      path->append(next->name);
    }
    k = std::move(next);
  }
  return k;
}

EmulatedMachine::Impl::KeyPtr EmulatedMachine::Impl::WalkPath(std::u16string_view path) const {
  return FindFromRoot(path, nullptr);
}

EmulatedMachine::Impl::KeyPtr EmulatedMachine::Impl::FindFromRoot(
    std::u16string_view path, emulated::SharedPath* storedPath) const {
  // A key that is not deleted is still where it was found: keys never move.
  // A path that named no key names none until its deepest key gets a subkey
  // (or is deleted, which a later walk sees as well).
  const auto valid = [](const WalkedPath& w) {
    return w.key ? !w.key->deleted
                 : w.deepest && !w.deepest->deleted && w.deepest->subkeysAdded == w.subkeysAdded;
  };
  const auto answer = [&](const WalkedPath& w) {
    if (storedPath != nullptr && w.key) *storedPath = w.storedPath;
    return w.key;
  };
  // The paths used last first, the most recent in front: a pass opens the
  // same few keys one after another.
  const auto toFront = [&](std::size_t i, const WalkedEntry* entry) {
    for (; i > 0; --i) recentWalks[i] = recentWalks[i - 1];
    recentWalks[0] = entry;
  };
  for (std::size_t i = 0; i < recentWalks.size(); ++i) {
    const WalkedEntry* r = recentWalks[i];
    if (r != nullptr && emulated::SameText(r->first, path)) {
      if (!valid(r->second)) break;
      toFront(i, r);
      return answer(r->second);
    }
  }
  const auto remember = [&](const WalkedEntry& entry) { toFront(recentWalks.size() - 1, &entry); };
  // By the exact text: another spelling of the same path gets an entry of
  // its own, for the same key.
  lookupPath.assign(path.data(), path.size());
  const auto it = walked.find(lookupPath);
  if (it != walked.end()) {
    if (valid(it->second)) {
      remember(*it);
      return answer(it->second);
    }
    for (const WalkedEntry*& r : recentWalks) {
      if (r == &*it) r = nullptr;
    }
    walked.erase(it);
  }
  std::vector<std::u16string_view> parts;
  std::u16string stored;
  KeyPtr deepest;
  KeyPtr k = emulated::SplitKeyPath(path, &parts) ? Walk(root, parts, &stored, &deepest) : nullptr;
  auto shared = emulated::MakeShared<const std::u16string>(std::move(stored));
  if (storedPath != nullptr && k) *storedPath = shared;
  const std::uint64_t added = deepest ? deepest->subkeysAdded : 0;
  const auto placed =
      walked.emplace(lookupPath, WalkedPath{k, std::move(shared), std::move(deepest), added});
  remember(*placed.first);
  return k;
}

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

template <typename Name>
void EmulatedMachine::Impl::PutValue(Key& key, Name&& name, std::uint32_t type,
                                     std::vector<std::uint8_t> data) {
  if (emulated::Value* v = key.FindValue(name)) {
    v->type = type;
    v->data = std::move(data);
  } else {
    key.values.push_back(
        emulated::Value{std::u16string(std::forward<Name>(name)), type, std::move(data)});
  }
  key.lastWrite = Tick();
}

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
  // The handles used are nearly always among the last few opened.
  const std::size_t n = handles.size();
  for (std::size_t i = n, seen = 0; i > 0 && seen < 8; --i, ++seen) {
    const HandleSlot& slot = handles[i - 1];
    if (slot.value == value) return slot.handle.key ? &slot.handle : nullptr;
    if (slot.value < value) return nullptr;
  }
  const auto it =
      std::lower_bound(handles.begin(), handles.end(), value,
                       [](const HandleSlot& slot, std::uintptr_t v) { return slot.value < v; });
  if (it == handles.end() || it->value != value || !it->handle.key) return nullptr;
  return &it->handle;
}

Handle* EmulatedMachine::Impl::FindHandle(std::uintptr_t value) {
  return const_cast<Handle*>(std::as_const(*this).FindHandle(value));
}

bool EmulatedMachine::Impl::CloseHandle(std::uintptr_t value) {
  Handle* h = FindHandle(value);
  if (h == nullptr) return false;
  *h = Handle{};  // the key and path go now
  --openHandles;
  while (!handles.empty() && !handles.back().handle.key) handles.pop_back();
  // Gaps that outnumber the open handles go too (handles opened early and
  // kept while many others came and went).
  if (handles.size() > 64 && handles.size() > 2 * openHandles) {
    handles.erase(std::remove_if(handles.begin(), handles.end(),
                                 [](const HandleSlot& slot) { return !slot.handle.key; }),
                  handles.end());
  }
  return true;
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
  handles.push_back(HandleSlot{value, Handle{std::move(key), std::move(path), access}});
  ++openHandles;
  return reinterpret_cast<Hkey>(value);
}

const std::vector<std::u16string>& EmulatedMachine::Impl::TokenSids() const {
  return EmulatedMachine::TokenSids(token);
}

const std::vector<std::u16string>& EmulatedMachine::TokenSids(Token token) {
  static const std::vector<std::u16string> administrator = {
      kAdminUserSid,          emulated::kSidAdministrators,     emulated::kSidUsers,
      emulated::kSidEveryone, emulated::kSidAuthenticatedUsers, emulated::kSidInteractive};
  static const std::vector<std::u16string> user = {
      kStandardUserSid, emulated::kSidUsers, emulated::kSidEveryone,
      emulated::kSidAuthenticatedUsers, emulated::kSidInteractive};
  return token == Token::kElevatedAdministrator ? administrator : user;
}

Trustee EmulatedMachine::Impl::Creator() const {
  // An elevated administrator's new objects are owned by Administrators.
  if (token == Token::kElevatedAdministrator) return Trustee{u"BA", emulated::kSidAdministrators};
  return Trustee{kStandardUserSid, kStandardUserSid};
}

KeySecurity EmulatedMachine::Impl::EffectiveSecurity(const Key& key) const {
  if (key.security) return *key.security;
  const emulated::Descriptor& d = emulated::DefaultKeyDescriptor();
  return KeySecurity{*d.owner, d.group, d.dacl};
}

const std::optional<emulated::Dacl>& EmulatedMachine::Impl::EffectiveDacl(const Key& key) const {
  return key.security ? key.security->dacl : emulated::DefaultKeyDescriptor().dacl;
}

std::uint32_t EmulatedMachine::Impl::Granted(const Key& key) const {
  if (!key.security) {
    // The default descriptor never changes: its rights depend on the token
    // alone.
    std::optional<std::uint32_t>& cached =
        defaultGranted[token == Token::kElevatedAdministrator ? 0 : 1];
    if (!cached) {
      const emulated::Descriptor& d = emulated::DefaultKeyDescriptor();
      cached = emulated::GrantedRights(TokenSids(), d.owner->sid, d.dacl);
    }
    return *cached;
  }
  const std::u16string& owner =
      key.security ? key.security->owner.sid : emulated::DefaultKeyDescriptor().owner->sid;
  return emulated::GrantedRights(TokenSids(), owner, EffectiveDacl(key));
}

std::optional<std::uint32_t> EmulatedMachine::Impl::CheckAccess(const Key& key,
                                                                std::uint32_t access) const {
  const bool maximum = (access & kMaximumAllowed) != 0;
  const std::uint32_t wanted =
      emulated::MapGenericKeyRights(access & ~(kWow64Bits | kMaximumAllowed));
  const std::uint32_t granted = Granted(key);
  if ((wanted & ~granted) != 0) return std::nullopt;
  if (!maximum) return wanted;
  if ((granted | wanted) == 0) return std::nullopt;
  return granted | wanted;
}

std::u16string EmulatedMachine::Impl::SecuritySddl(const Key& key,
                                                   std::uint32_t information) const {
  const KeySecurity s = EffectiveSecurity(key);
  std::u16string out;
  if ((information & kOwnerSecurityInformation) != 0) out += u"O:" + s.owner.text;
  if ((information & kGroupSecurityInformation) != 0 && s.group) out += u"G:" + s.group->text;
  if ((information & kDaclSecurityInformation) != 0) {
    out += s.dacl ? s.dacl->text : std::u16string(u"D:NO_ACCESS_CONTROL");
  }
  return out;
}

// --- EmulatedMachine ---

EmulatedMachine::EmulatedMachine() : impl_(std::make_unique<Impl>()) {}
EmulatedMachine::~EmulatedMachine() = default;

std::u16string EmulatedMachine::UserSid(Token token) {
  return token == Token::kElevatedAdministrator ? kAdminUserSid : kStandardUserSid;
}

Status EmulatedMachine::RegOpenKeyEx(Hkey key, const char16_t* subKey, std::uint32_t /*options*/,
                                     std::uint32_t access, Hkey* result) {
  emulated::MachineLock lock(impl_->mu);
  Status status = kErrorSuccess;
  if (impl_->Enter(
          "RegOpenKeyEx",
          [&] { return emulated::JoinKeyPath(impl_->HandlePath(key), View(subKey)); }, true,
          &status)) {
    return status;
  }
  if (result == nullptr) return kErrorInvalidParameter;
  *result = nullptr;
  const Handle* from = nullptr;
  status = impl_->Resolve(key, &from);
  if (status != kErrorSuccess) return status;
  const std::u16string_view sub = View(subKey);
  emulated::SharedPath path;
  Impl::KeyPtr target;
  std::vector<std::u16string_view> viewParts;
  if (impl_->ViewPath(*from, sub, access, &viewParts)) {
    std::u16string walked;
    target = impl_->Walk(impl_->root, viewParts, &walked);
    path = emulated::MakeShared<const std::u16string>(std::move(walked));
  } else if (from->key == impl_->root) {
    target = impl_->FindFromRoot(sub, &path);
  } else {
    std::vector<std::u16string_view> parts;
    if (!emulated::SplitKeyPath(sub, &parts)) return kErrorFileNotFound;
    std::u16string walked = *from->path;
    target = impl_->Walk(from->key, parts, &walked);
    path = emulated::MakeShared<const std::u16string>(std::move(walked));
  }
  if (!target) return kErrorFileNotFound;
  // The caller's rights on the key decide, not the mask of the handle below
  // which it is opened.
  const std::optional<std::uint32_t> mask = impl_->CheckAccess(*target, access);
  if (!mask) return kErrorAccessDenied;
  *result = impl_->NewHandle(std::move(target), std::move(path), *mask);
  return kErrorSuccess;
}

Status EmulatedMachine::RegCreateKeyEx(Hkey key, const char16_t* subKey, std::uint32_t /*reserved*/,
                                       const char16_t* /*keyClass*/, std::uint32_t /*options*/,
                                       std::uint32_t access, const void* /*securityAttributes*/,
                                       Hkey* result, std::uint32_t* disposition) {
  emulated::MachineLock lock(impl_->mu);
  Status status = kErrorSuccess;
  if (impl_->Enter(
          "RegCreateKeyEx",
          [&] { return emulated::JoinKeyPath(impl_->HandlePath(key), View(subKey)); }, true,
          &status)) {
    return status;
  }
  if (result == nullptr) return kErrorInvalidParameter;
  *result = nullptr;
  const Handle* from = nullptr;
  status = impl_->Resolve(key, &from);
  if (status != kErrorSuccess) return status;
  const std::u16string_view sub = View(subKey);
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

  // The longest existing prefix.
  std::size_t i = 0;
  for (; i < parts.size(); ++i) {
    Impl::KeyPtr next = k->FindSubkey(parts[i]);
    if (!next) break;
    path = emulated::JoinKeyPath(path, next->name);
    k = std::move(next);
  }

  if (i == parts.size()) {
    if (disposition != nullptr) *disposition = kRegOpenedExistingKey;
    const std::optional<std::uint32_t> mask = impl_->CheckAccess(*k, access);
    if (!mask) return kErrorAccessDenied;
    *result = impl_->NewHandle(std::move(k), std::move(path), *mask);
    return kErrorSuccess;
  }

  // Create the rest, each below a key the caller may create subkeys in. A
  // failure part way removes what this call created.
  Impl::KeyPtr firstParent;
  std::u16string firstName;
  const Trustee creator = impl_->Creator();
  for (; i < parts.size(); ++i) {
    if ((impl_->Granted(*k) & kKeyCreateSubKey) == 0) {
      if (firstParent) firstParent->subkeys.erase(firstName);
      return kErrorAccessDenied;
    }
    auto child = emulated::MakeShared<Key>();
    child->name = std::u16string(parts[i]);
    child->lastWrite = impl_->Tick();
    child->security = KeySecurity{creator, std::nullopt,
                                  emulated::InheritDacl(impl_->EffectiveDacl(*k), creator)};
    k->subkeys.emplace(child->name, child);
    ++k->subkeysAdded;
    k->lastWrite = impl_->Tick();
    if (!firstParent) {
      firstParent = k;
      firstName = child->name;
    }
    path = emulated::JoinKeyPath(path, child->name);
    k = std::move(child);
  }
  // The creator gets what it asked for on the key it made.
  std::uint32_t mask = emulated::MapGenericKeyRights(access & ~(kWow64Bits | kMaximumAllowed));
  if ((access & kMaximumAllowed) != 0) mask |= impl_->Granted(*k);
  if (disposition != nullptr) *disposition = kRegCreatedNewKey;
  *result = impl_->NewHandle(std::move(k), std::move(path), mask);
  return kErrorSuccess;
}

Status EmulatedMachine::RegCloseKey(Hkey key) {
  emulated::MachineLock lock(impl_->mu);
  Status status = kErrorSuccess;
  if (impl_->Enter(
          "RegCloseKey", [&] { return impl_->HandlePath(key); }, true, &status)) {
    return status;
  }
  if (IsHklm(key)) return kErrorSuccess;
  return impl_->CloseHandle(HandleValue(key)) ? kErrorSuccess : kErrorInvalidHandle;
}

Status EmulatedMachine::RegQueryValueEx(Hkey key, const char16_t* valueName, std::uint32_t* type,
                                        std::uint8_t* data, std::uint32_t* dataSize) {
  emulated::MachineLock lock(impl_->mu);
  Status status = kErrorSuccess;
  if (impl_->Enter(
          "RegQueryValueEx", [&] { return ValuePath(impl_->HandlePath(key), valueName); }, true,
          &status)) {
    return status;
  }
  const Handle* h = nullptr;
  status = impl_->Resolve(key, &h);
  if (status != kErrorSuccess) return status;
  if ((h->access & kKeyQueryValue) == 0) return kErrorAccessDenied;
  if (data != nullptr && dataSize == nullptr) return kErrorInvalidParameter;
  const emulated::Value* v = h->key->FindValue(View(valueName));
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
  if (impl_->Enter(
          "RegSetValueEx", [&] { return ValuePath(impl_->HandlePath(key), valueName); }, true,
          &status)) {
    return status;
  }
  const Handle* h = nullptr;
  status = impl_->Resolve(key, &h);
  if (status != kErrorSuccess) return status;
  if ((h->access & kKeySetValue) == 0) return kErrorAccessDenied;
  const std::u16string_view name = View(valueName);
  if (name.size() > kMaxValueNameLength) return kErrorInvalidParameter;
  if (data == nullptr && dataSize != 0) return kErrorInvalidParameter;
  std::vector<std::uint8_t> bytes(data, data + (data == nullptr ? 0 : dataSize));
  if (emulated::Value* v = h->key->FindValue(name)) {
    v->type = type;  // overwriting keeps the value's position and first spelling
    v->data = std::move(bytes);
  } else {
    h->key->values.push_back(emulated::Value{std::u16string(name), type, std::move(bytes)});
  }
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
  if (impl_->Enter(
          "RegEnumValue", [&] { return impl_->HandlePath(key); }, true, &status)) {
    return status;
  }
  const Handle* h = nullptr;
  status = impl_->Resolve(key, &h);
  if (status != kErrorSuccess) return status;
  if ((h->access & kKeyQueryValue) == 0) return kErrorAccessDenied;
  if (valueName == nullptr || valueNameLength == nullptr) return kErrorInvalidParameter;
  if (data != nullptr && dataSize == nullptr) return kErrorInvalidParameter;
  if (index >= h->key->values.size()) return kErrorNoMoreItems;
  const emulated::Value& v = h->key->values[index];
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
  if (impl_->Enter(
          "RegEnumKeyEx", [&] { return impl_->HandlePath(key); }, true, &status)) {
    return status;
  }
  const Handle* h = nullptr;
  status = impl_->Resolve(key, &h);
  if (status != kErrorSuccess) return status;
  if ((h->access & kKeyEnumerateSubKeys) == 0) return kErrorAccessDenied;
  if (name == nullptr || nameLength == nullptr) return kErrorInvalidParameter;
  if (index >= h->key->subkeys.size()) return kErrorNoMoreItems;
  const Key& child = *std::next(h->key->subkeys.begin(), index)->second;
  if (child.name.size() >= *nameLength) return kErrorMoreData;
  std::copy(child.name.begin(), child.name.end(), name);
  name[child.name.size()] = u'\0';
  *nameLength = static_cast<std::uint32_t>(child.name.size());
  if (lastWriteTime != nullptr) *lastWriteTime = ToFileTime(child.lastWrite);
  return kErrorSuccess;
}

namespace {

// Deletes the subkeys of `key`, deepest first. A key the caller may not
// delete (DELETE on its own DACL) stays, and so do the keys above it.
Status DeleteChildren(const EmulatedMachine::Impl& impl, Key& key) {
  Status result = kErrorSuccess;
  std::vector<emulated::Shared<Key>> children;
  for (const auto& [name, child] : key.subkeys) children.push_back(child);
  for (const emulated::Shared<Key>& child : children) {
    Status s = DeleteChildren(impl, *child);
    if (s == kErrorSuccess && (impl.Granted(*child) & kDelete) == 0) s = kErrorAccessDenied;
    if (s != kErrorSuccess) {
      if (result == kErrorSuccess) result = s;
      continue;
    }
    MarkDeleted(*child);
    key.subkeys.erase(child->name);
  }
  return result;
}

}  // namespace

Status EmulatedMachine::RegDeleteTree(Hkey key, const char16_t* subKey) {
  emulated::MachineLock lock(impl_->mu);
  Status status = kErrorSuccess;
  if (impl_->Enter("RegDeleteTree", emulated::JoinKeyPath(impl_->HandlePath(key), View(subKey)),
                   true, &status)) {
    return status;
  }
  const Handle* h = nullptr;
  status = impl_->Resolve(key, &h);
  if (status != kErrorSuccess) return status;
  const std::u16string_view sub = View(subKey);
  if (sub.empty()) {
    // The key itself stays; its values go through this handle, so the handle
    // must allow what that takes.
    constexpr std::uint32_t kNeeded = kKeyQueryValue | kKeySetValue | kKeyEnumerateSubKeys;
    if ((h->access & kNeeded) != kNeeded) return kErrorAccessDenied;
    status = DeleteChildren(*impl_, *h->key);
    h->key->values.clear();
    h->key->lastWrite = impl_->Tick();
    return status;
  }
  std::vector<std::u16string_view> parts;
  if (!emulated::SplitKeyPath(sub, &parts)) return kErrorFileNotFound;
  // It takes no access, so its caller's own view decides.
  Impl::KeyPtr from = h->key;
  if (impl_->ViewPath(*h, sub, 0, &parts)) {
    from = impl_->root;
  }
  const std::u16string_view last = parts.back();
  parts.pop_back();
  Impl::KeyPtr parent = impl_->Walk(from, parts, nullptr);
  Impl::KeyPtr target = parent ? parent->FindSubkey(last) : nullptr;
  if (!target) return kErrorFileNotFound;
  status = DeleteChildren(*impl_, *target);
  if (status != kErrorSuccess) return status;
  if ((impl_->Granted(*target) & kDelete) == 0) return kErrorAccessDenied;
  MarkDeleted(*target);
  parent->subkeys.erase(target->name);
  parent->lastWrite = impl_->Tick();
  return kErrorSuccess;
}

bool EmulatedMachine::ConvertStringSecurityDescriptorToSecurityDescriptor(
    const char16_t* sddl, std::uint32_t revision, SecurityDescriptor* descriptor) {
  emulated::MachineLock lock(impl_->mu);
  Status status = kErrorSuccess;
  auto fail = [&](Status code) {
    impl_->Thread().lastError = static_cast<std::uint32_t>(code);
    return false;
  };
  if (impl_->Enter("ConvertStringSecurityDescriptorToSecurityDescriptor",
                   std::u16string(View(sddl)), true, &status)) {
    return fail(status);
  }
  if (descriptor == nullptr || sddl == nullptr) return fail(kErrorInvalidParameter);
  *descriptor = nullptr;
  if (revision != kSddlRevision1) return fail(kErrorInvalidParameter);
  auto object = std::make_unique<emulated::DescriptorObject>();
  status = emulated::ParseSddl(View(sddl), &object->descriptor);
  if (status != kErrorSuccess) return fail(status);
  impl_->descriptors.insert(object.get());
  *descriptor = reinterpret_cast<SecurityDescriptor>(object.release());
  return true;
}

Status EmulatedMachine::RegSetKeySecurity(Hkey key, std::uint32_t information,
                                          SecurityDescriptor descriptor) {
  emulated::MachineLock lock(impl_->mu);
  Status status = kErrorSuccess;
  if (impl_->Enter("RegSetKeySecurity", impl_->HandlePath(key), true, &status)) return status;
  const Handle* h = nullptr;
  status = impl_->Resolve(key, &h);
  if (status != kErrorSuccess) return status;
  constexpr std::uint32_t kKnown =
      kOwnerSecurityInformation | kGroupSecurityInformation | kDaclSecurityInformation;
  if (descriptor == nullptr || (information & kKnown) == 0 || (information & ~kKnown) != 0) {
    return kErrorInvalidParameter;
  }
  const auto* object = reinterpret_cast<const emulated::DescriptorObject*>(descriptor);
  if (impl_->descriptors.count(object) == 0) return kErrorInvalidSecurityDescr;
  const emulated::Descriptor& d = object->descriptor;
  if ((information & kDaclSecurityInformation) != 0 && (h->access & kWriteDac) == 0) {
    return kErrorAccessDenied;
  }
  const bool ownerOrGroup =
      (information & (kOwnerSecurityInformation | kGroupSecurityInformation)) != 0;
  if (ownerOrGroup && (h->access & kWriteOwner) == 0) return kErrorAccessDenied;
  if ((information & kOwnerSecurityInformation) != 0) {
    constexpr Status kErrorInvalidOwner = 1307;
    if (!d.owner) return kErrorInvalidOwner;
    const std::vector<std::u16string>& sids = impl_->TokenSids();
    if (std::find(sids.begin(), sids.end(), d.owner->sid) == sids.end()) return kErrorInvalidOwner;
  }
  if ((information & kGroupSecurityInformation) != 0 && !d.group) return kErrorInvalidParameter;

  KeySecurity s = impl_->EffectiveSecurity(*h->key);
  if ((information & kOwnerSecurityInformation) != 0) s.owner = *d.owner;
  if ((information & kGroupSecurityInformation) != 0) s.group = d.group;
  if ((information & kDaclSecurityInformation) != 0) s.dacl = d.dacl;
  h->key->security = std::move(s);
  h->key->securityStored = true;
  return kErrorSuccess;
}

void EmulatedMachine::LocalFree(SecurityDescriptor descriptor) {
  emulated::MachineLock lock(impl_->mu);
  impl_->Record("LocalFree", u"");
  const auto* object = reinterpret_cast<const emulated::DescriptorObject*>(descriptor);
  if (impl_->descriptors.erase(object) == 1) delete object;
}

Status EmulatedMachine::GetKeySecuritySddl(Hkey key, std::uint32_t information,
                                           std::u16string* sddl) {
  emulated::MachineLock lock(impl_->mu);
  Status status = kErrorSuccess;
  if (impl_->Enter("GetKeySecuritySddl", impl_->HandlePath(key), true, &status)) return status;
  if (sddl == nullptr) return kErrorInvalidParameter;
  const Handle* h = nullptr;
  status = impl_->Resolve(key, &h);
  if (status != kErrorSuccess) return status;
  if ((h->access & kReadControl) == 0) return kErrorAccessDenied;
  *sddl = impl_->SecuritySddl(*h->key, information);
  return kErrorSuccess;
}

void EmulatedMachine::SetLastError(std::uint32_t code) {
  emulated::MachineLock lock(impl_->mu);
  impl_->Record("SetLastError", u"");
  impl_->Thread().lastError = code;
}

std::uint32_t EmulatedMachine::GetLastError() {
  emulated::MachineLock lock(impl_->mu);
  impl_->Record("GetLastError", u"");
  return impl_->Thread().lastError;
}

// --- The caller ---

void EmulatedMachine::SetToken(Token token) {
  emulated::MachineLock lock(impl_->mu);
  impl_->token = token;
}

EmulatedMachine::Token EmulatedMachine::token() const {
  emulated::MachineLock lock(impl_->mu);
  return impl_->token;
}

void EmulatedMachine::SetCaller(Caller caller) {
  emulated::MachineLock lock(impl_->mu);
  impl_->caller = caller;
}

EmulatedMachine::Caller EmulatedMachine::caller() const {
  emulated::MachineLock lock(impl_->mu);
  return impl_->caller;
}

// --- Direct access ---

namespace {

// A descriptor as a saved machine states it, taken whole: the parts the text
// leaves out are absent (no group), not kept from before; the owner, which
// every key has, defaults to the default descriptor's. Empty text: back to
// the default descriptor. Malformed text changes nothing.
void RestoreSecurity(const EmulatedMachine::Impl& impl, Key& key, std::u16string_view sddl) {
  if (sddl.empty()) {
    key.security.reset();
    key.securityStored = false;
    return;
  }
  emulated::Descriptor d;
  if (emulated::ParseSddl(sddl, &d) != kErrorSuccess) return;
  KeySecurity s = impl.EffectiveSecurity(key);
  s.owner = d.owner ? *d.owner : *emulated::DefaultKeyDescriptor().owner;
  s.group = d.group;
  s.dacl = d.dacl;
  key.security = std::move(s);
  key.securityStored = true;
}

// Applies edits as importing a .reg file would; with `take`, value names and
// data are moved out of them.
template <bool take, typename Edits>
void ApplyEdits(EmulatedMachine::Impl& impl, Edits& edits) {
  using Impl = EmulatedMachine::Impl;
  // A .reg file names a key once and then sets its values, and names
  // siblings one after another: the key of the previous edit serves the next
  // one of the same path, and its parent the next one of the same parent,
  // while they stand.
  const auto same = emulated::SameText;
  Impl::KeyPtr last;
  std::u16string_view lastPath;
  Impl::KeyPtr parent;
  std::u16string_view parentPath;
  const auto keyFor = [&](const std::u16string& path) {
    if (last && !last->deleted && same(lastPath, path)) return last;
    lastPath = path;
    const std::size_t slash = path.rfind(u'\\');
    const bool plain = slash != std::u16string::npos && slash > 0 && slash + 1 < path.size() &&
                       path[slash - 1] != u'\\';
    const std::u16string_view name = plain ? lastPath.substr(slash + 1) : std::u16string_view();
    if (!plain) {  // a single part, or a path for CreatePath to judge
      last = impl.CreatePath(path);
      parent = nullptr;
      return last;
    }
    if (!parent || parent->deleted || !same(parentPath, lastPath.substr(0, slash))) {
      parentPath = lastPath.substr(0, slash);
      parent = impl.CreatePath(parentPath);
    }
    last = parent ? impl.SubkeyOrNew(*parent, name) : nullptr;
    return last;
  };
  for (auto& e : edits) {
    switch (e.kind) {
      case RegEdit::Kind::kCreateKey: {
        const Impl::KeyPtr k = keyFor(e.path);
        if (k && e.sddl) RestoreSecurity(impl, *k, *e.sddl);
        break;
      }
      case RegEdit::Kind::kDeleteKey:
        impl.RemovePath(e.path);
        break;
      case RegEdit::Kind::kSetValue:
        if (const Impl::KeyPtr k = keyFor(e.path)) {
          if constexpr (take) {
            impl.PutValue(*k, std::move(e.value.name), e.value.type, std::move(e.value.data));
          } else {
            impl.PutValue(*k, e.value.name, e.value.type, e.value.data);
          }
        }
        break;
      case RegEdit::Kind::kDeleteValue:
        if (Impl::KeyPtr k = impl.WalkPath(e.path)) {
          auto& values = k->values;
          values.erase(std::remove_if(values.begin(), values.end(),
                                      [&](const emulated::Value& v) {
                                        return NameEqual(v.name, e.value.name);
                                      }),
                       values.end());
        }
        break;
    }
  }
}

}  // namespace

void EmulatedMachine::Apply(const std::vector<RegEdit>& edits) {
  emulated::MachineLock lock(impl_->mu);
  ApplyEdits<false>(*impl_, edits);
}

void EmulatedMachine::Apply(std::vector<RegEdit>&& edits) {
  emulated::MachineLock lock(impl_->mu);
  ApplyEdits<true>(*impl_, edits);
}

namespace {

void ExportKey(const Key& key, const std::u16string& path, const EmulatedMachine::Impl& impl,
               bool inherited, std::vector<RegKeyImage>* out) {
  RegKeyImage image;
  image.path = path;
  for (const emulated::Value& v : key.values)
    image.values.push_back(RegValueImage{v.name, v.type, v.data});
  if (key.securityStored || (inherited && key.security)) {
    image.sddl = impl.SecuritySddl(
        key, kOwnerSecurityInformation | kGroupSecurityInformation | kDaclSecurityInformation);
  }
  if (!path.empty() || !image.values.empty() || !image.sddl.empty())
    out->push_back(std::move(image));
  for (const auto& [name, child] : key.subkeys) {
    ExportKey(*child, emulated::JoinKeyPath(path, child->name), impl, inherited, out);
  }
}

}  // namespace

std::vector<RegKeyImage> EmulatedMachine::Export() const {
  emulated::MachineLock lock(impl_->mu);
  std::vector<RegKeyImage> out;
  ExportKey(*impl_->root, u"", *impl_, false, &out);
  return out;
}

std::vector<RegKeyImage> EmulatedMachine::ExportWithOwnDescriptors() const {
  emulated::MachineLock lock(impl_->mu);
  std::vector<RegKeyImage> out;
  ExportKey(*impl_->root, u"", *impl_, true, &out);
  return out;
}

bool EmulatedMachine::KeyExists(std::u16string_view path) const {
  emulated::MachineLock lock(impl_->mu);
  return impl_->WalkPath(path) != nullptr;
}

std::optional<RegValueImage> EmulatedMachine::Value(std::u16string_view path,
                                                    std::u16string_view name) const {
  emulated::MachineLock lock(impl_->mu);
  Impl::KeyPtr k = impl_->WalkPath(path);
  if (!k) return std::nullopt;
  const emulated::Value* v = k->FindValue(name);
  if (v == nullptr) return std::nullopt;
  return RegValueImage{v->name, v->type, v->data};
}

void EmulatedMachine::SetValue(std::u16string_view path, std::u16string_view name,
                               std::uint32_t type, std::vector<std::uint8_t> data) {
  emulated::MachineLock lock(impl_->mu);
  Impl::KeyPtr k = impl_->CreatePath(path);
  if (k) impl_->PutValue(*k, name, type, std::move(data));
}

void EmulatedMachine::SetDword(std::u16string_view path, std::u16string_view name,
                               std::uint32_t value) {
  std::vector<std::uint8_t> bytes(4);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  SetValue(path, name, kRegDword, std::move(bytes));
}

void EmulatedMachine::SetString(std::u16string_view path, std::u16string_view name,
                                std::u16string_view value, std::uint32_t type) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve((value.size() + 1) * 2);
  for (char16_t c : value) {
    bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  SetValue(path, name, type, std::move(bytes));
}

void EmulatedMachine::CreateKey(std::u16string_view path) {
  emulated::MachineLock lock(impl_->mu);
  impl_->CreatePath(path);
}

void EmulatedMachine::DeleteKey(std::u16string_view path) {
  emulated::MachineLock lock(impl_->mu);
  impl_->RemovePath(path);
}

std::u16string EmulatedMachine::KeySddl(std::u16string_view path) const {
  emulated::MachineLock lock(impl_->mu);
  Impl::KeyPtr k = impl_->WalkPath(path);
  if (!k || !k->security) return std::u16string();
  return impl_->SecuritySddl(
      *k, kOwnerSecurityInformation | kGroupSecurityInformation | kDaclSecurityInformation);
}

bool EmulatedMachine::SetKeySddl(std::u16string_view path, std::u16string_view sddl) {
  emulated::MachineLock lock(impl_->mu);
  emulated::Descriptor d;
  if (!sddl.empty() && emulated::ParseSddl(sddl, &d) != kErrorSuccess) return false;
  Impl::KeyPtr k = impl_->CreatePath(path);
  if (!k) return false;
  if (sddl.empty()) {
    k->security.reset();
    k->securityStored = false;
    return true;
  }
  KeySecurity s = impl_->EffectiveSecurity(*k);
  if (d.owner) s.owner = *d.owner;
  if (d.group) s.group = d.group;
  s.dacl = d.dacl;
  k->security = std::move(s);
  k->securityStored = true;
  return true;
}

// --- Resources, calls and faults ---

std::size_t EmulatedMachine::OpenHandleCount() const {
  emulated::MachineLock lock(impl_->mu);
  return impl_->openHandles;
}

std::size_t EmulatedMachine::LiveObjectCount() const {
  emulated::MachineLock lock(impl_->mu);
  return impl_->liveObjects + impl_->descriptors.size();
}

std::uint64_t EmulatedMachine::CallCount(std::string_view operation) const {
  emulated::MachineLock lock(impl_->mu);
  if (operation.empty()) return impl_->callTotal;
  std::uint64_t n = 0;
  const auto add = [&](const Impl::CallCounter& c) {
    if (c.operation != nullptr && operation == c.operation) n += c.count;
  };
  for (const Impl::CallCounter& c : impl_->callCounts) add(c);
  for (const Impl::CallCounter& c : impl_->moreCallCounts) add(c);
  return n;
}

const std::vector<EmulatedMachine::Call>& EmulatedMachine::Calls() const { return impl_->calls; }

void EmulatedMachine::ResetCalls() {
  emulated::MachineLock lock(impl_->mu);
  impl_->calls.clear();
  impl_->callTotal = 0;
  impl_->callCounts.fill(Impl::CallCounter{});
  impl_->moreCallCounts.clear();
}

void EmulatedMachine::SetCallLog(bool keep) {
  emulated::MachineLock lock(impl_->mu);
  impl_->callLog = keep;
  if (!keep) std::vector<Call>().swap(impl_->calls);
}

void EmulatedMachine::AddFault(const Fault& fault) {
  emulated::MachineLock lock(impl_->mu);
  impl_->faults.push_back(Impl::ActiveFault{fault, 0});
}

void EmulatedMachine::ClearFaults() {
  emulated::MachineLock lock(impl_->mu);
  impl_->faults.clear();
}

// In this file, next to the machine's constructor, so that a static link that
// needs one always finds the other.
EmulatedMachine& ProcessEmulatedMachine() {
  static EmulatedMachine machine;
  return machine;
}

}  // namespace vexlo
