// The tree as plain data: applying the edits of a .reg file, exporting
// every key, and the direct access to keys and values without handles.

#include "platform/emulated/emulated_machine.h"
#include "platform/emulated/machine_impl.h"

namespace vexlo {

using emulated::Key;

// --- Importing and exporting .reg images ---

namespace {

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
        if (k && e.sddl) impl.TakeDescriptorText(*k, *e.sddl);
        if (k && e.link && !k->link) {
          // A key on a remembered walk may have become a link.
          impl.InvalidateWalks();
          k->link = true;
        }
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
          k->values.Erase(e.value.name);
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

void EmulatedMachine::Import(std::vector<RegEdit>&& edits) {
  emulated::MachineLock lock(impl_->mu);
  impl_->importInherits = true;
  ApplyEdits<true>(*impl_, edits);
  impl_->importInherits = false;
}

namespace {

std::u16string SddlOf(const emulated::KeySecurity& s) {
  std::u16string out = u"O:" + s.owner.text;
  if (s.group) out += u"G:" + s.group->text;
  out += s.dacl ? s.dacl->text : std::u16string(u"D:NO_ACCESS_CONTROL");
  return out;
}

// Whether `key`'s descriptor is the one it would get by inheritance when
// created below `parent` (null for HKLM itself), as reg import creates it.
// `own` and `imported`, when given, are the key's descriptor as SDDL and
// SddlOf(impl.ImportedSecurity(*parent)), what any key created below
// `parent` gets, made once by a caller that asks for many keys.
bool InheritsDescriptor(const Key& key, const Key* parent, const EmulatedMachine::Impl& impl,
                        const std::u16string* own = nullptr,
                        const std::u16string* imported = nullptr) {
  if (parent == nullptr) return !key.security;
  if (!key.security) return !parent->security;
  const std::u16string ownText =
      own != nullptr
          ? std::u16string()
          : impl.SecuritySddl(key, kOwnerSecurityInformation | kGroupSecurityInformation |
                                       kDaclSecurityInformation);
  const std::u16string importedText =
      imported != nullptr ? std::u16string() : SddlOf(impl.ImportedSecurity(*parent));
  return (own != nullptr ? *own : ownText) == (imported != nullptr ? *imported : importedText);
}

// `parent`: null for HKLM itself.
void ExportKey(const Key& key, const Key* parent, const std::u16string& path,
               const EmulatedMachine::Impl& impl, bool inherited, const std::u16string* imported,
               std::vector<RegKeyImage>* out) {
  RegKeyImage image;
  image.path = path;
  image.link = key.link;
  for (const emulated::Value& v : key.values.InOrder())
    image.values.push_back(RegValueImage{v.name, v.type, v.data});
  if (key.securityStored || (inherited && key.security)) {
    image.sddl = impl.SecuritySddl(
        key, kOwnerSecurityInformation | kGroupSecurityInformation | kDaclSecurityInformation);
  }
  if (inherited) {
    image.inheritsDescriptor = InheritsDescriptor(key, parent, impl, &image.sddl, imported);
  }
  if (!path.empty() || !image.values.empty() || !image.sddl.empty())
    out->push_back(std::move(image));
  // Direct access names keys where they are: a link's own subkeys (a hive
  // may hold some) are listed below it, its target is not.
  std::optional<std::u16string> importedHere;  // made once, for the first subkey that needs it
  for (const auto& [name, child] : key.subkeys) {
    if (inherited && child->security && !importedHere) {
      importedHere = SddlOf(impl.ImportedSecurity(key));
    }
    ExportKey(*child, &key, emulated::JoinKeyPath(path, child->name), impl, inherited,
              importedHere ? &*importedHere : nullptr, out);
  }
}

}  // namespace

std::vector<RegKeyImage> EmulatedMachine::Export() const {
  emulated::MachineLock lock(impl_->mu);
  std::vector<RegKeyImage> out;
  ExportKey(*impl_->root, nullptr, u"", *impl_, false, nullptr, &out);
  return out;
}

std::vector<RegKeyImage> EmulatedMachine::ExportWithOwnDescriptors() const {
  emulated::MachineLock lock(impl_->mu);
  std::vector<RegKeyImage> out;
  ExportKey(*impl_->root, nullptr, u"", *impl_, true, nullptr, &out);
  return out;
}

namespace {

// Makes `to` hold what `from` holds, and below it a copy of every key below
// `from`, each as it is (its descriptor, stored or not, taken whole).
void CopyKey(const Key& from, Key& to, EmulatedMachine::Impl& impl) {
  to.link = from.link;
  to.SetSecurity(from.security);
  to.securityStored = from.securityStored;
  for (const emulated::Value& v : from.values.InOrder()) impl.PutValue(to, v.name, v.type, v.data);
  for (const auto& [name, child] : from.subkeys) {
    const EmulatedMachine::Impl::KeyPtr made = impl.SubkeyOrNew(to, child->name);
    CopyKey(*child, *made, impl);
  }
}

}  // namespace

std::unique_ptr<EmulatedMachine> EmulatedMachine::Copy() const {
  auto copy = std::make_unique<EmulatedMachine>();
  {
    emulated::MachineLock lock(impl_->mu);
    emulated::MachineLock copyLock(copy->impl_->mu);
    CopyKey(*impl_->root, *copy->impl_->root, *copy->impl_);
  }
  copy->SetToken(token());
  copy->SetCaller(caller());
  return copy;
}

bool EmulatedMachine::KeyInheritsDescriptor(std::u16string_view path) const {
  emulated::MachineLock lock(impl_->mu);
  const Impl::KeyPtr key = impl_->WalkPath(path);
  if (!key) return false;
  const std::size_t slash = path.rfind(u'\\');
  const Impl::KeyPtr parent =
      path.empty() ? nullptr : impl_->WalkPath(slash == path.npos ? u"" : path.substr(0, slash));
  return InheritsDescriptor(*key, parent.get(), *impl_);
}

// --- Direct access to keys and values ---

bool EmulatedMachine::KeyExists(std::u16string_view path) const {
  emulated::MachineLock lock(impl_->mu);
  return impl_->WalkPath(path) != nullptr;
}

std::optional<RegValueImage> EmulatedMachine::Value(std::u16string_view path,
                                                    std::u16string_view name) const {
  emulated::MachineLock lock(impl_->mu);
  Impl::KeyPtr k = impl_->WalkPath(path);
  if (!k) return std::nullopt;
  const emulated::Value* v = k->values.Find(name);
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

}  // namespace vexlo
