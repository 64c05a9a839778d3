/*
 * One worker drains a locked queue in submission order. async() appends and wakes it; the
 * destructor sets stopping_ and joins.
 */
#include "Platform/Concurrency/SerialExecutor.h"

namespace platform {

// The thread starts only after the mutex, queue and flag it reads exist, because worker_ is
// declared after them.
SerialExecutor::SerialExecutor() : worker_([this] { runLoop(); }) {}

SerialExecutor::~SerialExecutor() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  available_.notify_one();
  worker_.join();
}

void SerialExecutor::async(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  available_.notify_one();
}

void SerialExecutor::runLoop() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      available_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // An empty queue here means stopping, so everything queued still runs before the join
      // returns.
      if (queue_.empty()) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
}

}  // namespace platform
