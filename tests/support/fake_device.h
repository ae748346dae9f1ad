#pragma once

// A device and property store owned by the test, serving whatever property
// values and statuses a case needs (types the emulated machine never hands
// out included), and counting every reference taken and released.

#include <cstdint>
#include <cstring>
#include <map>
#include <utility>

#include "ids/guid.h"
#include "platform/platform.h"

namespace vexlo::test {

// Reference counting without ownership: the test owns the object and checks
// that every reference handed out came back.
class CountedObject {
 public:
  std::uint32_t refs() const { return refs_; }
  std::uint32_t addRefs() const { return addRefs_; }
  std::uint32_t releases() const { return releases_; }

 protected:
  std::uint32_t DoAddRef() {
    ++addRefs_;
    return ++refs_;
  }
  std::uint32_t DoRelease() {
    ++releases_;
    return refs_ == 0 ? 0 : --refs_;  // a release too many shows as releases() > addRefs()
  }

 private:
  std::uint32_t refs_ = 0;
  std::uint32_t addRefs_ = 0;
  std::uint32_t releases_ = 0;
};

struct FakeProperty {
  HResult status = kSOk;
  PropVariant value;
};

inline PropVariant TextVariant(std::u16string text) {
  PropVariant v;
  v.vt = kVtLpwstr;
  v.text = std::move(text);
  return v;
}
inline PropVariant NumberVariant(std::uint16_t vt, std::uint32_t n) {
  PropVariant v;
  v.vt = vt;
  v.ulVal = n;
  return v;
}

class FakePropertyStore : public PropertyStore, public CountedObject {
 public:
  ~FakePropertyStore() override = default;
  std::uint32_t AddRef() override { return DoAddRef(); }
  std::uint32_t Release() override { return DoRelease(); }
  HResult GetValue(const PropertyKey& key, PropVariant* value) override {
    PropVariantClear(value);
    ++getValueCalls;
    for (const auto& [k, p] : properties) {
      if (GuidEqual(k.first, key.fmtid) && k.second == key.pid) {
        *value = p.value;
        return p.status;
      }
    }
    return kSOk;  // a property the store does not hold: success, VT_EMPTY
  }
  void Set(const PropertyKey& key, HResult status, PropVariant value) {
    properties[{key.fmtid, key.pid}] = FakeProperty{status, std::move(value)};
  }

  struct KeyLess {
    bool operator()(const std::pair<Guid, std::uint32_t>& a,
                    const std::pair<Guid, std::uint32_t>& b) const {
      const int c = std::memcmp(&a.first, &b.first, sizeof(Guid));
      return c != 0 ? c < 0 : a.second < b.second;
    }
  };
  std::map<std::pair<Guid, std::uint32_t>, FakeProperty, KeyLess> properties;
  int getValueCalls = 0;
};

class FakeDevice : public Device, public CountedObject {
 public:
  ~FakeDevice() override = default;
  std::uint32_t AddRef() override { return DoAddRef(); }
  std::uint32_t Release() override { return DoRelease(); }
  HResult OpenPropertyStore(std::uint32_t access, PropertyStore** out) override {
    ++openCalls;
    lastAccess = access;
    *out = nullptr;
    if (Failed(openStatus)) return openStatus;
    store.AddRef();
    *out = &store;
    return openStatus;
  }
  HResult GetId(std::u16string* out) override {
    ++getIdCalls;
    out->clear();
    if (Succeeded(idStatus)) *out = id;
    return idStatus;
  }

  FakePropertyStore store;
  HResult openStatus = kSOk;
  std::u16string id = u"{0.0.0.00000000}.{00000000-0000-0000-0000-000000000000}";
  HResult idStatus = kSOk;
  int getIdCalls = 0;
  int openCalls = 0;
  std::uint32_t lastAccess = 0xFFFFFFFF;
};

}  // namespace vexlo::test
