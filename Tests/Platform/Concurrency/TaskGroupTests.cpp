#include "Platform/Concurrency/TaskGroup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>

#include "Platform/Concurrency/Cancellation.h"
#include "Platform/Concurrency/Task.h"

namespace platform {
namespace {

constexpr auto kBound = std::chrono::seconds(10);

TEST(TaskGroupTests, JoinsAllChildrenAndKeepsEachError) {
  TaskGroup group;
  std::atomic<int> ran = 0;
  group.addTask([&] { ++ran; });
  group.addTask([&] {
    ++ran;
    throw std::runtime_error("second");
  });
  group.addTask([&] { ++ran; });
  auto errors = group.waitForAll();
  EXPECT_EQ(ran.load(), 3);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_FALSE(errors[0]);
  EXPECT_TRUE(errors[1]);
  EXPECT_FALSE(errors[2]);
}

TEST(TaskGroupTests, ChildrenSeeTheCancellationOfTheEnclosingTask) {
  std::latch running(2);
  Task<> parent([&] {
    TaskGroup group;
    for (int i = 0; i < 2; ++i) {
      group.addTask([&] {
        running.count_down();
        while (true) checkCancellation();
      });
    }
    group.waitForAllThrowing();
  });
  running.wait();
  parent.cancel();
  ASSERT_TRUE(parent.waitFor(kBound));
  EXPECT_THROW(parent.value(), CancellationError);
}

}  // namespace
}  // namespace platform
