/*
 * Starts programs with fork and execve after building the program path, argv and environment. The
 * child ties its life to the thread that forked it, sends its output to a file, and reports a
 * failed exec through a close-on-exec pipe, so the constructor either returns with the program
 * running or throws. wait() polls waitpid until a deadline and keeps the status. The destructor
 * kills and reaps a program whose status was never taken, and runProcess joins start, bounded wait
 * and kill.
 */
#include "Support/Process/ChildProcess.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testsupport {

namespace {

// The program file `name` stands for: itself when it holds a slash, else the first executable
// of that name in PATH.
std::string programPath(const std::string& name) {
  // A name with a slash is not checked here; if it cannot be run, the failed execve reports it
  // through the pipe.
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
  for (size_t start = 0;;) {
    const size_t end = folders.find(':', start);
    std::string folder = folders.substr(start, end - start);
    // An empty PATH entry, as in "a::b" or a trailing colon, stands for the current folder.
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    // X_OK also passes for a folder; execve then fails and the pipe makes the constructor throw.
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) return {};
    start = end + 1;
  }
}

}  // namespace

void endWithParent(pid_t parent) {
  // Only async-signal-safe calls: this runs between fork and exec.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) _exit(127);
  // The parent may have died before the signal was asked for; then it never comes.
  if (getppid() != parent) _exit(127);
}

ChildProcess::ChildProcess(const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment,
                           const std::string& output) {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    // An inherited variable is dropped when `environment` names it (the text before its first
    // '='), so {"PATH": "/x"} replaces PATH instead of adding a second one.
    if (!environment.contains(variable.substr(0, variable.find('='))))
      variables.push_back(variable);
  }
  for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
  std::vector<char*> argv;
  // execve takes non-const pointers; the strings stay in `arguments` and `variables` past the
  // exec.
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& variable : variables) envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);

  // Everything the child needs is made before the fork: after it, in a process with threads,
  // only async-signal-safe calls are allowed.
  const std::string program = programPath(arguments.front());
  if (program.empty()) throw std::runtime_error("cannot start " + arguments.front());
  const int sink = output.empty()
                       ? open("/dev/null", O_WRONLY | O_CLOEXEC)
                       : open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (sink < 0) throw std::runtime_error("cannot open the output of " + arguments.front());
  int report[2];
  // Both ends close on a successful exec, so the parent's read sees end-of-file instead of an
  // errno.
  if (pipe2(report, O_CLOEXEC) != 0) {
    close(sink);
    throw std::runtime_error("cannot start " + arguments.front());
  }
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    close(report[0]);
    endWithParent(parent);
    if (dup2(sink, STDOUT_FILENO) < 0 || dup2(sink, STDERR_FILENO) < 0) _exit(127);
    execve(program.c_str(), argv.data(), envp.data());
    const int error = errno;
    if (write(report[1], &error, sizeof error) < 0) {
    }
    _exit(127);
  }
  // The parent must drop its write end, or the read below would never see end-of-file.
  close(report[1]);
  close(sink);
  if (pid_ < 0) {
    close(report[0]);
    throw std::runtime_error("cannot start " + arguments.front());
  }
  // The pipe closes at the exec, or brings the reason it failed.
  int error = 0;
  ssize_t got;
  do {
    got = read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  // An errno arrived: the child is reaped here, and status_ 127 keeps the destructor from killing
  // a reaped pid.
  if (got > 0) {
    ::waitpid(pid_, nullptr, 0);
    status_ = 127;
    throw std::runtime_error("cannot start " + arguments.front());
  }
}

ChildProcess::~ChildProcess() {
  // A status means the program was already reaped; a failed fork leaves nothing to kill.
  if (status_ || pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Polls every 10 ms; a zero timeout checks once.
  while (!status_) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // A program ended by a signal reports -1.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else if (std::chrono::steady_clock::now() >= deadline) {
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return status_;
}

std::optional<int> runProcess(const std::vector<std::string>& arguments,
                              std::chrono::milliseconds timeout,
                              const std::map<std::string, std::string>& environment) {
  // If the wait times out, the destructor kills and reaps the program before returning nothing.
  ChildProcess process(arguments, environment);
  return process.wait(timeout);
}

}  // namespace testsupport
