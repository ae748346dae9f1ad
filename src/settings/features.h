#pragma once

// The product's effect features and the settings locator bound to one
// endpoint.

#include <array>
#include <cstdint>
#include <string>

#include "ids/guid_text.h"

namespace vexlo {

using FeatureId = std::int32_t;

struct FeatureSeed {
  FeatureId id;
  const char16_t* globalKeyPath;  // below HKEY_LOCAL_MACHINE
};

// The features in the order endpoints are seeded: 0, 1, 2, 3, 6, 10, 11, 8,
// 13, 12, 15.
extern const std::array<FeatureSeed, 11> kFeatureSeedList;

// Looks id up in the process-wide feature name table, built on first use.
// *name is cleared first; false when the id names no feature.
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
  // IDT plug-in key. True when apoClass is set.
  bool Bind(const GuidText& apoClass, const GuidText& endpoint);
  // The plug-in key found at binding, else the endpoint key below the product
  // root; false (path unchanged) for an endpoint of GUID_NULL.
  bool SettingsKeyPath(std::u16string* path) const;
  // The settings key path, "\\" and the feature name; false (path unchanged)
  // for GUID_NULL or an id that names no feature.
  bool FeatureKeyPath(std::u16string* path, FeatureId id) const;

  const GuidText& endpoint() const { return endpoint_; }
  const GuidText& apoClass() const { return apoClass_; }
  const std::u16string& pluginKeyPath() const { return pluginKeyPath_; }

 private:
  GuidText endpoint_;
  GuidText apoClass_;
  std::u16string pluginKeyPath_;
};

}  // namespace vexlo
