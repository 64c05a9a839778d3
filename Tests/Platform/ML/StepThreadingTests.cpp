// The choice between running a decoding step on the kernels' threads or alone, fed with step
// times: it takes the faster way, tries the other now and then, and follows a change of load.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "CaseName.h"
#include "Platform/ML/Networks/StepThreading.h"

using namespace platform::ml;
using std::chrono::milliseconds;

namespace {

struct LoadCase {
  const char* what;
  int parallelMs, aloneMs;  // what a step takes each way
  int parallelMsLater, aloneMsLater;
  bool parallelLater;  // the way most steps should take once the load changed
};

void PrintTo(const LoadCase& c, std::ostream* os) {
  *os << c.what;
}

class StepThreadingLoad : public ::testing::TestWithParam<LoadCase> {};

constexpr int kSteps = 1024;

// Runs `steps` steps; returns how many were in parallel.
int run(StepThreading& threading, int steps, int parallelMs, int aloneMs) {
  int inParallel = 0;
  for (int i = 0; i < steps; ++i) {
    const bool parallel = threading.nextInParallel();
    inParallel += parallel;
    threading.record(milliseconds(parallel ? parallelMs : aloneMs));
  }
  return inParallel;
}

TEST_P(StepThreadingLoad, TakesTheFasterWayAndFollowsTheLoad) {
  const auto& c = GetParam();
  StepThreading threading;
  EXPECT_TRUE(threading.nextInParallel()) << "the first step";
  threading.record(milliseconds(c.parallelMs));
  EXPECT_FALSE(threading.nextInParallel()) << "the second step times the other way";
  threading.record(milliseconds(c.aloneMs));

  // The slower way is tried at most once in 32 steps and at least once in 256, before and after
  // the load changed and was noticed.
  const auto expectMostlyTheFasterWay = [](int inParallel, bool parallelFaster) {
    const int slower = parallelFaster ? kSteps - inParallel : inParallel;
    EXPECT_GE(slower, kSteps / 256);
    EXPECT_LE(slower, kSteps / 32);
  };
  expectMostlyTheFasterWay(run(threading, kSteps, c.parallelMs, c.aloneMs),
                           c.parallelMs < c.aloneMs);
  run(threading, 256, c.parallelMsLater, c.aloneMsLater);
  expectMostlyTheFasterWay(run(threading, kSteps, c.parallelMsLater, c.aloneMsLater),
                           c.parallelLater);
}

INSTANTIATE_TEST_SUITE_P(Table, StepThreadingLoad,
                         ::testing::Values(LoadCase{"idle machine", 2, 8, 2, 8, true},
                                           LoadCase{"busy machine", 12, 8, 12, 8, false},
                                           LoadCase{"machine gets busy", 2, 8, 20, 9, false},
                                           LoadCase{"machine gets idle", 20, 9, 2, 8, true}),
                         CaseNameOfWhat());

}  // namespace
