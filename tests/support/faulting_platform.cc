/*
 * Wraps a Platform so that tests can log its calls, make chosen ones fail and count what was left
 * open. Calls that can fail go to Guard with an operation name, a path and a lambda holding the
 * inner call; the others are only logged through Record. Enumerator, collection, device and store
 * objects are wrapped one level at a time as each is handed out, so calls on them take the same
 * route. Registry handles stay the inner ones, with a map from handle to path that names later
 * calls. The log, faults, key map and counters share mu_, which is released before the inner
 * platform is called.
 */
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
  // Takes over the single reference that came with inner, so no AddRef is made here and
  // references_ starts at 1 to match it.
  Wrapper(FaultingPlatform& platform, Interface* inner) : platform_(platform), inner_(inner) {
    platform_.ObjectMade();
  }

  std::uint32_t AddRef() override {
    platform_.Record("AddRef");
    inner_->AddRef();
    return ++references_;
  }
  // Returns the wrapper's own count, not the inner object's. The inner reference goes first, so
  // after the last Release inner_ may already be destroyed and must not be touched. The result is
  // kept in a local because references_ no longer exists once the wrapper has deleted itself.
  std::uint32_t Release() override {
    platform_.Record("Release");
    inner_->Release();
    const std::uint32_t left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // Runs once per wrapper and balances ObjectMade in the constructor, which keeps LiveObjectCount
  // a count of wrappers rather than of references.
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
  // The template argument W picks the wrapper class; the new object owns the reference that inner
  // carried.
  return inner == nullptr ? nullptr : new W(platform, inner);
}

// Keeps the name of the device it came from, since the store interface gives no way back to it. A
// logged path is that name, a bar and the rendered property key, so a fault can aim at one
// property of one device.
class FaultingStore final : public Wrapper<PropertyStore> {
 public:
  FaultingStore(FaultingPlatform& platform, PropertyStore* inner, std::u16string device)
      : Wrapper(platform, inner), device_(std::move(device)) {}
  HResult GetValue(const PropertyKey& key, PropVariant* value) override {
    const PropertyKeyText text = RenderPropertyKey(key);
    return platform_.Guard("GetValue", device_ + u"|" + text.text,
                           [&] { return inner_->GetValue(key, value); });
  }

 private:
  const std::u16string device_;
};

// Looks up its name once, at construction, and reuses it as the path of its own calls and as the
// prefix for the stores it opens.
class FaultingDevice final : public Wrapper<Device> {
 public:
  FaultingDevice(FaultingPlatform& platform, Device* inner)
      : Wrapper(platform, inner), name_(platform.DeviceName(inner)) {}
  HResult OpenPropertyStore(std::uint32_t access, PropertyStore** store) override {
    return platform_.Guard("OpenPropertyStore", name_, [&] {
      // The inner pointer lands in a local first, so the caller is given the wrapper and its later
      // calls are still logged.
      PropertyStore* inner = nullptr;
      const HResult hr = inner_->OpenPropertyStore(access, &inner);
      *store = inner == nullptr ? nullptr : new FaultingStore(platform_, inner, name_);
      return hr;
    });
  }
  const Device* inner() const { return inner_; }

  HResult GetId(std::u16string* id) override {
    if (id != nullptr) id->clear();  // as a failed call leaves it
    return platform_.Guard("GetId", name_, [&] { return inner_->GetId(id); });
  }

 private:
  const std::u16string name_;
};

class FaultingCollection final : public Wrapper<DeviceCollection> {
 public:
  using Wrapper::Wrapper;
  HResult GetCount(std::uint32_t* count) override {
    return platform_.Guard("GetCount", u"", [&] { return inner_->GetCount(count); });
  }
  HResult Item(std::uint32_t index, Device** device) override {
    return platform_.Guard("Item", u"", [&] {
      Device* inner = nullptr;
      const HResult hr = inner_->Item(index, &inner);
      *device = Wrap<FaultingDevice>(platform_, inner);
      return hr;
    });
  }
};

class FaultingEnumerator final : public Wrapper<DeviceEnumerator> {
 public:
  using Wrapper::Wrapper;
  HResult EnumAudioEndpoints(std::uint32_t dataFlow, std::uint32_t stateMask,
                             DeviceCollection** devices) override {
    // The direction serves as the path, letting a fault hit only render or only capture
    // enumeration. Any other dataFlow value is logged with an empty path.
    const char16_t* flow = dataFlow == kERender    ? u"Render"
                           : dataFlow == kECapture ? u"Capture"
                                                   : u"";
    return platform_.Guard("EnumAudioEndpoints", flow, [&] {
      DeviceCollection* inner = nullptr;
      const HResult hr = inner_->EnumAudioEndpoints(dataFlow, stateMask, &inner);
      *devices = Wrap<FaultingCollection>(platform_, inner);
      return hr;
    });
  }
};

}  // namespace

FaultingPlatform::FaultingPlatform(Platform& inner, DeviceNames deviceNames)
    : ForwardingPlatform(inner), deviceNames_(std::move(deviceNames)) {}

FaultingPlatform::FaultingPlatform(EmulatedMachine& machine)
    : FaultingPlatform(machine, [&machine](const Device* inner) {
        // The lambda holds a reference to machine, so machine must outlive this platform. A device
        // without a key path gets an empty name.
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

// Replaces every fault set so far. Here nth 0 means no fault at all, unlike in a Fault given to
// AddFault, where 0 fails every match. ClearFaults and AddFault each lock mu_, so it must not be
// held here.
void FaultingPlatform::FailNth(std::string operation, std::uint64_t nth, std::int32_t status) {
  ClearFaults();
  if (nth != 0) AddFault(Fault{std::move(operation), u"", nth, status});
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

// Counts handles opened or created through this platform and not yet closed with success; failed
// opens add nothing.
std::size_t FaultingPlatform::OpenHandleCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return keys_.size();
}

// Adds security descriptors still to be freed to the live wrappers, so one zero check covers both.
// A device holding three references counts once.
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

// A null or unwrapped device comes back unchanged, because the cast then yields null.
const Device* FaultingPlatform::InnerDevice(const Device* device) {
  const auto* wrapped = dynamic_cast<const FaultingDevice*>(device);
  return wrapped == nullptr ? device : wrapped->inner();
}

std::u16string FaultingPlatform::DeviceName(const Device* inner) const {
  return deviceNames_ && inner != nullptr ? deviceNames_(inner) : std::u16string();
}

// Only logs: no fault is consulted and no match count moves, so AddRef, Release, LocalFree and the
// last-error calls cannot be failed from here.
void FaultingPlatform::Record(const char* operation, std::u16string path) {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.push_back(Call{operation, std::move(path), 0, 0, {}});
}

// Decides whether a call fails and logs it either way. An empty operation in a fault matches any
// call. Status is written only when the result is true.
bool FaultingPlatform::Enter(Call call, std::int32_t* status) {
  std::lock_guard<std::mutex> lock(mu_);
  bool failed = false;
  for (ActiveFault& f : faults_) {
    if (!f.fault.operation.empty() && f.fault.operation != call.operation) continue;
    if (!emulated::NameContains(call.path, f.fault.pathContains)) continue;
    // Every matching fault counts the call, even after an earlier one has failed it; the first to
    // fire supplies the status. With two faults on one operation, nth 1 and nth 2, the first call
    // fails by the first fault while the second counts 1, and the next call brings it to 2 and
    // fails too.
    ++f.matches;
    if (!failed && (f.fault.nth == 0 || f.matches == f.fault.nth)) {
      failed = true;
      *status = f.fault.status;
    }
  }
  calls_.push_back(std::move(call));
  return failed;
}

// Assigns rather than inserts, so a handle value that is used again takes its new path.
void FaultingPlatform::Opened(Hkey key, std::u16string path) {
  std::lock_guard<std::mutex> lock(mu_);
  keys_[key] = std::move(path);
}

// The local machine root is the empty path, so logged paths start below it. A handle that was not
// opened here, or is already closed, gives "?".
std::u16string FaultingPlatform::PathOf(Hkey key) const {
  if (key == HkeyLocalMachine()) return u"";
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = keys_.find(key);
  return it == keys_.end() ? u"?" : it->second;
}

// Joins without a leading backslash: "A" under the root gives "A", and "B" under that key gives
// "A\B". A null or empty subKey means the key itself.
std::u16string FaultingPlatform::Below(Hkey key, const char16_t* subKey) const {
  std::u16string path = PathOf(key);
  if (subKey != nullptr && *subKey != 0) {
    if (!path.empty()) path.push_back(u'\\');
    path.append(subKey);
  }
  return path;
}

// The bar separates key from value: value "V" of key "A\B" gives "A\B|V", and a null name gives
// "A\B|".
std::u16string FaultingPlatform::ValuePath(const std::u16string& keyPath,
                                           const char16_t* valueName) {
  std::u16string path = keyPath;
  path.push_back(u'|');
  if (valueName != nullptr) path.append(valueName);
  return path;
}

Status FaultingPlatform::RegOpenKeyEx(Hkey key, const char16_t* subKey, std::uint32_t options,
                                      std::uint32_t access, Hkey* result) {
  std::u16string path = Below(key, subKey);
  // The Call receives a copy of path before the lambda runs, which is why the lambda may move the
  // original into the key map.
  return Guard({"RegOpenKeyEx", path, access, options, subKey != nullptr ? subKey : u""}, [&] {
    const Status s = ForwardingPlatform::RegOpenKeyEx(key, subKey, options, access, result);
    if (s == kErrorSuccess) Opened(*result, std::move(path));
    return s;
  });
}

Status FaultingPlatform::RegCreateKeyEx(Hkey key, const char16_t* subKey, std::uint32_t reserved,
                                        const char16_t* keyClass, std::uint32_t options,
                                        std::uint32_t access, const void* securityAttributes,
                                        Hkey* result, std::uint32_t* disposition) {
  std::u16string path = Below(key, subKey);
  return Guard({"RegCreateKeyEx", path, access, options, subKey != nullptr ? subKey : u""}, [&] {
    const Status s = ForwardingPlatform::RegCreateKeyEx(
        key, subKey, reserved, keyClass, options, access, securityAttributes, result, disposition);
    // Recorded whether the key was created or already existed, since both hand out a handle to
    // close.
    if (s == kErrorSuccess) Opened(*result, std::move(path));
    return s;
  });
}

Status FaultingPlatform::RegCloseKey(Hkey key) {
  // The path is looked up before the close, as the entry is gone afterwards. A failed close keeps
  // the entry, so the handle still counts as open.
  return Guard("RegCloseKey", PathOf(key), [&] {
    const Status s = ForwardingPlatform::RegCloseKey(key);
    if (s == kErrorSuccess) {
      std::lock_guard<std::mutex> lock(mu_);
      keys_.erase(key);
    }
    return s;
  });
}

Status FaultingPlatform::RegQueryValueEx(Hkey key, const char16_t* valueName, std::uint32_t* type,
                                         std::uint8_t* data, std::uint32_t* dataSize) {
  return Guard("RegQueryValueEx", ValuePath(PathOf(key), valueName), [&] {
    return ForwardingPlatform::RegQueryValueEx(key, valueName, type, data, dataSize);
  });
}

Status FaultingPlatform::RegSetValueEx(Hkey key, const char16_t* valueName, std::uint32_t type,
                                       const std::uint8_t* data, std::uint32_t dataSize) {
  return Guard("RegSetValueEx", ValuePath(PathOf(key), valueName), [&] {
    return ForwardingPlatform::RegSetValueEx(key, valueName, type, data, dataSize);
  });
}

Status FaultingPlatform::RegEnumValue(Hkey key, std::uint32_t index, char16_t* valueName,
                                      std::uint32_t* valueNameLength, std::uint32_t* type,
                                      std::uint8_t* data, std::uint32_t* dataSize) {
  return Guard("RegEnumValue", PathOf(key), [&] {
    return ForwardingPlatform::RegEnumValue(key, index, valueName, valueNameLength, type, data,
                                            dataSize);
  });
}

Status FaultingPlatform::RegEnumKeyEx(Hkey key, std::uint32_t index, char16_t* name,
                                      std::uint32_t* nameLength, FileTime* lastWriteTime) {
  return Guard("RegEnumKeyEx", PathOf(key), [&] {
    return ForwardingPlatform::RegEnumKeyEx(key, index, name, nameLength, lastWriteTime);
  });
}

Status FaultingPlatform::RegDeleteValue(Hkey key, const char16_t* valueName) {
  return Guard("RegDeleteValue", ValuePath(PathOf(key), valueName),
               [&] { return ForwardingPlatform::RegDeleteValue(key, valueName); });
}

Status FaultingPlatform::NtDeleteKey(Hkey key) {
  return Guard("NtDeleteKey", PathOf(key), [&] { return ForwardingPlatform::NtDeleteKey(key); });
}

Status FaultingPlatform::NtQueryKeyName(Hkey key, std::u16string* name) {
  return Guard("NtQueryKeyName", PathOf(key),
               [&] { return ForwardingPlatform::NtQueryKeyName(key, name); });
}

bool FaultingPlatform::ConvertStringSecurityDescriptorToSecurityDescriptor(
    const char16_t* sddl, std::uint32_t revision, SecurityDescriptor* descriptor) {
  // Tells an injected failure, where the lambda never ran, from a conversion the inner platform
  // refused. In the second case the inner last error must stand and is not overwritten. The
  // qualified SetLastError call below also keeps this step out of the log.
  bool made = false;
  bool converted = false;
  const std::int32_t status = Guard(
      "ConvertStringSecurityDescriptorToSecurityDescriptor", sddl == nullptr ? u"" : sddl, [&] {
        made = true;
        converted = ForwardingPlatform::ConvertStringSecurityDescriptorToSecurityDescriptor(
            sddl, revision, descriptor);
        if (converted && *descriptor != nullptr) {
          std::lock_guard<std::mutex> lock(mu_);
          ++descriptors_;
        }
        return kErrorSuccess;
      });
  // A failed conversion is false with the status as the last error.
  if (!made) ForwardingPlatform::SetLastError(static_cast<std::uint32_t>(status));
  return converted;
}

Status FaultingPlatform::RegSetKeySecurity(Hkey key, std::uint32_t information,
                                           SecurityDescriptor descriptor) {
  return Guard("RegSetKeySecurity", PathOf(key),
               [&] { return ForwardingPlatform::RegSetKeySecurity(key, information, descriptor); });
}

void FaultingPlatform::LocalFree(SecurityDescriptor descriptor) {
  Record("LocalFree");
  if (descriptor != nullptr) {
    std::lock_guard<std::mutex> lock(mu_);
    // Stops at zero, so freeing a descriptor that was not counted cannot wrap the counter. A null
    // descriptor is logged and forwarded but leaves the count alone.
    if (descriptors_ > 0) --descriptors_;
  }
  ForwardingPlatform::LocalFree(descriptor);
}

Status FaultingPlatform::GetKeySecuritySddl(Hkey key, std::uint32_t information,
                                            std::u16string* sddl) {
  return Guard("GetKeySecuritySddl", PathOf(key),
               [&] { return ForwardingPlatform::GetKeySecuritySddl(key, information, sddl); });
}

void FaultingPlatform::SetLastError(std::uint32_t code) {
  Record("SetLastError");
  ForwardingPlatform::SetLastError(code);
}

std::uint32_t FaultingPlatform::GetLastError() {
  Record("GetLastError");
  return ForwardingPlatform::GetLastError();
}

HResult FaultingPlatform::CoInitialize() {
  return Guard("CoInitialize", u"", [&] { return ForwardingPlatform::CoInitialize(); });
}

HResult FaultingPlatform::CoInitializeEx(std::uint32_t flags) {
  return Guard("CoInitializeEx", u"", [&] { return ForwardingPlatform::CoInitializeEx(flags); });
}

void FaultingPlatform::CoUninitialize() {
  Record("CoUninitialize");
  ForwardingPlatform::CoUninitialize();
}

HResult FaultingPlatform::CoCreateInstance(const Guid& clsid, Unknown* outer, std::uint32_t context,
                                           const Guid& iid, void** object) {
  return Guard("CoCreateInstance", u"", [&] {
    // The cast back from void* below relies on the inner platform having stored a DeviceEnumerator
    // pointer here; null passes through Wrap as null.
    void* inner = nullptr;
    const HResult hr = ForwardingPlatform::CoCreateInstance(clsid, outer, context, iid, &inner);
    // Only the device enumerator is served through the seam.
    *object = Wrap<FaultingEnumerator>(*this, static_cast<DeviceEnumerator*>(inner));
    return hr;
  });
}

}  // namespace vexlo::faults
