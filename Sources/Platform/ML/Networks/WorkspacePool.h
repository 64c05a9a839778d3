// Buffers of a network's predictions, kept from one prediction to the next: a prediction takes a
// set (made on first need) and gives it back when done, so that concurrent predictions each have
// their own and none is made, mapped and faulted in afresh. The sets live as long as the network.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace platform::ml::networks {

template <class T>
class WorkspacePool {
 public:
  // A set taken from the pool, given back when it ends.
  class Lease {
   public:
    Lease(WorkspacePool& pool, std::unique_ptr<T> set) : pool_(pool), set_(std::move(set)) {}
    ~Lease() { pool_.giveBack(std::move(set_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    T& operator*() const { return *set_; }
    T* operator->() const { return set_.get(); }

   private:
    WorkspacePool& pool_;
    std::unique_ptr<T> set_;
  };

  // A free set, or a new one from make() when every set is in use.
  template <class Make>
  Lease take(const Make& make) {
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        auto set = std::move(free_.back());
        free_.pop_back();
        return Lease(*this, std::move(set));
      }
    }
    return Lease(*this, make());
  }

 private:
  void giveBack(std::unique_ptr<T> set) {
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(set));
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<T>> free_;
};

}  // namespace platform::ml::networks
