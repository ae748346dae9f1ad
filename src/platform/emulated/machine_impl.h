#pragma once

// The state behind an EmulatedMachine, shared by its registry, security, COM
// and device files. Everything is guarded by one recursive mutex: object
// methods call back into registry reads while holding it.

#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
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
#include <utility>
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
  std::uint64_t subkeysAdded = 0;  // ever: a path that ended here may name a key now
  // The key's full path, made once when a device first stands for it (the
  // path of a key never changes).
  std::shared_ptr<const std::u16string> devicePath;
  // Its "Properties" subkey as its devices last found it; valid while that
  // key is not deleted.
  std::shared_ptr<Key> devicePropertiesKey;
  bool deleted = false;
  std::uint64_t lastWrite = 0;
  std::optional<KeySecurity> security;  // empty: the default descriptor
  bool securityStored = false;          // set by RegSetKeySecurity or SetKeySddl

  Value* FindValue(std::u16string_view valueName);
  std::shared_ptr<Key> FindSubkey(std::u16string_view keyName) const;
};

// A key's path as its keys spell it, shared by the handles opened on it.
using SharedPath = std::shared_ptr<const std::u16string>;

struct Handle {
  std::shared_ptr<Key> key;
  SharedPath path;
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
  std::vector<std::map<std::uintptr_t, emulated::Handle>::node_type> spareHandles;
  mutable emulated::Handle hklm;  // what Resolve hands out for HKEY_LOCAL_MACHINE
  std::uintptr_t nextHandle = 0x1000;
  Token token = Token::kElevatedAdministrator;
  emulated::Caller caller = emulated::Caller::k64Bit;
  // Paths looked up from the root, by their exact text: the key found or,
  // for a path that names none, the deepest key the walk reached with its
  // subkeysAdded count then. An entry whose key was deleted since, or whose
  // deepest key got a subkey since, is dropped when next looked up.
  struct WalkedPath {
    KeyPtr key;
    emulated::SharedPath storedPath;
    KeyPtr deepest;
    std::uint64_t subkeysAdded = 0;
  };
  // Hashes the last 64 units and the length: paths differ mostly near their
  // end (an endpoint's GUID and the subkey below it), and all of a long path
  // costs more to hash than it spreads.
  struct PathHash {
    std::size_t operator()(const std::u16string& s) const {
      const std::size_t n = s.size() < 64 ? s.size() : 64;
      return std::hash<std::u16string_view>()(std::u16string_view(s).substr(s.size() - n)) ^
             s.size();
    }
  };
  struct PathEqual {
    bool operator()(const std::u16string& a, const std::u16string& b) const {
      return emulated::SameText(a, b);
    }
  };
  using WalkedMap = std::unordered_map<std::u16string, WalkedPath, PathHash, PathEqual>;
  using WalkedEntry = WalkedMap::value_type;
  mutable WalkedMap walked;
  // The entries used last, the most recent first (their nodes stay put
  // until erased).
  mutable std::array<const WalkedEntry*, 4> recentWalks{};
  mutable std::u16string lookupPath;  // FindFromRoot's key buffer
  // What keys without a descriptor of their own grant, per token.
  mutable std::optional<std::uint32_t> defaultGranted[2];
  std::map<std::thread::id, emulated::ThreadState> threads;
  std::vector<Call> calls;  // the log; kept while callLog is set
  bool callLog = true;
  std::uint64_t callTotal = 0;
  // Counts by the literal that names the operation (one name may have
  // several literals: CallCount adds them up). A short list searched by
  // address, the most frequent first: cheaper than hashing for the two
  // dozen operations there are.
  std::vector<std::pair<const char*, std::uint64_t>> callCounts;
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
    for (std::size_t i = 0; i < callCounts.size(); ++i) {
      if (callCounts[i].first != operation) continue;
      ++callCounts[i].second;
      // One step forward when it overtakes the one before.
      if (i > 0 && callCounts[i].second > callCounts[i - 1].second) {
        std::swap(callCounts[i], callCounts[i - 1]);
      }
      return;
    }
    callCounts.emplace_back(operation, 1);
  }
  emulated::ThreadState& Thread();

  // Registry helpers (caller holds mu).
  // nullptr when a part is missing; *deepest (when given) is then the last
  // key reached.
  KeyPtr Walk(const KeyPtr& from, const std::vector<std::u16string_view>& parts,
              std::u16string* path, KeyPtr* deepest = nullptr) const;
  KeyPtr WalkPath(std::u16string_view path) const;
  // The key at `path` below the root, and the path as its keys spell it;
  // nullptr when there is none. Remembers what it found: a pass opens the
  // same few paths of every endpoint again and again.
  KeyPtr FindFromRoot(std::u16string_view path, emulated::SharedPath* storedPath) const;
  KeyPtr CreatePath(std::u16string_view path);                // direct access: default security
  KeyPtr SubkeyOrNew(Key& parent, std::u16string_view name);  // the same for one part
  void RemovePath(std::u16string_view path);
  // Sets a value as direct access does: in place when the name exists.
  void PutValue(Key& key, std::u16string_view name, std::uint32_t type,
                std::vector<std::uint8_t> data);
  std::u16string HandlePath(Hkey key) const;  // "" when not a valid handle
  // Where a call with `access` from `from` to `subKey` lands: true with
  // *rootParts set to its path from the root when the caller's view moves it
  // (only a walk from HKLM that reaches the 32-bit view is moved); false when
  // it resolves where it is named. The common case costs two tests.
  bool ViewPath(const emulated::Handle& from, std::u16string_view subKey, std::uint32_t access,
                std::vector<std::u16string_view>* rootParts) const {
    if (from.key != root || !emulated::ReachesThe32BitView(caller, access)) return false;
    return RedirectedPath(subKey, rootParts);
  }
  bool RedirectedPath(std::u16string_view subKey,
                      std::vector<std::u16string_view>* rootParts) const;
  // Resolves a handle: 0, kErrorInvalidHandle or kErrorKeyDeleted. *out
  // stays valid until the handle is closed (HKLM: until the next Resolve).
  Status Resolve(Hkey key, const emulated::Handle** out) const;
  Hkey NewHandle(KeyPtr key, emulated::SharedPath path, std::uint32_t access);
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
  // The value name of a property key in the Properties key ("{FMTID},pid"),
  // rendered once per key.
  const std::u16string& PropertyKeyName(const PropertyKey& key);
  std::deque<std::pair<PropertyKey, std::u16string>> propertyKeyNames;
};

}  // namespace vexlo
