#include "PanelTestFixture.h"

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

}  // namespace viewtest
