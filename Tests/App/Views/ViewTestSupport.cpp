#include "ViewTestSupport.h"

#include <QApplication>

namespace viewtest {

void ensureApplication() {
  if (QApplication::instance()) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "QuibrantViewsTests";
  static char* argv[] = {name, nullptr};
  // Ended by endApplication() before exit: destroying it among the static objects crashes.
  new QApplication(argc, argv);
}

void endApplication() {
  delete QApplication::instance();
}

}  // namespace viewtest
