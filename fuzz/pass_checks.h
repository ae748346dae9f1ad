#pragma once

// Checks the fuzz targets that run the passes share.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "faults/pass_invariants.h"
#include "fuzz/fuzz_check.h"
#include "platform/emulated/emulated_machine.h"

namespace vexlo::fuzz {

// Whether `text` begins with `prefix` (lower case), letters A-Z folded.
inline bool StartsFolded(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char16_t c = text[i];
    if ((c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c) != prefix[i]) {
      return false;
    }
  }
  return true;
}

inline bool EqualsFolded(std::u16string_view text, std::u16string_view lower) {
  return text.size() == lower.size() && StartsFolded(text, lower);
}

// Seeding rewrites these two values of a settings key by design: the marker,
// and the product property value of the endpoint's current effect property.
inline bool SeedingRewrites(const std::u16string& path, const std::u16string& name) {
  const bool settingsKey =
      StartsFolded(path, u"software\\vexlo labs\\apo\\") || StartsFolded(path, u"software\\idt\\");
  return settingsKey && (EqualsFolded(name, u"vexloendpointisinitialized") ||
                         EqualsFolded(name, u"{b81d4c6e-7f20-4a93-8d5c-1e6f0a2b9c37},5"));
}

// Whether a key lies where the passes may write: the product root and the
// IDT driver's keys (where the plug-in settings are), or below them.
inline bool PassesMayWrite(std::u16string_view path) {
  const auto within = [&](std::u16string_view top) {
    return EqualsFolded(path, top) ||
           (StartsFolded(path, top) && path.size() > top.size() && path[top.size()] == u'\\');
  };
  return within(u"software\\vexlo labs\\apo") || within(u"software\\idt");
}

// Nothing outside the keys the passes may write changed between two images:
// the same keys, values, descriptors and links. A key below the product root
// that is a link to a key elsewhere must not carry a pass's writes or
// deletions there. Creating the product root creates the keys above it that
// are missing ("Software", "Software\\Vexlo Labs"), empty: those may appear.
inline std::string CheckOutsideUnchanged(const std::vector<RegKeyImage>& before,
                                         const std::vector<RegKeyImage>& after) {
  const auto aboveRoot = [](std::u16string_view path) {
    return EqualsFolded(path, u"software") || EqualsFolded(path, u"software\\vexlo labs");
  };
  std::vector<std::u16string> had;
  for (const RegKeyImage& k : before) {
    if (aboveRoot(k.path)) had.push_back(AsciiLower(k.path));
  }
  const auto outside = [&](const std::vector<RegKeyImage>& keys) {
    std::vector<RegKeyImage> out;
    for (const RegKeyImage& k : keys) {
      if (PassesMayWrite(k.path)) continue;
      const bool made =
          aboveRoot(k.path) && std::find(had.begin(), had.end(), AsciiLower(k.path)) == had.end();
      if (made && k.values.empty() && !k.link) continue;
      out.push_back(k);
    }
    return out;
  };
  const std::vector<RegKeyImage> was = outside(before);
  const std::vector<RegKeyImage> now = outside(after);
  std::string changed = faults::CheckUnchanged(was, now);
  if (!changed.empty()) return changed;
  for (std::size_t i = 0; i < was.size() && i < now.size(); ++i) {
    if (was[i].link != now[i].link) return faults::Describe(was[i].path) + " changed its link";
  }
  return {};
}

inline void CheckResources(const EmulatedMachine& m, const char* pass) {
  VEXLO_FUZZ_CHECK(m.OpenHandleCount() == 0, std::string(pass) + ": registry handles left open");
  VEXLO_FUZZ_CHECK(m.LiveObjectCount() == 0, std::string(pass) + ": objects left alive");
}

}  // namespace vexlo::fuzz
