#include "backend.h"
#include "platform/emulated/emulated_machine.h"

namespace vexlo::contract {

namespace {

constexpr char16_t kRenderPath[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\";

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
      const std::u16string key = kRenderPath + endpoint.id;
      machine_.SetDword(key, u"DeviceState", endpoint.state);
      machine_.CreateKey(key + u"\\Properties");
    }
    return endpoints;
  }
  void DeleteValue(std::u16string_view path, std::u16string_view name) override {
    RegEdit edit;
    edit.kind = RegEdit::Kind::kDeleteValue;
    edit.path = std::u16string(path);
    edit.value.name = std::u16string(name);
    machine_.Apply({edit});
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
