// The program: one application, one model, one control panel window titled "Vantorel" and sized
// to its content, one running instance per user. Closing the panel stops a live run and quits:
// there is nothing else to reopen it from, and the panel holds the model's translation session.
#include <QApplication>
#include <QEvent>
#include <QLayout>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "InstanceFolder.h"
#include "Model/AppModel.h"
#include "MorvaneCore/Hub/HubLogger.h"
#include "Services/DebugLog.h"
#include "SingleInstance.h"
#include "Views/ControlPanelView.h"
#include "Views/OverlayHost.h"
#include "Views/SubtitleWindow.h"

namespace {

using namespace std::chrono_literals;

// How long a later start waits for the running instance to answer.
constexpr auto kAnswerBound = 3s;
// How long the end waits for the model's tasks to stop: with the rest of the quit, well within
// the five seconds a user waits for a closed program to be gone.
constexpr auto kStopBound = 3s;

// Stops the run and quits when the panel is closed.
class PanelCloseWatcher : public QObject {
 public:
  explicit PanelCloseWatcher(quibrant::AppModel& model) : model_(model) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close) {
      model_.stop();
      QCoreApplication::quit();
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  quibrant::AppModel& model_;
};

void bringForward(QWidget& panel) {
  panel.show();
  panel.setWindowState(panel.windowState() & ~Qt::WindowMinimized);
  panel.raise();
  panel.activateWindow();
}

}  // namespace

int main(int argc, char** argv) {
  // Native Wayland can neither keep a window above the others nor place it: under a desktop that
  // offers X11 (or XWayland) the subtitle window needs it.
  if (qEnvironmentVariableIsSet("DISPLAY") && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication application(argc, argv);
  QApplication::setApplicationName("Vantorel");
  QApplication::setDesktopFileName("quibrant");

  // The hub client's reports (a token file it ignores, a damaged cache file) belong in the log.
  morvane::HubLogger::setSink(
      [](const std::string& line) { quibrant::DebugLog::log("hub: " + line); });

  const quibrant::InstanceFolder folder = quibrant::InstanceFolder::find();
  quibrant::SingleInstance instance(folder.path);
  switch (instance.claim()) {
    case quibrant::SingleInstance::Claim::claimed:
      break;
    case quibrant::SingleInstance::Claim::runningElsewhere:
      if (instance.askToShow(kAnswerBound)) return 0;
      std::fprintf(stderr,
                   "Vantorel is already running (%s) but did not answer; not starting again.\n",
                   qPrintable(instance.whyNotClaimed()));
      return 1;
    case quibrant::SingleInstance::Claim::unavailable:
      std::fprintf(stderr,
                   "Vantorel cannot make sure that it runs only once (%s); starting anyway.\n",
                   qPrintable(folder.path.isEmpty() ? folder.whyNone : instance.whyNotClaimed()));
      break;
  }

  quibrant::AppServices services = quibrant::AppServices::live();
  services.openOverlay = [](quibrant::AppModel& model) {
    return quibrant::SubtitleWindow::open(new quibrant::OverlayHost(model), model.settings());
  };
  quibrant::AppModel model(std::move(services));

  quibrant::ControlPanelView panel(model);
  panel.setWindowTitle(QStringLiteral("Vantorel"));
  if (QLayout* layout = panel.layout()) layout->setSizeConstraint(QLayout::SetFixedSize);
  PanelCloseWatcher closeWatcher(model);
  panel.installEventFilter(&closeWatcher);
  QObject::connect(&instance, &quibrant::SingleInstance::showRequested, &panel, [&panel] {
    bringForward(panel);
    quibrant::DebugLog::log("instance: a later start brought the panel forward");
  });
  panel.show();
  const int status = QApplication::exec();

  // Once main returns, static objects are destroyed: no task may still run under them.
  if (!quibrant::ModelTask::cancelRunningAndWait(kStopBound)) {
    quibrant::DebugLog::log("quit: a task did not stop within 3 s; ending without it");
    std::quick_exit(status);
  }
  return status;
}
