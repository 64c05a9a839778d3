/*
 * Starts Xvfb in a forked child and learns its display number from a pipe that Xvfb writes once it
 * accepts connections, waiting at most ten seconds. If no number ending in a newline comes, the
 * child is ended and construction throws. The destructor ends the child with SIGTERM, then
 * SIGKILL.
 */
#include "XvfbDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <thread>

#include "Support/Process/ChildProcess.h"

namespace viewtest {
namespace {

void endProcess(pid_t pid) {
  kill(pid, SIGTERM);
  // Up to 100 polls 20 ms apart, about two seconds, before SIGKILL and a blocking wait.
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace

XvfbDisplay::XvfbDisplay() {
  int fds[2];
  // O_CLOEXEC closes both ends at exec; dup2 onto descriptor 3 gives a copy without that flag, so
  // only 3 reaches Xvfb.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe for Xvfb");
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("cannot start Xvfb");
  if (pid_ == 0) {
    testsupport::endWithParent(parent);
    // The server writes its display number to the pipe once it takes connections.
    dup2(fds[1], 3);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1600x1200x24", "-nolisten", "tcp",
           "-dpi", "96", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent holds no write end, so a child that dies gives end of file.
  close(fds[1]);
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (number.empty() || number.back() != '\n') {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd reading{fds[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&reading, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[16];
    ssize_t count = read(fds[0], buffer, sizeof buffer);
    if (count <= 0) break;
    number.append(buffer, static_cast<size_t>(count));
  }
  close(fds[0]);
  if (number.empty() || number.back() != '\n') {
    endProcess(pid_);
    throw std::runtime_error("Xvfb did not start within ten seconds");
  }
  // Drops the newline, leaving only the number.
  number.pop_back();
  name_ = ":" + number;
}

XvfbDisplay::~XvfbDisplay() {
  endProcess(pid_);
}

}  // namespace viewtest
