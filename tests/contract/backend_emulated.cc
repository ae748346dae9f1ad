/*
 * Puts an EmulatedMachine behind the Backend interface. The machine is both the platform the tests
 * call and the store the helpers here write to by path, so what PrepareEndpoints and the
 * counted-name methods set up is found by later calls on the platform. Each backend the factory
 * makes owns a new machine, and no registry state passes from one to the next.
 */
#include "backend.h"
#include "platform/emulated/emulated_machine.h"

namespace vexlo::contract {

namespace {

constexpr char16_t kRenderPath[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\";

// Copies both parts by their length, not up to a NUL, so a name that holds one stays whole: a
// parent of one unit and a name of three, the middle one a NUL, give a path of five units.
std::u16string Join(std::u16string_view parent, std::u16string_view name) {
  std::u16string path(parent);
  path.push_back(u'\\');
  path.append(name);
  return path;
}

class EmulatedTestBackend final : public Backend {
 public:
  Platform& platform() override { return machine_; }
  bool emulated() const override { return true; }
  bool wine() const override { return false; }
  std::optional<std::size_t> OpenHandleCount() const override { return machine_.OpenHandleCount(); }
  std::optional<std::size_t> LiveObjectCount() const override { return machine_.LiveObjectCount(); }
  std::vector<KnownEndpoint> PrepareEndpoints() override {
    const std::vector<KnownEndpoint> endpoints = {
        {u"{0A1B2C3D-0000-4000-8000-000000000001}", kDeviceStateActive},
        {u"{0A1B2C3D-0000-4000-8000-000000000002}", kDeviceStateDisabled},
        {u"{0A1B2C3D-0000-4000-8000-000000000003}", kDeviceStateNotPresent},
        {u"{0A1B2C3D-0000-4000-8000-000000000004}", kDeviceStateUnplugged},
    };
    for (const KnownEndpoint& endpoint : endpoints) {
      // kRenderPath already ends in a backslash, so the id is appended directly; Join would put in
      // a second one.
      const std::u16string key = kRenderPath + endpoint.id;
      machine_.SetDword(key, u"DeviceState", endpoint.state);
      machine_.CreateKey(key + u"\\Properties");
    }
    return endpoints;
  }
  Status CreateKeyCounted(Hkey, std::u16string_view parentPath, std::u16string_view name) override {
    machine_.CreateKey(Join(parentPath, name));
    return kErrorSuccess;
  }
  Status SetDwordCounted(Hkey, std::u16string_view keyPath, std::u16string_view name,
                         std::uint32_t value) override {
    machine_.SetDword(keyPath, name, value);
    return kErrorSuccess;
  }
  Status DeleteKeyCounted(Hkey, std::u16string_view parentPath, std::u16string_view name) override {
    const std::u16string path = Join(parentPath, name);
    // The machine's delete gives no status here, so a missing key is looked for first. Deleting
    // the same name twice returns success, then kErrorFileNotFound.
    if (!machine_.KeyExists(path)) return kErrorFileNotFound;
    machine_.DeleteKey(path);
    return kErrorSuccess;
  }
  Status DeleteTree(Hkey key, const char16_t* subKey) override {
    return machine_.RegDeleteTree(key, subKey);
  }
  std::vector<emulated::Caller> Callers() const override {
    return {emulated::Caller::k64Bit, emulated::Caller::k32BitOn64Bit,
            emulated::Caller::k32BitMachine};
  }
  void PlayCaller(emulated::Caller caller) override { machine_.SetCaller(caller); }

 private:
  EmulatedMachine machine_;
};

}  // namespace

BackendInfo EmulatedBackend() {
  return {"Emulated", [] { return std::unique_ptr<Backend>(new EmulatedTestBackend()); }};
}

}  // namespace vexlo::contract
