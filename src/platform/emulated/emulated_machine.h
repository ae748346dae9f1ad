#pragma once

// An in-memory Windows machine: the registry below HKEY_LOCAL_MACHINE with
// per-key security, render endpoints read from the MMDevices layout, COM
// apartments and the last-error value per thread. It implements the Platform
// contract as Windows does where the logic can tell, and adds test hooks:
// direct access to the tree, snapshots, call counts and a count of open
// handles and live objects. Tests fail its calls through the fault-injecting
// wrapper of tests/support (faulting_platform.h), which works on every
// backend.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/emulated/views.h"
#include "platform/platform.h"
#include "platform/reg_image.h"

namespace vexlo {

class EmulatedMachine : public Platform {
 public:
  enum class Token { kElevatedAdministrator, kStandardUser };

  EmulatedMachine();
  ~EmulatedMachine() override;
  EmulatedMachine(const EmulatedMachine&) = delete;
  EmulatedMachine& operator=(const EmulatedMachine&) = delete;

  // --- Platform ---
  // HKEY_LOCAL_MACHINE is the only predefined key (others give
  // ERROR_INVALID_HANDLE); used as a handle it has what the caller's token
  // may do on the root (everything for the administrator, read for a
  // standard user).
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

  // RegDeleteTree as Windows has it, for tests that delete by name: no call
  // of the Platform (the library deletes only key by key, NtDeleteKey), but
  // checked, counted and logged as one. It opens keys by name, so it follows
  // the links it meets.
  Status RegDeleteTree(Hkey key, const char16_t* subKey);

  // --- The caller ---
  // The elevated administrator's token holds its user SID, BA, BU, WD, AU and
  // IU (not SY); the standard user's its user SID, BU, WD, AU and IU. Keys an
  // administrator creates are owned by BA, a standard user's by its user SID.
  void SetToken(Token token);
  Token token() const;
  static std::u16string UserSid(Token token);
  // The SIDs the token holds, its user SID first.
  static const std::vector<std::u16string>& TokenSids(Token token);

  // Which program calls, for the registry views (views.h). A 64-bit program
  // (the default) reaches the 64-bit view, and the 32-bit one with
  // KEY_WOW64_32KEY. A 32-bit program on a 64-bit machine reaches the 32-bit
  // view, and the 64-bit one with KEY_WOW64_64KEY; its RegDeleteTree, which
  // takes no access, resolves a path from HKLM in the 32-bit view. A path
  // below an open key stays in that key's view. On a 32-bit machine there is
  // one view and both flags are ignored. The direct access below always
  // names keys where they are.
  using Caller = emulated::Caller;
  void SetCaller(Caller caller);
  Caller caller() const;

  // --- Direct access to the tree, without handles or access checks ---
  // Keys made here have no descriptor of their own and behave like
  // HKLM\SOFTWARE (see security.h); keys made through RegCreateKeyEx inherit
  // their parent's DACL.
  // As importing a .reg file would. A key edit with a descriptor gives the
  // key exactly that one (what the text leaves out, such as the group, it
  // has not; no owner: the default one); an empty one the default. A key
  // edit with `link` makes the key a registry link (its SymbolicLinkValue,
  // set as any value, names the target); direct access itself never follows
  // links, and names may hold a NUL.
  void Apply(const std::vector<RegEdit>& edits);
  // The same, taking the value names and data out of `edits` instead of
  // copying them (the edits' paths and descriptors are left as they were).
  void Apply(std::vector<RegEdit>&& edits);
  // As Apply, the way reg import applies a .reg file: a key it creates
  // without a descriptor of its own gets the one RegCreateKeyEx gives a key
  // an elevated administrator creates below its parent (owner BA, the
  // parent's inheritable entries). Keys that exist keep theirs.
  void Import(std::vector<RegEdit>&& edits);
  // Every key in registry order: depth first, pre-order, subkeys in
  // enumeration order, values in value order. HKLM itself (path u"") is listed
  // only when it holds values or a stored descriptor. `sddl` is set only for
  // keys whose descriptor was applied (RegSetKeySecurity, SetKeySddl), not for
  // inherited ones.
  std::vector<RegKeyImage> Export() const;
  // As Export, with `sddl` also set for keys whose descriptor was inherited
  // when they were made through RegCreateKeyEx: every key with a descriptor
  // of its own, which a saved machine needs to load again with the same
  // access lists (applied back through Apply, they count as applied).
  // `inheritsDescriptor` tells the keys whose descriptor is the one Import
  // would give them below their parent as it is now (keys without one of
  // their own: those below a parent without one), which a text form can
  // leave out.
  std::vector<RegKeyImage> ExportWithOwnDescriptors() const;
  // A machine of its own with every key, value, link and descriptor of this
  // one, and its caller's token and view; what is done on it never reaches
  // this one. No handle, object, call or thread state is copied: it starts
  // as a new machine does, its call log on.
  std::unique_ptr<EmulatedMachine> Copy() const;
  bool KeyExists(std::u16string_view path) const;
  std::optional<RegValueImage> Value(std::u16string_view path, std::u16string_view name) const;
  void SetValue(std::u16string_view path, std::u16string_view name, std::uint32_t type,
                std::vector<std::uint8_t> data);  // creates missing keys
  void SetDword(std::u16string_view path, std::u16string_view name, std::uint32_t value);
  void SetString(std::u16string_view path, std::u16string_view name, std::u16string_view value,
                 std::uint32_t type = 1 /* REG_SZ */);
  void CreateKey(std::u16string_view path);
  void DeleteKey(std::u16string_view path);  // with everything below it
  // The key's own descriptor as SDDL ("O:..G:..D:..", applied or inherited
  // at creation); empty when the key has none and uses the default.
  std::u16string KeySddl(std::u16string_view path) const;
  // Whether the key's descriptor is simply the one it inherits from its
  // parent (see inheritsDescriptor of ExportWithOwnDescriptors); false for a
  // key that does not exist.
  bool KeyInheritsDescriptor(std::u16string_view path) const;
  // The rights a caller with `token` is granted on the key by its descriptor
  // (the default one where it has none, or where the key does not exist),
  // as an open would check them.
  std::uint32_t KeyGrantedRights(std::u16string_view path, Token token) const;
  // Gives the key the descriptor the text states, taken whole as Apply takes
  // a key edit's (no group in the text: none; no owner: the default one),
  // creating missing keys; the empty text returns the key to the default.
  // Malformed SDDL changes nothing and returns false.
  bool SetKeySddl(std::u16string_view path, std::u16string_view sddl);

  // The endpoint key (below HKEY_LOCAL_MACHINE, spelled as the registry
  // holds it) that a device this machine handed out stands for; empty for
  // any other object. Counted as no call.
  std::optional<std::u16string> DeviceKeyPath(const Device* device) const;

  // --- Resources ---
  std::size_t OpenHandleCount() const;  // key handles not yet closed
  // COM-style objects not yet destroyed, and descriptors not yet freed.
  // Objects must be released before their machine is destroyed.
  std::size_t LiveObjectCount() const;

  // --- Calls ---
  // Every platform call, including the methods of enumerators, collections,
  // devices and property stores, is counted under its Win32 name without the
  // W suffix: "RegOpenKeyEx", "RegCreateKeyEx", "RegCloseKey",
  // "RegQueryValueEx", "RegSetValueEx", "RegEnumValue", "RegEnumKeyEx",
  // "RegDeleteTree" (the machine's own), "RegDeleteValue", "NtDeleteKey", "NtQueryKeyName",
  // "ConvertStringSecurityDescriptorToSecurityDescriptor",
  // "RegSetKeySecurity", "LocalFree", "GetKeySecuritySddl", "SetLastError",
  // "GetLastError", "CoInitialize", "CoInitializeEx", "CoUninitialize",
  // "CoCreateInstance", "EnumAudioEndpoints", "GetCount", "Item",
  // "OpenPropertyStore", "GetId", "GetValue", "AddRef", "Release".
  struct Call {
    std::string operation;
    // The full key path of a registry call (the value name after a '|'); the
    // SDDL text of ConvertStringSecurityDescriptor; the device key of a
    // device call (GetValue: then '|' and the property key text).
    std::u16string path;
  };
  std::uint64_t CallCount(std::string_view operation) const;  // "" counts every call
  // The log itself; read it only while no other thread uses the machine.
  const std::vector<Call>& Calls() const;
  void ResetCalls();
  // The log behind Calls() keeps every call with its path and grows with
  // each one; a long run (a pass over a thousand endpoints makes tens of
  // millions of calls) can keep only the counts behind CallCount(). On by
  // default. Switching it off drops what was logged, not the counts.
  void SetCallLog(bool keep);

  struct Impl;  // the state, shared by the backend's files

 private:
  HResult InitializeApartment(std::uint32_t flags);

  std::unique_ptr<Impl> impl_;
};

// Loads an emulated machine as the default platform of a non-Windows build.
EmulatedMachine& ProcessEmulatedMachine();

}  // namespace vexlo
