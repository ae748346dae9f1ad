#pragma once

// The product's effect features and the settings locator bound to one
// endpoint.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "discovery/enumeration.h"
#include "ids/guid_text.h"
#include "platform/safe_keys.h"

namespace vexlo {

using FeatureId = std::int32_t;

// One feature: its id and the name of its keys, below the product root (its
// defaults, the global feature key) and below each endpoint's settings key.
struct FeatureSeed {
  FeatureId id;
  const char16_t* name;
};

// The product's features, the one table of them, in the order endpoints are
// seeded: 0, 1, 2, 3, 6, 10, 11, 8, 13, 12, 15. The order is not the ids'
// (8 after 11, 13 before 12): it is the product's seeding order, in which
// the feature keys of an endpoint are created and filled, and a program
// watching the keys sees it. Keep it; do not sort the table.
inline constexpr std::array<FeatureSeed, 11> kFeatureSeedList = {{
    {0, u"Ambrel"},
    {1, u"Brisen"},
    {2, u"Corvane"},
    {3, u"Dallow"},
    {6, u"Evrin"},
    {10, u"Fennick"},
    {11, u"Galvor"},
    {8, u"Harlune"},
    {13, u"Istra"},
    {12, u"Jorvel"},
    {15, u"Kestin"},
}};

// The feature's global key, below HKEY_LOCAL_MACHINE: the product root, "\"
// and the feature's name.
std::u16string GlobalFeatureKeyPath(const FeatureSeed& seed);

// Looks id up in kFeatureSeedList. *name is cleared first; false when the id
// names no feature.
bool FeatureNameFor(FeatureId id, std::u16string* name);

// Names an endpoint's settings key and feature keys. Bound once, then asked
// for paths; never copied.
class VexloUniversalAPOUtilities {
 public:
  VexloUniversalAPOUtilities() = default;
  virtual ~VexloUniversalAPOUtilities() = default;
  VexloUniversalAPOUtilities(const VexloUniversalAPOUtilities&) = delete;
  VexloUniversalAPOUtilities& operator=(const VexloUniversalAPOUtilities&) = delete;

  // Stores both values and, for an endpoint whose GUID is set, looks up its
  // IDT plug-in key in the pass's list of active endpoints (plugin_lookup.h),
  // which the first lookup of the pass enumerates. True when apoClass is set.
  bool Bind(PassContext& pass, const GuidText& apoClass, const GuidText& endpoint);
  // The plug-in key found at binding, else the endpoint key below the product
  // root; false (path unchanged) for an endpoint of GUID_NULL, and when the
  // lookup found no plug-in key but met a registry link on the way to one
  // (linkMet()): the endpoint's settings then have no place.
  bool SettingsKeyPath(std::u16string* path) const;
  // The settings key path, "\\" and the feature name; false (path unchanged)
  // for GUID_NULL or an id that names no feature.
  bool FeatureKeyPath(std::u16string* path, FeatureId id) const;

  const GuidText& endpoint() const { return endpoint_; }
  const GuidText& apoClass() const { return apoClass_; }
  const std::u16string& pluginKeyPath() const { return pluginKeyPath_; }
  // The link the plug-in lookup met at binding, when it found no key.
  const std::optional<LinkMet>& linkMet() const { return linkMet_; }

 private:
  GuidText endpoint_;
  GuidText apoClass_;
  std::u16string pluginKeyPath_;
  std::optional<LinkMet> linkMet_;
};

}  // namespace vexlo
