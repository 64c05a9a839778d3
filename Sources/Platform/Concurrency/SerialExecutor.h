// Runs submitted work one item at a time, in order, on one worker thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

namespace platform {

// Stands where an actor or a serial dispatch queue stands. Destruction runs what is queued, then
// joins the worker.
class SerialExecutor {
 public:
  SerialExecutor();
  ~SerialExecutor();
  SerialExecutor(const SerialExecutor&) = delete;
  SerialExecutor& operator=(const SerialExecutor&) = delete;

  // Queues `work` and returns at once. Nobody receives what `work` throws, so it must not throw:
  // use sync() for work that can fail.
  void async(std::function<void()> work);

  // Runs `work` on the executor and waits for its result (or rethrows its exception). Must not be
  // called from the executor's own thread.
  template <class F>
  auto sync(F&& work) -> std::invoke_result_t<F> {
    std::packaged_task<std::invoke_result_t<F>()> task(std::forward<F>(work));
    auto result = task.get_future();
    async([&task] { task(); });
    return result.get();
  }

  // True when called from the executor's own thread.
  bool isCurrent() const { return std::this_thread::get_id() == worker_.get_id(); }

 private:
  void runLoop();

  std::mutex mutex_;
  std::condition_variable available_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace platform
