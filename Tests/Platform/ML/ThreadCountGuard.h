// Puts the kernels' thread count back when a test that changes it ends, however it ends.
#pragma once

#include "Platform/ML/Kernels/Threads.h"

class ThreadCountGuard {
 public:
  ThreadCountGuard() = default;
  ~ThreadCountGuard() { platform::ml::kernels::setThreadCount(saved_); }
  ThreadCountGuard(const ThreadCountGuard&) = delete;
  ThreadCountGuard& operator=(const ThreadCountGuard&) = delete;

 private:
  int saved_ = platform::ml::kernels::threadCount();
};
