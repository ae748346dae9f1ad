#include "platform/safe_keys.h"

#include <memory>
#include <vector>

#include "ids/guid_text.h"

namespace vexlo {

namespace {

// What deleting a tree needs of each key: DELETE for the key itself,
// enumeration for its subkeys, query for the link test (RegDeleteTree asks
// the same of the key it is given).
constexpr std::uint32_t kDeleteAccess = kDelete | kKeyEnumerateSubKeys | kKeyQueryValue;

// The components of a path; false when one is empty (the registry finds no
// such key).
bool SplitPath(std::u16string_view path, std::vector<std::u16string>* parts) {
  parts->clear();
  if (path.empty()) return true;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find(u'\\', start);
    const std::u16string_view part = path.substr(
        start, end == std::u16string_view::npos ? std::u16string_view::npos : end - start);
    if (part.empty()) return false;
    parts->emplace_back(part);
    if (end == std::u16string_view::npos) return true;
    start = end + 1;
  }
}

std::u16string JoinPath(std::u16string_view parent, std::u16string_view name) {
  std::u16string path(parent);
  if (!path.empty() && !name.empty()) path.push_back(u'\\');
  path.append(name);
  return path;
}

// The registry's name of HKEY_LOCAL_MACHINE, before the paths below it.
constexpr std::u16string_view kMachineName = u"\\REGISTRY\\MACHINE";

// The full name of a key handle's key (kMachineName for HKEY_LOCAL_MACHINE).
Status KeyName(Platform& platform, Hkey key, std::u16string* name) {
  if (key == HkeyLocalMachine()) {
    name->assign(kMachineName);
    return kErrorSuccess;
  }
  return platform.NtQueryKeyName(key, name);
}

// Whether the handle's key is the one named `expected` (a full name),
// compared as the registry compares names. A key opened below a key that
// became a link after its test is in the link's target, and its name says
// so: such a key is refused as a link would be (*met: where the walk meant
// to be and where it got to).
Status CheckPlace(Platform& platform, Hkey key, std::u16string_view expected,
                  std::u16string_view path, LinkMet* met) {
  std::u16string name;
  const Status status = platform.NtQueryKeyName(key, &name);
  // The key was opened: a check that fails says nothing of its absence,
  // which callers tell by ERROR_FILE_NOT_FOUND.
  if (status == kErrorFileNotFound) return kErrorInvalidData;
  if (status != kErrorSuccess) return status;
  if (AsciiEqualFolded(name, expected)) return kErrorSuccess;
  if (met != nullptr) *met = LinkMet{std::u16string(path), std::move(name)};
  return kErrorStoppedOnSymlink;
}

// The walk of OpenKeyNoLinks and CreateKeyNoLinks: `create` creates the
// missing keys, below `parent` only where `parentCreates` (it was opened
// with KEY_CREATE_SUB_KEY).
Status Walk(Platform& platform, Hkey parent, std::u16string_view parentPath,
            std::u16string_view path, std::uint32_t access, bool create, UniqueHkey* key,
            std::uint32_t* disposition, LinkMet* met, const KeyNames& names,
            bool parentCreates = true) {
  key->reset();
  std::vector<std::u16string> parts;
  if (!SplitPath(path, &parts)) return kErrorFileNotFound;
  // The keys on the way are opened for the link test, and in a create walk
  // for the next key's create: RegCreateKeyEx documents KEY_CREATE_SUB_KEY
  // of the handle it is given. Where a key on the way grants no create (a
  // standard user below the administrators' keys), it is opened without,
  // and the walk only opens below it: a key missing there is
  // ERROR_ACCESS_DENIED, what its create would give.
  UniqueHkey current(platform);
  Hkey from = parent;
  bool fromCreates = create && parentCreates;
  std::u16string walked(parentPath);
  // Whether `from` is a key this walk created: a plain key, which nobody
  // can have made a link since, so the key opened below it is where it was
  // meant to be.
  bool fromCreated = false;
  // The full name of `from`, as the registry names it (in the view it is
  // in): what the name of each key opened below it must begin with.
  // A caller that holds it from the walk that opened `parent` passes it.
  std::u16string fromName(names.parent);
  if (fromName.empty()) {
    const Status named = KeyName(platform, parent, &fromName);
    if (named != kErrorSuccess) return named == kErrorFileNotFound ? kErrorInvalidData : named;
  }
  if (parts.empty()) parts.emplace_back();  // the parent itself, opened anew
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    const std::uint32_t query = kKeyQueryValue | kKeyWow64_64Key;
    const std::uint32_t rights = (last ? access : create ? kKeyCreateSubKey : 0) | query;
    const bool creates = fromCreates && !parts[i].empty();
    UniqueHkey next(platform);
    std::uint32_t made = 0;
    Status status =
        creates
            ? platform.RegCreateKeyEx(from, parts[i].c_str(), 0, nullptr, kRegOptionOpenLink,
                                      rights, nullptr, next.put(), &made)
            : platform.RegOpenKeyEx(from, parts[i].c_str(), kRegOptionOpenLink, rights, next.put());
    fromCreates = create;
    if (status == kErrorAccessDenied && create && !last) {
      status = platform.RegOpenKeyEx(from, parts[i].c_str(), kRegOptionOpenLink, query, next.put());
      if (status == kErrorFileNotFound) status = kErrorAccessDenied;  // nor may it be made
      fromCreates = false;
    } else if (status == kErrorFileNotFound && create && !creates && !parts[i].empty()) {
      status = kErrorAccessDenied;  // it may not be made below `from`
    }
    if (status != kErrorSuccess) {
      // What a failed create reported (access denied to an existing key, say).
      if (last && creates && disposition != nullptr) *disposition = made;
      return status;
    }
    if (last && disposition != nullptr) *disposition = creates ? made : kRegOpenedExistingKey;
    walked = JoinPath(walked, parts[i]);
    // `from` was no link when it was tested, but a key created as a link
    // whose target was set only afterwards becomes one: the key below it is
    // then in the target's tree.
    std::u16string expected = fromName;
    if (!parts[i].empty()) expected += u'\\' + parts[i];
    if (!fromCreated) {
      const Status placed = CheckPlace(platform, next.get(), expected, walked, met);
      if (placed != kErrorSuccess) {
        // A key this call made in the wrong place goes again at once: the
        // target is left as it was.
        if (placed == kErrorStoppedOnSymlink && creates && made == kRegCreatedNewKey) {
          UniqueHkey own(platform);
          if (platform.RegOpenKeyEx(next.get(), u"", kRegOptionOpenLink, kDelete | kKeyWow64_64Key,
                                    own.put()) == kErrorSuccess) {
            platform.NtDeleteKey(own.get());
          }
        }
        return placed;
      }
    }
    // A key this call created is a plain key: only a create with
    // kRegOptionCreateLink makes a link.
    if (!(creates && made == kRegCreatedNewKey)) {
      bool link = false;
      std::u16string target;
      const Status tested =
          QueryLink(platform, next.get(), &link, met != nullptr ? &target : nullptr);
      if (tested != kErrorSuccess) return tested;
      if (link) {
        if (met != nullptr) *met = LinkMet{walked, std::move(target)};
        return kErrorStoppedOnSymlink;
      }
    }
    current = std::move(next);
    from = current.get();
    fromCreated = creates && made == kRegCreatedNewKey;
    fromName = std::move(expected);
  }
  *key = std::move(current);
  if (names.key != nullptr) *names.key = std::move(fromName);
  return kErrorSuccess;
}

// Opens (or creates) the trusted key for the walks below it; for creating
// below it with create rights (*creates), or without them where they are
// denied.
Status OpenTrusted(Platform& platform, std::u16string_view trustedPath, bool create,
                   UniqueHkey* key, bool* creates = nullptr) {
  const std::u16string path(trustedPath);
  constexpr std::uint32_t kRights = kKeyQueryValue | kKeyWow64_64Key;
  if (!create) {
    return platform.RegOpenKeyEx(HkeyLocalMachine(), path.c_str(), 0, kRights, key->put());
  }
  std::uint32_t ignored = 0;
  *creates = true;
  const Status status =
      platform.RegCreateKeyEx(HkeyLocalMachine(), path.c_str(), 0, nullptr, 0,
                              kRights | kKeyCreateSubKey, nullptr, key->put(), &ignored);
  if (status != kErrorAccessDenied) return status;
  *creates = false;
  const Status opened =
      platform.RegOpenKeyEx(HkeyLocalMachine(), path.c_str(), 0, kRights, key->put());
  return opened == kErrorFileNotFound ? status : opened;  // missing: it may not be made
}

}  // namespace

Status QueryLink(Platform& platform, Hkey key, bool* link, std::u16string* target) {
  *link = false;
  if (target != nullptr) target->clear();
  std::uint32_t type = kRegNone;
  std::uint32_t size = 0;
  Status status = platform.RegQueryValueEx(key, kSymbolicLinkValueName, &type, nullptr, &size);
  if (status == kErrorFileNotFound) return kErrorSuccess;
  if (status != kErrorSuccess) return status;
  if (type != kRegLink) return kErrorSuccess;
  *link = true;
  if (target == nullptr || size == 0) return kErrorSuccess;
  // The target is told, not used: a failure to read it leaves it empty.
  std::vector<std::uint8_t> data(size);
  status = platform.RegQueryValueEx(key, kSymbolicLinkValueName, &type, data.data(), &size);
  if (status == kErrorSuccess && size <= data.size()) {
    target->assign(size / 2, u'\0');
    for (std::size_t i = 0; i < size / 2; ++i) {
      (*target)[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    }
  }
  return kErrorSuccess;
}

Status OpenKeyNoLinks(Platform& platform, Hkey parent, std::u16string_view parentPath,
                      std::u16string_view path, std::uint32_t access, UniqueHkey* key, LinkMet* met,
                      const KeyNames& names) {
  return Walk(platform, parent, parentPath, path, access, false, key, nullptr, met, names);
}

Status CreateKeyNoLinks(Platform& platform, Hkey parent, std::u16string_view parentPath,
                        std::u16string_view path, std::uint32_t access, UniqueHkey* key,
                        std::uint32_t* disposition, LinkMet* met, const KeyNames& names) {
  return Walk(platform, parent, parentPath, path, access, true, key, disposition, met, names);
}

Status OpenKeyBelowTrusted(Platform& platform, std::u16string_view trustedPath,
                           std::u16string_view path, std::uint32_t access, UniqueHkey* key,
                           LinkMet* met) {
  key->reset();
  const std::size_t slash = path.find(u'\\');
  const std::u16string_view first = path.substr(0, slash);
  if (first.empty()) {
    if (!path.empty()) return kErrorFileNotFound;
    UniqueHkey trusted(platform);
    const Status status = OpenTrusted(platform, trustedPath, false, &trusted);
    if (status == kErrorSuccess) *key = std::move(trusted);
    return status;
  }
  // One open reaches the first key below the trusted one, that key as itself
  // (kRegOptionOpenLink opens the last component of a path as itself; the
  // trusted keys before it are followed as any path is).
  const std::u16string firstPath = JoinPath(trustedPath, first);
  const bool last = slash == std::u16string_view::npos;
  UniqueHkey next(platform);
  const Status status =
      platform.RegOpenKeyEx(HkeyLocalMachine(), firstPath.c_str(), kRegOptionOpenLink,
                            (last ? access : 0) | kKeyQueryValue | kKeyWow64_64Key, next.put());
  if (status != kErrorSuccess) return status;
  bool link = false;
  std::u16string target;
  const Status tested = QueryLink(platform, next.get(), &link, met != nullptr ? &target : nullptr);
  if (tested != kErrorSuccess) return tested;
  if (link) {
    if (met != nullptr) *met = LinkMet{firstPath, std::move(target)};
    return kErrorStoppedOnSymlink;
  }
  if (last) {
    *key = std::move(next);
    return kErrorSuccess;
  }
  return Walk(platform, next.get(), firstPath, path.substr(slash + 1), access, false, key, nullptr,
              met, KeyNames{});
}

Status CreateKeyBelowTrusted(Platform& platform, std::u16string_view trustedPath,
                             std::u16string_view path, std::uint32_t access, UniqueHkey* key,
                             std::uint32_t* disposition, LinkMet* met) {
  key->reset();
  UniqueHkey trusted(platform);
  bool creates = true;
  const Status status = OpenTrusted(platform, trustedPath, true, &trusted, &creates);
  if (status != kErrorSuccess) return status;
  return Walk(platform, trusted.get(), trustedPath, path, access, true, key, disposition, met,
              KeyNames{}, creates);
}

Status DeleteTreeNoLinks(Platform& platform, Hkey parent, std::u16string_view name,
                         TreeDeletion* report) {
  TreeDeletion ignored;
  if (report == nullptr) report = &ignored;
  *report = TreeDeletion{};
  const auto fail = [&](Status status) {
    if (report->firstFailure == kErrorSuccess) report->firstFailure = status;
  };
  if (name.empty() || HoldsNul(name) || name.find(u'\\') != std::u16string_view::npos) {
    return kErrorInvalidParameter;
  }

  // Every key is checked to be where the walk meant it to be: one opened
  // below a key that became a link after its test is in the link's target.
  std::u16string parentName;
  {
    const Status named = KeyName(platform, parent, &parentName);
    if (named != kErrorSuccess) return named;
  }

  // Opens `child` (at `path` below `parent`) below `from` as itself. A link
  // goes at once, as the link key.
  enum class Opened { kKey, kLinkGone, kStays };
  const auto open = [&](Hkey from, const std::u16string& child, const std::u16string& path,
                        UniqueHkey* key) {
    const Status status = platform.RegOpenKeyEx(from, child.c_str(), kRegOptionOpenLink,
                                                kDeleteAccess | kKeyWow64_64Key, key->put());
    if (status != kErrorSuccess) {
      fail(status);
      return Opened::kStays;
    }
    LinkMet elsewhere;
    const Status placed =
        CheckPlace(platform, key->get(), parentName + u'\\' + path, path, &elsewhere);
    if (placed != kErrorSuccess) {
      // Not deleted, nor anything below it: it is another tree's.
      fail(placed);
      key->reset();
      return Opened::kStays;
    }
    bool link = false;
    // Where a link pointed is only told; reading it costs a query for a link
    // alone.
    LinkMet met{path, {}};
    const Status tested = QueryLink(platform, key->get(), &link, &met.target);
    if (tested != kErrorSuccess) {
      fail(tested);
      key->reset();
      return Opened::kStays;
    }
    if (!link) return Opened::kKey;
    const Status deleted = platform.NtDeleteKey(key->get());
    key->reset();
    if (deleted != kErrorSuccess) {
      fail(deleted);
      return Opened::kStays;
    }
    ++report->linksDeleted;
    report->links.push_back(std::move(met));
    return Opened::kLinkGone;
  };

  // The keys being emptied, deepest last; each with the index of its first
  // subkey that stays (those before it could not be deleted) and its path
  // below `parent`.
  struct Frame {
    UniqueHkey key;
    std::uint32_t kept = 0;
    std::u16string path;
  };
  std::vector<Frame> stack;
  {
    const std::u16string top(name);
    UniqueHkey key(platform);
    if (open(parent, top, top, &key) != Opened::kKey) return report->firstFailure;
    stack.push_back(Frame{std::move(key), 0, top});
  }
  // One buffer that sees every name whole, so that no name is cut short.
  const std::unique_ptr<char16_t[]> child(new char16_t[kAnyNameChars]);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    std::uint32_t length = kAnyNameChars;
    FileTime lastWrite;
    const Status listed =
        platform.RegEnumKeyEx(frame.key.get(), frame.kept, child.get(), &length, &lastWrite);
    if (listed == kErrorSuccess) {
      const std::u16string childName(child.get(), length);
      if (HoldsNul(childName)) {
        // Its cut-short name would name another key: it stays.
        ++report->namesWithNul;
        fail(kErrorInvalidParameter);
        ++frame.kept;
        continue;
      }
      const std::u16string childPath = frame.path + u'\\' + childName;
      UniqueHkey key(platform);
      switch (open(frame.key.get(), childName, childPath, &key)) {
        case Opened::kKey:
          stack.push_back(Frame{std::move(key), 0, childPath});  // `frame` is not used after this
          break;
        case Opened::kLinkGone:
          break;
        case Opened::kStays:
          ++frame.kept;
          break;
      }
      continue;
    }
    if (listed != kErrorNoMoreItems) fail(listed);
    const bool empty = listed == kErrorNoMoreItems && frame.kept == 0;
    const Status deleted = empty ? platform.NtDeleteKey(frame.key.get()) : listed;
    if (empty && deleted == kErrorSuccess) {
      ++report->keysDeleted;
    } else if (empty) {
      fail(deleted);
    }
    stack.pop_back();
    if (!(empty && deleted == kErrorSuccess) && !stack.empty()) ++stack.back().kept;
  }
  return report->firstFailure;
}

}  // namespace vexlo
