// The control panel over a real application model whose services are the model tests' fakes.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <memory>
#include <string>

#include "ModelTestFixture.h"
#include "Views/ControlPanelView.h"
#include "Views/ProminentButton.h"

namespace viewtest {

class PanelTest : public testsupport::ModelTest {
 protected:
  ~PanelTest() override;

  // Makes the model and its panel and lets the panel's first translation hand-over settle.
  quibrant::ControlPanelView& makePanel();

  // A child of the panel by object name; fails the test when there is none.
  template <typename T = QWidget>
  T& child(const char* name) const {
    T* found = panel->findChild<T*>(name);
    if (!found) throw std::runtime_error(std::string("the panel has no ") + name);
    return *found;
  }
  // The text of a label or of a wrapping text.
  QString text(const char* name) const;
  // How many of the panel's texts that would be seen hold `text`.
  int timesShown(const QString& text) const;
  // Whether the child would be seen when the panel is.
  bool shown(const char* name) const { return child(name).isVisibleTo(panel.get()); }

  quibrant::ProminentButton& primary() const {
    return child<quibrant::ProminentButton>("primaryButton");
  }
  // Clicks the primary button.
  void press();
  // Waits (bounded) until the primary button offers `title`.
  ::testing::AssertionResult offers(const QString& title);

  std::unique_ptr<quibrant::ControlPanelView> panel;
};

}  // namespace viewtest
