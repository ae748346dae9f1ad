#pragma once

// Checks the fuzz targets that run the passes share.

#include <string>
#include <string_view>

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

inline void CheckResources(const EmulatedMachine& m, const char* pass) {
  VEXLO_FUZZ_CHECK(m.OpenHandleCount() == 0, std::string(pass) + ": registry handles left open");
  VEXLO_FUZZ_CHECK(m.LiveObjectCount() == 0, std::string(pass) + ": objects left alive");
}

}  // namespace vexlo::fuzz
