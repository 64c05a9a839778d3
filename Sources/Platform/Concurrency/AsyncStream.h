// An unbounded, multi-producer, single-consumer stream of values.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "Platform/Concurrency/Cancellation.h"

namespace platform {

// Copies share one stream. Producers yield() and finish(); the consumer calls next(), which
// blocks until a value arrives, and returns nothing once the stream has ended. When the
// consumer's task is cancelled the stream ends as next() sees it: later values are refused, the
// values already queued are still handed out. The termination callback runs once, on the thread
// that ends the stream.
template <class T>
class AsyncStream {
 public:
  AsyncStream() : state_(std::make_shared<State>()) {}

  // Queues `value`; returns false when the stream has already ended and the value was dropped.
  bool yield(T value) const {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->finished) return false;
      state_->queue.push_back(std::move(value));
    }
    state_->available.notify_one();
    return true;
  }

  // Ends the stream: the consumer receives what is queued, then the end.
  void finish() const { terminate(); }

  // Sets the callback run once when the stream ends (at once if it has already ended).
  void onTermination(std::function<void()> callback) const {
    std::unique_lock lock(state_->mutex);
    if (state_->terminated) {
      lock.unlock();
      callback();
      return;
    }
    state_->onTermination = std::move(callback);
  }

  // The next value in arrival order, or nothing at the end of the stream.
  std::optional<T> next() const {
    std::stop_token token = currentStopToken();
    std::optional<T> value;
    {
      std::unique_lock lock(state_->mutex);
      state_->available.wait(lock, token,
                             [&] { return !state_->queue.empty() || state_->finished; });
      if (!state_->queue.empty()) {
        value.emplace(std::move(state_->queue.front()));
        state_->queue.pop_front();
      }
    }
    // A cancelled consumer ends the stream at once: producers are refused from here on, so the
    // consumer only works through what was queued and cannot be kept busy for ever.
    if (!value || token.stop_requested()) terminate();
    return value;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable_any available;
    std::deque<T> queue;
    bool finished = false;
    bool terminated = false;
    std::function<void()> onTermination;
  };

  void terminate() const {
    std::function<void()> callback;
    {
      std::lock_guard lock(state_->mutex);
      state_->finished = true;
      if (state_->terminated) return;
      state_->terminated = true;
      callback = std::move(state_->onTermination);
    }
    state_->available.notify_all();
    if (callback) callback();
  }

  std::shared_ptr<State> state_;
};

}  // namespace platform
