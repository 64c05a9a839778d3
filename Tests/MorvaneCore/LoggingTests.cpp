/*
 * Tests for the process-wide Logging facade: the level filter, how items are joined into one line,
 * which message types pass which level, delivery to a callback (including a callback that logs
 * again), and the text helpers for timings and memory. Every test goes through the fixture, so the
 * tests do not depend on their order. capture sends each delivered line into the fixture's vector,
 * and the expectations compare that vector.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MorvaneCore/Logging.h"

namespace morvane {
namespace {

// Every test starts from the process-wide logger's initial state and restores it.
class LoggingTests : public testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }

  // Level none with a null callback is the state StartsSilent expects a fresh process to be in.
  static void reset() {
    Logging::updateLogLevel(Logging::LogLevel::none);
    Logging::updateCallback(nullptr);
  }

  // The lambda keeps this; it stays valid because TearDown clears the callback before the fixture
  // is destroyed.
  void capture() {
    Logging::updateCallback([this](const std::string& line) { lines.push_back(line); });
  }

  std::vector<std::string> lines;
};

// Even error is dropped, because the starting level is none.
TEST_F(LoggingTests, StartsSilent) {
  capture();
  Logging::error("boom");
  EXPECT_TRUE(lines.empty());
  EXPECT_FALSE(Logging::loggingEnabled());
}

// A float 2.5 prints as "2.5", but a double 1.0 keeps its ".0" and a bool prints as "true".
TEST_F(LoggingTests, InfoLevelDropsDebugAndJoinsItemsWithASpace) {
  capture();
  Logging::updateLogLevel(Logging::LogLevel::info);
  Logging::debug("hidden");
  Logging::info("a", 1);
  Logging::error("x", 2.5f, true, 1.0);
  EXPECT_EQ(lines, (std::vector<std::string>{"a 1", "x 2.5 true 1.0"}));
}

// description() runs only if the item is made into text; at level error an info call is filtered
// first, so the tripwire never fires.
TEST_F(LoggingTests, FilteredItemsAreNeverTurnedIntoText) {
  struct Tripwire {
    std::string description() const {
      ADD_FAILURE() << "converted a filtered item";
      return "";
    }
  };
  capture();
  Logging::updateLogLevel(Logging::LogLevel::error);
  Logging::info(Tripwire{});
  EXPECT_TRUE(lines.empty());
}

// The arguments after the type are the separator, an optional terminator and the items. fault
// passes at level error; defaultType is dropped there but passes at info, where "-" joins the
// items and "!" is appended.
TEST_F(LoggingTests, MessageTypesMapToLevels) {
  capture();
  Logging::updateLogLevel(Logging::LogLevel::error);
  Logging& logger = Logging::shared();
  logger.log(Logging::MessageType::fault, " ", std::nullopt, "fault");
  logger.log(Logging::MessageType::defaultType, " ", std::nullopt, "other");
  Logging::updateLogLevel(Logging::LogLevel::info);
  logger.log(Logging::MessageType::defaultType, "-", "!", "other", "type");
  EXPECT_EQ(lines, (std::vector<std::string>{"fault", "other-type!"}));
}

TEST_F(LoggingTests, ClearingTheCallbackStopsDelivery) {
  capture();
  Logging::updateLogLevel(Logging::LogLevel::debug);
  Logging::debug("one");
  Logging::updateCallback(nullptr);
  Logging::debug("to stderr");
  EXPECT_EQ(lines, std::vector<std::string>{"one"});
}

// The nested line lands after "outer", and raising the level to error inside the callback filters
// out the later debug call.
TEST_F(LoggingTests, CallbackMayLogAndChangeTheLevel) {
  Logging::updateLogLevel(Logging::LogLevel::debug);
  Logging::updateCallback([this](const std::string& line) {
    lines.push_back(line);
    if (lines.size() == 1) {
      Logging::debug("nested");
      Logging::updateLogLevel(Logging::LogLevel::error);
    }
  });
  Logging::debug("outer");
  Logging::debug("dropped");
  EXPECT_EQ(lines, (std::vector<std::string>{"outer", "nested"}));
}

// A level is enabled when it is at or above the current one. At none nothing is enabled, not even
// none itself.
TEST_F(LoggingTests, EnabledForLevel) {
  Logging::updateLogLevel(Logging::LogLevel::debug);
  EXPECT_TRUE(Logging::loggingEnabled(Logging::LogLevel::info));
  Logging::updateLogLevel(Logging::LogLevel::info);
  EXPECT_FALSE(Logging::loggingEnabled(Logging::LogLevel::debug));
  Logging::updateLogLevel(Logging::LogLevel::none);
  for (auto level : {Logging::LogLevel::debug, Logging::LogLevel::error, Logging::LogLevel::none}) {
    EXPECT_FALSE(Logging::loggingEnabled(level));
  }
}

// Raw values 1 to 4 map to debug through none; anything outside that range gives nullopt.
TEST_F(LoggingTests, LevelFromRawValue) {
  EXPECT_EQ(Logging::logLevelFromRawValue(1), Logging::LogLevel::debug);
  EXPECT_EQ(Logging::logLevelFromRawValue(4), Logging::LogLevel::none);
  EXPECT_EQ(Logging::logLevelFromRawValue(0), std::nullopt);
  EXPECT_EQ(Logging::logLevelFromRawValue(5), std::nullopt);
}

// Seconds become milliseconds, per-run time is total over runs (0 when runs is 0), and the share
// is against the third argument in ms: 1.5 s is 1500 ms, 1500 / 3 gives 500 ms per run, and 1500 /
// 3000 gives 50.00%.
TEST_F(LoggingTests, FormatsTimeWithPercentage) {
  EXPECT_EQ(Logging::formatTimeWithPercentage(1.5, 3, 3000),
            " 1500.00 ms /      3 runs (  500.00 ms/run) 50.00%");
  EXPECT_EQ(Logging::formatTimeWithPercentage(0.25, 0, 1000),
            "  250.00 ms /      0 runs (    0.00 ms/run) 25.00%");
  // An untouched timings record divides zero by zero.
  EXPECT_EQ(Logging::formatTimeWithPercentage(0, 0, 0),
            "    0.00 ms /      0 runs (    0.00 ms/run)   nan%");
}

TEST_F(LoggingTests, MemoryUsageIsLoggedInWholeMebibytes) {
  capture();
  Logging::updateLogLevel(Logging::LogLevel::debug);
  uint64_t usage = Logging::getMemoryUsage();
  EXPECT_GT(usage, 0u);
  Logging::logCurrentMemoryUsage("after load");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("after load - Memory usage: ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" MB")) << lines[0];
}

}  // namespace
}  // namespace morvane
