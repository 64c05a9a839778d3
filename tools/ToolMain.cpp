#include "ToolMain.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iostream>
#include <iterator>
#include <system_error>
#include <thread>

#include "Platform/Concurrency/Cancellation.h"
#include "Platform/ML/Conversion/ConversionError.h"

namespace tools {

namespace {

int wakeWrite = -1;  // the pipe the signal handler writes to

extern "C" void onInterrupt(int) {
  const char interrupted = 1;
  [[maybe_unused]] const auto written = ::write(wakeWrite, &interrupted, 1);
}

// Turns SIGINT and SIGTERM into a stop request. The handler only writes to a pipe (any thread may
// run it, the runtime's and the BLAS library's included); a thread of its own reads the pipe and
// asks the work to stop. Signals that were ignored when the tool started (a background job's
// SIGINT) stay ignored.
class InterruptWatch {
 public:
  InterruptWatch() {
    if (::pipe2(pipe_, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
    wakeWrite = pipe_[1];
    struct sigaction action = {};
    action.sa_handler = &onInterrupt;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
      ::sigaction(kSignals[i], nullptr, &previous_[i]);
      if (previous_[i].sa_handler != SIG_IGN) ::sigaction(kSignals[i], &action, nullptr);
    }
    watcher_ = std::thread([this] {
      char byte = 0;
      ssize_t count = 0;
      while ((count = ::read(pipe_[0], &byte, 1)) < 0 && errno == EINTR) {
      }
      if (count == 1 && byte == 1) stop_.request_stop();
    });
  }
  ~InterruptWatch() {
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
      ::sigaction(kSignals[i], &previous_[i], nullptr);
    const char finished = 0;
    [[maybe_unused]] const auto written = ::write(pipe_[1], &finished, 1);
    watcher_.join();
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  std::stop_token token() const { return stop_.get_token(); }

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM};
  int pipe_[2] = {-1, -1};
  struct sigaction previous_[std::size(kSignals)] = {};
  std::stop_source stop_;
  std::thread watcher_;
};

}  // namespace

void usageError(const std::string& message) {
  throw CLI::ValidationError(message);
}

int runTool(CLI::App& app, int argc, char** argv,
            const std::function<void(std::stop_token)>& work) {
  const std::string name = app.get_name();
  try {
    try {
      app.parse(argc, argv);
    } catch (const CLI::RequiredError&) {
      // An unknown argument is the likelier cause of a missing one: report it first.
      if (!app.remaining().empty()) throw CLI::ExtrasError(app.remaining());
      throw;
    }
  } catch (const CLI::Success& success) {
    return app.exit(success);
  } catch (const CLI::ParseError& error) {
    std::cerr << name << ": " << error.what() << " (see " << name << " --help)\n";
    return 2;
  }
  try {
    InterruptWatch interrupts;
    work(interrupts.token());
    return 0;
  } catch (const CLI::ValidationError& error) {
    std::cerr << name << ": " << error.what() << " (see " << name << " --help)\n";
    return 2;
  } catch (const platform::CancellationError&) {
    std::cerr << name << ": interrupted; nothing was written\n";
    return 130;
  } catch (const platform::ml::ConversionError& error) {
    using Case = platform::ml::ConversionError::Case;
    std::cerr << name << ": " << error.what()
              << (error.errorCase() == Case::targetExists ? " (--force replaces it)" : "") << '\n';
    // No option makes such a model folder right: it is the command line that is wrong.
    return error.errorCase() == Case::targetOverlapsCheckpoint ? 2 : 1;
  } catch (const std::exception& error) {
    std::cerr << name << ": " << error.what() << '\n';
    return 1;
  }
}

}  // namespace tools
