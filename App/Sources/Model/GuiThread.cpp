#include "Model/GuiThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <deque>
#include <mutex>

namespace quibrant {
namespace {

// The queue lives under a standard mutex and Qt is only asked, by name, to run drain() on the GUI
// thread: so the work's hand-over is ordered in a way ThreadSanitizer can see (it cannot see the
// locking inside Qt's own event queue).
class GuiThreadQueue : public QObject {
  Q_OBJECT

 public:
  void push(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    if (scheduled_) return;
    scheduled_ = true;
    // Under the lock, which drain() takes before Qt deletes the event it makes here: so that
    // deletion too is ordered after the event's making where ThreadSanitizer can see it.
    QMetaObject::invokeMethod(this, "drain", Qt::QueuedConnection);
  }

  Q_INVOKABLE void drain() {
    std::deque<std::function<void()>> works;
    {
      std::lock_guard lock(mutex_);
      works.swap(queue_);
      scheduled_ = false;
    }
    for (auto& work : works) work();
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
};

}  // namespace

void onGuiThread(std::function<void()> work) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  // Made on first use, from whichever thread, and handed to the GUI thread. Never destroyed:
  // workers may still hand work over while the program ends.
  static GuiThreadQueue* const queue = [app] {
    auto* made = new GuiThreadQueue;
    made->moveToThread(app->thread());
    return made;
  }();
  queue->push(std::move(work));
}

}  // namespace quibrant

#include "GuiThread.moc"
