// The kernels' parallel loop: every index exactly once, whoever runs it, and no loop waits on
// another.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "CaseName.h"
#include "Platform/ML/Kernels/Threads.h"
#include "ThreadCountGuard.h"

using namespace platform::ml::kernels;

namespace {

// Runs `work` on its own thread; a loop that never ends fails the whole run instead of hanging it.
template <class Work>
void finishesWithinAMinute(Work work) {
  std::packaged_task<void()> task(std::move(work));
  auto finished = task.get_future();
  std::jthread thread(std::move(task));
  if (finished.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
    std::fputs("parallel loop did not finish\n", stderr);
    std::abort();
  }
  finished.get();
}

class ThreadCount : public ::testing::Test {
 protected:
  ThreadCountGuard threads_;
};

struct CoverCase {
  const char* what;
  int threads;
  std::int64_t count;
  std::int64_t grain;
};

void PrintTo(const CoverCase& c, std::ostream* os) {
  *os << c.what;
}

class ParallelForCover : public ThreadCount, public ::testing::WithParamInterface<CoverCase> {};

TEST_P(ParallelForCover, VisitsEveryIndexOnce) {
  const auto& c = GetParam();
  setThreadCount(c.threads);
  std::vector<std::atomic<int>> visits(static_cast<std::size_t>(c.count));
  finishesWithinAMinute([&] {
    for (int round = 0; round < 50; ++round)
      parallelFor(c.count, c.grain, [&](std::int64_t begin, std::int64_t end) {
        ASSERT_LE(0, begin);
        ASSERT_LE(begin, end);
        ASSERT_LE(end, c.count);
        for (auto i = begin; i < end; ++i) visits[static_cast<std::size_t>(i)]++;
      });
  });
  for (std::int64_t i = 0; i < c.count; ++i)
    EXPECT_EQ(visits[static_cast<std::size_t>(i)], 50) << "index " << i;
}

INSTANTIATE_TEST_SUITE_P(Table, ParallelForCover,
                         ::testing::Values(CoverCase{"one thread", 1, 1000, 1},
                                           CoverCase{"eight threads", 8, 1000, 1},
                                           CoverCase{"fewer items than threads", 8, 3, 1},
                                           CoverCase{"grain keeps it whole", 8, 1000, 1000},
                                           CoverCase{"grain splits in two", 8, 1000, 500},
                                           CoverCase{"more threads than processors", 64, 4096, 1},
                                           CoverCase{"uneven split", 7, 1001, 13}),
                         CaseNameOfWhat());

TEST_F(ThreadCount, LoopInsideALoopRunsInline) {
  setThreadCount(4);
  std::atomic<std::int64_t> sum{0};
  finishesWithinAMinute([&] {
    parallelFor(8, 1, [&](std::int64_t begin, std::int64_t end) {
      for (auto outer = begin; outer < end; ++outer)
        parallelFor(100, 1, [&](std::int64_t b, std::int64_t e) {
          for (auto i = b; i < e; ++i) sum += outer * 100 + i;
        });
    });
  });
  EXPECT_EQ(sum, 799 * 800 / 2);
}

TEST_F(ThreadCount, LoopsUnderSerialLoopsStayOnTheirThreadUntilItEnds) {
  setThreadCount(8);
  std::thread::id caller;
  std::atomic<int> elsewhere{0};
  std::atomic<std::int64_t> covered{0};
  const auto loop = [&] {
    parallelFor(1 << 12, 1, [&](std::int64_t begin, std::int64_t end) {
      if (std::this_thread::get_id() != caller) ++elsewhere;
      covered += end - begin;
    });
  };
  finishesWithinAMinute([&] {
    caller = std::this_thread::get_id();
    const SerialLoops outer;
    {
      const SerialLoops inner;
      loop();
    }
    loop();  // the inner one's end leaves the outer one in force
  });
  EXPECT_EQ(elsewhere, 0);
  EXPECT_EQ(covered, 2 << 12);
}

TEST_F(ThreadCount, LoopsOfSeveralCallersAllComplete) {
  setThreadCount(8);
  constexpr int kCallers = 6;
  std::vector<std::int64_t> sums(kCallers);
  std::latch start(kCallers);
  finishesWithinAMinute([&] {
    std::vector<std::jthread> callers;
    for (int c = 0; c < kCallers; ++c)
      callers.emplace_back([&, c] {
        start.arrive_and_wait();
        for (int round = 0; round < 200; ++round) {
          std::atomic<std::int64_t> sum{0};
          parallelFor(1000, 1, [&](std::int64_t begin, std::int64_t end) {
            std::int64_t local = 0;
            for (auto i = begin; i < end; ++i) local += i;
            sum += local;
          });
          sums[static_cast<std::size_t>(c)] += sum;
        }
      });
  });
  for (auto sum : sums) EXPECT_EQ(sum, 200 * (999 * 1000 / 2));
}

// A loop started while another caller's loop holds the workers runs on its own thread at once:
// here the first loop cannot end before the second one has.
TEST_F(ThreadCount, LoopWhileTheWorkersAreHeldDoesNotWaitForThem) {
  setThreadCount(2);
  std::latch secondDone(1);
  std::atomic<bool> firstStarted{false};
  finishesWithinAMinute([&] {
    std::jthread first([&] {
      parallelFor(2, 1, [&](std::int64_t, std::int64_t) {
        firstStarted = true;
        firstStarted.notify_all();
        secondDone.wait();
      });
    });
    firstStarted.wait(false);
    std::atomic<std::int64_t> covered = 0;
    parallelFor(10, 1, [&](std::int64_t begin, std::int64_t end) { covered += end - begin; });
    EXPECT_EQ(covered, 10);
    secondDone.count_down();
  });
}

// Workers that the system sets aside mid-chunk make a loop wait for them: loops then stop taking
// helpers and run on the caller alone, as fast as one thread, with a rare trial of one helper.
TEST_F(ThreadCount, LoopsStopWaitingForWorkersThatAreHeldBack) {
  setThreadCount(8);
  int loopsWithHelpers = 0;
  finishesWithinAMinute([&] {
    const auto caller = std::this_thread::get_id();
    for (int round = 0; round < 60; ++round) {
      std::atomic<bool> helped{false};
      parallelFor(64, 1, [&](std::int64_t, std::int64_t) {
        if (std::this_thread::get_id() == caller) {
          std::this_thread::sleep_for(std::chrono::microseconds(50));
          return;
        }
        helped = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      });
      if (round >= 20 && helped) ++loopsWithHelpers;
    }
  });
  EXPECT_LE(loopsWithHelpers, 1);
}

// After short loops have learnt to run alone, a lengthy loop from elsewhere in the code still
// takes the workers, as a window's products do after a decoder step's short loops.
TEST_F(ThreadCount, ALoopThatRunsAloneLeavesOtherLoopsTheirHelpers) {
  setThreadCount(8);
  bool otherHelped = false;
  finishesWithinAMinute([&] {
    const auto caller = std::this_thread::get_id();
    for (int round = 0; round < 30; ++round)
      parallelFor(64, 1, [&](std::int64_t, std::int64_t) {
        if (std::this_thread::get_id() != caller)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
      });
    for (int round = 0; round < 5 && !otherHelped; ++round) {
      std::atomic<bool> helped{false};
      parallelFor(64, 1, [&](std::int64_t, std::int64_t) {
        if (std::this_thread::get_id() != caller) helped = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      });
      otherHelped = helped;
    }
  });
  EXPECT_TRUE(otherHelped);
}

// A loop that wants fewer helpers than there are workers takes the same ones each time, so that
// the others sleep instead of taking turns on processors that other programs use.
TEST_F(ThreadCount, LoopsThatWantOneHelperTakeTheSameWorker) {
  setThreadCount(8);
  std::set<std::thread::id> helpers;
  std::mutex mutex;
  finishesWithinAMinute([&] {
    const auto caller = std::this_thread::get_id();
    parallelFor(64, 1, [](std::int64_t, std::int64_t) {});  // starts every worker
    for (int round = 0; round < 100; ++round)
      parallelFor(2, 1, [&](std::int64_t, std::int64_t) {
        if (std::this_thread::get_id() != caller) {
          const std::lock_guard lock(mutex);
          helpers.insert(std::this_thread::get_id());
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      });
  });
  EXPECT_LE(helpers.size(), 1u);
}

TEST_F(ThreadCount, InsideALoopOnlyTheCurrentThreadIsThere) {
  setThreadCount(6);
  EXPECT_EQ(threadsHere(), 6);
  std::atomic<int> wrong{0};
  finishesWithinAMinute([&] {
    parallelFor(64, 1, [&](std::int64_t, std::int64_t) {
      if (threadsHere() != 1) ++wrong;
    });
  });
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(threadsHere(), 6);
}

}  // namespace
