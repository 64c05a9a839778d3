/*
 * Each child runs on its own jthread under the group's stop token. A stop callback forwards the
 * creating task's cancellation to that source. Exceptions wait at each child's index until
 * waitForAll() collects them.
 */
#include "Platform/Concurrency/TaskGroup.h"

#include "Platform/Concurrency/Cancellation.h"

namespace platform {

TaskGroup::TaskGroup() {
  parentLink_.emplace(currentStopToken(), std::function<void()>([this] { stop_.request_stop(); }));
}

TaskGroup::~TaskGroup() {
  stop_.request_stop();
  waitForAll();
}

void TaskGroup::addTask(std::function<void()> child) {
  std::lock_guard lock(mutex_);
  const std::size_t index = errors_.size();
  errors_.emplace_back();
  // The slot is added under the same lock the child takes to store its error, so a later addTask
  // growing errors_ cannot race that write.
  children_.emplace_back([this, index, child = std::move(child), token = stop_.get_token()] {
    CancellationScope scope(token);
    try {
      child();
    } catch (...) {
      std::lock_guard lock(mutex_);
      errors_[index] = std::current_exception();
    }
  });
}

std::vector<std::exception_ptr> TaskGroup::waitForAll() {
  std::vector<std::jthread> children;
  {
    std::lock_guard lock(mutex_);
    // Swapped out so the joins happen without the lock, which a failing child needs; a second call
    // finds no threads but returns every stored error.
    children.swap(children_);
  }
  for (auto& child : children) child.join();
  std::lock_guard lock(mutex_);
  return errors_;
}

void TaskGroup::waitForAllThrowing() {
  for (const auto& error : waitForAll()) {
    if (error) std::rethrow_exception(error);
  }
}

}  // namespace platform
