#pragma once

// Move-only owners for what the platform hands out: key handles, COM
// references, property values and security descriptors. Business code never
// closes or releases by hand.

#include <utility>

#include "platform/platform.h"

namespace vexlo {

// Owns one registry key handle of one platform, the one it was made with,
// and closes it there.
class UniqueHkey {
 public:
  explicit UniqueHkey(Platform& platform) : platform_(&platform) {}
  UniqueHkey(Platform& platform, Hkey key) : key_(key), platform_(&platform) {}
  ~UniqueHkey() { reset(); }
  UniqueHkey(UniqueHkey&& other) noexcept
      : key_(std::exchange(other.key_, nullptr)), platform_(other.platform_) {}
  UniqueHkey& operator=(UniqueHkey&& other) noexcept {
    if (this != &other) {
      reset();
      key_ = std::exchange(other.key_, nullptr);
      platform_ = other.platform_;
    }
    return *this;
  }
  UniqueHkey(const UniqueHkey&) = delete;
  UniqueHkey& operator=(const UniqueHkey&) = delete;

  Hkey get() const { return key_; }
  Platform& platform() const { return *platform_; }
  explicit operator bool() const { return key_ != nullptr; }
  // For out parameters: closes what is held and hands out the slot.
  Hkey* put() {
    reset();
    return &key_;
  }
  // Close if open: closes the handle when it is set and clears it.
  void reset() {
    if (key_ != nullptr) {
      platform_->RegCloseKey(key_);
      key_ = nullptr;
    }
  }

 private:
  Hkey key_ = nullptr;
  Platform* platform_;  // never null
};

// Owns one reference on a COM-style object.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() { reset(); }
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  ComPtr(const ComPtr& other) : p_(other.p_) {
    if (p_ != nullptr) p_->AddRef();
  }
  ComPtr& operator=(const ComPtr& other) {
    if (p_ != other.p_) {
      T* old = p_;
      p_ = other.p_;
      if (p_ != nullptr) p_->AddRef();
      if (old != nullptr) old->Release();
    }
    return *this;
  }

  // Adopts a reference the caller already owns.
  static ComPtr Attach(T* p) {
    ComPtr c;
    c.p_ = p;
    return c;
  }
  // Takes a new reference.
  static ComPtr Share(T* p) {
    ComPtr c;
    c.p_ = p;
    if (p != nullptr) p->AddRef();
    return c;
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  void reset() {
    if (p_ != nullptr) {
      T* old = std::exchange(p_, nullptr);
      old->Release();
    }
  }

 private:
  T* p_ = nullptr;
};

// A property value cleared on every path.
class UniquePropVariant {
 public:
  UniquePropVariant() = default;
  ~UniquePropVariant() { PropVariantClear(&value_); }
  UniquePropVariant(const UniquePropVariant&) = delete;
  UniquePropVariant& operator=(const UniquePropVariant&) = delete;

  PropVariant* put() {
    PropVariantClear(&value_);
    return &value_;
  }
  const PropVariant& get() const { return value_; }
  const PropVariant* operator->() const { return &value_; }
  void reset() { PropVariantClear(&value_); }

 private:
  PropVariant value_;
};

// A security descriptor of one platform, freed there with LocalFree.
class UniqueSecurityDescriptor {
 public:
  explicit UniqueSecurityDescriptor(Platform& platform) : platform_(platform) {}
  ~UniqueSecurityDescriptor() { reset(); }
  UniqueSecurityDescriptor(const UniqueSecurityDescriptor&) = delete;
  UniqueSecurityDescriptor& operator=(const UniqueSecurityDescriptor&) = delete;

  SecurityDescriptor get() const { return sd_; }
  SecurityDescriptor* put() {
    reset();
    return &sd_;
  }
  void reset() {
    if (sd_ != nullptr) {
      platform_.LocalFree(std::exchange(sd_, nullptr));
    }
  }

 private:
  Platform& platform_;
  SecurityDescriptor sd_ = nullptr;
};

}  // namespace vexlo
