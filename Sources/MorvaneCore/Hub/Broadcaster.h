// Publishes the latest state of something to any number of subscribers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "Platform/Concurrency/AsyncStream.h"

namespace morvane {

// A new subscriber first receives the latest state (or the initial state when nothing has been
// broadcast yet), then every later broadcast. Destroying the broadcaster ends every stream.
template <class T>
class Broadcaster {
 public:
  explicit Broadcaster(std::function<std::optional<T>()> initialState)
      : shared_(std::make_shared<Shared>()) {
    shared_->initialState = std::move(initialState);
  }

  ~Broadcaster() {
    std::map<uint64_t, platform::AsyncStream<T>> streams;
    {
      std::lock_guard lock(shared_->mutex);
      streams.swap(shared_->continuations);
    }
    for (auto& [id, stream] : streams) stream.finish();
  }

  Broadcaster(const Broadcaster&) = delete;
  Broadcaster& operator=(const Broadcaster&) = delete;

  platform::AsyncStream<T> subscribe() {
    platform::AsyncStream<T> stream;
    uint64_t id;
    {
      // Registering and replaying under one lock: no broadcast can slip in between and arrive
      // twice.
      std::lock_guard lock(shared_->mutex);
      id = shared_->nextId++;
      shared_->continuations.emplace(id, stream);
      if (auto current = shared_->latest ? shared_->latest : shared_->initialState())
        stream.yield(std::move(*current));
    }
    stream.onTermination([weak = std::weak_ptr<Shared>(shared_), id] {
      if (auto shared = weak.lock()) {
        std::lock_guard lock(shared->mutex);
        shared->continuations.erase(id);
      }
    });
    return stream;
  }

  void broadcast(T state) {
    std::lock_guard lock(shared_->mutex);
    shared_->latest = state;
    for (auto& [id, stream] : shared_->continuations) stream.yield(state);
  }

  // Forgets the latest state, so that new subscribers start from the initial state again.
  void forgetLatest() {
    std::lock_guard lock(shared_->mutex);
    shared_->latest.reset();
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::function<std::optional<T>()> initialState;
    std::optional<T> latest;
    std::map<uint64_t, platform::AsyncStream<T>> continuations;
    uint64_t nextId = 0;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace morvane
