// Lists the render endpoints that CLSID_MMDeviceEnumerator serves in this
// prefix, through the same calls the library makes:
//
//   list_endpoints [--mask N] [--keys] [{FMTID},pid ...]
//
//   server C:\windows\system32\mmdevapi.dll
//   endpoint <state> <endpoint GUID property or -> <device id>
//     count <n>                      (--keys: GetCount, then GetAt for each)
//     at <i> {FMTID},pid
//     value {FMTID},pid <hr> <vt> <payload>   (GetValue, for each key given)
//
// The first line names the module that implements the enumerator, so a test
// can tell the platform's enumerator from a registered replacement. The mask
// defaults to 15 (every state). Creating the platform's enumerator also makes
// it write its endpoints to the MMDevices registry keys.
//
// Exit status 0; 1 with the failing call and its HRESULT on standard error;
// 2 for a usage error.

#include <initguid.h>
// initguid.h first: the interface and property-key GUIDs are defined here.
#include <windows.h>
//
#include <mmdeviceapi.h>
#include <propidl.h>
#include <propsys.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr PROPERTYKEY kEndpointGuidKey = {
    {0x1DA5D803, 0xD492, 0x4EDD, {0x8C, 0x23, 0xE0, 0xC0, 0xFF, 0xEE, 0x7F, 0x0E}}, 4};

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
  T* get() const { return pointer_; }

 private:
  T* pointer_ = nullptr;
};

class PropVariantHolder {
 public:
  PropVariantHolder() { PropVariantInit(&value_); }
  PropVariantHolder(const PropVariantHolder&) = delete;
  PropVariantHolder& operator=(const PropVariantHolder&) = delete;
  ~PropVariantHolder() { PropVariantClear(&value_); }
  PROPVARIANT* get() { return &value_; }

 private:
  PROPVARIANT value_;
};

class CoTaskText {
 public:
  CoTaskText() = default;
  CoTaskText(const CoTaskText&) = delete;
  CoTaskText& operator=(const CoTaskText&) = delete;
  ~CoTaskText() { CoTaskMemFree(text_); }
  wchar_t** Put() { return &text_; }
  const wchar_t* get() const { return text_; }

 private:
  wchar_t* text_ = nullptr;
};

int Fail(const char* call, HRESULT hr) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: 0x%08lX\n", call, static_cast<unsigned long>(hr));
  return 1;
}

bool ParseKey(const wchar_t* text, PROPERTYKEY* key) {
  const wchar_t* comma = std::wcschr(text, L',');
  if (comma == nullptr || comma - text != 38 || comma[1] == L'\0') return false;
  const std::wstring guid(text, comma);
  if (FAILED(CLSIDFromString(guid.c_str(), &key->fmtid))) return false;
  wchar_t* end = nullptr;
  key->pid = std::wcstoul(comma + 1, &end, 10);
  return *end == L'\0';
}

void PrintKey(const PROPERTYKEY& key) {
  wchar_t guid[39];
  StringFromGUID2(key.fmtid, guid, ARRAYSIZE(guid));
  std::printf("%ls,%lu", guid, key.pid);
}

void PrintValue(HRESULT hr, PROPVARIANT* value) {
  std::printf(" 0x%08lX %u", static_cast<unsigned long>(hr), value->vt);
  if (FAILED(hr)) return;
  switch (value->vt) {
    case VT_EMPTY:
      std::printf(" empty");
      break;
    case VT_LPWSTR:
      std::printf(" \"%ls\"", value->pwszVal);
      break;
    case VT_UI4:
      std::printf(" 0x%08lX", value->ulVal);
      break;
    case VT_BLOB:
      std::printf(" %lu:", value->blob.cbSize);
      for (ULONG i = 0; i < value->blob.cbSize; ++i) std::printf("%02x", value->blob.pBlobData[i]);
      break;
    default:
      std::printf(" ?");
      break;
  }
}

// The module holding the code behind an interface pointer's vtable.
void PrintServer(IUnknown* object) {
  void* first_method = (*reinterpret_cast<void***>(object))[0];
  HMODULE module = nullptr;
  wchar_t path[MAX_PATH] = L"?";
  if (GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(first_method), &module)) {
    GetModuleFileNameW(module, path, MAX_PATH);
  }
  std::printf("server %ls\n", path);
}

int PrintEndpoint(IMMDevice* device, bool list_keys, const std::vector<PROPERTYKEY>& keys) {
  DWORD state = 0;
  HRESULT hr = device->GetState(&state);
  if (FAILED(hr)) return Fail("GetState", hr);
  CoTaskText id;
  hr = device->GetId(id.Put());
  if (FAILED(hr)) return Fail("GetId", hr);
  ComPtr<IPropertyStore> store;
  hr = device->OpenPropertyStore(STGM_READ, store.Put());
  if (FAILED(hr)) return Fail("OpenPropertyStore", hr);
  PropVariantHolder guid;
  hr = store->GetValue(kEndpointGuidKey, guid.get());
  const bool has_guid = SUCCEEDED(hr) && guid.get()->vt == VT_LPWSTR;
  std::printf("endpoint %lu %ls %ls\n", state, has_guid ? guid.get()->pwszVal : L"-", id.get());
  if (list_keys) {
    DWORD count = 0;
    hr = store->GetCount(&count);
    if (FAILED(hr)) return Fail("GetCount", hr);
    std::printf("  count %lu\n", count);
    for (DWORD i = 0; i < count; ++i) {
      PROPERTYKEY key;
      hr = store->GetAt(i, &key);
      if (FAILED(hr)) return Fail("GetAt", hr);
      std::printf("  at %lu ", i);
      PrintKey(key);
      std::printf("\n");
    }
  }
  for (const PROPERTYKEY& key : keys) {
    PropVariantHolder value;
    hr = store->GetValue(key, value.get());
    std::printf("  value ");
    PrintKey(key);
    PrintValue(hr, value.get());
    std::printf("\n");
  }
  return 0;
}

int ListEndpoints(DWORD mask, bool list_keys, const std::vector<PROPERTYKEY>& keys) {
  ComPtr<IMMDeviceEnumerator> enumerator;
  HRESULT hr =
      CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                       reinterpret_cast<void**>(enumerator.Put()));
  if (FAILED(hr)) return Fail("CoCreateInstance", hr);
  PrintServer(enumerator.get());
  ComPtr<IMMDeviceCollection> devices;
  hr = enumerator->EnumAudioEndpoints(eRender, mask, devices.Put());
  if (FAILED(hr)) return Fail("EnumAudioEndpoints", hr);
  UINT count = 0;
  hr = devices->GetCount(&count);
  if (FAILED(hr)) return Fail("GetCount", hr);
  for (UINT i = 0; i < count; ++i) {
    ComPtr<IMMDevice> device;
    hr = devices->Item(i, device.Put());
    if (FAILED(hr)) return Fail("Item", hr);
    const int status = PrintEndpoint(device.get(), list_keys, keys);
    if (status != 0) return status;
  }
  // One past the end is an error.
  ComPtr<IMMDevice> beyond;
  hr = devices->Item(count, beyond.Put());
  if (SUCCEEDED(hr) || beyond.get() != nullptr) return Fail("Item past the end", hr);
  return 0;
}

int Usage() {
  std::fprintf(stderr, "usage: list_endpoints [--mask N] [--keys] [{FMTID},pid ...]\n");
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  DWORD mask = DEVICE_STATEMASK_ALL;
  bool list_keys = false;
  std::vector<PROPERTYKEY> keys;
  for (int i = 1; i < argc; ++i) {
    if (std::wcscmp(argv[i], L"--mask") == 0 && i + 1 < argc) {
      mask = std::wcstoul(argv[++i], nullptr, 0);
    } else if (std::wcscmp(argv[i], L"--keys") == 0) {
      list_keys = true;
    } else {
      PROPERTYKEY key;
      if (!ParseKey(argv[i], &key)) return Usage();
      keys.push_back(key);
    }
  }
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(hr)) return Fail("CoInitializeEx", hr);
  const int status = ListEndpoints(mask, list_keys, keys);
  CoUninitialize();
  std::fflush(stdout);
  return status;
}
