// A device enumerator for test prefixes: an in-process COM server for
// CLSID_MMDeviceEnumerator that serves the render endpoints described in the
// registry, in the layout the endpoint builder keeps below
//
//   HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\MMDevices\Audio\Render\{GUID}
//     DeviceState  REG_DWORD (1 active, 2 disabled, 4 not present, 8 unplugged)
//     Properties   values named "{FMTID},pid"
//
// Registered in place of the platform's enumerator, it lets a test describe
// any set of endpoints as .reg text. Every endpoint is read afresh when
// EnumAudioEndpoints or OpenPropertyStore is called; nothing is cached.

#include <initguid.h>
// initguid.h first: the interface and property-key GUIDs are defined here.
#include <windows.h>
//
#include <mmdeviceapi.h>
#include <olectl.h>
#include <propidl.h>
#include <propsys.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

namespace {

// Serves COM clients a chain of objects, each made by the one before: DllGetClassObject makes a
// ClassFactory, which makes a DeviceEnumerator, whose EnumAudioEndpoints filters the list from
// ReadEndpoints into a DeviceCollection. Item then wraps one entry in a Device, and
// OpenPropertyStore loads that endpoint's values into a PropertyStore, converting them to
// PROPVARIANT only when GetValue asks. All five classes get their reference counting from
// ComObject, which also maintains live_objects; together with server_locks it decides whether
// DllCanUnloadNow lets the module go. DllMain has to store module_instance before
// DllRegisterServer can find the module's path.
constexpr wchar_t kRenderPath[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render";
// The braces hold the text form of CLSID_MMDeviceEnumerator, the class DllGetClassObject compares
// against. The two must name the same class, or COM would load this module and be refused.
constexpr wchar_t kClassKeyPath[] =
    L"CLSID\\{BCDE0395-E52F-467C-8E3D-C4579291692E}\\InprocServer32";
// The endpoint's GUID property; served from the key name unless the
// Properties key stores it. (Wine's store ignores a stored value; serving it
// lets a test describe an identifier that is not text, or names another key.)
constexpr PROPERTYKEY kEndpointGuidKey = {
    {0x1DA5D803, 0xD492, 0x4EDD, {0x8C, 0x23, 0xE0, 0xC0, 0xFF, 0xEE, 0x7F, 0x0E}}, 4};

HINSTANCE module_instance = nullptr;
// Changed only by ComObject's constructor and destructor, with interlocked operations because
// objects may be created and released on different threads.
LONG live_objects = 0;
LONG server_locks = 0;

// Owns one registry handle and closes it on every return path. Copying is deleted because two
// owners would close the same handle twice. Put exposes the slot without closing what it holds, so
// use each Key for a single open.
class Key {
 public:
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (handle_ != nullptr) RegCloseKey(handle_);
  }
  HKEY* Put() { return &handle_; }
  HKEY get() const { return handle_; }

 private:
  HKEY handle_ = nullptr;
};

bool SameKey(const PROPERTYKEY& a, const PROPERTYKEY& b) {
  return a.pid == b.pid && IsEqualGUID(a.fmtid, b.fmtid);
}

// "{FMTID},pid" with a braced GUID and a decimal pid below 2^32.
bool ParsePropertyKeyName(const std::wstring& name, PROPERTYKEY* key) {
  // 36 characters of GUID text plus the two braces. In a name such as "{...},4" the comma is
  // therefore at index 38 and the digits start at index 39, giving a size of at least 40.
  constexpr size_t kGuidLength = 38;
  if (name.size() <= kGuidLength + 1 || name[kGuidLength] != L',') return false;
  // Ten digits are enough for 4294967295, the largest DWORD. The limit also keeps the sum below
  // 10^10, so the 64-bit pid cannot wrap before the range check after the loop.
  if (name.size() - kGuidLength - 1 > 10) return false;
  std::wstring guid_text = name.substr(0, kGuidLength);
  // This writes into the caller's key before the pid has been checked, so after a false return the
  // contents of *key must not be used. ReadProperties discards the whole entry in that case.
  if (FAILED(CLSIDFromString(guid_text.c_str(), &key->fmtid))) return false;
  unsigned long long pid = 0;
  for (size_t i = kGuidLength + 1; i < name.size(); ++i) {
    if (name[i] < L'0' || name[i] > L'9') return false;
    pid = pid * 10 + static_cast<unsigned>(name[i] - L'0');
  }
  if (pid > 0xFFFFFFFFull) return false;
  key->pid = static_cast<DWORD>(pid);
  return true;
}

// One registry value in raw form: its parsed name, its REG_ type and exactly the bytes stored.
// Nothing is checked against the type here; ToPropVariant copes with short or unterminated data.
struct StoredProperty {
  PROPERTYKEY key;
  DWORD type;
  std::vector<BYTE> data;
};

// Reads every "{FMTID},pid" value of the endpoint's Properties key, in the
// registry's value order. Values with other names are ignored; the first of
// two names for the same key wins.
std::vector<StoredProperty> ReadProperties(const std::wstring& endpoint_key) {
  std::vector<StoredProperty> properties;
  std::wstring path = std::wstring(kRenderPath) + L"\\" + endpoint_key + L"\\Properties";
  Key key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, key.Put()) !=
      ERROR_SUCCESS) {
    // An endpoint without a readable Properties key yields an empty list, not an error.
    // PropertyStore then still adds the GUID property.
    return properties;
  }
  DWORD max_name = 0;
  DWORD max_data = 0;
  if (RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       &max_name, &max_data, nullptr, nullptr) != ERROR_SUCCESS) {
    return properties;
  }
  // The reported name length leaves out the terminating null, which RegEnumValueW needs room for.
  // The extra data byte keeps the buffer non-empty when every value is empty.
  std::vector<wchar_t> name(max_name + 1);
  std::vector<BYTE> data(max_data + 1);
  for (DWORD index = 0;; ++index) {
    // RegEnumValueW replaces both sizes with the lengths it found, so they are reset on each pass.
    // Otherwise a short value would make the next longer one fail and end the loop early.
    DWORD name_length = static_cast<DWORD>(name.size());
    DWORD data_size = static_cast<DWORD>(data.size());
    DWORD type = REG_NONE;
    LONG status = RegEnumValueW(key.get(), index, name.data(), &name_length, nullptr, &type,
                                data.data(), &data_size);
    if (status != ERROR_SUCCESS) break;
    StoredProperty property{};
    if (!ParsePropertyKeyName(std::wstring(name.data(), name_length), &property.key)) continue;
    // Different value names can parse to the same key: "{...},4" and "{...},04" both give pid 4,
    // and hexadecimal digits may differ in case. Dropping the later one keeps GetCount and GetAt
    // free of duplicates.
    bool seen = false;
    for (const StoredProperty& earlier : properties)
      seen = seen || SameKey(earlier.key, property.key);
    if (seen) continue;
    property.type = type;
    property.data.assign(data.begin(), data.begin() + data_size);
    properties.push_back(std::move(property));
  }
  return properties;
}

// Copies the text with its terminator into COM task memory, because the caller of GetId or
// GetValue frees it with CoTaskMemFree. Returns null when the allocation fails, which both users
// turn into E_OUTOFMEMORY.
wchar_t* CoTaskString(const std::wstring& text) {
  auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy != nullptr) std::wmemcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Registry strings need not be terminated or have an even byte count. Seven bytes give three
// characters with the last byte dropped; the wstring's own terminator then stops wcslen if the
// data held no 0.
std::wstring TextOf(const std::vector<BYTE>& data) {
  std::wstring text(data.size() / sizeof(wchar_t), L'\0');
  if (!text.empty()) std::memcpy(&text[0], data.data(), text.size() * sizeof(wchar_t));
  text.resize(std::wcslen(text.c_str()));
  return text;
}

// Types map as Wine's enumerator maps them (wine_e2e.wine-enumerator compares
// the two): REG_SZ -> VT_LPWSTR, up to the first 0 or the end of the data;
// REG_EXPAND_SZ -> VT_LPWSTR, expanded; REG_DWORD -> VT_UI4 from the first four
// bytes, a shorter value zero-extended; REG_BINARY -> VT_BLOB; anything else
// VT_EMPTY.
HRESULT ToPropVariant(const StoredProperty& property, PROPVARIANT* value) {
  // Expects a value already set to VT_EMPTY, as GetValue does; the default case relies on it. The
  // vt is assigned only after an allocation has succeeded, so a failed conversion leaves VT_EMPTY
  // and clearing it frees nothing.
  switch (property.type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
      std::wstring text = TextOf(property.data);
      if (property.type == REG_EXPAND_SZ) {
        // The first call only measures, and its count includes the terminator: "abc" needs 4. The
        // string is therefore cut back to 3 characters after the second call. Even empty text
        // needs 1, so 0 can only mean failure.
        const DWORD needed = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
        if (needed == 0) return HRESULT_FROM_WIN32(GetLastError());
        std::wstring expanded(needed, L'\0');
        ExpandEnvironmentStringsW(text.c_str(), &expanded[0], needed);
        expanded.resize(std::wcslen(expanded.c_str()));
        text = expanded;
      }
      value->pwszVal = CoTaskString(text);
      if (value->pwszVal == nullptr) return E_OUTOFMEMORY;
      value->vt = VT_LPWSTR;
      return S_OK;
    }
    case REG_DWORD: {
      DWORD number = 0;
      if (!property.data.empty()) {
        // Copying the low bytes into a zeroed number extends short data: the bytes 05 01 become
        // 0x0105, or 261. The minimum keeps longer data from writing past number.
        std::memcpy(&number, property.data.data(), std::min(property.data.size(), sizeof(number)));
      }
      value->vt = VT_UI4;
      value->ulVal = number;
      return S_OK;
    }
    case REG_BINARY: {
      const ULONG size = static_cast<ULONG>(property.data.size());
      BYTE* bytes = nullptr;
      // Empty binary data is still VT_BLOB, with size 0 and a null pointer, which distinguishes it
      // from a property the store does not hold.
      if (size != 0) {
        bytes = static_cast<BYTE*>(CoTaskMemAlloc(size));
        if (bytes == nullptr) return E_OUTOFMEMORY;
        std::memcpy(bytes, property.data.data(), size);
      }
      value->vt = VT_BLOB;
      value->blob.cbSize = size;
      value->blob.pBlobData = bytes;
      return S_OK;
    }
    default:
      return S_OK;
  }
}

// IUnknown for an object that implements one interface. Reference counts are
// atomic: the class is registered with ThreadingModel Both.
template <typename Interface>
class ComObject : public Interface {
 public:
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    // Both identifiers return the same pointer, as COM's identity rule requires: clients compare
    // IUnknown pointers to tell whether two references are one object.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, __uuidof(Interface))) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&references_); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The result is kept in a local because references_ no longer exists once the object has
    // deleted itself.
    const LONG left = InterlockedDecrement(&references_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

 protected:
  ComObject() { InterlockedIncrement(&live_objects); }
  // Virtual because Release deletes through a ComObject pointer, and the derived class's vectors
  // and strings must be destroyed too. Protected so that outside code has to go through Release.
  virtual ~ComObject() { InterlockedDecrement(&live_objects); }

 private:
  // A new object already belongs to its creator. Methods that store a fresh object in an out
  // parameter pass on this first reference without calling AddRef.
  LONG references_ = 1;
};

// Takes its values from the registry once, in the constructor, and never changes them. Indexes
// given to GetAt thus stay valid for the store's lifetime, and concurrent readers need no lock.
class PropertyStore : public ComObject<IPropertyStore> {
 public:
  PropertyStore(const std::wstring& endpoint_key) : properties_(ReadProperties(endpoint_key)) {
    bool has_guid = false;
    for (const StoredProperty& property : properties_) {
      has_guid = has_guid || SameKey(property.key, kEndpointGuidKey);
    }
    // The GUID made from the key name goes last, after the stored values, and is counted by
    // GetCount like the others.
    if (!has_guid) {
      StoredProperty guid{kEndpointGuidKey, REG_SZ, {}};
      const auto* bytes = reinterpret_cast<const BYTE*>(endpoint_key.c_str());
      // Built in the layout of REG_SZ data, terminator included, so ToPropVariant needs no special
      // case. A 38-character key name gives 39 * 2 = 78 bytes.
      guid.data.assign(bytes, bytes + (endpoint_key.size() + 1) * sizeof(wchar_t));
      properties_.push_back(std::move(guid));
    }
  }

  HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override {
    if (count == nullptr) return E_POINTER;
    *count = static_cast<DWORD>(properties_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAt(DWORD index, PROPERTYKEY* key) override {
    if (key == nullptr) return E_POINTER;
    if (index >= properties_.size()) return E_INVALIDARG;
    *key = properties_[index].key;
    return S_OK;
  }
  // A property the store does not hold is S_OK with VT_EMPTY.
  HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override {
    if (value == nullptr) return E_POINTER;
    // Overwrites without freeing, so the caller must not pass a value that still owns memory.
    PropVariantInit(value);
    for (const StoredProperty& property : properties_) {
      if (SameKey(property.key, key)) return ToPropVariant(property, value);
    }
    return S_OK;
  }
  // Refused whatever access the store was opened with, since OpenPropertyStore accepts the write
  // modes but builds the same read-only store.
  HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY, REFPROPVARIANT) override {
    return STG_E_ACCESSDENIED;
  }
  HRESULT STDMETHODCALLTYPE Commit() override { return STG_E_ACCESSDENIED; }

 private:
  std::vector<StoredProperty> properties_;
};

// One endpoint as found during enumeration; key_name is the bare subkey name, without the prefix
// that GetId adds.
struct EndpointEntry {
  std::wstring key_name;
  DWORD state;
};

// Holds its own copy of the entry, so it can outlive the collection. GetState reports the state
// from the time of enumeration, while OpenPropertyStore goes back to the registry on each call.
class Device : public ComObject<IMMDevice> {
 public:
  explicit Device(EndpointEntry entry) : entry_(std::move(entry)) {}

  HRESULT STDMETHODCALLTYPE Activate(REFIID, DWORD, PROPVARIANT*, void** object) override {
    if (object != nullptr) *object = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD access, IPropertyStore** store) override {
    if (store == nullptr) return E_POINTER;
    *store = nullptr;
    if (access != STGM_READ && access != STGM_WRITE && access != STGM_READWRITE) {
      return E_INVALIDARG;
    }
    *store = new PropertyStore(entry_.key_name);
    return S_OK;
  }
  // The platform's form: "{0.0.0.00000000}." and the endpoint's key name.
  HRESULT STDMETHODCALLTYPE GetId(LPWSTR* id) override {
    if (id == nullptr) return E_POINTER;
    *id = CoTaskString(L"{0.0.0.00000000}." + entry_.key_name);
    return *id == nullptr ? E_OUTOFMEMORY : S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetState(DWORD* state) override {
    if (state == nullptr) return E_POINTER;
    *state = entry_.state;
    return S_OK;
  }

 private:
  EndpointEntry entry_;
};

// A fixed selection made by EnumAudioEndpoints. Item creates a new Device on each call, so asking
// twice for one index gives two separate objects, each with a reference the caller must release.
class DeviceCollection : public ComObject<IMMDeviceCollection> {
 public:
  explicit DeviceCollection(std::vector<EndpointEntry> entries) : entries_(std::move(entries)) {}

  HRESULT STDMETHODCALLTYPE GetCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = static_cast<UINT>(entries_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Item(UINT index, IMMDevice** device) override {
    if (device == nullptr) return E_POINTER;
    *device = nullptr;
    if (index >= entries_.size()) return E_INVALIDARG;
    *device = new Device(entries_[index]);
    return S_OK;
  }

 private:
  std::vector<EndpointEntry> entries_;
};

// Every subkey of the Render key, in the registry's subkey order. A missing
// or malformed DeviceState counts as 0, which no state mask selects.
std::vector<EndpointEntry> ReadEndpoints() {
  std::vector<EndpointEntry> entries;
  Key render;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRenderPath, 0, KEY_READ, render.Put()) != ERROR_SUCCESS) {
    return entries;
  }
  for (DWORD index = 0;; ++index) {
    // Registry key names have at most 255 characters, which leaves room for the terminator. The
    // length is set again on each pass because RegEnumKeyExW overwrites it.
    wchar_t name[256];
    DWORD name_length = ARRAYSIZE(name);
    if (RegEnumKeyExW(render.get(), index, name, &name_length, nullptr, nullptr, nullptr,
                      nullptr) != ERROR_SUCCESS) {
      break;
    }
    EndpointEntry entry{std::wstring(name, name_length), 0};
    Key endpoint;
    // If the subkey cannot be opened, the entry is still added, with its state left at 0.
    if (RegOpenKeyExW(render.get(), name, 0, KEY_QUERY_VALUE, endpoint.Put()) == ERROR_SUCCESS) {
      DWORD type = REG_NONE;
      DWORD state = 0;
      DWORD size = sizeof(state);
      // All three conditions matter: a longer value fails the call itself, while a two-byte
      // REG_DWORD succeeds with size 2 and is caught only by the size test.
      if (RegQueryValueExW(endpoint.get(), L"DeviceState", nullptr, &type,
                           reinterpret_cast<BYTE*>(&state), &size) == ERROR_SUCCESS &&
          type == REG_DWORD && size == sizeof(state)) {
        entry.state = state;
      }
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

class DeviceEnumerator : public ComObject<IMMDeviceEnumerator> {
 public:
  // Render endpoints for eRender and eAll; this enumerator knows no capture
  // endpoints.
  HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow flow, DWORD mask,
                                               IMMDeviceCollection** devices) override {
    if (devices == nullptr) return E_POINTER;
    *devices = nullptr;
    // A mask with bits outside the four states, such as 0x10, is refused. A mask of 0 is accepted
    // and selects nothing.
    if (flow < eRender || flow >= EDataFlow_enum_count || (mask & ~DEVICE_STATEMASK_ALL) != 0) {
      return E_INVALIDARG;
    }
    std::vector<EndpointEntry> selected;
    // For eCapture the registry is not read, and the caller gets S_OK with an empty collection
    // instead of an error.
    if (flow != eCapture) {
      for (EndpointEntry& entry : ReadEndpoints()) {
        // States and mask are bit flags, so one shared bit is enough: mask 9 selects states 1 and
        // 8 but not 2.
        if ((entry.state & mask) != 0) selected.push_back(std::move(entry));
      }
    }
    *devices = new DeviceCollection(std::move(selected));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow, ERole,
                                                    IMMDevice** endpoint) override {
    // The out pointer is cleared even though the call fails, so the caller is not left with an
    // uninitialised interface pointer.
    if (endpoint != nullptr) *endpoint = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR, IMMDevice** device) override {
    if (device != nullptr) *device = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  UnregisterEndpointNotificationCallback(IMMNotificationClient*) override {
    return E_NOTIMPL;
  }
};

class ClassFactory : public ComObject<IClassFactory> {
 public:
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* enumerator = new DeviceEnumerator();
    // The enumerator starts with one reference. On success QueryInterface makes it two and Release
    // leaves the caller's one; for an unsupported iid, Release drops it to zero and deletes the
    // object.
    const HRESULT hr = enumerator->QueryInterface(iid, object);
    enumerator->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) {
      InterlockedIncrement(&server_locks);
    } else {
      InterlockedDecrement(&server_locks);
    }
    return S_OK;
  }
};

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    module_instance = instance;
    // DllMain acts on process attach only, so the thread notifications can be turned off.
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!IsEqualCLSID(clsid, CLSID_MMDeviceEnumerator)) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new ClassFactory();
  const HRESULT hr = factory->QueryInterface(iid, object);
  // Balances the reference from new, as in CreateInstance: the factory survives only if
  // QueryInterface gave the caller one.
  factory->Release();
  return hr;
}

// Factories and property stores count as live objects too, so any outstanding interface pointer
// keeps the module's code loaded.
STDAPI DllCanUnloadNow() { return live_objects == 0 && server_locks == 0 ? S_OK : S_FALSE; }

// Points CLSID_MMDeviceEnumerator at this module, replacing the platform's
// registration.
STDAPI DllRegisterServer() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(module_instance, path, ARRAYSIZE(path));
  // When the path does not fit, GetModuleFileNameW returns the full buffer size, so a length equal
  // to MAX_PATH means a truncated path that must not be registered.
  if (length == 0 || length == ARRAYSIZE(path)) return SELFREG_E_CLASS;
  Key key;
  // Opens the key if it exists and creates it otherwise, so registering again simply overwrites
  // the two values.
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, kClassKeyPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                      key.Put(), nullptr) != ERROR_SUCCESS) {
    return SELFREG_E_CLASS;
  }
  constexpr wchar_t kBoth[] = L"Both";
  // The null name selects the key's default value, where COM looks for the server's path. Registry
  // string sizes are in bytes and include the terminator: length leaves it out, hence the + 1,
  // while sizeof(kBoth) already covers it.
  if (RegSetValueExW(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path),
                     (length + 1) * sizeof(wchar_t)) != ERROR_SUCCESS ||
      RegSetValueExW(key.get(), L"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(kBoth),
                     sizeof(kBoth)) != ERROR_SUCCESS) {
    return SELFREG_E_CLASS;
  }
  return S_OK;
}

}  // extern "C"
