/*
 * Exports a fresh XvfbDisplay's name as DISPLAY, selects xcb, then calls ensureApplication;
 * teardown ends the application before resetting the display.
 */
#include "XvfbEnvironment.h"

#include <QByteArray>

#include "ViewTestSupport.h"

namespace viewtest {

void XvfbEnvironment::SetUp() {
  display_ = std::make_unique<XvfbDisplay>();
  qputenv("DISPLAY", QByteArray::fromStdString(display_->name()));
  qputenv("QT_QPA_PLATFORM", "xcb");
  ensureApplication();
}

void XvfbEnvironment::TearDown() {
  endApplication();
  display_.reset();
}

}  // namespace viewtest
