#include "idt/idt_host.h"

#include <string_view>

#include "ids/known_ids.h"
#include "platform/holders.h"
#include "platform/registry_keys.h"
#include "platform/registry_read.h"

namespace vexlo {

namespace {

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

bool NameFromRegistry(const std::u16string& fxPath, std::u16string* name) {
  UniqueHkey fx;
  if (OpenKey(HkeyLocalMachine(), fxPath.c_str(), kKeyQueryValue, &fx) != kErrorSuccess) {
    return false;
  }
  char16_t buffer[kIdtTextChars];  // only what the query wrote is read
  std::uint32_t type = kRegNone;
  std::uint32_t size = sizeof(buffer);
  const Status status = CurrentPlatform().RegQueryValueEx(
      fx.get(), IdtNameKey().text.c_str(), &type, reinterpret_cast<std::uint8_t*>(buffer), &size);
  if (status != kErrorSuccess || (type != kRegSz && type != kRegExpandSz)) return false;
  if (size != 0 && (size % 2 != 0 || buffer[size / 2 - 1] != u'\0')) return false;
  const std::u16string_view text(buffer, size / 2);
  name->assign(text.substr(0, text.find(u'\0')));
  return !name->empty();
}

// ReadIdtEndpointName with the endpoint's FxProperties path already built.
bool ReadIdtEndpointNameAt(Device* device, const std::u16string& fxPath, std::u16string* name) {
  name->clear();
  if (NameFromStore(device, name)) return true;
  name->clear();
  if (NameFromRegistry(fxPath, name)) return true;
  name->clear();
  return false;
}

}  // namespace

const PropertyKeyText& IdtNameKey() {
  static const PropertyKeyText key = ParsePropertyKey(kIdtNameKeyText);
  return key;
}

namespace {

// Reads "ApoClsIdIDT" of the side's key into buffer (kIdtTextChars units):
// the text up to its first 0, or nothing when the key or a terminated string
// value cannot be read.
std::u16string_view ReadIdtClassText(IdtSide side, char16_t* buffer) {
  UniqueHkey key;
  if (OpenKey(HkeyLocalMachine(), side == IdtSide::kLfx ? kIdtLfxKey : kIdtGfxKey, kKeyQueryValue,
              &key) != kErrorSuccess) {
    return {};
  }
  std::uint32_t length = kIdtTextChars;  // only what the query wrote is read
  if (ReadString(key.get(), kIdtClassValue, buffer, &length) != kErrorSuccess) return {};
  return std::u16string_view(buffer);
}

// The side's class parsed: true when a braced GUID was read (GUID_NULL among
// them); *cls is GUID_NULL otherwise.
bool ReadIdtClass(IdtSide side, Guid* cls) {
  char16_t buffer[kIdtTextChars];
  return ParseBracedGuid(ReadIdtClassText(side, buffer), cls);
}

}  // namespace

bool ReadIdtApoClsid(IdtSide side, GuidText* cls) {
  // A GUID read has its braced upper-case form as text, as FromText gives it.
  Guid read;
  if (ReadIdtClass(side, &read)) {
    cls->FromGuid(read);
  } else {
    *cls = GuidText{};
  }
  return cls->IsSet();
}

bool ReadIdtEndpointName(Device* device, const GuidText& endpoint, std::u16string* name) {
  return ReadIdtEndpointNameAt(device, FxPropertiesPath(endpoint.text), name);
}

bool IdtPluginKeyExists(IdtSide side, const std::u16string& name, std::u16string* path) {
  const std::u16string_view prefix = side == IdtSide::kLfx ? kIdtLfxPrefix : kIdtGfxPrefix;
  constexpr std::u16string_view suffix = kPluginSuffix;
  path->clear();
  path->reserve(prefix.size() + name.size() + suffix.size());
  *path += prefix;
  *path += name;
  *path += suffix;
  UniqueHkey key;
  if (OpenKey(HkeyLocalMachine(), path->c_str(), kKeyQueryValue, &key) != kErrorSuccess) {
    path->clear();
  }
  return !path->empty();
}

bool HostedByIdtPlugin(Device* device, const std::u16string& fxPath, const GuidText& preMixClass,
                       const GuidText& postMixClass) {
  std::u16string name;
  if (!ReadIdtEndpointNameAt(device, fxPath, &name)) return false;

  // Both classes are read before either is compared.
  char16_t lfxBuffer[kIdtTextChars];
  char16_t gfxBuffer[kIdtTextChars];
  const std::u16string_view lfx = ReadIdtClassText(IdtSide::kLfx, lfxBuffer);
  const std::u16string_view gfx = ReadIdtClassText(IdtSide::kGfx, gfxBuffer);

  // Each side pairs with its own slot only: the LFX class with the pre-mix
  // class, the GFX class with the post-mix class (see idt_host.h).
  bool found = false;
  std::u16string path;
  if (NamesSetGuid(lfx, preMixClass)) found = IdtPluginKeyExists(IdtSide::kLfx, name, &path);
  // The GFX outcome replaces the LFX one whenever the GFX class matches.
  if (NamesSetGuid(gfx, postMixClass)) found = IdtPluginKeyExists(IdtSide::kGfx, name, &path);
  return found;
}

}  // namespace vexlo
