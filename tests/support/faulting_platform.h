#pragma once

// The tests' one way of failing a platform call: a Platform that forwards
// every call to another one and fails the calls its faults match instead. It
// wraps any backend, the Win32 one included, so a fault test (and the fault
// sweep) runs the same way on the emulated machine and on a real registry,
// COM runtime and device enumerator. A test routes it in as the current
// platform (the fixtures of support/ do) and adds faults to it.
//
// Besides failing calls it keeps: a log of the calls made through it (named
// as the emulated machine names them, see EmulatedMachine::Call), the key
// handles it handed out and not yet closed, and the objects (enumerators,
// collections, devices, property stores and security descriptors) handed out
// and not yet released or freed. Device objects are handed out as wrappers of
// the inner ones, so their methods go through here too; a reference the
// caller forgets keeps its wrapper alive.
//
// Safe to call from several threads; read Calls() only while no other thread
// calls.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/forwarding_platform.h"
#include "platform/platform.h"

namespace vexlo {
class EmulatedMachine;
}

namespace vexlo::faults {

class FaultingPlatform final : public ForwardingPlatform {
 public:
  struct Call {
    std::string operation;
    // A registry call: the key's path below HKEY_LOCAL_MACHINE as the caller
    // spelled it, with "|value name" for value calls; for
    // ConvertStringSecurityDescriptor its SDDL text. A device call: the
    // device's name (see DeviceNames), with "|property key" for GetValue;
    // "Render" or "Capture" for EnumAudioEndpoints; empty otherwise.
    std::u16string path;
    // RegOpenKeyEx and RegCreateKeyEx: the access asked for; 0 otherwise.
    std::uint32_t access = 0;
    // RegOpenKeyEx and RegCreateKeyEx: the options and the subkey path as
    // given (the key's path is `path`).
    std::uint32_t options = 0;
    std::u16string subKey;
  };

  // A fault makes each matching call fail with `status` (a Win32 code for
  // registry and security calls, an HRESULT for COM and device calls; a
  // failing ConvertStringSecurityDescriptor returns false with the last
  // error set to it) and do nothing else: the inner backend never sees it.
  // `operation` empty matches every operation; `pathContains`
  // (case-insensitive, ASCII letters) empty matches every path; `nth` 0
  // fails every match, n only the n-th match (1-based) counted from when the
  // fault was added. Every fault a call matches counts it; the first that
  // fails it gives the status. Calls without a status (AddRef, Release,
  // LocalFree, SetLastError, GetLastError, CoUninitialize) are logged but
  // never failed.
  struct Fault {
    std::string operation;
    std::u16string pathContains;
    std::uint64_t nth = 0;
    std::int32_t status = 0;
  };

  // The name of a device the inner backend handed out, for the paths of its
  // calls; empty when it has none.
  using DeviceNames = std::function<std::u16string(const Device* inner)>;

  explicit FaultingPlatform(Platform& inner, DeviceNames deviceNames = nullptr);
  // Over an emulated machine: devices are named by their endpoint key
  // (EmulatedMachine::DeviceKeyPath).
  explicit FaultingPlatform(EmulatedMachine& machine);
  ~FaultingPlatform() override;
  FaultingPlatform(const FaultingPlatform&) = delete;
  FaultingPlatform& operator=(const FaultingPlatform&) = delete;

  void AddFault(const Fault& fault);
  void ClearFaults();
  // The sweep's one fault at a time: the fault that fails the nth call
  // (1-based, counted from now) of `operation` with `status` replaces every
  // fault; nth 0 only clears them.
  void FailNth(std::string operation, std::uint64_t nth, std::int32_t status);

  const std::vector<Call>& Calls() const { return calls_; }
  // The calls of `operation` logged, failed ones included.
  std::size_t CallCount(std::string_view operation) const;
  void ResetCalls();
  std::size_t OpenHandleCount() const;
  std::size_t LiveObjectCount() const;

  // Every call with a status is logged and may be failed (Guard); those
  // without one are logged and forwarded.
  Status RegOpenKeyEx(Hkey key, const char16_t* subKey, std::uint32_t options, std::uint32_t access,
                      Hkey* result) override;
  Status RegCreateKeyEx(Hkey key, const char16_t* subKey, std::uint32_t reserved,
                        const char16_t* keyClass, std::uint32_t options, std::uint32_t access,
                        const void* securityAttributes, Hkey* result,
                        std::uint32_t* disposition) override;
  Status RegCloseKey(Hkey key) override;
  Status RegQueryValueEx(Hkey key, const char16_t* valueName, std::uint32_t* type,
                         std::uint8_t* data, std::uint32_t* dataSize) override;
  Status RegSetValueEx(Hkey key, const char16_t* valueName, std::uint32_t type,
                       const std::uint8_t* data, std::uint32_t dataSize) override;
  Status RegEnumValue(Hkey key, std::uint32_t index, char16_t* valueName,
                      std::uint32_t* valueNameLength, std::uint32_t* type, std::uint8_t* data,
                      std::uint32_t* dataSize) override;
  Status RegEnumKeyEx(Hkey key, std::uint32_t index, char16_t* name, std::uint32_t* nameLength,
                      FileTime* lastWriteTime) override;
  Status RegDeleteValue(Hkey key, const char16_t* valueName) override;
  Status NtDeleteKey(Hkey key) override;
  Status NtQueryKeyName(Hkey key, std::u16string* name) override;
  bool ConvertStringSecurityDescriptorToSecurityDescriptor(const char16_t* sddl,
                                                           std::uint32_t revision,
                                                           SecurityDescriptor* descriptor) override;
  Status RegSetKeySecurity(Hkey key, std::uint32_t information,
                           SecurityDescriptor descriptor) override;
  void LocalFree(SecurityDescriptor descriptor) override;
  Status GetKeySecuritySddl(Hkey key, std::uint32_t information, std::u16string* sddl) override;
  void SetLastError(std::uint32_t code) override;
  std::uint32_t GetLastError() override;
  HResult CoInitialize() override;
  HResult CoInitializeEx(std::uint32_t flags) override;
  void CoUninitialize() override;
  HResult CoCreateInstance(const Guid& clsid, Unknown* outer, std::uint32_t context,
                           const Guid& iid, void** object) override;

  // Used by the device wrappers, and by every call above.
  // The one way a call is failed: logs `call` and applies the faults; the
  // status of the first fault that fails it, or `forward()`'s result when
  // none does (the inner backend sees only the calls that are not failed).
  template <typename Forward>
  std::int32_t Guard(Call call, Forward&& forward) {
    std::int32_t status = 0;
    if (Enter(std::move(call), &status)) return status;
    return forward();
  }
  template <typename Forward>
  std::int32_t Guard(const char* operation, std::u16string path, Forward&& forward) {
    return Guard(Call{operation, std::move(path), 0, 0, {}}, std::forward<Forward>(forward));
  }
  void Record(const char* operation, std::u16string path = {});
  std::u16string DeviceName(const Device* inner) const;
  // The inner backend's device behind a device this wrapper handed out; any
  // other device as it is.
  static const Device* InnerDevice(const Device* device);
  void ObjectMade();
  void ObjectGone();

 private:
  struct ActiveFault {
    Fault fault;
    std::uint64_t matches = 0;
  };

  // Logs the call and applies the faults: true with *status set when one
  // fails it.
  bool Enter(Call call, std::int32_t* status);
  std::u16string PathOf(Hkey key) const;
  std::u16string Below(Hkey key, const char16_t* subKey) const;
  static std::u16string ValuePath(const std::u16string& keyPath, const char16_t* valueName);
  void Opened(Hkey key, std::u16string path);

  DeviceNames deviceNames_;
  mutable std::mutex mu_;  // guards what follows
  std::vector<Call> calls_;
  std::vector<ActiveFault> faults_;
  std::map<Hkey, std::u16string> keys_;  // handed out, not yet closed
  std::size_t liveObjects_ = 0;
  std::size_t descriptors_ = 0;
};

}  // namespace vexlo::faults
