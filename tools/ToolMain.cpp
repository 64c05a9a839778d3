#include "ToolMain.h"

#include <csignal>
#include <iostream>
#include <thread>

#include "Platform/Concurrency/Cancellation.h"
#include "Platform/ML/Conversion/ConversionError.h"

namespace tools {

namespace {

// Turns SIGINT and SIGTERM into a stop request, on a thread of its own: the signals are blocked
// everywhere else, so no handler runs in the middle of the work.
class InterruptWatch {
 public:
  InterruptWatch() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    sigaddset(&signals_, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    watcher_ = std::thread([this] {
      int signal = 0;
      sigwait(&signals_, &signal);
      if (signal != SIGUSR1) stop_.request_stop();
    });
  }
  ~InterruptWatch() {
    // SIGUSR1 only wakes the watcher when the work ended without an interrupt.
    pthread_kill(watcher_.native_handle(), SIGUSR1);
    watcher_.join();
  }
  std::stop_token token() const { return stop_.get_token(); }

 private:
  sigset_t signals_{};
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
    std::cerr << name << ": " << error.what()
              << (error.errorCase() == platform::ml::ConversionError::Case::targetExists
                      ? " (--force replaces it)"
                      : "")
              << '\n';
    return 1;
  } catch (const std::exception& error) {
    std::cerr << name << ": " << error.what() << '\n';
    return 1;
  }
}

}  // namespace tools
