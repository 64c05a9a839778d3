#include "ViewTestSupport.h"

#include <QApplication>

namespace viewtest {

void ensureApplication() {
  if (QApplication::instance()) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "QuibrantViewsTests";
  static char* argv[] = {name, nullptr};
  static QApplication application(argc, argv);
}

}  // namespace viewtest
