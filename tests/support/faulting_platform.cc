#include "support/faulting_platform.h"

#include <atomic>
#include <utility>

#include "ids/guid_text.h"
#include "platform/emulated/emulated_machine.h"
#include "platform/emulated/names.h"

namespace vexlo::faults {

namespace {

// Holds one reference to the inner object and forwards AddRef and Release to
// it one for one, so the inner backend sees the caller's references as they
// are; the wrapper goes when its own count reaches 0.
template <typename Interface>
class Wrapper : public Interface {
 public:
  Wrapper(FaultingPlatform& platform, Interface* inner) : platform_(platform), inner_(inner) {
    platform_.ObjectMade();
  }

  std::uint32_t AddRef() override {
    platform_.Record("AddRef");
    inner_->AddRef();
    return ++references_;
  }
  std::uint32_t Release() override {
    platform_.Record("Release");
    inner_->Release();
    const std::uint32_t left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ~Wrapper() override { platform_.ObjectGone(); }

  FaultingPlatform& platform_;
  Interface* inner_;

 private:
  std::atomic<std::uint32_t> references_{1};  // objects may be shared by threads
};

// What the caller receives for an object the inner backend handed out; null
// stays null.
template <typename W, typename Interface>
Interface* Wrap(FaultingPlatform& platform, Interface* inner) {
  return inner == nullptr ? nullptr : new W(platform, inner);
}

class FaultingStore final : public Wrapper<PropertyStore> {
 public:
  FaultingStore(FaultingPlatform& platform, PropertyStore* inner, std::u16string device)
      : Wrapper(platform, inner), device_(std::move(device)) {}
  HResult GetValue(const PropertyKey& key, PropVariant* value) override {
    std::int32_t status = 0;
    const PropertyKeyText text = RenderPropertyKey(key);
    if (platform_.Enter("GetValue", device_ + u"|" + text.text, &status)) return status;
    return inner_->GetValue(key, value);
  }

 private:
  const std::u16string device_;
};

class FaultingDevice final : public Wrapper<Device> {
 public:
  FaultingDevice(FaultingPlatform& platform, Device* inner)
      : Wrapper(platform, inner), name_(platform.DeviceName(inner)) {}
  HResult OpenPropertyStore(std::uint32_t access, PropertyStore** store) override {
    std::int32_t status = 0;
    if (platform_.Enter("OpenPropertyStore", name_, &status)) return status;
    PropertyStore* inner = nullptr;
    const HResult hr = inner_->OpenPropertyStore(access, &inner);
    *store = inner == nullptr ? nullptr : new FaultingStore(platform_, inner, name_);
    return hr;
  }
  const Device* inner() const { return inner_; }

  HResult GetId(std::u16string* id) override {
    std::int32_t status = 0;
    if (platform_.Enter("GetId", name_, &status)) {
      if (id != nullptr) id->clear();
      return status;
    }
    return inner_->GetId(id);
  }

 private:
  const std::u16string name_;
};

class FaultingCollection final : public Wrapper<DeviceCollection> {
 public:
  using Wrapper::Wrapper;
  HResult GetCount(std::uint32_t* count) override {
    std::int32_t status = 0;
    if (platform_.Enter("GetCount", u"", &status)) return status;
    return inner_->GetCount(count);
  }
  HResult Item(std::uint32_t index, Device** device) override {
    std::int32_t status = 0;
    if (platform_.Enter("Item", u"", &status)) return status;
    Device* inner = nullptr;
    const HResult hr = inner_->Item(index, &inner);
    *device = Wrap<FaultingDevice>(platform_, inner);
    return hr;
  }
};

class FaultingEnumerator final : public Wrapper<DeviceEnumerator> {
 public:
  using Wrapper::Wrapper;
  HResult EnumAudioEndpoints(std::uint32_t dataFlow, std::uint32_t stateMask,
                             DeviceCollection** devices) override {
    std::int32_t status = 0;
    const char16_t* flow = dataFlow == kERender    ? u"Render"
                           : dataFlow == kECapture ? u"Capture"
                                                   : u"";
    if (platform_.Enter("EnumAudioEndpoints", flow, &status)) return status;
    DeviceCollection* inner = nullptr;
    const HResult hr = inner_->EnumAudioEndpoints(dataFlow, stateMask, &inner);
    *devices = Wrap<FaultingCollection>(platform_, inner);
    return hr;
  }
};

}  // namespace

FaultingPlatform::FaultingPlatform(Platform& inner, DeviceNames deviceNames)
    : inner_(inner), deviceNames_(std::move(deviceNames)) {}

FaultingPlatform::FaultingPlatform(EmulatedMachine& machine)
    : FaultingPlatform(machine, [&machine](const Device* inner) {
        return machine.DeviceKeyPath(inner).value_or(u"");
      }) {}

// Whatever the caller left open stays the caller's fault; the counts show it,
// and the inner handles are not closed behind its back.
FaultingPlatform::~FaultingPlatform() = default;

void FaultingPlatform::AddFault(const Fault& fault) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.push_back(ActiveFault{fault, 0});
}

void FaultingPlatform::ClearFaults() {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.clear();
}

void FaultingPlatform::FailNth(std::string operation, std::uint64_t nth, std::int32_t status) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.clear();
  if (nth != 0) faults_.push_back(ActiveFault{Fault{std::move(operation), u"", nth, status}, 0});
}

std::size_t FaultingPlatform::CallCount(std::string_view operation) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::size_t n = 0;
  for (const Call& call : calls_) n += call.operation == operation;
  return n;
}

void FaultingPlatform::ResetCalls() {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.clear();
}

std::size_t FaultingPlatform::OpenHandleCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return keys_.size();
}

std::size_t FaultingPlatform::LiveObjectCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return liveObjects_ + descriptors_;
}

void FaultingPlatform::ObjectMade() {
  std::lock_guard<std::mutex> lock(mu_);
  ++liveObjects_;
}

void FaultingPlatform::ObjectGone() {
  std::lock_guard<std::mutex> lock(mu_);
  --liveObjects_;
}

const Device* FaultingPlatform::InnerDevice(const Device* device) {
  const auto* wrapped = dynamic_cast<const FaultingDevice*>(device);
  return wrapped == nullptr ? device : wrapped->inner();
}

std::u16string FaultingPlatform::DeviceName(const Device* inner) const {
  return deviceNames_ && inner != nullptr ? deviceNames_(inner) : std::u16string();
}

void FaultingPlatform::Record(const char* operation, std::u16string path) {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.push_back(Call{operation, std::move(path), 0, 0, {}});
}

bool FaultingPlatform::Enter(const char* operation, std::u16string path, std::int32_t* status,
                             std::uint32_t access, std::uint32_t options, const char16_t* subKey) {
  std::lock_guard<std::mutex> lock(mu_);
  bool failed = false;
  for (ActiveFault& f : faults_) {
    if (!f.fault.operation.empty() && f.fault.operation != operation) continue;
    if (!emulated::NameContains(path, f.fault.pathContains)) continue;
    ++f.matches;
    if (!failed && (f.fault.nth == 0 || f.matches == f.fault.nth)) {
      failed = true;
      *status = f.fault.status;
    }
  }
  calls_.push_back(Call{operation, std::move(path), access, options,
                        subKey != nullptr ? std::u16string(subKey) : std::u16string()});
  return failed;
}

void FaultingPlatform::Opened(Hkey key, std::u16string path) {
  std::lock_guard<std::mutex> lock(mu_);
  keys_[key] = std::move(path);
}

std::u16string FaultingPlatform::PathOf(Hkey key) const {
  if (key == HkeyLocalMachine()) return u"";
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = keys_.find(key);
  return it == keys_.end() ? u"?" : it->second;
}

std::u16string FaultingPlatform::Below(Hkey key, const char16_t* subKey) const {
  std::u16string path = PathOf(key);
  if (subKey != nullptr && *subKey != 0) {
    if (!path.empty()) path.push_back(u'\\');
    path.append(subKey);
  }
  return path;
}

std::u16string FaultingPlatform::ValuePath(const std::u16string& keyPath,
                                           const char16_t* valueName) {
  std::u16string path = keyPath;
  path.push_back(u'|');
  if (valueName != nullptr) path.append(valueName);
  return path;
}

Status FaultingPlatform::RegOpenKeyEx(Hkey key, const char16_t* subKey, std::uint32_t options,
                                      std::uint32_t access, Hkey* result) {
  std::int32_t status = 0;
  std::u16string path = Below(key, subKey);
  if (Enter("RegOpenKeyEx", path, &status, access, options, subKey)) return status;
  const Status s = inner_.RegOpenKeyEx(key, subKey, options, access, result);
  if (s == kErrorSuccess) Opened(*result, std::move(path));
  return s;
}

Status FaultingPlatform::RegCreateKeyEx(Hkey key, const char16_t* subKey, std::uint32_t reserved,
                                        const char16_t* keyClass, std::uint32_t options,
                                        std::uint32_t access, const void* securityAttributes,
                                        Hkey* result, std::uint32_t* disposition) {
  std::int32_t status = 0;
  std::u16string path = Below(key, subKey);
  if (Enter("RegCreateKeyEx", path, &status, access, options, subKey)) return status;
  const Status s = inner_.RegCreateKeyEx(key, subKey, reserved, keyClass, options, access,
                                         securityAttributes, result, disposition);
  if (s == kErrorSuccess) Opened(*result, std::move(path));
  return s;
}

Status FaultingPlatform::RegCloseKey(Hkey key) {
  std::int32_t status = 0;
  if (Enter("RegCloseKey", PathOf(key), &status)) return status;
  const Status s = inner_.RegCloseKey(key);
  if (s == kErrorSuccess) {
    std::lock_guard<std::mutex> lock(mu_);
    keys_.erase(key);
  }
  return s;
}

Status FaultingPlatform::RegQueryValueEx(Hkey key, const char16_t* valueName, std::uint32_t* type,
                                         std::uint8_t* data, std::uint32_t* dataSize) {
  std::int32_t status = 0;
  if (Enter("RegQueryValueEx", ValuePath(PathOf(key), valueName), &status)) return status;
  return inner_.RegQueryValueEx(key, valueName, type, data, dataSize);
}

Status FaultingPlatform::RegSetValueEx(Hkey key, const char16_t* valueName, std::uint32_t type,
                                       const std::uint8_t* data, std::uint32_t dataSize) {
  std::int32_t status = 0;
  if (Enter("RegSetValueEx", ValuePath(PathOf(key), valueName), &status)) return status;
  return inner_.RegSetValueEx(key, valueName, type, data, dataSize);
}

Status FaultingPlatform::RegEnumValue(Hkey key, std::uint32_t index, char16_t* valueName,
                                      std::uint32_t* valueNameLength, std::uint32_t* type,
                                      std::uint8_t* data, std::uint32_t* dataSize) {
  std::int32_t status = 0;
  if (Enter("RegEnumValue", PathOf(key), &status)) return status;
  return inner_.RegEnumValue(key, index, valueName, valueNameLength, type, data, dataSize);
}

Status FaultingPlatform::RegEnumKeyEx(Hkey key, std::uint32_t index, char16_t* name,
                                      std::uint32_t* nameLength, FileTime* lastWriteTime) {
  std::int32_t status = 0;
  if (Enter("RegEnumKeyEx", PathOf(key), &status)) return status;
  return inner_.RegEnumKeyEx(key, index, name, nameLength, lastWriteTime);
}

Status FaultingPlatform::RegDeleteTree(Hkey key, const char16_t* subKey) {
  std::int32_t status = 0;
  if (Enter("RegDeleteTree", Below(key, subKey), &status)) return status;
  return inner_.RegDeleteTree(key, subKey);
}

Status FaultingPlatform::RegDeleteValue(Hkey key, const char16_t* valueName) {
  std::int32_t status = 0;
  if (Enter("RegDeleteValue", ValuePath(PathOf(key), valueName), &status)) return status;
  return inner_.RegDeleteValue(key, valueName);
}

Status FaultingPlatform::NtDeleteKey(Hkey key) {
  std::int32_t status = 0;
  if (Enter("NtDeleteKey", PathOf(key), &status)) return status;
  return inner_.NtDeleteKey(key);
}

Status FaultingPlatform::NtQueryKeyName(Hkey key, std::u16string* name) {
  std::int32_t status = 0;
  if (Enter("NtQueryKeyName", PathOf(key), &status)) return status;
  return inner_.NtQueryKeyName(key, name);
}

bool FaultingPlatform::ConvertStringSecurityDescriptorToSecurityDescriptor(
    const char16_t* sddl, std::uint32_t revision, SecurityDescriptor* descriptor) {
  std::int32_t status = 0;
  if (Enter("ConvertStringSecurityDescriptorToSecurityDescriptor", sddl == nullptr ? u"" : sddl,
            &status)) {
    inner_.SetLastError(static_cast<std::uint32_t>(status));
    return false;
  }
  const bool ok =
      inner_.ConvertStringSecurityDescriptorToSecurityDescriptor(sddl, revision, descriptor);
  if (ok && *descriptor != nullptr) {
    std::lock_guard<std::mutex> lock(mu_);
    ++descriptors_;
  }
  return ok;
}

Status FaultingPlatform::RegSetKeySecurity(Hkey key, std::uint32_t information,
                                           SecurityDescriptor descriptor) {
  std::int32_t status = 0;
  if (Enter("RegSetKeySecurity", PathOf(key), &status)) return status;
  return inner_.RegSetKeySecurity(key, information, descriptor);
}

void FaultingPlatform::LocalFree(SecurityDescriptor descriptor) {
  Record("LocalFree");
  if (descriptor != nullptr) {
    std::lock_guard<std::mutex> lock(mu_);
    if (descriptors_ > 0) --descriptors_;
  }
  inner_.LocalFree(descriptor);
}

Status FaultingPlatform::GetKeySecuritySddl(Hkey key, std::uint32_t information,
                                            std::u16string* sddl) {
  std::int32_t status = 0;
  if (Enter("GetKeySecuritySddl", PathOf(key), &status)) return status;
  return inner_.GetKeySecuritySddl(key, information, sddl);
}

void FaultingPlatform::SetLastError(std::uint32_t code) {
  Record("SetLastError");
  inner_.SetLastError(code);
}

std::uint32_t FaultingPlatform::GetLastError() {
  Record("GetLastError");
  return inner_.GetLastError();
}

HResult FaultingPlatform::CoInitialize() {
  std::int32_t status = 0;
  if (Enter("CoInitialize", u"", &status)) return status;
  return inner_.CoInitialize();
}

HResult FaultingPlatform::CoInitializeEx(std::uint32_t flags) {
  std::int32_t status = 0;
  if (Enter("CoInitializeEx", u"", &status)) return status;
  return inner_.CoInitializeEx(flags);
}

void FaultingPlatform::CoUninitialize() {
  Record("CoUninitialize");
  inner_.CoUninitialize();
}

HResult FaultingPlatform::CoCreateInstance(const Guid& clsid, Unknown* outer, std::uint32_t context,
                                           const Guid& iid, void** object) {
  std::int32_t status = 0;
  if (Enter("CoCreateInstance", u"", &status)) return status;
  void* inner = nullptr;
  const HResult hr = inner_.CoCreateInstance(clsid, outer, context, iid, &inner);
  // Only the device enumerator is served through the seam.
  *object = Wrap<FaultingEnumerator>(*this, static_cast<DeviceEnumerator*>(inner));
  return hr;
}

}  // namespace vexlo::faults
