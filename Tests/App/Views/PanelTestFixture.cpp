/*
 * Implements the panel fixture's helpers: building the model and panel, reading texts by object
 * name, counting the visible widgets that hold a text, clicking the primary button, and waiting
 * within testsupport::waitUntil's bound until the button offers a given title.
 */
#include "PanelTestFixture.h"

#include <QTest>

#include "Views/WrappingText.h"

namespace viewtest {

PanelTest::~PanelTest() {
  // The panel's translation hook ends its hand-over before the model goes.
  panel.reset();
}

quibrant::ControlPanelView& PanelTest::makePanel() {
  makeModel();
  panel = std::make_unique<quibrant::ControlPanelView>(*model);
  testsupport::settle();
  return *panel;
}

QString PanelTest::text(const char* name) const {
  // WrappingText is tried first; any other name must belong to a QLabel, and child throws when
  // there is none.
  if (auto* wrapping = panel->findChild<quibrant::WrappingText*>(name)) return wrapping->text();
  return child<QLabel>(name).text();
}

int PanelTest::timesShown(const QString& text) const {
  int times = 0;
  for (const QWidget* widget : panel->findChildren<QWidget*>()) {
    if (!widget->isVisibleTo(panel.get())) continue;
    const auto* wrapping = qobject_cast<const quibrant::WrappingText*>(widget);
    // Widgets without a text property yield an empty string, which holds no non-empty text.
    const QString shown = wrapping ? wrapping->text() : widget->property("text").toString();
    if (shown.contains(text)) ++times;
  }
  return times;
}

void PanelTest::press() {
  QTest::mouseClick(&primary(), Qt::LeftButton);
}

::testing::AssertionResult PanelTest::offers(const QString& title) {
  if (testsupport::waitUntil([&] { return primary().text() == title; }))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the button offers \"" << primary().text().toStdString()
                                       << "\", not \"" << title.toStdString() << "\"";
}

}  // namespace viewtest
