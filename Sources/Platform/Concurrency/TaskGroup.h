// Structured fan-out: children run concurrently and are all joined before the group goes away.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

namespace platform {

// Children see the group's cancellation, which follows the cancellation of the task that created
// the group. Each child's exception is kept by the order in which the child was added.
class TaskGroup {
 public:
  TaskGroup();
  ~TaskGroup();  // cancels and joins what still runs
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts `child` on a thread of its own.
  void addTask(std::function<void()> child);

  // Joins every child; returns each child's exception (null for a child that returned).
  std::vector<std::exception_ptr> waitForAll();

  // Joins every child and rethrows the first child's exception, if any.
  void waitForAllThrowing();

  void cancelAll() { stop_.request_stop(); }

 private:
  std::stop_source stop_;
  std::optional<std::stop_callback<std::function<void()>>> parentLink_;
  std::vector<std::jthread> children_;
  std::vector<std::exception_ptr> errors_;
  std::mutex mutex_;
};

}  // namespace platform
