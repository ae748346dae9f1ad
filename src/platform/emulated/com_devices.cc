// COM apartments and the device API of the emulated machine: an enumerator
// over the MMDevices endpoint keys, collections snapshotting the endpoints at
// enumeration time, devices, and property stores reading the registry live.

#include "ids/guid_text.h"
#include "platform/emulated/emulated_machine.h"
#include "platform/emulated/machine_impl.h"

namespace vexlo {

namespace {

using Impl = EmulatedMachine::Impl;

// {1DA5D803-D492-4EDD-8C23-E0C0FFEE7F0E},4: the endpoint's GUID as text.
constexpr Guid kEndpointGuidFmtid{
    0x1DA5D803, 0xD492, 0x4EDD, {0x8C, 0x23, 0xE0, 0xC0, 0xFF, 0xEE, 0x7F, 0x0E}};
constexpr std::uint32_t kEndpointGuidPid = 4;

// Reference counting shared by every object; the machine counts the live ones.
// Everything an object holds is shared with the tree under the machine's
// lock, so the count changes and the object goes under it too.
template <typename Interface>
class Object : public Interface {
 public:
  // Made under the machine's lock.
  Object(Impl& impl, emulated::SharedPath path) : impl_(impl), path_(std::move(path)) {
    emulated::MachineLock lock(impl_.mu);
    ++impl_.liveObjects;
  }
  ~Object() override { --impl_.liveObjects; }  // under the lock Release holds
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  std::uint32_t AddRef() override {
    emulated::MachineLock lock(impl_.mu);
    impl_.Record("AddRef", [this] { return *path_; });
    return ++refs_;
  }
  const std::u16string& Path() const { return *path_; }
  const Impl* Owner() const { return &impl_; }

  std::uint32_t Release() override {
    emulated::MachineLock lock(impl_.mu);  // the machine's: it outlives this object
    impl_.Record("Release", [this] { return *path_; });
    const std::uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  Impl& impl_;
  const emulated::SharedPath path_;  // shared by a device and its stores

 private:
  std::uint32_t refs_ = 1;
};

// The endpoint's key as the registry holds it now: the key found before while
// it stands (keys never move), else whatever the path names today.
const Impl::KeyPtr& CurrentKey(const Impl& impl, Impl::KeyPtr* known, const std::u16string& path) {
  if (!*known || (*known)->deleted) *known = impl.WalkPath(path);
  return *known;
}

class EmulatedStore final : public Object<PropertyStore> {
 public:
  EmulatedStore(Impl& impl, emulated::SharedPath path, Impl::KeyPtr key, Impl::KeyPtr properties)
      : Object(impl, std::move(path)), key_(std::move(key)), properties_(std::move(properties)) {}

  HResult GetValue(const PropertyKey& key, PropVariant* value) override {
    emulated::MachineLock lock(impl_.mu);
    const std::u16string& keyText = impl_.PropertyKeyName(key);
    impl_.Record("GetValue", [&] { return *path_ + u"|" + keyText; });
    if (value == nullptr) return kEPointer;
    PropVariantClear(value);
    const Impl::KeyPtr& endpoint = CurrentKey(impl_, &key_, *path_);
    if (!endpoint) return kENotFound;
    // The Properties key found before serves while it stands: it is then
    // still below this endpoint key, and the only one of its name.
    if (!properties_ || properties_->deleted) properties_ = endpoint->FindSubkey(u"Properties");
    const emulated::Value* stored = properties_ ? properties_->values.Find(keyText) : nullptr;
    if (stored != nullptr) {
      Fill(*stored, value);
      return kSOk;
    }
    if (key.fmtid == kEndpointGuidFmtid && key.pid == kEndpointGuidPid) {
      // The endpoint's key name, the last part of its path.
      value->vt = kVtLpwstr;
      value->text = path_->substr(path_->rfind(u'\\') + 1);
    }
    return kSOk;
  }

 private:
  // REG_SZ -> VT_LPWSTR up to the first 0, REG_DWORD -> VT_UI4, REG_BINARY ->
  // VT_BLOB; anything else (or a DWORD that is not 4 bytes) -> VT_EMPTY.
  static void Fill(const emulated::Value& v, PropVariant* out) {
    switch (v.type) {
      case kRegSz: {
        out->vt = kVtLpwstr;
        const std::size_t units = v.data.size() / 2;
        std::size_t n = 0;
        while (n < units && (v.data[2 * n] | v.data[2 * n + 1]) != 0) ++n;
        out->text.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
          out->text[i] = static_cast<char16_t>(v.data[2 * i] | (v.data[2 * i + 1] << 8));
        }
        return;
      }
      case kRegDword:
        if (v.data.size() != 4) return;
        out->vt = kVtUi4;
        out->ulVal = static_cast<std::uint32_t>(v.data[0]) |
                     (static_cast<std::uint32_t>(v.data[1]) << 8) |
                     (static_cast<std::uint32_t>(v.data[2]) << 16) |
                     (static_cast<std::uint32_t>(v.data[3]) << 24);
        return;
      case kRegBinary:
        out->vt = kVtBlob;
        out->blob = v.data;
        return;
      default:
        return;
    }
  }

  Impl::KeyPtr key_;
  Impl::KeyPtr properties_;
};

class EmulatedDevice final : public Object<Device> {
 public:
  EmulatedDevice(Impl& impl, emulated::SharedPath path, Impl::KeyPtr key)
      : Object(impl, std::move(path)), key_(std::move(key)) {}

  HResult OpenPropertyStore(std::uint32_t access, PropertyStore** store) override {
    emulated::MachineLock lock(impl_.mu);
    impl_.Record("OpenPropertyStore", [this] { return *path_; });
    if (store == nullptr) return kEPointer;
    *store = nullptr;
    if (access != kStgmRead) return kEInvalidArg;  // the store is read-only here
    const Impl::KeyPtr& key = CurrentKey(impl_, &key_, *path_);
    if (!key) return kENotFound;
    // Found once for every store of the endpoint, with the same care as the
    // stores take.
    Impl::KeyPtr& properties = key->devicePropertiesKey;
    if (!properties || properties->deleted) properties = key->FindSubkey(u"Properties");
    *store = new EmulatedStore(impl_, path_, key, properties);
    return kSOk;
  }

  // "{0.0.0.00000000}." (capture: "{0.0.1.00000000}.") and the endpoint's
  // key name as the collection found it.
  HResult GetId(std::u16string* id) override {
    emulated::MachineLock lock(impl_.mu);
    if (id != nullptr) id->clear();
    impl_.Record("GetId", [this] { return *path_; });
    if (id == nullptr) return kEPointer;
    const std::size_t slash = path_->rfind(u'\\');
    const bool capture = path_->substr(0, slash) == emulated::kCapturePath;
    *id = capture ? u"{0.0.1.00000000}." : u"{0.0.0.00000000}.";
    *id += path_->substr(slash + 1);
    return kSOk;
  }

 private:
  Impl::KeyPtr key_;
};

class EmulatedCollection final : public Object<DeviceCollection> {
 public:
  EmulatedCollection(Impl& impl, emulated::SharedPath path, std::vector<EmulatedDevice*> devices)
      : Object(impl, std::move(path)), devices_(std::move(devices)) {}
  ~EmulatedCollection() override {
    for (EmulatedDevice* d : devices_) d->Release();
  }

  HResult GetCount(std::uint32_t* count) override {
    emulated::MachineLock lock(impl_.mu);
    impl_.Record("GetCount", [this] { return *path_; });
    if (count == nullptr) return kEPointer;
    *count = static_cast<std::uint32_t>(devices_.size());
    return kSOk;
  }

  HResult Item(std::uint32_t index, Device** device) override {
    emulated::MachineLock lock(impl_.mu);
    const auto path = [&] { return index < devices_.size() ? devices_[index]->Path() : *path_; };
    impl_.Record("Item", path);
    if (device == nullptr) return kEPointer;
    *device = nullptr;
    if (index >= devices_.size()) return kEInvalidArg;
    devices_[index]->AddRef();
    *device = devices_[index];
    return kSOk;
  }

 private:
  std::vector<EmulatedDevice*> devices_;  // one reference each
};

class EmulatedEnumerator final : public Object<DeviceEnumerator> {
 public:
  explicit EmulatedEnumerator(Impl& impl)
      : Object(impl, emulated::MakeShared<const std::u16string>()) {}

  HResult EnumAudioEndpoints(std::uint32_t dataFlow, std::uint32_t stateMask,
                             DeviceCollection** devices) override {
    emulated::MachineLock lock(impl_.mu);
    const std::u16string flowPath = dataFlow == kECapture  ? emulated::kCapturePath
                                    : dataFlow == kERender ? emulated::kRenderPath
                                                           : u"";
    impl_.Record("EnumAudioEndpoints", flowPath);
    if (devices == nullptr) return kEPointer;
    *devices = nullptr;
    if (flowPath.empty()) return kEInvalidArg;
    if (stateMask == 0 || stateMask > kDeviceStateMaskAll) return kEInvalidArg;
    std::vector<EmulatedDevice*> found;
    if (const Impl::KeyPtr flow = impl_.WalkPath(flowPath)) {
      found.reserve(flow->subkeys.size());
      for (const auto& [name, endpoint] : flow->subkeys) {
        // A key without a 4-byte REG_DWORD DeviceState is not an endpoint.
        const emulated::Value* state = endpoint->values.Find(u"DeviceState");
        if (state == nullptr || state->type != kRegDword || state->data.size() != 4) continue;
        const std::uint32_t s = static_cast<std::uint32_t>(state->data[0]) |
                                (static_cast<std::uint32_t>(state->data[1]) << 8) |
                                (static_cast<std::uint32_t>(state->data[2]) << 16) |
                                (static_cast<std::uint32_t>(state->data[3]) << 24);
        if ((s & stateMask) == 0) continue;
        if (!endpoint->devicePath) {
          endpoint->devicePath = emulated::MakeShared<const std::u16string>(
              emulated::JoinKeyPath(flowPath, endpoint->name));
        }
        found.push_back(new EmulatedDevice(impl_, endpoint->devicePath, endpoint));
      }
    }
    *devices = new EmulatedCollection(impl_, emulated::MakeShared<const std::u16string>(flowPath),
                                      std::move(found));
    return kSOk;
  }
};

}  // namespace

const std::u16string& Impl::PropertyKeyName(const PropertyKey& key) {
  for (const auto& [known, name] : propertyKeyNames) {
    if (known.fmtid == key.fmtid && known.pid == key.pid) return name;
  }
  propertyKeyNames.emplace_back(key, RenderPropertyKey(key).text);
  return propertyKeyNames.back().second;
}

HResult Impl::CreateEnumerator(void** object) {
  *object = static_cast<DeviceEnumerator*>(new EmulatedEnumerator(*this));
  return kSOk;
}

std::optional<std::u16string> EmulatedMachine::DeviceKeyPath(const Device* device) const {
  const auto* emulated = dynamic_cast<const EmulatedDevice*>(device);
  if (emulated == nullptr || emulated->Owner() != impl_.get()) return std::nullopt;
  emulated::MachineLock lock(impl_->mu);
  return emulated->Path();
}

HResult EmulatedMachine::CoInitialize() {
  emulated::MachineLock lock(impl_->mu);
  impl_->Record("CoInitialize", u"");
  return InitializeApartment(kCoinitApartmentThreaded);
}

HResult EmulatedMachine::CoInitializeEx(std::uint32_t flags) {
  emulated::MachineLock lock(impl_->mu);
  impl_->Record("CoInitializeEx", u"");
  return InitializeApartment(flags);
}

HResult EmulatedMachine::InitializeApartment(std::uint32_t flags) {
  emulated::ThreadState& t = impl_->Thread();
  const std::uint32_t mode = flags & kCoinitApartmentThreaded;
  if (t.comInits == 0) {
    t.comInits = 1;
    t.comMode = mode;
    return kSOk;
  }
  // The other mode is refused and needs no CoUninitialize.
  if (t.comMode != mode) return kRpcEChangedMode;
  ++t.comInits;
  return kSFalse;
}

void EmulatedMachine::CoUninitialize() {
  emulated::MachineLock lock(impl_->mu);
  impl_->Record("CoUninitialize", u"");
  emulated::ThreadState& t = impl_->Thread();
  if (t.comInits > 0) --t.comInits;
}

HResult EmulatedMachine::CoCreateInstance(const Guid& clsid, Unknown* outer,
                                          std::uint32_t /*context*/, const Guid& iid,
                                          void** object) {
  emulated::MachineLock lock(impl_->mu);
  impl_->Record("CoCreateInstance", u"");
  if (object == nullptr) return kEPointer;
  *object = nullptr;
  if (impl_->Thread().comInits == 0) return kCoENotInitialized;
  if (outer != nullptr) return kClassENoAggregation;
  if (clsid != kClsidMMDeviceEnumerator) return kRegdbEClassNotReg;
  if (iid != kIidIMMDeviceEnumerator) return kENoInterface;
  return impl_->CreateEnumerator(object);
}

}  // namespace vexlo
