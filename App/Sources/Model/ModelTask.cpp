#include "Model/ModelTask.h"

#include <algorithm>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "Model/GuiThread.h"
#include "Platform/Concurrency/Cancellation.h"

namespace quibrant {
namespace {

// The threads of the steps, from their start until they are joined: those that have ended are
// joined when the next step starts, the others at the program's end.
class StepThreads {
 public:
  // Throws std::system_error when no thread can be started.
  void start(std::stop_source stop, std::function<void()> body) {
    std::lock_guard lock(mutex_);
    joinEnded();
    Step& step = steps_.emplace_back();
    step.stop = std::move(stop);
    try {
      step.thread = std::thread([this, &step, body = std::move(body)]() mutable {
        body();
        body = nullptr;  // what the step holds goes before the step counts as ended
        std::lock_guard ending(mutex_);
        step.ended = true;
        changed_.notify_all();
      });
    } catch (...) {
      steps_.pop_back();
      throw;
    }
  }

  bool cancelAndWait(std::chrono::milliseconds bound) {
    std::vector<std::stop_source> running;
    {
      std::lock_guard lock(mutex_);
      for (const Step& step : steps_)
        if (!step.ended) running.push_back(step.stop);
    }
    // Outside the lock: a stop runs the callbacks that steps registered, which take locks of
    // their own.
    for (auto& stop : running) stop.request_stop();
    std::unique_lock lock(mutex_);
    const bool ended = changed_.wait_for(lock, bound, [&] {
      return std::ranges::all_of(steps_, [](const Step& step) { return step.ended; });
    });
    joinEnded();
    return ended;
  }

 private:
  struct Step {
    std::stop_source stop;
    std::thread thread;
    bool ended = false;
  };

  // Under the lock. A step marks itself ended as the last thing its thread does, so the join
  // waits for no work.
  void joinEnded() {
    std::erase_if(steps_, [](Step& step) {
      if (!step.ended) return false;
      step.thread.join();
      return true;
    });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::list<Step> steps_;  // a running thread refers to its own entry
};

// Never destroyed: a step that did not stop in time may still end while the program exits.
StepThreads& stepThreads() {
  static StepThreads* const threads = new StepThreads;
  return *threads;
}

}  // namespace

namespace {

// Queues `onFailure(error)` to the GUI thread.
void report(const ModelTask::Failure& onFailure, std::exception_ptr error) noexcept {
  try {
    onGuiThread([onFailure, error] { onFailure(error); });
  } catch (...) {
    // Not even the hand-over could be made (no memory left): the failure goes unreported rather
    // than ending the program.
  }
}

}  // namespace

void ModelTask::run(std::function<void()> step, Failure onFailure) {
  try {
    stepThreads().start(stop_, [token = stop_.get_token(), step = std::move(step), onFailure] {
      platform::CancellationScope scope(token);
      try {
        step();
      } catch (...) {
        report(onFailure, std::current_exception());
      }
    });
  } catch (...) {
    report(onFailure, std::current_exception());
  }
}

bool ModelTask::cancelRunningAndWait(std::chrono::milliseconds bound) {
  return stepThreads().cancelAndWait(bound);
}

}  // namespace quibrant
