// Cooperative cancellation: each task thread carries a stop token that the code it runs can test.
#pragma once

#include <exception>
#include <stop_token>

namespace platform {

// Thrown by checkCancellation() when the current task has been asked to stop.
class CancellationError : public std::exception {
 public:
  const char* what() const noexcept override { return "CancellationError"; }
};

// The stop token of the task running on this thread (a token that never stops outside tasks).
std::stop_token currentStopToken();

// True when the task running on this thread has been cancelled.
bool isCancelled();

// Throws CancellationError when the task running on this thread has been cancelled.
void checkCancellation();

// Makes `token` the current one on this thread for the scope's lifetime.
class CancellationScope {
 public:
  explicit CancellationScope(std::stop_token token);
  ~CancellationScope();
  CancellationScope(const CancellationScope&) = delete;
  CancellationScope& operator=(const CancellationScope&) = delete;

 private:
  std::stop_token previous_;
};

}  // namespace platform
