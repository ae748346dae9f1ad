// The least work an initialise does on a machine, as a Windows program of
// its own, to time next to the DLL's initialise under Wine
// (scripts/wine-bench):
//
//   least_work start   returns at once: what starting a program costs
//   least_work enumerator
//                      COM set up and the device enumerator created and
//                      released, nothing enumerated: what Wine's enumerator
//                      costs a process before its first enumeration
//   least_work enumerator-again
//                      the same, and the enumerator created once more after
//                      the first one was released, as a second enumeration
//                      of a process creates it
//   least_work seed    the first initialise's floor: the product root
//                      created and given its access list; one enumeration
//                      of every render endpoint in every state; of each, its
//                      identifier (the endpoint GUID property) and its two
//                      effect classes (FxProperties, one open for both); for
//                      each endpoint whose pre- or post-mix class is the
//                      product's, its settings key below the root created,
//                      the root's defaults written into it, its eleven
//                      feature keys created (with the defaults of the global
//                      feature key, where there is one) and the marker set
//   least_work read    the floor of an initialise that finds every endpoint
//                      marked: the root opened, the same enumeration and
//                      reads, and each selected endpoint's marker read
//
// Nothing is checked that the machine of the benchmark does not need: no
// registry links, no IDT plug-in keys (the benchmark's machine has none, so
// no endpoint is hosted), no include flag, no product property value (the
// machine has none), no value already there (every settings key is new). The
// root's defaults and the global feature keys are read once, not once per
// endpoint. Prints one line: "listed L selected S written W" (seed) or
// "listed L selected S marked M" (read); given "phases" after the mode, also
// the milliseconds since the process started at the end of each phase, on
// standard error. Exit status 0, 1 when a call the floor needs fails, 2 for a
// usage error.

#include <initguid.h>
// initguid.h first: the interface GUIDs are defined here.
#include <windows.h>
//
#include <mmdeviceapi.h>
#include <propidl.h>
#include <propsys.h>
#include <sddl.h>

#include <array>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr PROPERTYKEY kEndpointGuid = {
    {0x1DA5D803, 0xD492, 0x4EDD, {0x8C, 0x23, 0xE0, 0xC0, 0xFF, 0xEE, 0x7F, 0x0E}}, 4};
constexpr wchar_t kRenderPath[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\";
constexpr wchar_t kRootPath[] = L"Software\\Vexlo Labs\\APO";
constexpr wchar_t kPreMix[] = L"{D04E05A6-594B-4FB6-A80D-01AF5EED7D1D},1";
constexpr wchar_t kPostMix[] = L"{D04E05A6-594B-4FB6-A80D-01AF5EED7D1D},2";
constexpr wchar_t kProductClass[] = L"{6A2F9D10-3B47-4C85-9E21-D0B7C4F3A958}";
constexpr wchar_t kMarker[] = L"VexloEndpointIsInitialized";
constexpr DWORD kMarkerValue = 0x01040101;
constexpr wchar_t kRootSddl[] =
    L"D:AI(A;CI;CCDCLCSWRPRC;;;WD)(A;ID;KR;;;BU)(A;CIIOID;GR;;;BU)(A;ID;KA;;;BA)"
    L"(A;CIIOID;GA;;;BA)(A;ID;KA;;;SY)(A;CIIOID;GA;;;SY)(A;CIIOID;GA;;;CO)";
// The feature keys, in the order the DLL creates them.
constexpr std::array<const wchar_t*, 11> kFeatures = {L"Ambrel", L"Brisen",  L"Corvane", L"Dallow",
                                                      L"Evrin",  L"Fennick", L"Galvor",  L"Harlune",
                                                      L"Istra",  L"Jorvel",  L"Kestin"};

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (pointer_ != nullptr) pointer_->Release();
  }
  T** Put() { return &pointer_; }
  T* operator->() const { return pointer_; }

 private:
  T* pointer_ = nullptr;
};

class Key {
 public:
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  HKEY* Put() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

struct Value {
  std::wstring name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

bool g_phases = false;

// Milliseconds since the process was created, on standard error.
void Phase(const char* name) {
  if (!g_phases) return;
  FILETIME created, exited, kernel, user, now;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  GetSystemTimeAsFileTime(&now);
  const auto ticks = [](const FILETIME& t) {
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  std::fprintf(stderr, "phase %s %.1f ms\n", name, (ticks(now) - ticks(created)) / 10000.0);
}

int Fail(const char* call, long status) {
  std::fprintf(stderr, "least_work: %s: 0x%08lX\n", call, static_cast<unsigned long>(status));
  return 1;
}

// Every value of `key`, read once.
bool ReadValues(HKEY key, std::vector<Value>* values) {
  DWORD count = 0, longestName = 0, longestData = 0;
  if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                       &longestName, &longestData, nullptr, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  std::vector<wchar_t> name(longestName + 1);
  for (DWORD i = 0; i < count; ++i) {
    Value v;
    v.data.resize(longestData);
    DWORD nameLength = static_cast<DWORD>(name.size());
    DWORD size = longestData;
    if (RegEnumValueW(key, i, name.data(), &nameLength, nullptr, &v.type, v.data.data(), &size) !=
        ERROR_SUCCESS) {
      return false;
    }
    v.name.assign(name.data(), nameLength);
    v.data.resize(size);
    values->push_back(std::move(v));
  }
  return true;
}

bool WriteValues(HKEY key, const std::vector<Value>& values) {
  for (const Value& v : values) {
    if (RegSetValueExW(key, v.name.c_str(), 0, v.type, v.data.data(),
                       static_cast<DWORD>(v.data.size())) != ERROR_SUCCESS) {
      return false;
    }
  }
  return true;
}

bool IsProductClass(HKEY fx, const wchar_t* name) {
  wchar_t text[100];
  DWORD size = sizeof(text) - sizeof(wchar_t);
  DWORD type = REG_NONE;
  if (RegQueryValueExW(fx, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ) {
    return false;
  }
  text[size / sizeof(wchar_t)] = L'\0';
  return _wcsicmp(text, kProductClass) == 0;
}

// The settings-key names (the upper-case identifiers) of the endpoints that
// carry the product, in collection order; *listed counts every endpoint.
int SelectedEndpoints(std::vector<std::wstring>* selected, UINT* listed) {
  ComPtr<IMMDeviceEnumerator> enumerator;
  HRESULT hr =
      CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                       reinterpret_cast<void**>(enumerator.Put()));
  if (FAILED(hr)) return Fail("CoCreateInstance", hr);
  Phase("enumerator");
  ComPtr<IMMDeviceCollection> devices;
  hr = enumerator->EnumAudioEndpoints(eRender, DEVICE_STATEMASK_ALL, devices.Put());
  if (FAILED(hr)) return Fail("EnumAudioEndpoints", hr);
  hr = devices->GetCount(listed);
  if (FAILED(hr)) return Fail("GetCount", hr);
  Phase("collection");
  std::wstring fxPath = kRenderPath;
  const std::size_t base = fxPath.size();
  for (UINT i = 0; i < *listed; ++i) {
    ComPtr<IMMDevice> device;
    hr = devices->Item(i, device.Put());
    if (FAILED(hr)) return Fail("Item", hr);
    ComPtr<IPropertyStore> store;
    hr = device->OpenPropertyStore(STGM_READ, store.Put());
    if (FAILED(hr)) return Fail("OpenPropertyStore", hr);
    PROPVARIANT id;
    PropVariantInit(&id);
    if (FAILED(store->GetValue(kEndpointGuid, &id)) || id.vt != VT_LPWSTR) {
      PropVariantClear(&id);
      continue;
    }
    std::wstring text = id.pwszVal;
    PropVariantClear(&id);
    for (wchar_t& c : text) {
      if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    }
    fxPath.resize(base);
    fxPath += text;
    fxPath += L"\\FxProperties";
    Key fx;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, fxPath.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                      fx.Put()) != ERROR_SUCCESS) {
      continue;
    }
    const bool pre = IsProductClass(fx.get(), kPreMix);
    const bool post = IsProductClass(fx.get(), kPostMix);
    if (pre || post) selected->push_back(std::move(text));
  }
  Phase("reads");
  return 0;
}

int Seed() {
  Key root;
  LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRootPath, 0, nullptr, 0,
                                KEY_QUERY_VALUE | KEY_CREATE_SUB_KEY | WRITE_DAC | KEY_WOW64_64KEY,
                                nullptr, root.Put(), nullptr);
  if (status != ERROR_SUCCESS) return Fail("RegCreateKeyExW root", status);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kRootSddl, SDDL_REVISION_1, &descriptor,
                                                            nullptr)) {
    return Fail("ConvertStringSecurityDescriptorToSecurityDescriptorW", GetLastError());
  }
  status = RegSetKeySecurity(root.get(), DACL_SECURITY_INFORMATION, descriptor);
  LocalFree(descriptor);
  if (status != ERROR_SUCCESS) return Fail("RegSetKeySecurity", status);

  std::vector<Value> defaults;
  if (!ReadValues(root.get(), &defaults)) return Fail("RegEnumValueW root", 0);
  std::array<std::vector<Value>, kFeatures.size()> featureDefaults;
  for (std::size_t f = 0; f < kFeatures.size(); ++f) {
    Key global;
    if (RegOpenKeyExW(root.get(), kFeatures[f], 0, KEY_READ, global.Put()) == ERROR_SUCCESS &&
        !ReadValues(global.get(), &featureDefaults[f])) {
      return Fail("RegEnumValueW feature", 0);
    }
  }

  std::vector<std::wstring> selected;
  UINT listed = 0;
  if (const int failed = SelectedEndpoints(&selected, &listed); failed != 0) return failed;

  std::size_t written = 0;
  for (const std::wstring& endpoint : selected) {
    Key settings;
    status = RegCreateKeyExW(root.get(), endpoint.c_str(), 0, nullptr, 0,
                             KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_WOW64_64KEY, nullptr,
                             settings.Put(), nullptr);
    if (status != ERROR_SUCCESS) return Fail("RegCreateKeyExW settings", status);
    if (!WriteValues(settings.get(), defaults)) return Fail("RegSetValueExW default", 0);
    for (std::size_t f = 0; f < kFeatures.size(); ++f) {
      Key feature;
      status = RegCreateKeyExW(settings.get(), kFeatures[f], 0, nullptr, 0,
                               KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, feature.Put(), nullptr);
      if (status != ERROR_SUCCESS) return Fail("RegCreateKeyExW feature", status);
      if (!WriteValues(feature.get(), featureDefaults[f])) return Fail("RegSetValueExW feature", 0);
    }
    status = RegSetValueExW(settings.get(), kMarker, 0, REG_DWORD,
                            reinterpret_cast<const BYTE*>(&kMarkerValue), sizeof(kMarkerValue));
    if (status != ERROR_SUCCESS) return Fail("RegSetValueExW marker", status);
    ++written;
  }
  Phase("writes");
  std::printf("listed %u selected %zu written %zu\n", listed, selected.size(), written);
  return 0;
}

int Read() {
  Key root;
  LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRootPath, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                              root.Put());
  if (status != ERROR_SUCCESS) return Fail("RegOpenKeyExW root", status);
  std::vector<std::wstring> selected;
  UINT listed = 0;
  if (const int failed = SelectedEndpoints(&selected, &listed); failed != 0) return failed;
  std::size_t marked = 0;
  for (const std::wstring& endpoint : selected) {
    Key settings;
    if (RegOpenKeyExW(root.get(), endpoint.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                      settings.Put()) != ERROR_SUCCESS) {
      continue;
    }
    DWORD marker = 0;
    DWORD size = sizeof(marker);
    if (RegQueryValueExW(settings.get(), kMarker, nullptr, nullptr,
                         reinterpret_cast<BYTE*>(&marker), &size) == ERROR_SUCCESS &&
        marker != 0) {
      ++marked;
    }
  }
  Phase("markers");
  std::printf("listed %u selected %zu marked %zu\n", listed, selected.size(), marked);
  return 0;
}

int Enumerator(int times) {
  for (int i = 0; i < times; ++i) {
    ComPtr<IMMDeviceEnumerator> enumerator;
    const HRESULT hr =
        CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                         reinterpret_cast<void**>(enumerator.Put()));
    if (FAILED(hr)) return Fail("CoCreateInstance", hr);
    Phase("enumerator");
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const auto usage = [] {
    std::fprintf(stderr,
                 "usage: least_work start|enumerator|enumerator-again|seed|read [phases]\n");
    return 2;
  };
  if (argc != 2 && argc != 3) return usage();
  const std::wstring mode = argv[1];
  if (argc == 3) {
    if (std::wstring(argv[2]) != L"phases") return usage();
    g_phases = true;
  }
  Phase("main");
  if (mode == L"start") return 0;
  const bool again = mode == L"enumerator-again";
  if (mode != L"seed" && mode != L"read" && mode != L"enumerator" && !again) return usage();
  // As the DLL's rundll32 entry point: a single-threaded apartment.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) return Fail("CoInitializeEx", com);
  Phase("com");
  const int status = mode == L"seed"   ? Seed()
                     : mode == L"read" ? Read()
                                       : Enumerator(again ? 2 : 1);
  CoUninitialize();
  Phase("end");
  return status;
}
