#pragma once

// The platforms the contract tests run against. Every backend the build has
// is listed: the emulated machine always, the Win32 platform in a Windows
// build (under Wine when the tests run on Linux).

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/emulated/views.h"
#include "platform/platform.h"

namespace vexlo::contract {

// A render endpoint the device tests can rely on being there.
struct KnownEndpoint {
  std::u16string id;  // braced GUID text, the endpoint's key name below Render
  std::uint32_t state = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;

  virtual Platform& platform() = 0;

  // True for the emulated machine, false for the real platform.
  virtual bool emulated() const = 0;

  // True when the registry, COM and devices are Wine's own; the tests then
  // expect Wine's orders where Wine differs from Windows.
  virtual bool wine() const = 0;

  // Open key handles and live COM objects; nullopt where the backend cannot
  // count them.
  virtual std::optional<std::size_t> OpenHandleCount() const = 0;
  virtual std::optional<std::size_t> LiveObjectCount() const = 0;

  // The render endpoints the backend is known to have after Prepare. On the
  // emulated machine they are made here; Wine's ALSA null device gives one
  // active endpoint whose id the tests learn from the device itself, so the
  // list holds only what is certain.
  virtual std::vector<KnownEndpoint> PrepareEndpoints() = 0;

  // Names as the native API counts them, which may hold a NUL (the Win32
  // calls take NUL-terminated names and cannot make or name such a key or
  // value): a subkey `name` of `parent`, a REG_DWORD value `name` of `key`,
  // and deleting such a subkey again (no NUL-terminated name reaches it).
  // The paths below HKLM name the same keys as the handles; the emulated
  // machine works on them by direct access, the Win32 backend through
  // ntdll on the handles.
  virtual Status CreateKeyCounted(Hkey parent, std::u16string_view parentPath,
                                  std::u16string_view name) = 0;
  virtual Status SetDwordCounted(Hkey key, std::u16string_view keyPath, std::u16string_view name,
                                 std::uint32_t value) = 0;
  virtual Status DeleteKeyCounted(Hkey parent, std::u16string_view parentPath,
                                  std::u16string_view name) = 0;

  // RegDeleteTree: the key `subKey` names below `key` (null: the key's own
  // values and subkeys) with everything below it, by name, so following the
  // links it meets. No call of the seam (the library deletes key by key);
  // the tests pin what it does, and clear their keys with it.
  virtual Status DeleteTree(Hkey key, const char16_t* subKey) = 0;

  // The callers whose registry views the backend can play: the emulated
  // machine each of them, the real platform only this process as it runs
  // (HostCaller). PlayCaller takes one of them.
  virtual std::vector<emulated::Caller> Callers() const = 0;
  virtual void PlayCaller(emulated::Caller caller) = 0;
};

struct BackendInfo {
  std::string name;
  std::function<std::unique_ptr<Backend>()> make;
};

BackendInfo EmulatedBackend();
BackendInfo Win32Backend();

// Every backend of this build; the list is chosen by file in CMake.
std::vector<BackendInfo> AllBackends();

// Host facts.
bool RunningUnderWine();
std::uint32_t CurrentProcessId();
// This process as a registry caller: a 64-bit program, a 32-bit one on a
// 64-bit machine (WOW64), or one on a 32-bit machine.
emulated::Caller HostCaller();

}  // namespace vexlo::contract
