#include "Platform/Concurrency/Task.h"

#include <gtest/gtest.h>

#include <latch>
#include <stdexcept>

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
  std::latch started(1);
  Task<> task([&] {
    started.count_down();
    while (true) checkCancellation();
  });
  started.wait();
  task.cancel();
  ASSERT_TRUE(task.waitFor(kBound));
  EXPECT_THROW(task.value(), CancellationError);
}

TEST(TaskTests, OutsideATaskNothingIsCancelled) {
  EXPECT_FALSE(isCancelled());
  EXPECT_NO_THROW(checkCancellation());
}

}  // namespace
}  // namespace platform
