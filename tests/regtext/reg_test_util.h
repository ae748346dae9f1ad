#pragma once

// Small helpers for the .reg text tests: building value data, loading text
// into a key list, and printing key lists so that failures show the data.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "../support/value_data.h"
#include "tools/regtext/reg_text.h"

namespace vexlo {
namespace regtest {

using test::Raw;
using test::Sz;

// A UTF-16LE file with a byte-order mark holding `text`.
inline std::string Utf16File(std::u16string_view text) {
  std::string out = "\xFF\xFE";
  for (std::uint8_t b : Raw(text)) out.push_back(static_cast<char>(b));
  return out;
}

inline std::string Hex(const std::vector<std::uint8_t>& data) {
  std::string out;
  char buf[4];
  for (std::uint8_t b : data) {
    std::snprintf(buf, sizeof buf, "%02x ", b);
    out += buf;
  }
  return out;
}

inline std::string Escaped(std::u16string_view s) {
  std::string out;
  char buf[12];
  for (char16_t c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      out += buf;
    }
  }
  return out;
}

// Every path, value name, type and byte, one line each; descriptors are
// printed only when `withSddl`.
inline std::string Dump(const std::vector<RegKeyImage>& keys, bool withSddl = false) {
  std::string out;
  for (const RegKeyImage& k : keys) {
    out += "[" + Escaped(k.path) + "]";
    if (withSddl) out += " sddl=" + Escaped(k.sddl);
    out += "\n";
    for (const RegValueImage& v : k.values) {
      out +=
          "  \"" + Escaped(v.name) + "\" type=" + std::to_string(v.type) + " " + Hex(v.data) + "\n";
    }
  }
  return out;
}

// Parses `text` (which must be well-formed) and applies it to `keys`.
inline void ApplyText(std::string_view text, std::vector<RegKeyImage>* keys) {
  RegParseResult r = ParseRegText(text, "test.reg");
  ASSERT_FALSE(r.error.has_value()) << r.error->Message() << "\n" << text;
  ApplyRegEdits(r.edits, keys);
}

inline std::vector<RegKeyImage> Load(std::string_view text) {
  std::vector<RegKeyImage> keys;
  ApplyText(text, &keys);
  return keys;
}

}  // namespace regtest
}  // namespace vexlo
