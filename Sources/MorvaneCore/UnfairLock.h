// A plain mutual-exclusion lock held only for a few instructions at a time.
#pragma once

#include <mutex>
#include <type_traits>

namespace morvane {

// Not reentrant: taking it again from inside withLock on the same thread is a programming error.
class UnfairLock {
 public:
  UnfairLock() = default;
  UnfairLock(const UnfairLock&) = delete;
  UnfairLock& operator=(const UnfairLock&) = delete;

  // Runs `operation` under the lock and returns its result; the lock is released before an
  // exception passes on.
  template <class F>
  std::invoke_result_t<F> withLock(F&& operation) {
    std::lock_guard guard(mutex_);
    return std::forward<F>(operation)();
  }

 private:
  std::mutex mutex_;
};

}  // namespace morvane
