// A unit of asynchronous work on its own thread, cancellable and awaitable.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>

#include "Platform/Concurrency/Cancellation.h"

namespace platform {

// Runs `body` on a new thread whose current stop token is this task's. Destroying a task
// cancels it and waits for its body to return. value() rethrows the body's exception.
template <class T = void>
class Task {
 public:
  template <class F>
  explicit Task(F&& body) : state_(std::make_shared<State>()) {
    thread_ =
        std::jthread([state = state_, fn = std::forward<F>(body)](std::stop_token token) mutable {
          CancellationScope scope(token);
          try {
            if constexpr (std::is_void_v<T>) {
              fn();
            } else {
              state->result.emplace(fn());
            }
          } catch (...) {
            state->error = std::current_exception();
          }
          std::lock_guard lock(state->mutex);
          state->done = true;
          state->finished.notify_all();
        });
  }

  Task(Task&&) noexcept = default;
  Task& operator=(Task&&) noexcept = default;
  ~Task() = default;  // jthread: request stop, then join

  void cancel() { thread_.request_stop(); }
  bool isCancelled() const { return thread_.get_stop_token().stop_requested(); }

  // Waits at most `timeout` for the body to return; true when it has.
  template <class Rep, class Period>
  bool waitFor(std::chrono::duration<Rep, Period> timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->finished.wait_for(lock, timeout, [&] { return state_->done; });
  }

  // Waits for the body and returns its result, or rethrows its exception.
  T value() {
    if (thread_.joinable()) thread_.join();
    if (state_->error) std::rethrow_exception(state_->error);
    if constexpr (!std::is_void_v<T>) return std::move(*state_->result);
  }

 private:
  struct Empty {};
  struct State {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, Empty, T>> result;
  };
  std::shared_ptr<State> state_;
  std::jthread thread_;
};

}  // namespace platform
