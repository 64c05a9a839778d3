// Programs started by tests: every one is ended by its pid, every wait is bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class ChildProcess {
 public:
  // Starts `arguments` (the program is searched in PATH) with the environment of this process plus
  // `environment`; its output and errors go to the file `output`, or to /dev/null when that is
  // empty. Throws std::runtime_error when it cannot start. The program is killed when the thread
  // that started it ends, so a crashed test leaves none behind.
  explicit ChildProcess(const std::vector<std::string>& arguments,
                        const std::map<std::string, std::string>& environment = {},
                        const std::string& output = {});
  ~ChildProcess();  // kills the program if it still runs, and reaps it
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The exit status once the program has ended within `timeout` (-1 when a signal ended it), or
  // nothing when it still runs.
  std::optional<int> wait(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Called in a child between fork and exec: the child gets SIGKILL when the forking thread of
// `parent` ends, and ends at once when `parent` is already gone.
void endWithParent(pid_t parent);

// Runs `arguments` to its end; the exit status, or nothing when it ran longer than `timeout` (it is
// then killed).
std::optional<int> runProcess(const std::vector<std::string>& arguments,
                              std::chrono::milliseconds timeout,
                              const std::map<std::string, std::string>& environment = {});

}  // namespace testsupport
