#pragma once

// The state behind an EmulatedMachine, shared by its registry, security, COM
// and device files. Everything is guarded by one recursive lock: object
// methods call back into registry reads while holding it.

#include <cstdint>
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

// Keys and their paths are shared by the tree, handles, devices and stores.
template <typename T>
using Shared = std::shared_ptr<T>;
template <typename T, typename... Args>
Shared<T> MakeShared(Args&&... args) {
  return std::make_shared<T>(std::forward<Args>(args)...);
}

struct Key;

// A key's subkeys by name, in enumeration order. Enumerating them by
// increasing index costs constant time a step: the place of the last index
// asked is remembered, and kept as subkeys come and go (an insertion or
// removal before it moves its index by one), so that a caller that deletes
// the key it just enumerated and asks for the same index again is served at
// once too. A map of the standard library with that cursor beside it.
class Subkeys {
 public:
  using Map = std::map<std::u16string, Shared<Key>, NameLessThan>;
  using iterator = Map::iterator;
  using const_iterator = Map::const_iterator;

  iterator begin() { return map_.begin(); }
  iterator end() { return map_.end(); }
  const_iterator begin() const { return map_.begin(); }
  const_iterator end() const { return map_.end(); }
  std::size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  template <typename Name>
  iterator find(const Name& name) {
    return map_.find(name);
  }
  template <typename Name>
  const_iterator find(const Name& name) const {
    return map_.find(name);
  }
  template <typename Name>
  iterator lower_bound(const Name& name) {
    return map_.lower_bound(name);
  }
  template <typename... Args>
  std::pair<iterator, bool> emplace(Args&&... args) {
    const auto placed = map_.emplace(std::forward<Args>(args)...);
    if (placed.second) Inserted(placed.first);
    return placed;
  }
  template <typename... Args>
  iterator emplace_hint(const_iterator hint, Args&&... args) {
    const std::size_t before = map_.size();
    const iterator at = map_.emplace_hint(hint, std::forward<Args>(args)...);
    if (map_.size() != before) Inserted(at);
    return at;
  }
  iterator erase(iterator it) { return erase(const_iterator(it)); }
  iterator erase(const_iterator it) {
    if (cursorValid_) {
      if (it == cursor_) {
        ++cursor_;  // the next subkey takes the index
      } else if (cursor_ == map_.end() || NameLess(it->first, cursor_->first)) {
        --cursorIndex_;
      }
    }
    return map_.erase(it);
  }
  std::size_t erase(std::u16string_view name) {
    const const_iterator it = map_.find(name);
    if (it == map_.end()) return 0;
    erase(it);
    return 1;
  }
  void clear() {
    cursorValid_ = false;
    map_.clear();
  }

  // The subkey at `index` in enumeration order; end() past the last.
  const_iterator At(std::size_t index) const;

 private:
  void Inserted(const_iterator at) {
    if (cursorValid_ && (cursor_ == map_.end() || NameLess(at->first, cursor_->first))) {
      ++cursorIndex_;
    }
  }

  Map map_;
  mutable bool cursorValid_ = false;
  mutable std::size_t cursorIndex_ = 0;  // the index of cursor_ (size() at the end)
  mutable const_iterator cursor_;
};

// A key's values in the order first written, found by name. The values of a
// key of a few are compared one by one, as cheap as it gets: the passes
// touch keys of a handful of values tens of millions of times. Past
// kIndexAbove values the list keeps a hash index, from the name as folded to
// its place, so that finding, setting and deleting a value take constant
// time however many a user planted. A value deleted from an indexed list
// leaves a gap, which the index skips; the gaps go (the list is compacted)
// before the next enumeration reaches past the first of them, and as soon as
// they outnumber the values, so that deleting every value one after
// another costs time linear in their number.
class ValueList {
 public:
  static constexpr std::size_t kIndexAbove = 16;

  ValueList() = default;
  ValueList(const ValueList&) = delete;
  ValueList& operator=(const ValueList&) = delete;

  std::size_t size() const { return values_.size() - gaps_; }
  bool empty() const { return size() == 0; }
  // The value at `index` in enumeration order; nullptr past the last.
  const Value* At(std::size_t index) const {
    if (index >= size()) return nullptr;
    // Up to the first gap a value's place is its index.
    if (gaps_ != 0 && index >= firstGap_) Compact();
    return &values_[index];
  }
  // Every value in enumeration order.
  const std::vector<Value>& InOrder() const {
    if (gaps_ != 0) Compact();
    return values_;
  }
  Value* Find(std::u16string_view name) {
    return const_cast<Value*>(std::as_const(*this).Find(name));
  }
  const Value* Find(std::u16string_view name) const {
    if (index_) return FindIndexed(name);
    for (const Value& v : values_) {
      if (NameEqual(v.name, name)) return &v;
    }
    return nullptr;
  }
  // Sets a value: in place when the name is there (the value keeps its place
  // and its first spelling), else at the end. The name (a view, or a string
  // to move from) is copied only for a new value.
  template <typename Name>
  void Put(Name&& name, std::uint32_t type, std::vector<std::uint8_t> data) {
    if (Value* v = Find(std::u16string_view(name))) {
      v->type = type;
      v->data = std::move(data);
      return;
    }
    values_.push_back(Value{std::u16string(std::forward<Name>(name)), type, std::move(data)});
    if (index_ || values_.size() > kIndexAbove) Appended();
  }
  // Deletes the value of that name; false when there is none.
  bool Erase(std::u16string_view name);
  void clear() {
    values_.clear();
    gaps_ = 0;
    index_.reset();
  }

 private:
  struct Index {
    // Places in values_ plus one, 0 for an empty cell; a power of two of
    // them, at least twice the places in values_ (gaps included), probed
    // linearly from the cell that the top bits of the name's hash choose. A
    // deleted value's cell stays until the next rebuild: gap tells it apart.
    std::vector<std::uint32_t> cells;
    int shift = 64;         // 64 less log2 of cells.size()
    std::vector<bool> gap;  // by place: the value there was deleted
    std::size_t Start(std::u16string_view name) const;
    void Insert(std::u16string_view name, std::size_t place);
  };
  const Value* FindIndexed(std::u16string_view name) const;
  // The place in values_ of the value of that name, or none (the largest
  // size_t).
  std::size_t Place(std::u16string_view name) const;
  // Indexes the value just put at the end (or builds the index).
  void Appended();
  // Rebuilds the index over values_; drops it at kIndexAbove places or
  // fewer without gaps.
  void Reindex() const;
  // Drops the gaps, keeping the order, and reindexes.
  void Compact() const;

  mutable std::vector<Value> values_;  // gaps included
  mutable std::size_t gaps_ = 0;       // only an indexed list has any
  mutable std::size_t firstGap_ = 0;   // the lowest place of a gap, while there is one
  mutable std::unique_ptr<Index> index_;
};

struct Key {
  std::u16string name;
  ValueList values;  // in the order first written
  Subkeys subkeys;
  std::uint64_t subkeysAdded = 0;  // ever: a path that ended here may name a key now
  // The key's full path, made once when a device first stands for it (the
  // path of a key never changes).
  Shared<const std::u16string> devicePath;
  // Its "Properties" subkey as its devices last found it; valid while that
  // key is not deleted.
  Shared<Key> devicePropertiesKey;
  bool deleted = false;
  // A registry link (created with REG_OPTION_CREATE_LINK): its value
  // "SymbolicLinkValue" names the target, which the registry calls reach in
  // its place (links.cc). Direct access sees the key itself.
  bool link = false;
  std::uint64_t lastWrite = 0;
  std::optional<KeySecurity> security;  // empty: the default descriptor
  bool securityStored = false;          // set by RegSetKeySecurity or SetKeySddl
  // The DACL a subkey created here gets (InheritDacl of this key's effective
  // DACL) and the creator it was made for: made by the first create below
  // it, dropped by SetSecurity.
  mutable std::optional<std::pair<std::u16string, emulated::Dacl>> childDacl;

  // Every change of `security` goes through here.
  void SetSecurity(std::optional<KeySecurity> s) {
    security = std::move(s);
    childDacl.reset();
  }

  Shared<Key> FindSubkey(std::u16string_view keyName) const;
};

// A key's path as its keys spell it, shared by the handles opened on it.
using SharedPath = Shared<const std::u16string>;

struct Handle {
  Shared<Key> key;
  SharedPath path;
  std::uint32_t access = 0;
};

struct ThreadState {
  int comInits = 0;
  std::uint32_t comMode = 0;
  std::uint32_t lastError = 0;
};

// The machine's lock: recursive, since objects call back into registry reads
// while holding it.
using MachineMutex = std::recursive_mutex;
using MachineLock = std::lock_guard<MachineMutex>;

struct DescriptorObject {
  Descriptor descriptor;
};

// A caller's name or path up to its terminator (null: the empty name).
inline std::u16string_view View(const char16_t* s) {
  return s == nullptr ? std::u16string_view() : std::u16string_view(s);
}

inline std::uintptr_t HandleValue(Hkey key) { return reinterpret_cast<std::uintptr_t>(key); }

inline bool IsHklm(Hkey key) { return HandleValue(key) == HandleValue(HkeyLocalMachine()); }

// The access bits that choose a registry view rather than ask for a right.
inline constexpr std::uint32_t kWow64Bits = kKeyWow64_64Key | kKeyWow64_32Key;

// Marks a subtree deleted so that handles still open on it report
// ERROR_KEY_DELETED.
void MarkDeleted(Key& key);

inline constexpr char16_t kRenderPath[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render";
inline constexpr char16_t kCapturePath[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Capture";

}  // namespace vexlo::emulated

namespace vexlo {

struct EmulatedMachine::Impl {
  using Key = emulated::Key;
  using KeyPtr = emulated::Shared<emulated::Key>;

  mutable emulated::MachineMutex mu;
  KeyPtr root = emulated::MakeShared<emulated::Key>();
  // The open handles by value (values are never reused).
  std::unordered_map<std::uintptr_t, emulated::Handle> handles;
  // The open handle of that value, or nullptr.
  emulated::Handle* FindHandle(std::uintptr_t value);
  const emulated::Handle* FindHandle(std::uintptr_t value) const;
  bool CloseHandle(std::uintptr_t value);
  mutable emulated::Handle hklm;  // what Resolve hands out for HKEY_LOCAL_MACHINE
  std::uintptr_t nextHandle = 0x1000;
  Token token = Token::kElevatedAdministrator;
  emulated::Caller caller = emulated::Caller::k64Bit;
  // Paths looked up from the root, by their exact text: the key found or,
  // for a path that names none, the deepest key the walk reached with its
  // subkeysAdded count then. An entry whose key was deleted since, or whose
  // deepest key got a subkey since, is dropped when next looked up.
  //
  // The walks are plain (direct access names keys where they are): an entry
  // also says whether a key before the last one reached is a link, so that a
  // registry call knows when it must follow links instead (links are never
  // remembered as followed: a link's target can change at any time). A key
  // on a remembered path can become a link only through Apply, which then
  // forgets every entry (InvalidateWalks); a link created as a new key is on
  // no remembered path that found a key, and a path that found none is
  // dropped when its deepest key gets the new subkey.
  struct WalkedPath {
    KeyPtr key;
    emulated::SharedPath storedPath;
    KeyPtr deepest;
    std::uint64_t subkeysAdded = 0;
    bool linkOnTheWay = false;
  };
  mutable std::unordered_map<std::u16string, WalkedPath> walked;
  mutable std::u16string lookupPath;  // FindFromRoot's key buffer
  // What keys without a descriptor of their own grant, per token.
  mutable std::optional<std::uint32_t> defaultGranted[2];
  std::map<std::thread::id, emulated::ThreadState> threads;
  std::vector<Call> calls;  // the log; kept while callLog is set
  bool callLog = true;
  std::uint64_t callTotal = 0;
  // Counts by the literal that names the operation (one name may have
  // several literals: CallCount adds them up).
  std::unordered_map<const char*, std::uint64_t> callCounts;
  std::set<const emulated::DescriptorObject*> descriptors;
  std::size_t liveObjects = 0;
  std::uint64_t clock = 0;

  ~Impl();

  // Counts the call and logs it while the log is kept.
  void Record(const char* operation, std::u16string path);
  // The same with the path made by `makePath()` only when the log needs it: a
  // pass makes millions of calls.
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
  // A plain walk, links not followed: nullptr when a part is missing;
  // *deepest (when given) is then the last key reached. *linkOnTheWay (when
  // given) tells whether a key reached before the last one (the key found,
  // or the deepest) is a link.
  KeyPtr Walk(const KeyPtr& from, const std::vector<std::u16string_view>& parts,
              std::u16string* path, KeyPtr* deepest = nullptr, bool* linkOnTheWay = nullptr) const;
  KeyPtr WalkPath(std::u16string_view path) const;
  // The key at `path` below the root, and the path as its keys spell it;
  // nullptr when there is none. Remembers what it found: a pass opens the
  // same few paths of every endpoint again and again. A plain walk;
  // *crossesLink (when given) tells whether a key reached on the way is a
  // link (the key found itself not counted: the caller asks it), in which
  // case a registry call must walk again following links.
  KeyPtr FindFromRoot(std::u16string_view path, emulated::SharedPath* storedPath,
                      bool* crossesLink = nullptr) const;
  // Forgets every remembered walk.
  void InvalidateWalks() const;

  // Links (links.cc). Where a link leads: the key, or, for a target whose
  // last component alone is missing, the key that would hold it and its
  // name (a create through the link creates it).
  struct LinkTarget {
    KeyPtr key;
    std::u16string path;
    KeyPtr parent;  // set when only the last component is missing
    std::u16string parentPath;
    std::u16string missing;
  };
  // Resolves the target of `link` (a link key) reached `depth` links deep
  // (1 for a link on a caller's path): kErrorSuccess with *out set,
  // kErrorFileNotFound for a target that is not there or not a key below
  // \Registry\Machine, kErrorInvalidParameter past 32 links (a loop).
  Status ResolveLink(const Key& link, int depth, LinkTarget* out) const;
  // One component of a registry call's walk: the subkey `name` of `from`
  // (path `fromPath`), its target when it is a link and `asItself` is not
  // set. kErrorSuccess with out->key set; with out->key and out->parent
  // null when there is no such subkey; with out->parent set when it is a
  // link whose target's last component alone is missing.
  Status Step(const KeyPtr& from, std::u16string_view fromPath, std::u16string_view name,
              bool asItself, LinkTarget* out) const;
  // Where a registry call's relative path leads from an open key, links
  // followed (the last component opened as itself with `lastAsItself`). A
  // path below a link key opened as itself starts at its target. The key
  // and its path, or kErrorFileNotFound and the statuses of ResolveLink.
  Status OpenPath(const KeyPtr& from, std::u16string_view fromPath,
                  const std::vector<std::u16string_view>& parts, bool lastAsItself, KeyPtr* key,
                  std::u16string* path) const;
  // Direct access: default security, or with importInherits the descriptor a
  // key that reg import creates gets below its parent.
  KeyPtr CreatePath(std::u16string_view path);
  KeyPtr SubkeyOrNew(Key& parent, std::u16string_view name);  // the same for one part
  bool importInherits = false;
  // The descriptor a key created below `parent` by an elevated administrator
  // gets, as RegCreateKeyEx (and so reg import) gives it.
  emulated::KeySecurity ImportedSecurity(const Key& parent) const;
  void RemovePath(std::u16string_view path);
  // Takes `key`, which is at `path` (as its keys spell it) and has no
  // subkeys, from its parent and marks it deleted; false when it is not
  // there.
  bool Detach(Key& key, std::u16string_view path);
  // Sets a value as direct access does: in place when the name exists. The
  // name (a view, or a string to move from) is copied only for a new value.
  template <typename Name>
  void PutValue(Key& key, Name&& name, std::uint32_t type, std::vector<std::uint8_t> data);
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
  // stays valid until that handle is closed (HKLM: until the next Resolve).
  Status Resolve(Hkey key, const emulated::Handle** out) const;
  Hkey NewHandle(KeyPtr key, emulated::SharedPath path, std::uint32_t access);
  Hkey NewHandle(KeyPtr key, std::u16string path, std::uint32_t access);
  std::uint64_t Tick() { return ++clock; }

  // Security helpers (caller holds mu).
  const std::vector<std::u16string>& TokenSids() const;
  emulated::Trustee Creator() const;
  std::uint32_t Granted(const Key& key) const;
  const std::optional<emulated::Dacl>& EffectiveDacl(const Key& key) const;
  // What a subkey of `parent` created by `creator` inherits:
  // InheritDacl(EffectiveDacl(parent), creator), made once per parent.
  const emulated::Dacl& ChildDacl(const Key& parent, const emulated::Trustee& creator) const;
  emulated::KeySecurity EffectiveSecurity(const Key& key) const;
  std::u16string SecuritySddl(const Key& key, std::uint32_t information) const;
  // Checks a requested access against what the key grants; the mask the
  // handle gets, or nullopt when denied.
  std::optional<std::uint32_t> CheckAccess(const Key& key, std::uint32_t access) const;
  // Gives the key the descriptor that `sddl` states, taken whole, for every
  // descriptor given as text (a .reg image's "; security:" line through
  // Apply, and SetKeySddl): what the text leaves out is absent (no group),
  // not kept from before, except the owner, which every key has: the default
  // descriptor's when the text names none. Empty text returns the key to
  // the default descriptor. Malformed text changes nothing and gives false.
  bool TakeDescriptorText(Key& key, std::u16string_view sddl) const;

  // Devices.
  HResult CreateEnumerator(void** object);
  // The value name of a property key in the Properties key ("{FMTID},pid"),
  // rendered once per key.
  const std::u16string& PropertyKeyName(const PropertyKey& key);
  std::deque<std::pair<PropertyKey, std::u16string>> propertyKeyNames;
};

template <typename Name>
void EmulatedMachine::Impl::PutValue(Key& key, Name&& name, std::uint32_t type,
                                     std::vector<std::uint8_t> data) {
  key.values.Put(std::forward<Name>(name), type, std::move(data));
  key.lastWrite = Tick();
}

}  // namespace vexlo
