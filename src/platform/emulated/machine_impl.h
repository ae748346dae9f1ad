#pragma once

// The state behind an EmulatedMachine, shared by its registry, security, COM
// and device files. Everything is guarded by one recursive mutex: object
// methods call back into registry reads while holding it.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "platform/emulated/emulated_machine.h"
#include "platform/emulated/names.h"
#include "platform/emulated/security.h"

namespace vexlo::emulated {

struct Value {
  std::u16string name;
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
};

// What a key holds of its security once it has a descriptor of its own
// (applied, or inherited when the key was created through the API).
struct KeySecurity {
  Trustee owner;
  std::optional<Trustee> group;
  std::optional<Dacl> dacl;  // empty: a null DACL
};

struct Key {
  std::u16string name;
  std::vector<Value> values;  // in the order first written
  std::map<std::u16string, std::shared_ptr<Key>, NameLessThan> subkeys;
  bool deleted = false;
  std::uint64_t lastWrite = 0;
  std::optional<KeySecurity> security;  // empty: the default descriptor
  bool securityStored = false;          // set by RegSetKeySecurity or SetKeySddl

  Value* FindValue(std::u16string_view valueName);
  std::shared_ptr<Key> FindSubkey(std::u16string_view keyName) const;
};

struct Handle {
  std::shared_ptr<Key> key;
  std::u16string path;
  std::uint32_t access = 0;
};

struct ThreadState {
  int comInits = 0;
  std::uint32_t comMode = 0;
  std::uint32_t lastError = 0;
};

struct DescriptorObject {
  Descriptor descriptor;
};

inline constexpr char16_t kRenderPath[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render";
inline constexpr char16_t kCapturePath[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Capture";

}  // namespace vexlo::emulated

namespace vexlo {

struct EmulatedMachine::Impl {
  using Key = emulated::Key;
  using KeyPtr = std::shared_ptr<emulated::Key>;

  mutable std::recursive_mutex mu;
  KeyPtr root = std::make_shared<emulated::Key>();
  std::map<std::uintptr_t, emulated::Handle> handles;
  mutable emulated::Handle hklm;  // what Resolve hands out for HKEY_LOCAL_MACHINE
  std::uintptr_t nextHandle = 0x1000;
  Token token = Token::kElevatedAdministrator;
  std::map<std::thread::id, emulated::ThreadState> threads;
  std::vector<Call> calls;  // the log; kept while callLog is set
  bool callLog = true;
  std::uint64_t callTotal = 0;
  // Counts by the literal that names the operation (one name may have
  // several literals: CallCount adds them up).
  std::unordered_map<const char*, std::uint64_t> callCounts;
  struct ActiveFault {
    Fault fault;
    std::uint64_t matches = 0;
  };
  std::vector<ActiveFault> faults;
  std::set<const emulated::DescriptorObject*> descriptors;
  std::size_t liveObjects = 0;
  std::uint64_t clock = 0;

  ~Impl();

  // Records the call and, when `failable`, applies the faults: true with
  // *status set when a fault fails the call.
  bool Enter(const char* operation, std::u16string path, bool failable, std::int32_t* status);
  void Record(const char* operation, std::u16string path);
  // The same with the path made by `makePath()` only when the log or a fault
  // needs it: a pass makes millions of calls, most of them with neither.
  template <typename MakePath,
            typename = std::enable_if_t<std::is_invocable_r_v<std::u16string, MakePath>>>
  bool Enter(const char* operation, MakePath&& makePath, bool failable, std::int32_t* status) {
    if (callLog || (failable && !faults.empty())) {
      return Enter(operation, std::u16string(makePath()), failable, status);
    }
    Count(operation);
    return false;
  }
  template <typename MakePath,
            typename = std::enable_if_t<std::is_invocable_r_v<std::u16string, MakePath>>>
  void Record(const char* operation, MakePath&& makePath) {
    if (callLog) {
      Record(operation, std::u16string(makePath()));
    } else {
      Count(operation);
    }
  }
  void Count(const char* operation) {
    ++callTotal;
    ++callCounts[operation];
  }
  emulated::ThreadState& Thread();

  // Registry helpers (caller holds mu).
  KeyPtr Walk(const KeyPtr& from, const std::vector<std::u16string_view>& parts,
              std::u16string* path) const;
  KeyPtr WalkPath(std::u16string_view path) const;
  KeyPtr CreatePath(std::u16string_view path);  // direct access: default security
  void RemovePath(std::u16string_view path);
  std::u16string HandlePath(Hkey key) const;  // "" when not a valid handle
  // Resolves a handle: 0, kErrorInvalidHandle or kErrorKeyDeleted. *out
  // stays valid until the handle is closed (HKLM: until the next Resolve).
  Status Resolve(Hkey key, const emulated::Handle** out) const;
  Hkey NewHandle(KeyPtr key, std::u16string path, std::uint32_t access);
  std::uint64_t Tick() { return ++clock; }

  // Security helpers (caller holds mu).
  const std::vector<std::u16string>& TokenSids() const;
  emulated::Trustee Creator() const;
  std::uint32_t Granted(const Key& key) const;
  const std::optional<emulated::Dacl>& EffectiveDacl(const Key& key) const;
  emulated::KeySecurity EffectiveSecurity(const Key& key) const;
  std::u16string SecuritySddl(const Key& key, std::uint32_t information) const;
  // Checks a requested access against what the key grants; the mask the
  // handle gets, or nullopt when denied.
  std::optional<std::uint32_t> CheckAccess(const Key& key, std::uint32_t access) const;

  // Devices.
  HResult CreateEnumerator(void** object);
};

}  // namespace vexlo
