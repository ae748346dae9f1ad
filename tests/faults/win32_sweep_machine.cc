// The sweep's fixture on the Win32 backend. Under Wine that is the prefix's
// own registry, COM runtime and device enumerator, whose ALSA null device
// gives the render endpoints. Everything goes through the Platform seam, so
// the keys are written and read back the way the library sees them.

#include <string>
#include <vector>

#include "faults/sweep_machines.h"
#include "faults/wine_host.h"
#include "ids/guid_text.h"
#include "platform/holders.h"
#include "platform/safe_keys.h"
#include "platform/win32/win32_platform.h"
#include "support/machine_builders.h"

namespace vexlo::faults {

namespace {

using test::DwordVal;
using test::EndpointKey;
using test::Join;
using test::SzVal;

// Where the fixture lives: every key it writes is below one of these, and
// the snapshot covers them. Deleting the first removes all the product keys,
// the parent the root preparation creates included.
constexpr char16_t kProductParent[] = u"Software\\Vexlo Labs";

// The endpoint GUID text of every render endpoint in any state, in
// collection order; empty with *error set when the enumerator fails.
std::vector<std::u16string> ListEndpoints(Platform& p, std::string* error) {
  std::vector<std::u16string> ids;
  ComPtr<DeviceEnumerator> enumerator;
  HResult hr = p.CoCreateInstance(kClsidMMDeviceEnumerator, nullptr, kClsctxAll,
                                  kIidIMMDeviceEnumerator, enumerator.put_void());
  ComPtr<DeviceCollection> devices;
  if (Succeeded(hr))
    hr = enumerator->EnumAudioEndpoints(kERender, kDeviceStateMaskAll, devices.put());
  std::uint32_t count = 0;
  if (Succeeded(hr)) hr = devices->GetCount(&count);
  for (std::uint32_t i = 0; Succeeded(hr) && i < count; ++i) {
    ComPtr<Device> device;
    ComPtr<PropertyStore> store;
    UniquePropVariant value;
    hr = devices->Item(i, device.put());
    if (Succeeded(hr)) hr = device->OpenPropertyStore(kStgmRead, store.put());
    if (Succeeded(hr)) hr = store->GetValue(kPkeyEndpointGuid, value.put());
    if (Succeeded(hr) && value->vt != kVtLpwstr) hr = kEFail;
    if (Succeeded(hr)) ids.push_back(value->text);
  }
  if (!Succeeded(hr)) {
    *error = "listing the render endpoints failed with " + std::to_string(hr);
    ids.clear();
  }
  return ids;
}

// The starting state: the product's defaults with a feature key, a key of
// its own that is no endpoint's, the settings of an endpoint that is gone,
// and every listed endpoint with the product as its pre-mix class and
// unmarked settings holding a value of the user's.
std::vector<RegKeyImage> FixtureKeys(const std::vector<std::u16string>& ids) {
  std::vector<RegKeyImage> keys = {
      {test::kRoot, {DwordVal(u"Enabled", 1), SzVal(u"Preset", u"Music")}, u""},
      {Join(test::kRoot, u"Ambrel"), {DwordVal(u"Level", 50)}, u""},
      {Join(test::kRoot, u"Support"), {SzVal(u"Ticket", u"4711")}, u""},
      {EndpointKey(test::EndpointId(15)), {DwordVal(test::kMarkerName, test::kMarker)}, u""},
      {Join(EndpointKey(test::EndpointId(15)), u"Ambrel"), {DwordVal(u"Level", 10)}, u""},
  };
  for (const std::u16string& id : ids) {
    // Settings a user changed before a pass could mark them: seeding them
    // again must keep the value.
    keys.push_back({EndpointKey(id), {SzVal(u"Preset", u"Custom")}, u""});
    keys.push_back(
        {test::FxKey(id),
         {SzVal(test::kPreMixName, test::kProductClsidText), DwordVal(test::kProductValueName, 7)},
         u""});
  }
  return keys;
}

Status WriteKey(Platform& p, const RegKeyImage& image) {
  Hkey key = nullptr;
  std::uint32_t disposition = 0;
  Status s = p.RegCreateKeyEx(HkeyLocalMachine(), image.path.c_str(), 0, nullptr, 0,
                              kKeyAllAccess | kKeyWow64_64Key, nullptr, &key, &disposition);
  if (s != kErrorSuccess) return s;
  for (const RegValueImage& v : image.values) {
    s = p.RegSetValueEx(key, v.name.c_str(), v.type, v.data.data(),
                        static_cast<std::uint32_t>(v.data.size()));
    if (s != kErrorSuccess) break;
  }
  p.RegCloseKey(key);
  return s;
}

// Appends the key at `path` and everything below it, values in the key's
// order and the stored DACL as SDDL; nothing when the key is missing.
Status ExportTree(Platform& p, const std::u16string& path, std::vector<RegKeyImage>* out) {
  Hkey key = nullptr;
  Status s = p.RegOpenKeyEx(HkeyLocalMachine(), path.c_str(), 0, kKeyRead | kKeyWow64_64Key, &key);
  if (s == kErrorFileNotFound) return kErrorSuccess;
  if (s != kErrorSuccess) return s;
  RegKeyImage image;
  image.path = path;
  s = p.GetKeySecuritySddl(key, kDaclSecurityInformation, &image.sddl);
  std::vector<char16_t> name(256);
  std::vector<std::uint8_t> data(256);
  for (std::uint32_t i = 0; s == kErrorSuccess; ++i) {
    std::uint32_t nameLength = static_cast<std::uint32_t>(name.size());
    std::uint32_t size = static_cast<std::uint32_t>(data.size());
    std::uint32_t type = 0;
    const Status e = p.RegEnumValue(key, i, name.data(), &nameLength, &type, data.data(), &size);
    if (e == kErrorNoMoreItems) break;
    if (e == kErrorMoreData) {
      // Either buffer may have been short; grow both and read the value again.
      name.resize(name.size() * 2);
      data.resize(std::max<std::size_t>(data.size() * 2, size));
      --i;
      continue;
    }
    s = e;
    if (s == kErrorSuccess) {
      image.values.push_back({std::u16string(name.data(), nameLength), type,
                              std::vector<std::uint8_t>(
                                  data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size))});
    }
  }
  std::vector<std::u16string> subkeys;
  for (std::uint32_t i = 0; s == kErrorSuccess; ++i) {
    std::uint32_t nameLength = static_cast<std::uint32_t>(name.size());
    const Status e = p.RegEnumKeyEx(key, i, name.data(), &nameLength, nullptr);
    if (e == kErrorNoMoreItems) break;
    s = e;
    if (s == kErrorSuccess) subkeys.emplace_back(name.data(), nameLength);
  }
  p.RegCloseKey(key);
  if (s != kErrorSuccess) return s;
  out->push_back(std::move(image));
  for (const std::u16string& subkey : subkeys) {
    s = ExportTree(p, Join(path, subkey), out);
    if (s != kErrorSuccess) return s;
  }
  return kErrorSuccess;
}

// Deletes the key at `path` with everything below it, key by key through its
// parent opened in the 64-bit view (a path from HKLM resolves in the caller's
// own view, which for a 32-bit program on a 64-bit machine is the 32-bit one).
void DeleteTree(Platform& p, const std::u16string& path) {
  const std::size_t slash = path.rfind(u'\\');
  const std::u16string parent = path.substr(0, slash);
  const std::u16string name = path.substr(slash + 1);
  Hkey key = nullptr;
  if (p.RegOpenKeyEx(HkeyLocalMachine(), parent.c_str(), 0, kKeyAllAccess | kKeyWow64_64Key,
                     &key) == kErrorSuccess) {
    DeleteTreeNoLinks(p, key, name);
    p.RegCloseKey(key);
  }
}

class Win32SweepMachine final : public SweepMachine {
 public:
  Platform& platform() override { return platform_; }
  std::size_t RenderEndpoints() const override { return ids_.size(); }
  std::set<std::u16string> ListedDevices() override {
    std::set<std::u16string> out;
    for (const std::u16string& id : ids_) out.insert(AsciiLower(id));
    return out;
  }

  std::vector<RegKeyImage> Export() override {
    std::vector<RegKeyImage> keys;
    Status s = ExportTree(platform_, kProductParent, &keys);
    for (const std::u16string& id : ids_) {
      if (s == kErrorSuccess) s = ExportTree(platform_, test::FxKey(id), &keys);
    }
    // A snapshot that cannot be taken fails the run's checks loudly.
    EXPECT_EQ(s, kErrorSuccess) << "reading the registry back failed";
    return keys;
  }

  // Writes the starting state over whatever an earlier run left. The
  // endpoints are listed once per process: the sweep builds this machine for
  // every run, and Wine's device list does not change meanwhile.
  bool Build(std::string* error) {
    struct Listed {
      std::vector<std::u16string> ids;
      std::string error;
    };
    static const Listed listed = [] {
      Listed l;
      Win32Platform platform;
      const HResult com = platform.CoInitialize();
      l.ids = ListEndpoints(platform, &l.error);
      if (Succeeded(com)) platform.CoUninitialize();
      if (l.error.empty() && l.ids.empty())
        l.error = "the device enumerator lists no render endpoint";
      return l;
    }();
    if (!listed.error.empty()) {
      *error = listed.error;
      return false;
    }
    ids_ = listed.ids;
    Remove();
    for (const RegKeyImage& image : FixtureKeys(ids_)) {
      const Status s = WriteKey(platform_, image);
      if (s != kErrorSuccess) {
        *error = "writing [" + Utf8(image.path) + "] failed with " + std::to_string(s);
        return false;
      }
    }
    return true;
  }

  ~Win32SweepMachine() override { Remove(); }

 private:
  // Leaves the prefix as the fixture found it: no product keys and no
  // FxProperties on the endpoints (Wine's endpoints have none of their own).
  void Remove() {
    DeleteTree(platform_, kProductParent);
    for (const std::u16string& id : ids_) DeleteTree(platform_, test::FxKey(id));
  }

  Win32Platform platform_;
  std::vector<std::u16string> ids_;
};

}  // namespace

bool HaveWin32Backend() { return true; }

std::unique_ptr<SweepMachine> MakeWin32SweepMachine(std::string* whyNot, bool* unavailable) {
  if (!RunningUnderWine()) {
    *whyNot = "only under Wine: on Windows the sweep would rewrite the product's real settings";
    *unavailable = true;
    return nullptr;
  }
  auto machine = std::make_unique<Win32SweepMachine>();
  if (!machine->Build(whyNot)) return nullptr;
  return machine;
}

}  // namespace vexlo::faults
