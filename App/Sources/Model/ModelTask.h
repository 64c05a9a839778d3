// Background work of the application model: cancellable, never awaited by the GUI thread while
// the program runs.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>

namespace quibrant {

// One task of the model (a model load, a download, a live run, a translation preparation): steps
// that run one after another on worker threads under one stop token, each step handing its result
// back to the GUI thread, which may start the next. The GUI thread starts steps and cancels; it
// never waits for a step. Identity tells tasks apart.
class ModelTask {
 public:
  using Failure = std::function<void(std::exception_ptr error)>;

  static std::shared_ptr<ModelTask> make() { return std::shared_ptr<ModelTask>(new ModelTask); }

  // Asks the running step to stop (its current stop token reports it) and marks the task
  // cancelled for every later test.
  void cancel() { stop_.request_stop(); }
  bool isCancelled() const { return stop_.stop_requested(); }

  // Runs `step` on a new thread of its own, with this task's stop token as the thread's current
  // one. `step` must own (share) everything it touches. Whatever it throws ends it as the task's
  // failure: the error goes to `onFailure` (not empty), queued to the GUI thread.
  void run(std::function<void()> step, Failure onFailure);

  // Cancels every task whose step is running and waits, at most `bound`, until all their threads
  // have ended; false when one still runs then. For the program's end: no step may run on while
  // the program's static objects are destroyed.
  static bool cancelRunningAndWait(std::chrono::milliseconds bound);

 private:
  ModelTask() = default;

  std::stop_source stop_;
};

}  // namespace quibrant
