#pragma once

// Checks the fuzz targets that run the passes share.

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "faults/pass_invariants.h"
#include "fuzz/fuzz_check.h"
#include "ids/guid_text.h"
#include "ids/known_ids.h"
#include "platform/emulated/emulated_machine.h"
#include "settings/features.h"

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

// Seeding copies no default whose name holds a NUL: written through calls
// that take names as C strings, it would land under the name cut at the NUL,
// another value's. So no settings key (an endpoint key below the root, an IDT
// plug-in key) or feature key below one gains a value of such a cut-short
// name, unless a default of exactly that name exists or the pass writes that
// name by design (the marker, the product property value).
inline std::string CheckNoCutShortCopies(const std::vector<RegKeyImage>& before,
                                         const std::vector<RegKeyImage>& after) {
  const faults::KeyIndex was = faults::IndexKeys(before);
  // The global keys, by the folded name of the key their copies go to below
  // a settings key ("" for the root's defaults), with the cut-short names.
  std::vector<std::pair<std::u16string, std::vector<std::u16string>>> cut;
  const auto collect = [&](const std::u16string& globalPath, const std::u16string& below) {
    const auto global = was.find(AsciiLower(globalPath));
    if (global == was.end()) return;
    std::vector<std::u16string> names;
    for (const RegValueImage& v : global->second->values) {
      const std::size_t nul = v.name.find(u'\0');
      if (nul == std::u16string::npos) continue;
      const std::u16string shortName = v.name.substr(0, nul);
      if (faults::FindValue(*global->second, shortName) != nullptr ||
          EqualsFolded(shortName, u"vexloendpointisinitialized") ||
          EqualsFolded(shortName, u"{b81d4c6e-7f20-4a93-8d5c-1e6f0a2b9c37},5")) {
        continue;
      }
      names.push_back(shortName);
    }
    if (!names.empty()) cut.emplace_back(AsciiLower(below), std::move(names));
  };
  collect(kProductRootPath, u"");
  for (const FeatureSeed& seed : kFeatureSeedList) {
    std::u16string feature;
    if (FeatureNameFor(seed.id, &feature)) collect(GlobalFeatureKeyPath(seed), feature);
  }
  if (cut.empty()) return {};
  const std::u16string endpointPrefix = AsciiLower(kProductRootPath) + u"\\";
  const std::u16string plugin = u"\\plugins\\vexlo";
  const auto isSettingsKey = [&](const std::u16string& lower) {
    if (lower.compare(0, endpointPrefix.size(), endpointPrefix) == 0) {
      return lower.size() > endpointPrefix.size() &&
             lower.find(u'\\', endpointPrefix.size()) == std::u16string::npos;
    }
    return lower.compare(0, 13, u"software\\idt\\") == 0 && lower.size() > plugin.size() &&
           lower.compare(lower.size() - plugin.size(), plugin.size(), plugin) == 0;
  };
  for (const RegKeyImage& key : after) {
    const std::u16string lower = AsciiLower(key.path);
    for (const auto& [below, names] : cut) {
      std::u16string settings = lower;
      if (!below.empty()) {
        const std::size_t at = lower.rfind(u'\\');
        if (at == std::u16string::npos || lower.substr(at + 1) != below) continue;
        settings = lower.substr(0, at);
      }
      if (!isSettingsKey(settings)) continue;
      const auto old = was.find(lower);
      for (const std::u16string& name : names) {
        if (faults::FindValue(key, name) == nullptr) continue;
        if (old != was.end() && faults::FindValue(*old->second, name) != nullptr) continue;
        return faults::Describe(key.path, name) +
               " was written from a default whose name holds a NUL";
      }
    }
  }
  return {};
}

inline void CheckResources(const EmulatedMachine& m, const char* pass) {
  VEXLO_FUZZ_CHECK(m.OpenHandleCount() == 0, std::string(pass) + ": registry handles left open");
  VEXLO_FUZZ_CHECK(m.LiveObjectCount() == 0, std::string(pass) + ": objects left alive");
}

}  // namespace vexlo::fuzz
