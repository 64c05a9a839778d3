/*
 * Checks that the overlay host's card follows the model's subtitle lines and that the host window
 * takes the card's size hint. The check runs when lines arrive and again after a font-size change,
 * which reaches the host only once pending layout events are processed.
 */
#include <gtest/gtest.h>

#include "PanelTestFixture.h"
#include "Services/Settings.h"
#include "Views/OverlayHost.h"
#include "Views/OverlayView.h"
#include "Views/WrappingText.h"

namespace quibrant {
namespace {

class OverlayHostTest : public testsupport::ModelTest {};

// Collects the texts of the card's translation widgets in the order findChildren returns them.
QStringList translations(const OverlayHost& host) {
  QStringList texts;
  for (auto* text : host.card().findChildren<WrappingText*>("translation")) {
    texts << text->text();
  }
  return texts;
}

TEST_F(OverlayHostTest, TheCardFollowsTheModelsLinesAndTakesItsOwnSize) {
  makeModel();
  OverlayHost host(*model);
  host.show();
  EXPECT_TRUE(translations(host).isEmpty());
  const int waitingHeight = host.height();
  EXPECT_EQ(host.width(), 804);

  // Of three lines, only the last two translations are expected on the card.
  model->setLines({{"a", "first"}, {"b", "second"}, {"c", "third"}});
  EXPECT_EQ(translations(host), QStringList({"second", "third"}));
  EXPECT_EQ(host.size(), host.card().sizeHint());
  EXPECT_GT(host.height(), waitingHeight);

  // A settings change redraws the card itself; the host follows once the layout request is
  // delivered.
  const int before = host.height();
  model->settings().setFontSize(40);
  testsupport::settle();
  EXPECT_EQ(host.size(), host.card().sizeHint());
  EXPECT_GT(host.height(), before);
  model->setLines({});
  EXPECT_TRUE(translations(host).isEmpty());
}

}  // namespace
}  // namespace quibrant
