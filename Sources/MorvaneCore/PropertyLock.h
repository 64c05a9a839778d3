// One stored value guarded by a lock, taken for each single read and write.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "MorvaneCore/UnfairLock.h"

namespace morvane {

// Copies share the lock (as the value's owner is meant to be shared). A read-modify-write through
// modify() holds the lock twice and is therefore not atomic.
template <class T>
class PropertyLock {
 public:
  explicit PropertyLock(T wrappedValue = T())
      : lock_(std::make_shared<UnfairLock>()), value_(std::move(wrappedValue)) {}
  PropertyLock(const PropertyLock& other) : lock_(other.lock_), value_(other.wrappedValue()) {}
  // Takes the other's value; this wrapper keeps its own lock.
  PropertyLock& operator=(const PropertyLock& other) {
    if (this != &other) setWrappedValue(other.wrappedValue());
    return *this;
  }

  T wrappedValue() const {
    return lock_->withLock([&] { return value_; });
  }
  void setWrappedValue(T newValue) {
    lock_->withLock([&] { value_ = std::move(newValue); });
  }
  // Copies the value out, lets `modification` change the copy with the lock released, and writes
  // it back, also when `modification` throws.
  template <class F>
  void modify(F&& modification) {
    T copy = wrappedValue();
    struct WriteBack {
      PropertyLock& owner;
      T& copy;
      ~WriteBack() { owner.setWrappedValue(std::move(copy)); }
    } writeBack{*this, copy};
    std::forward<F>(modification)(copy);
  }

  // Encoded as the bare value, under the lock.
  friend void to_json(nlohmann::json& json, const PropertyLock& property) {
    property.lock_->withLock([&] { json = property.value_; });
  }
  // Decoded from the bare value.
  friend void from_json(const nlohmann::json& json, PropertyLock& property) {
    property.setWrappedValue(json.get<T>());
  }

 private:
  std::shared_ptr<UnfairLock> lock_;
  T value_;
};

}  // namespace morvane
