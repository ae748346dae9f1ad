#include <windows.h>

#include <cstdlib>
#include <string>

#include "backend.h"
#include "platform/win32/win32_platform.h"

namespace vexlo::contract {

namespace {

class Win32TestBackend final : public Backend {
 public:
  Platform& platform() override { return platform_; }
  bool emulated() const override { return false; }
  bool wine() const override { return RunningUnderWine(); }
  std::optional<std::size_t> OpenHandleCount() const override { return std::nullopt; }
  std::optional<std::size_t> LiveObjectCount() const override { return std::nullopt; }
  std::vector<KnownEndpoint> PrepareEndpoints() override { return {}; }
  void DeleteValue(std::u16string_view path, std::u16string_view name) override {
    const std::u16string p(path);
    const std::u16string n(name);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<const wchar_t*>(p.c_str()), 0,
                      KEY_SET_VALUE | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS) {
      RegDeleteValueW(key, reinterpret_cast<const wchar_t*>(n.c_str()));
      RegCloseKey(key);
    }
  }
  std::vector<emulated::Caller> Callers() const override { return {HostCaller()}; }
  void PlayCaller(emulated::Caller caller) override {
    if (caller != HostCaller()) std::abort();  // a process cannot change its bitness
  }

 private:
  Win32Platform platform_;
};

}  // namespace

BackendInfo Win32Backend() {
  return {"Win32", [] { return std::unique_ptr<Backend>(new Win32TestBackend()); }};
}

}  // namespace vexlo::contract
