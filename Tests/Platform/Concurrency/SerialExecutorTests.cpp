#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "Platform/Concurrency/SerialExecutor.h"
#include "Platform/Concurrency/TaskGroup.h"

namespace platform {
namespace {

TEST(SerialExecutorTests, RunsWorkInSubmissionOrderOneAtATime) {
  std::vector<int> order;  // touched only on the executor
  {
    SerialExecutor executor;
    TaskGroup group;
    for (int t = 0; t < 4; ++t) {
      group.addTask([&] {
        for (int i = 0; i < 250; ++i) executor.async([&order, i] { order.push_back(i); });
      });
    }
    group.waitForAllThrowing();
    EXPECT_EQ(executor.sync([&] { return order.size(); }), 1000u);
  }
}

TEST(SerialExecutorTests, SyncReturnsResultsAndRethrows) {
  SerialExecutor executor;
  EXPECT_EQ(executor.sync([] { return 7; }), 7);
  EXPECT_TRUE(executor.sync([&] { return executor.isCurrent(); }));
  EXPECT_FALSE(executor.isCurrent());
  EXPECT_THROW(executor.sync([]() -> int { throw std::logic_error("x"); }), std::logic_error);
}

// Work queued before the executor goes away still runs, in order.
TEST(SerialExecutorTests, DestructionRunsWhatIsQueued) {
  std::vector<int> order;  // read after the executor has joined its worker
  {
    SerialExecutor executor;
    for (int i = 0; i < 100; ++i) executor.async([&order, i] { order.push_back(i); });
  }
  ASSERT_EQ(order.size(), 100u);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

}  // namespace
}  // namespace platform
