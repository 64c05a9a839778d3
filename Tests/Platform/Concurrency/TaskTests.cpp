#include <gtest/gtest.h>

#include <chrono>
#include <semaphore>
#include <stdexcept>
#include <thread>

#include "Platform/Concurrency/Task.h"

namespace platform {
namespace {

constexpr auto kBound = std::chrono::seconds(10);

TEST(TaskTests, ReturnsBodyValueAndRethrowsBodyError) {
  Task<int> good([] { return 42; });
  EXPECT_EQ(good.value(), 42);

  Task<> bad([] { throw std::runtime_error("broken"); });
  EXPECT_THROW(bad.value(), std::runtime_error);
}

TEST(TaskTests, CancellationIsVisibleToTheBody) {
  std::binary_semaphore started(0);
  Task<> task([&] {
    started.release();
    while (true) checkCancellation();
  });
  ASSERT_TRUE(started.try_acquire_for(kBound));
  task.cancel();
  ASSERT_TRUE(task.waitFor(kBound));
  EXPECT_THROW(task.value(), CancellationError);
}

// A task dropped while its body runs cancels it and waits for it, so nothing outlives the owner.
TEST(TaskTests, DestroyingATaskCancelsAndJoinsItsBody) {
  std::binary_semaphore started(0);
  bool sawCancellation = false;  // written by the body, read after the join
  {
    Task<> task([&] {
      started.release();
      const auto deadline = std::chrono::steady_clock::now() + kBound;
      while (!isCancelled() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
      sawCancellation = isCancelled();
    });
    ASSERT_TRUE(started.try_acquire_for(kBound));
  }
  EXPECT_TRUE(sawCancellation);
}

TEST(TaskTests, OutsideATaskNothingIsCancelled) {
  EXPECT_FALSE(isCancelled());
  EXPECT_NO_THROW(checkCancellation());
}

}  // namespace
}  // namespace platform
