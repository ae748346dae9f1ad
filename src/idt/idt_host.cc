#include "idt/idt_host.h"

#include "discovery/enumeration.h"
#include "ids/known_ids.h"
#include "platform/registry_read.h"

namespace vexlo {

namespace {

// Read in the 64-bit view (KEY_WOW64_64KEY), as every key of the library.
constexpr char16_t kIdtLfxKey[] = u"Software\\IDT\\APO\\LFX";
constexpr char16_t kIdtGfxKey[] = u"Software\\IDT\\APO\\GFX";
constexpr char16_t kIdtLfxPrefix[] = u"SOFTWARE\\IDT\\APO\\LFX\\";
constexpr char16_t kIdtGfxPrefix[] = u"SOFTWARE\\IDT\\APO\\GFX\\";
constexpr char16_t kPluginSuffix[] = u"\\plugins\\Vexlo";
constexpr char16_t kIdtClassValue[] = u"ApoClsIdIDT";

// 254 characters and the terminator.
constexpr std::uint32_t kIdtTextChars = 255;

bool NameFromStore(Device* device, std::u16string* name) {
  if (device == nullptr) return false;
  ComPtr<PropertyStore> store;
  if (device->OpenPropertyStore(kStgmRead, store.put()) != kSOk) return false;
  UniquePropVariant value;
  if (store->GetValue(IdtNameKey().Key(), value.put()) != kSOk) return false;
  if (value->vt != kVtLpwstr) return false;
  *name = value->text;
  return true;
}

bool NameFromRegistry(const GuidText& endpoint, std::u16string* name) {
  UniqueHkey fx;
  if (CurrentPlatform().RegOpenKeyEx(HkeyLocalMachine(), FxPropertiesPath(endpoint).c_str(), 0,
                                     kKeyQueryValue | kKeyWow64_64Key, fx.put()) != kErrorSuccess) {
    return false;
  }
  char16_t buffer[kIdtTextChars] = {};
  std::uint32_t type = kRegNone;
  std::uint32_t size = sizeof(buffer);
  const Status status = CurrentPlatform().RegQueryValueEx(
      fx.get(), IdtNameKey().text.c_str(), &type, reinterpret_cast<std::uint8_t*>(buffer), &size);
  if (status != kErrorSuccess || (type != kRegSz && type != kRegExpandSz)) return false;
  if (size != 0 && (size % 2 != 0 || buffer[size / 2 - 1] != u'\0')) return false;
  const std::u16string_view text(buffer, size / 2);
  *name = std::u16string(text.substr(0, text.find(u'\0')));
  return !name->empty();
}

}  // namespace

const PropertyKeyText& IdtNameKey() {
  static const PropertyKeyText key = ParsePropertyKey(kIdtNameKeyText);
  return key;
}

bool ReadIdtApoClsid(IdtSide side, GuidText* cls) {
  *cls = GuidText{};
  UniqueHkey key;
  if (CurrentPlatform().RegOpenKeyEx(
          HkeyLocalMachine(), side == IdtSide::kLfx ? kIdtLfxKey : kIdtGfxKey, 0,
          kKeyQueryValue | kKeyWow64_64Key, key.put()) == kErrorSuccess) {
    char16_t buffer[kIdtTextChars] = {};
    std::uint32_t length = kIdtTextChars;
    if (ReadString(key.get(), kIdtClassValue, buffer, &length) == kErrorSuccess) {
      cls->FromText(std::u16string_view(buffer));  // up to the first 0
    }
  }
  return cls->IsSet();
}

bool ReadIdtEndpointName(Device* device, const GuidText& endpoint, std::u16string* name) {
  name->clear();
  if (NameFromStore(device, name)) return true;
  name->clear();
  if (NameFromRegistry(endpoint, name)) return true;
  name->clear();
  return false;
}

bool IdtPluginKeyExists(IdtSide side, const std::u16string& name, std::u16string* path) {
  *path = side == IdtSide::kLfx ? kIdtLfxPrefix : kIdtGfxPrefix;
  *path += name;
  *path += kPluginSuffix;
  UniqueHkey key;
  if (CurrentPlatform().RegOpenKeyEx(HkeyLocalMachine(), path->c_str(), 0,
                                     kKeyQueryValue | kKeyWow64_64Key,
                                     key.put()) != kErrorSuccess) {
    path->clear();
  }
  return !path->empty();
}

void DetectIdtHost(EndpointRecord* record) {
  record->hostKind = kHostKindNotHosted;
  std::u16string name;
  if (!ReadIdtEndpointName(record->device.get(), record->endpointId, &name)) return;

  GuidText lfx;
  GuidText gfx;
  const bool lfxSet = ReadIdtApoClsid(IdtSide::kLfx, &lfx);
  const bool gfxSet = ReadIdtApoClsid(IdtSide::kGfx, &gfx);

  bool found = false;
  std::u16string path;
  if (lfxSet && lfx.guid == record->preMixClass.guid) {
    found = IdtPluginKeyExists(IdtSide::kLfx, name, &path);
  }
  // The GFX outcome replaces the LFX one whenever the GFX class matches.
  if (gfxSet && gfx.guid == record->postMixClass.guid) {
    found = IdtPluginKeyExists(IdtSide::kGfx, name, &path);
  }
  if (found) record->hostKind = kHostKindIdtPlugin;
}

bool FindIdtPluginKey(const GuidText& endpoint, std::u16string* path) {
  for (IdtSide side : {IdtSide::kLfx, IdtSide::kGfx}) {
    GuidText idtClass;
    if (!ReadIdtApoClsid(side, &idtClass)) continue;
    if (LocateInActiveEndpoints(idtClass, endpoint, path)) return true;
  }
  path->clear();
  return false;
}

bool LocateInActiveEndpoints(const GuidText& idtClass, const GuidText& endpoint,
                             std::u16string* path) {
  path->clear();
  EndpointList list;
  // A failed enumeration leaves an empty or partial list; search what it holds.
  EnumerateEndpoints(GuidText{}, false, &list);

  const EndpointRecord* found = nullptr;
  IdtSide side = IdtSide::kLfx;
  for (const EndpointRecord& r : list) {
    if (r.endpointId.guid != endpoint.guid) continue;
    if (r.postMixClass.guid == idtClass.guid) {
      found = &r;
      side = IdtSide::kGfx;
      break;
    }
    if (r.preMixClass.guid == idtClass.guid) {
      found = &r;
      side = IdtSide::kLfx;
      break;
    }
  }
  if (found == nullptr) return false;

  std::u16string name;
  if (!ReadIdtEndpointName(found->device.get(), endpoint, &name)) return false;
  return IdtPluginKeyExists(side, name, path);
}

}  // namespace vexlo
