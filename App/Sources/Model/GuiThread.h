// Hand-back of a worker's result to the model on the GUI thread.
#pragma once

#include <QPointer>
#include <exception>
#include <functional>
#include <string>
#include <utility>

namespace quibrant {

// Queues `work` to run on the GUI thread, after everything queued before it (from any thread).
// Callable from any thread once a QCoreApplication exists; dropped when there is none.
void onGuiThread(std::function<void()> work);

// Queues `work(model)` on the GUI thread; dropped when the model is gone by then. `model` must
// have been taken on the GUI thread.
template <class Model, class Work>
void onModel(const QPointer<Model>& model, Work&& work) {
  onGuiThread([model, work = std::forward<Work>(work)]() mutable {
    if (model) work(*model);
  });
}

// The description of a caught error: what() of a standard exception.
inline std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace quibrant
