#include "settings/features.h"

#include <map>

#include "idt/idt_host.h"
#include "ids/known_ids.h"

namespace vexlo {

const std::array<FeatureSeed, 11> kFeatureSeedList = {{
    {0, u"Software\\Vexlo Labs\\APO\\Ambrel"},
    {1, u"Software\\Vexlo Labs\\APO\\Brisen"},
    {2, u"Software\\Vexlo Labs\\APO\\Corvane"},
    {3, u"Software\\Vexlo Labs\\APO\\Dallow"},
    {6, u"Software\\Vexlo Labs\\APO\\Evrin"},
    {10, u"Software\\Vexlo Labs\\APO\\Fennick"},
    {11, u"Software\\Vexlo Labs\\APO\\Galvor"},
    {8, u"Software\\Vexlo Labs\\APO\\Harlune"},
    {13, u"Software\\Vexlo Labs\\APO\\Istra"},
    {12, u"Software\\Vexlo Labs\\APO\\Jorvel"},
    {15, u"Software\\Vexlo Labs\\APO\\Kestin"},
}};

namespace {

std::map<FeatureId, std::u16string>& FeatureNameTable() {
  static std::map<FeatureId, std::u16string> table;
  return table;
}

}  // namespace

bool FeatureNameFor(FeatureId id, std::u16string* name) {
  name->clear();
  auto& table = FeatureNameTable();
  if (table.empty()) {
    table = {{0, u"Ambrel"},   {1, u"Brisen"}, {2, u"Corvane"}, {3, u"Dallow"},
             {6, u"Evrin"},    {8, u"Harlune"}, {10, u"Fennick"}, {11, u"Galvor"},
             {12, u"Jorvel"},  {13, u"Istra"},  {15, u"Kestin"}};
  }
  const auto it = table.find(id);
  if (it == table.end()) return false;
  *name = it->second;
  return true;
}

bool VexloUniversalAPOUtilities::Bind(const GuidText& apoClass, const GuidText& endpoint) {
  endpoint_ = endpoint;
  apoClass_ = apoClass;
  if (endpoint_.IsSet()) {
    std::u16string path;
    if (FindIdtPluginKey(endpoint_, &path)) pluginKeyPath_ = path;
  }
  return apoClass_.IsSet();
}

bool VexloUniversalAPOUtilities::SettingsKeyPath(std::u16string* path) const {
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
  std::u16string settings;
  if (!SettingsKeyPath(&settings)) return false;
  *path = settings + u'\\' + name;
  return true;
}

}  // namespace vexlo
