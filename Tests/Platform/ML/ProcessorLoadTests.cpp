// The processors that other programs keep busy: read from the system's summary of processor times,
// this process's own time taken out.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CaseName.h"
#include "Platform/ML/Kernels/ProcessorLoad.h"
#include "Support/Process/ChildProcess.h"

using namespace platform::ml::kernels;

namespace {

struct ParseCase {
  const char* what;
  const char* line;
  std::optional<double> busy, idle;  // nothing when the line is refused
};

void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.what;
}

class ProcessorTimesParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ProcessorTimesParse, ReadsTheSummaryLine) {
  const auto& c = GetParam();
  const auto times = parseProcessorTimes(c.line, /*ownSeconds=*/1.5, /*ticksPerSecond=*/100);
  ASSERT_EQ(times.has_value(), c.busy.has_value());
  if (!times) return;
  EXPECT_DOUBLE_EQ(times->busy, *c.busy);
  EXPECT_DOUBLE_EQ(times->idle, *c.idle);
  EXPECT_DOUBLE_EQ(times->own, 1.5);
}

// Fields: user nice system idle iowait irq softirq steal guest guest_nice, in hundredths.
INSTANTIATE_TEST_SUITE_P(
    Lines, ProcessorTimesParse,
    ::testing::Values(
        ParseCase{"every field", "cpu  100 200 300 4000 500 60 70 80 900 1000", 8.1, 45.0},
        ParseCase{"guest time is not counted twice", "cpu  100 0 0 0 0 0 0 0 100 0", 1.0, 0.0},
        ParseCase{"an older system's four fields", "cpu  100 200 300 4000", 6.0, 40.0},
        ParseCase{"counts past 32 bits", "cpu  500000000000 0 0 100 0 0 0 0", 5e9, 1.0},
        ParseCase{"one processor's line", "cpu0 100 200 300 4000 500 60 70 80", {}, {}},
        ParseCase{"too few fields", "cpu  100 200 300", {}, {}},
        ParseCase{"not numbers", "cpu  a b c d e f g h", {}, {}},
        ParseCase{"another line", "intr 12345 0 0", {}, {}}, ParseCase{"empty", "", {}, {}}),
    CaseNameOfWhat());

struct LoadCase {
  const char* what;
  ProcessorTimes before, after;
  double busyElsewhere;
};

void PrintTo(const LoadCase& c, std::ostream* os) {
  *os << c.what;
}

class BusyElsewhere : public ::testing::TestWithParam<LoadCase> {};

TEST_P(BusyElsewhere, IsTheSystemsBusyTimeLessThisProcesss) {
  const auto& c = GetParam();
  EXPECT_NEAR(busyElsewhere(c.before, c.after, /*processors=*/8), c.busyElsewhere, 1e-9);
}

// Eight processors for one second: 8 processor seconds in all.
INSTANTIATE_TEST_SUITE_P(
    Intervals, BusyElsewhere,
    ::testing::Values(LoadCase{"four busy elsewhere", {10, 20, 1}, {14, 24, 1}, 4},
                      LoadCase{"this process's own work", {10, 20, 1}, {17, 21, 4}, 4},
                      LoadCase{"all of it this process's", {10, 20, 1}, {18, 20, 9}, 0},
                      LoadCase{"own time past the ticks", {10, 20, 1}, {11, 27, 2.5}, 0},
                      LoadCase{"no time between", {10, 20, 1}, {10, 20, 1}, 0},
                      LoadCase{"idle", {10, 20, 1}, {10, 28, 1}, 0}),
    CaseNameOfWhat());

// Two programs that keep a processor each busy leave this process at least one fewer.
TEST(ProcessorLoad, BusyProgramsLeaveFewerProcessors) {
  ProcessorLoad load;
  EXPECT_EQ(load.processorsLeft(std::chrono::steady_clock::now()), load.processors())
      << "a first reading says nothing yet";
  std::vector<std::unique_ptr<testsupport::ChildProcess>> busy;
  for (int i = 0; i < 2; ++i)
    busy.push_back(std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{"sh", "-c", "while :; do :; done"}));
  const int fewer = std::max(1, load.processors() - 1);
  int left = load.processors();
  // Every reading here spans at least a second, long enough for the system's ticks.
  for (int reading = 0; reading < 10 && left > fewer; ++reading) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    left = load.processorsLeft(std::chrono::steady_clock::now());
  }
  EXPECT_LE(left, fewer);
  EXPECT_GE(left, 1);
}

}  // namespace
