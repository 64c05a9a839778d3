// Programs started by tests never outlive the test binary, and a program that cannot start is
// reported at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

#include "Support/Files/TemporaryFolder.h"
#include "Support/Process/ChildProcess.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

// Whether `pid` still runs: neither gone nor a zombie waiting to be reaped.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The state letter follows the ") " that closes the command name; a missing file means the
  // process is gone.
  const auto state = line.find(") ");
  // Z is a zombie and X a dead task, neither of which still runs.
  return state != std::string::npos && line[state + 2] != 'Z' && line[state + 2] != 'X';
}

TEST(ChildProcess, RunsAndReportsTheExitStatus) {
  const struct {
    std::vector<std::string> arguments;
    int status;
  } cases[] = {
      {{"true"}, 0},
      {{"sh", "-c", "exit 3"}, 3},
      {{"/bin/sh", "-c", "kill -9 $$"}, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testsupport::runProcess(c.arguments, 10s), c.status) << c.arguments.back();
  }
}

TEST(ChildProcess, PassesTheEnvironmentItIsGiven) {
  testsupport::TemporaryFolder folder;
  const auto out = folder.file("out");
  ASSERT_EQ(testsupport::runProcess({"sh", "-c", "printf %s \"$CHILD_VALUE\" > " + out.string()},
                                    10s, {{"CHILD_VALUE", "a b=c"}}),
            0);
  std::ifstream in(out);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "a b=c");
}

TEST(ChildProcess, AProgramThatCannotStartIsAnError) {
  testsupport::TemporaryFolder folder;
  const auto plain = folder.file("not-executable");
  std::ofstream(plain) << "#!/bin/sh\n";
  for (const std::string& program :
       {std::string("quibrant-no-such-program"), plain.string(), folder.path().string()}) {
    EXPECT_THROW(ChildProcess({program}), std::runtime_error) << program;
  }
}

TEST(ChildProcess, EndsWhenTheTestThatStartedItDies) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The forked process stands for a test binary, and its thread is the one the sleeper's death
  // signal is tied to.
  const pid_t test = fork();
  ASSERT_GE(test, 0);
  if (test == 0) {
    // A test binary that starts a long program, then crashes.
    close(fds[0]);
    ChildProcess sleeper({"sleep", "60"});
    const pid_t pid = sleeper.pid();
    if (write(fds[1], &pid, sizeof pid) != sizeof pid) _exit(1);
    pause();
    _exit(0);
  }
  close(fds[1]);
  pid_t sleeper = -1;
  const bool told = read(fds[0], &sleeper, sizeof sleeper) == sizeof sleeper;
  close(fds[0]);
  kill(test, SIGKILL);
  waitpid(test, nullptr, 0);
  ASSERT_TRUE(told);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The sleeper is not this process's child, so it is watched through /proc for up to 10 s rather
  // than reaped.
  while (running(sleeper) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  const bool outlived = running(sleeper);
  // Killed here so a failing run leaves no program behind.
  if (outlived) kill(sleeper, SIGKILL);
  EXPECT_FALSE(outlived) << "the program outlived the test that started it";
}

}  // namespace
