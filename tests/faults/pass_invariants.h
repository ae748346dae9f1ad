#pragma once

// What the passes may do to a machine, checked on whole-machine images taken
// before and after a pass. Shared by the fault sweep and the whole-machine
// fuzz target, so each check returns a description of the first violation
// (empty: none) instead of asserting.
//
// Initialise only adds: every key and value that existed before the pass is
// still there with the same type and data; only the product root's stored
// access list may change, and a marker it writes stands only on complete
// settings. Cleanup only deletes, and only subkeys of the product root whose
// names begin with "{", with everything below them, and never the key of a
// device the platform lists.

#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ids/guid_text.h"
#include "ids/known_ids.h"
#include "platform/reg_image.h"
#include "settings/features.h"

namespace vexlo::faults {

// Folded paths compare unit for unit: one memcmp, not a loop of units (which
// the fuzz targets' coverage instrumentation would trace unit by unit).
struct SameUnits {
  bool operator()(const std::u16string& a, const std::u16string& b) const {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0);
  }
};
using KeyIndex =
    std::unordered_map<std::u16string, const RegKeyImage*, std::hash<std::u16string>, SameUnits>;

// Keys by path, letters A-Z folded as the registry compares names.
inline KeyIndex IndexKeys(const std::vector<RegKeyImage>& keys) {
  KeyIndex index;
  index.reserve(keys.size());
  for (const RegKeyImage& k : keys) index.emplace(AsciiLower(k.path), &k);
  return index;
}

// The same name as the registry compares names (letters A-Z folded).
inline bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    const char16_t x =
        a[i] >= u'A' && a[i] <= u'Z' ? static_cast<char16_t>(a[i] - u'A' + u'a') : a[i];
    const char16_t y =
        b[i] >= u'A' && b[i] <= u'Z' ? static_cast<char16_t>(b[i] - u'A' + u'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

inline const RegValueImage* FindValue(const RegKeyImage& key, std::u16string_view name) {
  for (const RegValueImage& v : key.values) {
    if (SameName(v.name, name)) return &v;
  }
  return nullptr;
}

inline std::string Describe(const std::u16string& path) { return "[" + Utf8(path) + "]"; }
inline std::string Describe(const std::u16string& path, const std::u16string& name) {
  return "[" + Utf8(path) + "] \"" + Utf8(name) + "\"";
}

// Values a check lets the pass change, by key path and value name.
using MayChange = std::function<bool(const std::u16string& keyPath, const std::u16string& name)>;

// The value named by an emulated-machine call path, "key path|value name".
inline MayChange OnlyValueAt(const std::u16string& callPath) {
  const std::size_t bar = callPath.find(u'|');
  if (bar == std::u16string::npos) return nullptr;
  const std::u16string path = AsciiLower(callPath.substr(0, bar));
  const std::u16string name = AsciiLower(callPath.substr(bar + 1));
  return [path, name](const std::u16string& keyPath, const std::u16string& valueName) {
    return AsciiLower(keyPath) == path && AsciiLower(valueName) == name;
  };
}

// Initialise: nothing that existed before is changed or gone.
inline std::string CheckOnlyAdded(const std::vector<RegKeyImage>& before,
                                  const std::vector<RegKeyImage>& after,
                                  const MayChange& mayChange = nullptr) {
  const KeyIndex now = IndexKeys(after);
  for (const RegKeyImage& old : before) {
    const auto it = now.find(AsciiLower(old.path));
    if (it == now.end()) return Describe(old.path) + " was deleted";
    const RegKeyImage& key = *it->second;
    if (!SameName(old.path, kProductRootPath) && !old.sddl.empty() && key.sddl != old.sddl) {
      return Describe(old.path) + " had its access list changed to " + Utf8(key.sddl);
    }
    for (const RegValueImage& v : old.values) {
      if (mayChange && mayChange(old.path, v.name)) continue;
      const RegValueImage* found = FindValue(key, v.name);
      if (found == nullptr) return Describe(old.path, v.name) + " was deleted";
      if (found->type != v.type || found->data != v.data) {
        return Describe(old.path, v.name) + " was changed (type " + std::to_string(v.type) +
               " -> " + std::to_string(found->type) + ", " + std::to_string(v.data.size()) +
               " -> " + std::to_string(found->data.size()) + " bytes)";
      }
    }
  }
  return {};
}

// At or below the product root, or at or below an IDT plug-in settings key
// (SOFTWARE\IDT\...\plugins\Vexlo): where initialise writes.
inline bool InSettings(const std::u16string& path) {
  const std::u16string lower = AsciiLower(path);
  const std::u16string root = AsciiLower(kProductRootPath);
  if (lower.compare(0, root.size(), root) == 0 &&
      (lower.size() == root.size() || lower[root.size()] == u'\\')) {
    return true;
  }
  const std::u16string idt = u"software\\idt\\";
  if (lower.compare(0, idt.size(), idt) != 0) return false;
  const std::u16string plugin = u"\\plugins\\vexlo";
  const std::size_t at = lower.find(plugin);
  return at != std::u16string::npos &&
         (at + plugin.size() == lower.size() || lower[at + plugin.size()] == u'\\');
}

// Initialise: every key and value it added lies in the settings (a write
// through a registry link would add them elsewhere).
inline std::string CheckAddedOnlyInSettings(const std::vector<RegKeyImage>& before,
                                            const std::vector<RegKeyImage>& after) {
  const KeyIndex was = IndexKeys(before);
  for (const RegKeyImage& key : after) {
    if (InSettings(key.path)) continue;
    const auto old = was.find(AsciiLower(key.path));
    if (old == was.end()) return Describe(key.path) + " was created outside the settings";
    for (const RegValueImage& v : key.values) {
      if (FindValue(*old->second, v.name) == nullptr) {
        return Describe(key.path, v.name) + " was written outside the settings";
      }
    }
  }
  return {};
}

// The same values in the same order, and the same stored descriptor.
inline std::string CheckKeyKept(const RegKeyImage& old, const RegKeyImage& key) {
  if (key.sddl != old.sddl) return Describe(old.path) + " had its access list changed";
  if (key.values.size() != old.values.size()) {
    return Describe(old.path) + " holds " + std::to_string(key.values.size()) +
           " values instead of " + std::to_string(old.values.size());
  }
  for (std::size_t i = 0; i < key.values.size(); ++i) {
    const RegValueImage& a = old.values[i];
    const RegValueImage& b = key.values[i];
    if (a.name != b.name || a.type != b.type || a.data != b.data) {
      return Describe(old.path, a.name) + " was changed";
    }
  }
  return {};
}

// True when `path` is a subkey of the product root whose name begins with
// "{", or lies below one.
inline bool InEndpointKey(const std::u16string& path) {
  const std::u16string_view root = kProductRootPath;
  return path.size() > root.size() + 1 &&
         SameName(std::u16string_view(path).substr(0, root.size()), root) &&
         path[root.size()] == u'\\' && path[root.size() + 1] == u'{';
}

// Nothing was created and nothing changed; keys for which `mayDelete` holds
// may be gone.
template <typename MayDelete>
std::string CheckOnlyDeleted(const std::vector<RegKeyImage>& before,
                             const std::vector<RegKeyImage>& after, MayDelete mayDelete) {
  const KeyIndex was = IndexKeys(before);
  const KeyIndex now = IndexKeys(after);
  // In registry order, so that the first violation is the same on every run.
  for (const RegKeyImage& key : after) {
    if (was.count(AsciiLower(key.path)) == 0) return Describe(key.path) + " was created";
  }
  for (const RegKeyImage& old : before) {
    const auto it = now.find(AsciiLower(old.path));
    if (it == now.end()) {
      if (!mayDelete(old.path)) return Describe(old.path) + " was deleted";
      continue;
    }
    std::string kept = CheckKeyKept(old, *it->second);
    if (!kept.empty()) return kept;
  }
  return {};
}

// Nothing at all changed: the same keys, values (in order) and descriptors.
inline std::string CheckUnchanged(const std::vector<RegKeyImage>& before,
                                  const std::vector<RegKeyImage>& after) {
  return CheckOnlyDeleted(before, after, [](const std::u16string&) { return false; });
}

// Cleanup: only endpoint keys of the product root (and what lies below them)
// are gone; nothing was created and nothing else changed.
inline std::string CheckOnlyEndpointKeysDeleted(const std::vector<RegKeyImage>& before,
                                                const std::vector<RegKeyImage>& after) {
  return CheckOnlyDeleted(before, after, InEndpointKey);
}

// The direct subkey names of `parent` in an image, folded.
inline std::set<std::u16string> ChildNames(const std::vector<RegKeyImage>& keys,
                                           std::u16string_view parent) {
  std::set<std::u16string> out;
  const std::u16string prefix = AsciiLower(parent) + u"\\";
  for (const RegKeyImage& k : keys) {
    const std::u16string lower = AsciiLower(k.path);
    if (lower.compare(0, prefix.size(), prefix) != 0) continue;
    if (lower.find(u'\\', prefix.size()) != std::u16string::npos) continue;
    out.insert(lower.substr(prefix.size()));
  }
  return out;
}

inline std::uint32_t DwordOf(const RegValueImage& v) {
  return static_cast<std::uint32_t>(v.data[0]) | (static_cast<std::uint32_t>(v.data[1]) << 8) |
         (static_cast<std::uint32_t>(v.data[2]) << 16) |
         (static_cast<std::uint32_t>(v.data[3]) << 24);
}

// The endpoint GUIDs (folded) of the render devices an emulated machine lists
// in any state: its Render subkeys with a 4-byte REG_DWORD DeviceState of any
// state bit, whose names are braced GUIDs, as the GUIDs that end the devices'
// IDs.
inline std::set<std::u16string> ListedDeviceGuids(const std::vector<RegKeyImage>& image) {
  std::set<std::u16string> out;
  const std::u16string prefix = AsciiLower(kRenderEndpointsPath) + u"\\";
  for (const RegKeyImage& k : image) {
    const std::u16string lower = AsciiLower(k.path);
    if (lower.compare(0, prefix.size(), prefix) != 0) continue;
    if (lower.find(u'\\', prefix.size()) != std::u16string::npos) continue;
    const RegValueImage* state = FindValue(k, u"DeviceState");
    if (state == nullptr || state->type != 4 || state->data.size() != 4) continue;
    if ((DwordOf(*state) & 0xF) == 0) continue;
    GuidText guid;
    if (guid.FromText(k.path.substr(prefix.size()))) out.insert(AsciiLower(guid.text));
  }
  return out;
}

// Cleanup, strictly: no endpoint key named by one of `listed` (folded GUID
// texts of listed devices) is gone.
inline std::string CheckListedKeysKept(const std::vector<RegKeyImage>& before,
                                       const std::vector<RegKeyImage>& after,
                                       const std::set<std::u16string>& listed) {
  const std::set<std::u16string> had = ChildNames(before, kProductRootPath);
  const std::set<std::u16string> has = ChildNames(after, kProductRootPath);
  for (const std::u16string& name : had) {
    if (listed.count(name) != 0 && has.count(name) == 0) {
      return Describe(std::u16string(kProductRootPath) + u"\\" + name) +
             ", the key of a listed device, was deleted";
    }
  }
  return {};
}

// Initialise: a marker the pass wrote (where the key held none of that data
// before) stands on complete settings: every value name of the product root
// but the marker's and those holding a 0 (which seeding does not copy),
// the product property value where the endpoint's FxProperties key holds a
// non-zero one (settings keys below the root), and every feature key with
// every value name of its global key.
inline std::string CheckMarkedSettingsComplete(const std::vector<RegKeyImage>& before,
                                               const std::vector<RegKeyImage>& after) {
  const KeyIndex was = IndexKeys(before);
  const KeyIndex now = IndexKeys(after);
  const auto root = now.find(AsciiLower(kProductRootPath));
  if (root == now.end()) return {};
  const PropertyKeyText productName = RenderPropertyKey(kPkeyProductProperty);
  const std::u16string endpointPrefix = AsciiLower(kProductRootPath) + u"\\";
  const auto isSettingsKey = [&](const std::u16string& lower) {
    // An endpoint key directly below the root, or a plug-in settings key.
    if (lower.compare(0, endpointPrefix.size(), endpointPrefix) == 0) {
      return lower.find(u'\\', endpointPrefix.size()) == std::u16string::npos;
    }
    const std::u16string plugin = u"\\plugins\\vexlo";
    return lower.compare(0, 13, u"software\\idt\\") == 0 && lower.size() > plugin.size() &&
           lower.compare(lower.size() - plugin.size(), plugin.size(), plugin) == 0;
  };
  for (const RegKeyImage& key : after) {
    const RegValueImage* marker = FindValue(key, kMarkerValueName);
    if (marker == nullptr || !isSettingsKey(AsciiLower(key.path))) continue;
    const auto old = was.find(AsciiLower(key.path));
    if (old != was.end()) {
      const RegValueImage* oldMarker = FindValue(*old->second, kMarkerValueName);
      if (oldMarker != nullptr && oldMarker->type == marker->type &&
          oldMarker->data == marker->data) {
        continue;
      }
    }
    const auto lacks = [&](const RegKeyImage& in, const std::u16string& name) {
      return Describe(key.path) + " is marked but lacks " + Describe(in.path, name);
    };
    const auto held = [](const RegKeyImage& in, const std::u16string& name) {
      return FindValue(in, name) != nullptr;
    };
    // A default named like the marker is not copied: the marker is
    // seeding's own. Nor is one whose name holds a 0: the copy's calls take
    // names up to their first 0, so it would be written as another value.
    const auto copied = [](const RegValueImage& v) {
      return v.name.find(u'\0') == std::u16string::npos;
    };
    for (const RegValueImage& v : root->second->values) {
      if (SameName(v.name, kMarkerValueName) || !copied(v)) continue;
      if (!held(key, v.name)) return lacks(*root->second, v.name);
    }
    const std::u16string prefix = AsciiLower(kProductRootPath) + u"\\";
    const std::u16string lower = AsciiLower(key.path);
    if (lower.compare(0, prefix.size(), prefix) == 0) {
      const std::u16string fxPath =
          AsciiLower(std::u16string(kRenderEndpointsPath) + u"\\" + lower.substr(prefix.size()) +
                     u"\\" + kFxPropertiesSubkey);
      const auto fx = was.find(fxPath);
      const RegValueImage* value =
          fx == was.end() ? nullptr : FindValue(*fx->second, productName.text);
      if (value != nullptr && value->type == 4 && value->data.size() == 4 && DwordOf(*value) != 0 &&
          FindValue(key, productName.text) == nullptr) {
        return lacks(*fx->second, productName.text);
      }
    }
    for (const FeatureSeed& seed : kFeatureSeedList) {
      std::u16string feature;
      if (!FeatureNameFor(seed.id, &feature)) continue;
      const auto endpointFeature = now.find(lower + u"\\" + AsciiLower(feature));
      if (endpointFeature == now.end()) {
        return Describe(key.path) + " is marked but has no feature key " + Utf8(feature);
      }
      const auto global = now.find(AsciiLower(GlobalFeatureKeyPath(seed)));
      if (global == now.end()) continue;
      for (const RegValueImage& v : global->second->values) {
        if (!copied(v)) continue;
        if (!held(*endpointFeature->second, v.name)) {
          return lacks(*global->second, v.name);
        }
      }
    }
  }
  return {};
}

}  // namespace vexlo::faults
