// Hand-back of a worker's result to the model on the GUI thread.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <exception>
#include <string>
#include <utility>

namespace quibrant {

// Queues `work(model)` on the GUI thread, in the order of the calls from one thread; dropped when
// the model is gone by then. Callable from any thread; `model` must have been taken on the GUI
// thread.
template <class Model, class Work>
void onModel(const QPointer<Model>& model, Work&& work) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  QMetaObject::invokeMethod(
      app,
      [model, work = std::forward<Work>(work)]() mutable {
        if (model) work(*model);
      },
      Qt::QueuedConnection);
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
