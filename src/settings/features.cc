/*
 * Builds the registry paths of feature keys and endpoint settings keys. Bind does the one lookup,
 * for the plug-in key, and stores its outcome; the path methods then only join strings from that
 * state, so Bind has to run before them.
 */
#include "settings/features.h"

#include "ids/known_ids.h"
#include "settings/plugin_lookup.h"

namespace vexlo {

std::u16string GlobalFeatureKeyPath(const FeatureSeed& seed) {
  std::u16string path = kProductRootPath;
  path += u'\\';
  path += seed.name;
  return path;
}

bool FeatureNameFor(FeatureId id, std::u16string* name) {
  name->clear();
  // Eleven entries: a walk is as quick as any index, and the table stays
  // constant, so threads may look up at once.
  for (const FeatureSeed& seed : kFeatureSeedList) {
    if (seed.id == id) {
      *name = seed.name;
      return true;
    }
  }
  return false;
}

bool VexloUniversalAPOUtilities::Bind(PassContext& pass, const GuidText& apoClass,
                                      const GuidText& endpoint) {
  endpoint_ = endpoint;
  apoClass_ = apoClass;
  // Drops the outcome of an earlier Bind, which an unset endpoint would otherwise keep.
  pluginKeyPath_.clear();
  linkMet_.reset();
  if (endpoint_.IsSet()) {
    std::u16string path;
    LinkMet met;
    if (FindIdtPluginKey(pass, endpoint_, &path, &met)) {
      pluginKeyPath_ = path;
    } else if (!met.path.empty()) {
      linkMet_ = std::move(met);
    }
  }
  return apoClass_.IsSet();
}

bool VexloUniversalAPOUtilities::SettingsKeyPath(std::u16string* path) const {
  // Must come before the fallback below, or settings would land under the product root although a
  // link was met.
  if (linkMet_) return false;
  if (!pluginKeyPath_.empty()) {
    *path = pluginKeyPath_;
    return true;
  }
  if (!endpoint_.IsSet()) return false;
  *path = kProductRootPath;
  *path += u'\\';
  *path += endpoint_.text;
  return true;
}

bool VexloUniversalAPOUtilities::FeatureKeyPath(std::u16string* path, FeatureId id) const {
  if (!endpoint_.IsSet()) return false;
  std::u16string name;
  if (!FeatureNameFor(id, &name)) return false;
  // For id 0 the result is the settings path followed by \Ambrel.
  std::u16string settings;
  if (!SettingsKeyPath(&settings)) return false;
  *path = settings + u'\\' + name;
  return true;
}

}  // namespace vexlo
