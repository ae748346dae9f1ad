#pragma once

// Registry links on an emulated machine, made by direct access as a standard
// user may make them below the product root (Everyone creates keys there, and
// a key's creator may create it as a link), and the parts of a machine a test
// compares before and after a pass.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ids/guid_text.h"
#include "platform/constants.h"
#include "platform/emulated/emulated_machine.h"
#include "platform/reg_image.h"

namespace vexlo::test {

// The NT path of a key below HKEY_LOCAL_MACHINE, as a link names its target.
inline std::u16string NtPath(std::u16string_view path) {
  return u"\\Registry\\Machine\\" + std::u16string(path);
}

// SymbolicLinkValue's data: the target's UTF-16 units, no terminator.
inline std::vector<std::uint8_t> LinkData(std::u16string_view ntPath) {
  std::vector<std::uint8_t> out;
  for (char16_t c : ntPath) {
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return out;
}

// Makes `path` (below HKLM; missing parents are created as plain keys) a
// registry link to the key `target` (below HKLM).
inline void MakeLink(EmulatedMachine& m, std::u16string_view path, std::u16string_view target) {
  RegEdit key;
  key.kind = RegEdit::Kind::kCreateKey;
  key.path = std::u16string(path);
  key.link = true;
  RegEdit value;
  value.kind = RegEdit::Kind::kSetValue;
  value.path = std::u16string(path);
  value.value.name = kSymbolicLinkValueName;
  value.value.type = kRegLink;
  value.value.data = LinkData(NtPath(target));
  m.Apply(std::vector<RegEdit>{key, value});
}

// Makes `path` a registry link that names no target yet: opened through, it
// is not found; opened as itself, it is a key without values.
inline void MakeLinkWithoutTarget(EmulatedMachine& m, std::u16string_view path) {
  RegEdit key;
  key.kind = RegEdit::Kind::kCreateKey;
  key.path = std::u16string(path);
  key.link = true;
  m.Apply(std::vector<RegEdit>{key});
}

// Every key at or below `path` in an image of the machine, in registry
// order, with its values: what a target must keep whole.
inline std::vector<RegKeyImage> Subtree(const EmulatedMachine& m, std::u16string_view path) {
  std::vector<RegKeyImage> out;
  const std::u16string lower = AsciiLower(path);
  for (const RegKeyImage& k : m.Export()) {
    const std::u16string p = AsciiLower(k.path);
    if (p == lower || (p.size() > lower.size() && p.compare(0, lower.size(), lower) == 0 &&
                       p[lower.size()] == u'\\')) {
      out.push_back(k);
    }
  }
  return out;
}

// The keys as text, one line a key and a value, to compare and to show.
inline std::string KeysText(const std::vector<RegKeyImage>& keys) {
  std::string out;
  for (const RegKeyImage& k : keys) {
    out += "[" + Utf8(k.path) + "]" + (k.link ? " link" : "") + " " + Utf8(k.sddl) + "\n";
    for (const RegValueImage& v : k.values) {
      out += "  \"" + Utf8(v.name) + "\" " + std::to_string(v.type) + ":";
      static const char kHex[] = "0123456789abcdef";
      for (std::uint8_t b : v.data) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
      }
      out += "\n";
    }
  }
  return out;
}

// Whether the key at `path` is a registry link (direct access: not followed).
inline bool IsLink(const EmulatedMachine& m, std::u16string_view path) {
  const std::u16string lower = AsciiLower(path);
  for (const RegKeyImage& k : m.Export()) {
    if (AsciiLower(k.path) == lower) return k.link;
  }
  return false;
}

// Keys of the machine that hold secrets a standard user may not read or
// change, the targets the tests point links at: an autostart key and a key
// with subkeys.
inline constexpr char16_t kRunKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr char16_t kSecretKey[] = u"SOFTWARE\\Secret";

inline void PutTargets(EmulatedMachine& m) {
  m.SetString(kRunKey, u"SecurityHealth", u"C:\\Windows\\system32\\SecurityHealthSystray.exe");
  m.SetDword(kSecretKey, u"Level", 3);
  m.SetString(kSecretKey, u"Token", u"s3cr3t");
  m.SetDword(std::u16string(kSecretKey) + u"\\Inner", u"Deep", 1);
  m.CreateKey(std::u16string(kSecretKey) + u"\\Inner\\Deeper");
}

}  // namespace vexlo::test
