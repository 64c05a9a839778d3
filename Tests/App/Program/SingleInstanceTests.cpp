// One running program per user: a later start brings the running panel forward and ends, two
// starts at once leave one program, a lock and socket left by a program that crashed keep nothing
// out, and a running program that cannot answer is named in one line by the start that gives up.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <thread>

#include "CoveringWindow.h"
#include "ProgramSession.h"

namespace programtest {
namespace {

class SingleInstance : public ProgramSession {
 protected:
  // Starts the program and waits until its panel is shown.
  void startFirst() {
    start();
    ASSERT_TRUE(logShows("AppModel.prepare: checking screen access", ++starts));
    ASSERT_FALSE(panelWindow().empty()) << "no visible window titled Vantorel";
  }
  // Starts the program again and waits (bounded) until that start ends; its status.
  std::optional<int> startAgain(const std::string& name) {
    auto later = launch(name);
    return later->wait(30s);
  }
  // Whether the panel is stacked above `other`.
  bool panelIsAbove(unsigned long other) const {
    const unsigned long panel = std::stoul(panelWindow(), nullptr, 0);
    const auto order = stackingOrder(display.name());
    const auto at = [&](unsigned long window) { return std::ranges::find(order, window); };
    return at(panel) != order.end() && at(other) != order.end() && at(panel) > at(other);
  }
  std::vector<std::string> outputLines(const std::string& name) const {
    return linesOf(readFile(user.file(name + ".out")));
  }

  size_t starts = 0;  // the programs that have shown a panel
};

TEST_F(SingleInstance, ALaterStartBringsTheRunningPanelForwardAndEnds) {
  ASSERT_NO_FATAL_FAILURE(startFirst());
  const CoveringWindow cover(display.name());
  ASSERT_FALSE(panelIsAbove(cover.id()));

  const auto status = startAgain("second");
  ASSERT_TRUE(status.has_value()) << "the second start did not end";
  EXPECT_EQ(*status, 0) << readFile(user.file("second.out"));
  EXPECT_TRUE(logShows("instance: a later start brought the panel forward"));
  EXPECT_TRUE(waitUntil([&] { return panelIsAbove(cover.id()); }, 10s));
  EXPECT_EQ(count("AppModel.prepare: "), 1u) << "a second model was made";
  EXPECT_EQ(panelWindows().size(), 1u);
  EXPECT_FALSE(program->wait(0ms).has_value()) << "the running program ended";
}

TEST_F(SingleInstance, TwoStartsAtOnceLeaveOneProgram) {
  auto first = launch("first");
  auto second = launch("second");
  std::optional<int> ended;
  ASSERT_TRUE(waitUntil(
      [&] {
        if (auto status = first->wait(0ms)) {
          ended = status;
          program = std::move(second);
        } else if ((status = second->wait(0ms))) {
          ended = status;
          program = std::move(first);
        }
        return ended.has_value();
      },
      30s))
      << "both still run";
  EXPECT_EQ(*ended, 0);
  ASSERT_TRUE(logShows("AppModel.prepare: checking screen access"));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(count("AppModel.prepare: "), 1u);
  EXPECT_EQ(panelWindows().size(), 1u);
  EXPECT_FALSE(program->wait(0ms).has_value());
}

TEST_F(SingleInstance, WhatACrashedProgramLeftKeepsNothingOut) {
  ASSERT_NO_FATAL_FAILURE(startFirst());
  ASSERT_EQ(kill(program->pid(), SIGKILL), 0);
  ASSERT_TRUE(program->wait(10s).has_value());
  ASSERT_TRUE(fs::exists(user.path() / "runtime" / "quibrant.lock"));
  ASSERT_TRUE(fs::exists(user.path() / "runtime" / "quibrant.socket"));

  ASSERT_NO_FATAL_FAILURE(startFirst());
  const auto status = startAgain("third");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(logShows("instance: a later start brought the panel forward"));
  EXPECT_FALSE(program->wait(0ms).has_value());
}

TEST_F(SingleInstance, ARunningProgramThatCannotAnswerIsNamedInOneLine) {
  ASSERT_NO_FATAL_FAILURE(startFirst());
  ASSERT_EQ(kill(program->pid(), SIGSTOP), 0);
  const auto status = startAgain("second");
  ASSERT_EQ(kill(program->pid(), SIGCONT), 0);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  const auto lines = outputLines("second");
  EXPECT_EQ(std::ranges::count_if(lines,
                                  [](const std::string& line) {
                                    return line.starts_with("Vantorel is already running");
                                  }),
            1)
      << readFile(user.file("second.out"));
  EXPECT_EQ(count("AppModel.prepare: "), 1u);
}

}  // namespace
}  // namespace programtest
