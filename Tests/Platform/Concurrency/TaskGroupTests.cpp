/*
 * Tests for TaskGroup: children added with addTask run concurrently, and waitForAll returns one
 * exception_ptr per child in the order they were added, while waitForAllThrowing rethrows.
 * Cancellation reaches the children through isCancelled and checkCancellation in three ways: from
 * the enclosing Task, from cancelAll and from destroying the group. Semaphores make each test wait
 * until the children are running before it cancels, so cancellation is tested on bodies that have
 * started.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <semaphore>
#include <stdexcept>
#include <thread>

#include "Platform/Concurrency/Cancellation.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskGroup.h"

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
  // Entries follow the order of addTask and are null where the child returned normally; only the
  // throwing second child has one.
  auto errors = group.waitForAll();
  EXPECT_EQ(ran.load(), 3);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_FALSE(errors[0]);
  EXPECT_TRUE(errors[1]);
  EXPECT_FALSE(errors[2]);
}

TEST(TaskGroupTests, ChildrenSeeTheCancellationOfTheEnclosingTask) {
  std::counting_semaphore<2> running(0);
  Task<> parent([&] {
    TaskGroup group;
    for (int i = 0; i < 2; ++i) {
      group.addTask([&] {
        running.release();
        while (true) checkCancellation();
      });
    }
    // Rethrowing here makes the children's CancellationError the parent Task's own error, which
    // value() then throws.
    group.waitForAllThrowing();
  });
  // Two acquires wait until both children are inside their loops before the parent is cancelled.
  ASSERT_TRUE(running.try_acquire_for(kBound));
  ASSERT_TRUE(running.try_acquire_for(kBound));
  parent.cancel();
  ASSERT_TRUE(parent.waitFor(kBound));
  EXPECT_THROW(parent.value(), CancellationError);
}

// Leaving the group's scope cancels the children still running and joins them.
TEST(TaskGroupTests, DestroyingTheGroupCancelsAndJoinsItsChildren) {
  std::binary_semaphore running(0);
  std::atomic<bool> sawCancellation = false;
  {
    TaskGroup group;
    group.addTask([&] {
      running.release();
      // Without cancellation the loop still ends after kBound, so the destructor's join returns
      // and sawCancellation reports the failure.
      const auto deadline = std::chrono::steady_clock::now() + kBound;
      while (!isCancelled() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
      sawCancellation = isCancelled();
    });
    ASSERT_TRUE(running.try_acquire_for(kBound));
  }
  EXPECT_TRUE(sawCancellation.load());
}

TEST(TaskGroupTests, CancelAllReachesEveryChild) {
  TaskGroup group;
  std::counting_semaphore<3> running(0);
  for (int i = 0; i < 3; ++i) {
    group.addTask([&] {
      running.release();
      const auto deadline = std::chrono::steady_clock::now() + kBound;
      while (std::chrono::steady_clock::now() < deadline) checkCancellation();
    });
  }
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(running.try_acquire_for(kBound));
  group.cancelAll();
  // Each child can only leave its loop by checkCancellation throwing or by the deadline, so every
  // entry must hold a CancellationError.
  for (const auto& error : group.waitForAll())
    EXPECT_THROW(std::rethrow_exception(error), CancellationError);
}

}  // namespace
}  // namespace platform
