#include "idt/idt_host.h"

#include <memory>
#include <string>
#include <string_view>

#include "ids/known_ids.h"
#include "platform/holders.h"
#include "platform/registry_keys.h"
#include "platform/registry_read.h"
#include "platform/safe_keys.h"

namespace vexlo {

namespace {

// The APO key below kIdtRootPath, and its path below HKEY_LOCAL_MACHINE.
constexpr char16_t kIdtApoName[] = u"APO";
constexpr char16_t kIdtApoPath[] = u"SOFTWARE\\IDT\\APO";
// The plug-in key below HKEY_LOCAL_MACHINE: the prefix (kIdtRootPath and
// the side key), the endpoint's IDT name and the suffix.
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

// The name from the endpoint's FxProperties key, open in `fx` (null when
// it could not be opened: no name).
bool NameFromKey(Platform& platform, Hkey fx, std::u16string* name) {
  if (fx == nullptr) return false;
  char16_t buffer[kIdtTextChars];  // only what the query wrote is read
  std::uint32_t type = kRegNone;
  std::uint32_t size = sizeof(buffer);
  const Status status = platform.RegQueryValueEx(fx, IdtNameKey().text.c_str(), &type,
                                                 reinterpret_cast<std::uint8_t*>(buffer), &size);
  if (status != kErrorSuccess || (type != kRegSz && type != kRegExpandSz)) return false;
  if (size != 0 && (size % 2 != 0 || buffer[size / 2 - 1] != u'\0')) return false;
  const std::u16string_view text(buffer, size / 2);
  name->assign(text.substr(0, text.find(u'\0')));
  return !name->empty();
}

// ReadIdtEndpointName with the endpoint's FxProperties key open in `fx`
// (null when it could not be opened).
bool ReadIdtEndpointNameIn(Platform& platform, Device* device, Hkey fx, std::u16string* name) {
  name->clear();
  if (NameFromStore(device, name)) return true;
  name->clear();
  if (NameFromKey(platform, fx, name)) return true;
  name->clear();
  return false;
}

// The same with the key's path: the key is opened only when the device's
// store holds no name.
bool ReadIdtEndpointNameAt(Platform& platform, Device* device, const std::u16string& fxPath,
                           std::u16string* name) {
  name->clear();
  if (NameFromStore(device, name)) return true;
  UniqueHkey fx(platform);
  if (OpenKey(HkeyLocalMachine(), fxPath.c_str(), kKeyQueryValue, &fx) != kErrorSuccess) {
    name->clear();
    return false;
  }
  return ReadIdtEndpointNameIn(platform, nullptr, fx.get(), name);
}

}  // namespace

const PropertyKeyText& IdtNameKey() {
  static const PropertyKeyText key = ParsePropertyKey(kIdtNameKeyText);
  return key;
}

namespace {

// Whether a status of the IDT keys' opens and class reads holds until the
// keys change: success, a missing key or value, or a link.
bool Lasting(Status status) {
  return status == kErrorSuccess || status == kErrorFileNotFound ||
         status == kErrorStoppedOnSymlink;
}

}  // namespace

// HKLM\SOFTWARE\IDT\APO opened as itself (the IDT key above it is the
// administrators'), and its side keys below it as themselves, the keys the
// class reads and the plug-in walks start from. A detection opens each once
// for all of them, and detections that share them (IdtDetectionKeys) once
// for all of theirs.
class IdtApoKey {
 public:
  explicit IdtApoKey(Platform& platform)
      : platform_(platform), key_(platform_), sides_{UniqueHkey(platform_), UniqueHkey(platform_)} {
    status_ =
        OpenKeyBelowTrusted(platform_, kIdtRootPath, kIdtApoName, kKeyQueryValue, &key_, &met_);
  }

  // The first failing status of the last ReadClassText: the keys' opens and
  // the value's query; kErrorSuccess when it read a string.
  Status classStatus() const { return classStatus_; }

  // Reads "ApoClsIdIDT" of the side's key into buffer (kIdtTextChars
  // units): the text up to its first 0, or nothing when the key or a
  // terminated string value cannot be read. A side key that is a link holds
  // no class: none is read from another key.
  std::u16string_view ReadClassText(IdtSide side, char16_t* buffer) {
    classStatus_ = Side(side, nullptr);
    if (classStatus_ != kErrorSuccess) return {};
    std::uint32_t length = kIdtTextChars;  // only what the query wrote is read
    classStatus_ =
        ReadString(platform_, sides_[Index(side)].get(), kIdtClassValue, buffer, &length);
    if (classStatus_ != kErrorSuccess) return {};
    return std::u16string_view(buffer);
  }

  // The side's class text as ReadClassText reads it, read on first use and
  // kept while this object lives.
  std::u16string_view ClassText(IdtSide side) {
    const std::size_t i = Index(side);
    if (!classRead_[i]) {
      classRead_[i] = true;
      char16_t buffer[kIdtTextChars];
      classText_[i] = ReadClassText(side, buffer);
      classLasting_[i] = Lasting(classStatus_);
    }
    return classText_[i];
  }

  // Whether every open and class read made so far holds until the keys
  // change (Lasting): false after a failure that may be transient.
  bool Settled() const {
    if (!Lasting(status_)) return false;
    for (std::size_t i = 0; i < 2; ++i) {
      if (tried_[i] && !Lasting(sideStatus_[i])) return false;
      if (classRead_[i] && !classLasting_[i]) return false;
    }
    return true;
  }

  // IdtPluginKeyExists below this key.
  bool PluginKeyExists(IdtSide side, const std::u16string& name, std::u16string* path,
                       LinkMet* met) {
    const std::u16string_view prefix = side == IdtSide::kLfx ? kIdtLfxPrefix : kIdtGfxPrefix;
    constexpr std::u16string_view suffix = kPluginSuffix;
    path->clear();
    path->reserve(prefix.size() + name.size() + suffix.size());
    *path += prefix;
    *path += name;
    *path += suffix;
    // Walked each component as itself: the name comes from the device and
    // may hold several.
    UniqueHkey key(platform_);
    if (Side(side, met) != kErrorSuccess ||
        OpenKeyNoLinks(platform_, sides_[Index(side)].get(), prefix.substr(0, prefix.size() - 1),
                       std::u16string_view(*path).substr(prefix.size()), kKeyQueryValue, &key, met,
                       KeyNames{sideNames_[Index(side)]}) != kErrorSuccess) {
      path->clear();
    }
    return !path->empty();
  }

 private:
  static std::size_t Index(IdtSide side) { return side == IdtSide::kLfx ? 0 : 1; }

  // The side's key, opened as itself on first use.
  Status Side(IdtSide side, LinkMet* met) {
    const std::size_t i = Index(side);
    if (!tried_[i]) {
      tried_[i] = true;
      sideStatus_[i] = status_;
      sideMet_[i] = met_;
      if (status_ == kErrorSuccess) {
        // The APO key's name, queried by the first side's walk, serves the
        // other's; each side's, as its walk checked it, the plug-in walks.
        sideStatus_[i] = OpenKeyNoLinks(
            platform_, key_.get(), kIdtApoPath, side == IdtSide::kLfx ? u"LFX" : u"GFX",
            kKeyQueryValue, &sides_[i], &sideMet_[i], KeyNames{apoName_, &sideNames_[i]});
        if (sideStatus_[i] == kErrorSuccess && apoName_.empty()) {
          const std::u16string& side = sideNames_[i];
          apoName_ = side.substr(0, side.rfind(u'\\'));
        }
      }
    }
    if (sideStatus_[i] == kErrorStoppedOnSymlink && met != nullptr) *met = sideMet_[i];
    return sideStatus_[i];
  }

  Platform& platform_;
  UniqueHkey key_;
  Status status_ = kErrorSuccess;
  LinkMet met_;
  UniqueHkey sides_[2];
  bool tried_[2] = {false, false};
  Status sideStatus_[2] = {kErrorSuccess, kErrorSuccess};
  LinkMet sideMet_[2];
  std::u16string apoName_;
  std::u16string sideNames_[2];
  Status classStatus_ = kErrorSuccess;
  bool classRead_[2] = {false, false};
  std::u16string classText_[2];
  bool classLasting_[2] = {false, false};
};

namespace {

// The side's class parsed: true when a braced GUID was read (GUID_NULL among
// them); *cls is GUID_NULL otherwise.
bool ReadIdtClass(Platform& platform, IdtSide side, Guid* cls, Status* status) {
  char16_t buffer[kIdtTextChars];
  IdtApoKey apo(platform);
  const bool parsed = ParseBracedGuid(apo.ReadClassText(side, buffer), cls);
  *status = apo.classStatus();
  return parsed;
}

}  // namespace

bool ReadIdtApoClsid(Platform& platform, IdtSide side, GuidText* cls) {
  bool settled = false;
  return ReadIdtApoClsid(platform, side, cls, &settled);
}

bool ReadIdtApoClsid(Platform& platform, IdtSide side, GuidText* cls, bool* settled) {
  // A GUID read has its braced upper-case form as text, as FromText gives it.
  Guid read;
  Status status = kErrorSuccess;
  if (ReadIdtClass(platform, side, &read, &status)) {
    cls->FromGuid(read);
  } else {
    *cls = GuidText{};
  }
  *settled =
      status == kErrorSuccess || status == kErrorFileNotFound || status == kErrorStoppedOnSymlink;
  return cls->IsSet();
}

bool ReadIdtEndpointName(Platform& platform, Device* device, const GuidText& endpoint,
                         std::u16string* name) {
  return ReadIdtEndpointNameAt(platform, device, FxPropertiesPath(endpoint.text), name);
}

bool IdtPluginKeyExists(Platform& platform, IdtSide side, const std::u16string& name,
                        std::u16string* path, LinkMet* met) {
  IdtApoKey apo(platform);
  return apo.PluginKeyExists(side, name, path, met);
}

bool HostedByIdtPlugin(Platform& platform, Device* device, const std::u16string& fxPath,
                       const GuidText& preMixClass, const GuidText& postMixClass) {
  UniqueHkey fx(platform);
  if (OpenKey(HkeyLocalMachine(), fxPath.c_str(), kKeyQueryValue, &fx) != kErrorSuccess) {
    fx.reset();
  }
  return HostedByIdtPlugin(platform, device, fx.get(), preMixClass, postMixClass);
}

bool HostedByIdtPlugin(Platform& platform, Device* device, Hkey fx, const GuidText& preMixClass,
                       const GuidText& postMixClass) {
  IdtDetectionKeys keys(platform);
  return HostedByIdtPlugin(keys, device, fx, preMixClass, postMixClass);
}

IdtDetectionKeys::IdtDetectionKeys(Platform& platform) : platform_(platform) {}
IdtDetectionKeys::~IdtDetectionKeys() = default;

bool IdtDetectionKeys::Settled() const { return apo_ == nullptr || apo_->Settled(); }

bool HostedByIdtPlugin(IdtDetectionKeys& keys, Device* device, Hkey fx, const GuidText& preMixClass,
                       const GuidText& postMixClass) {
  Platform& platform = keys.platform_;
  std::u16string name;
  if (!ReadIdtEndpointNameIn(platform, device, fx, &name)) return false;

  // Both classes are read before either is compared, from the APO key
  // opened once for the detections that share it.
  if (keys.apo_ == nullptr) keys.apo_ = std::make_unique<IdtApoKey>(platform);
  IdtApoKey& apo = *keys.apo_;
  const std::u16string_view lfx = apo.ClassText(IdtSide::kLfx);
  const std::u16string_view gfx = apo.ClassText(IdtSide::kGfx);

  // Each side pairs with its own slot only: the LFX class with the pre-mix
  // class, the GFX class with the post-mix class (see idt_host.h). A
  // plug-in key behind a link is no plug-in key: the endpoint is then not
  // hosted, and its seeding meets the link.
  bool found = false;
  std::u16string path;
  if (NamesSetGuid(lfx, preMixClass)) {
    found = apo.PluginKeyExists(IdtSide::kLfx, name, &path, nullptr);
  }
  // The GFX outcome replaces the LFX one whenever the GFX class matches.
  if (NamesSetGuid(gfx, postMixClass)) {
    found = apo.PluginKeyExists(IdtSide::kGfx, name, &path, nullptr);
  }
  return found;
}

}  // namespace vexlo
