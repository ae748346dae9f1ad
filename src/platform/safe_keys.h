#pragma once

// Keys that an untrusted user may have written: everything below the product
// root (Everyone may create keys there, and a key's creator may make it a
// registry link), below the IDT plug-in keys and below the journals. An
// elevated pass reaches such keys only through these calls: each walks its
// path one component at a time, opens every key as itself
// (kRegOptionOpenLink), relative to a key already known to be no link, and
// refuses a key that turns out to be a link. The test is made on the handle
// that is then used, so a key replaced by a link between two calls gains
// nothing. A key made as a link whose target is set only after its test
// becomes a link under a handle already tested, and a key opened below that
// handle is in the target's tree: every key opened below a key the walk did
// not create itself is checked to be where it was meant to be (its full
// name, Platform::NtQueryKeyName), and refused like a link when it is not.
// Every key is opened in the 64-bit view (see registry_keys.h).
//
// Deleting never names a key from its parent: a delete by name follows a
// link. A tree is deleted key by key through handles opened as themselves
// (Platform::NtDeleteKey), and a link met there goes as the link key.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/holders.h"
#include "platform/platform.h"

namespace vexlo {

// Where a walk stopped at a link.
struct LinkMet {
  std::u16string path;    // the link key, below HKEY_LOCAL_MACHINE
  std::u16string target;  // its SymbolicLinkValue as text; empty when unreadable
};

// Whether the key of `key` (opened as itself, with query rights) is a link:
// it holds "SymbolicLinkValue" of type REG_LINK. *target, when given, gets
// the link's target. A query that fails otherwise than by absence is its
// status, and the key counts as unusable.
Status QueryLink(Platform& platform, Hkey key, bool* link, std::u16string* target = nullptr);

// Whether a name the registry handed out holds a NUL: the Win32 calls take
// NUL-terminated names, so such a name cannot be passed back, and its cut-
// short form names another key or value.
inline bool HoldsNul(std::u16string_view name) {
  return name.find(u'\0') != std::u16string_view::npos;
}

// The full registry names (as Platform::NtQueryKeyName gives them) a walk
// is told and tells. `parent`: that of the walk's parent, when the caller
// holds it from the walk that opened the parent, or from its own query of
// it; empty, the walk queries it. `key`, when given, receives that of the key
// the walk opened, as its place was checked (the parent's name and the
// path), for the walks below it.
struct KeyNames {
  std::u16string_view parent;
  std::u16string* key = nullptr;
};

// Opens `path` (components separated by backslashes, none empty) below
// `parent`, which is HKEY_LOCAL_MACHINE or a key known to be no link, with
// `access` (and query rights, for the test) into *key. kErrorSuccess, the
// first failing call's status, or kErrorStoppedOnSymlink when a key of the
// path is a link (*met, when given, says which and where it points).
// `parentPath` names `parent` below HKEY_LOCAL_MACHINE for *met.
Status OpenKeyNoLinks(Platform& platform, Hkey parent, std::u16string_view parentPath,
                      std::u16string_view path, std::uint32_t access, UniqueHkey* key,
                      LinkMet* met = nullptr, const KeyNames& names = {});

// The same, creating the keys that are missing (each one with the NT
// create's open-link semantics, so that a link planted between the test and
// the create is opened as itself and refused). A key this walk created is no
// link (a key becomes one only when it is created as one), so only the keys
// it found are tested. `parent` must have KEY_CREATE_SUB_KEY, which
// RegCreateKeyEx documents of the key it is given, and the keys on the way
// are opened with it; one that grants the caller no create (a standard user
// below the administrators' keys) is opened without, and below it keys are
// only opened: a missing one is ERROR_ACCESS_DENIED, as its create would be. *disposition, when
// given, receives that of the last component, also when its create failed (the disposition that
// call reported, if any).
Status CreateKeyNoLinks(Platform& platform, Hkey parent, std::u16string_view parentPath,
                        std::u16string_view path, std::uint32_t access, UniqueHkey* key,
                        std::uint32_t* disposition = nullptr, LinkMet* met = nullptr,
                        const KeyNames& names = {});

// Keys below a key that only administrators and the system may create keys
// in, such as HKLM\Software\Vexlo Labs (whose subkey APO is the product
// root) or HKLM\Software\IDT: `trustedPath` (below HKEY_LOCAL_MACHINE) is
// taken as any path is (no untrusted user can have made it or a key above it
// a link), and `path` is walked below it as OpenKeyNoLinks walks it. Cheaper
// than walking from HKEY_LOCAL_MACHINE: the trusted keys are not tested, and
// the first key below them is opened, as itself, by one call from
// HKEY_LOCAL_MACHINE. An empty `path` opens the trusted key itself, with
// query rights. The first failing call's status, or kErrorStoppedOnSymlink.
Status OpenKeyBelowTrusted(Platform& platform, std::u16string_view trustedPath,
                           std::u16string_view path, std::uint32_t access, UniqueHkey* key,
                           LinkMet* met = nullptr);
// The same as CreateKeyNoLinks does it; `trustedPath` is created as any key
// is when it is missing.
Status CreateKeyBelowTrusted(Platform& platform, std::u16string_view trustedPath,
                             std::u16string_view path, std::uint32_t access, UniqueHkey* key,
                             std::uint32_t* disposition = nullptr, LinkMet* met = nullptr);

// The longest name the registry hands out (a counted NT name: 32,767
// characters) and its terminator: a buffer of this size sees every name
// whole. The Win32 limits are smaller (key names 255 characters, value names
// 16,383), but a hive, or the native API, can hold longer ones.
inline constexpr std::uint32_t kAnyNameChars = 32768;
// The longest key name the registry allows.
inline constexpr std::size_t kMaxKeyNameChars = 255;

// What a tree deletion did.
struct TreeDeletion {
  std::size_t keysDeleted = 0;
  std::size_t linksDeleted = 0;  // link keys deleted as themselves
  std::size_t namesWithNul = 0;  // subkeys left because their name holds a NUL
  Status firstFailure = kErrorSuccess;
  // Each link deleted, in the order they went: its path below `parent`
  // (beginning with `name`; `name` alone when the key itself was a link) and
  // where it pointed.
  std::vector<LinkMet> links;
};

// Deletes the subkey `name` of `parent` (a key known to be no link, opened
// with any rights) with everything below it. Every key is opened as itself
// with DELETE, enumerate and query rights; a link is deleted as the link key
// and its target keeps every key and value. Subkey names are read whole
// (kAnyNameChars); one holding a NUL is not acted on (its cut-short name is
// another key's), so it and the keys above it stay. A key that cannot be
// deleted stays, and so do the keys above it; the others are still tried.
// kErrorSuccess when the whole tree went, else the first failure (the
// status of opening `name` when that failed, kErrorFileNotFound when it is
// not there, kErrorInvalidParameter for a name holding a NUL). *report, when
// given, counts what went and names each link deleted.
Status DeleteTreeNoLinks(Platform& platform, Hkey parent, std::u16string_view name,
                         TreeDeletion* report = nullptr);

}  // namespace vexlo
