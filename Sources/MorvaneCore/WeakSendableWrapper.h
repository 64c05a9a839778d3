// A box that lets work on another thread refer to an object without keeping it alive.
#pragma once

#include <memory>

namespace morvane {

template <class T>
class WeakSendableWrapper {
 public:
  explicit WeakSendableWrapper(const std::shared_ptr<T>& value = nullptr) : value_(value) {}

  // The object while it still exists (kept alive while the caller holds the result), else null.
  std::shared_ptr<T> value() const { return value_.lock(); }
  void setValue(const std::shared_ptr<T>& value) { value_ = value; }

 private:
  std::weak_ptr<T> value_;
};

}  // namespace morvane
