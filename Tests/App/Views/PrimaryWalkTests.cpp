// The primary button alone leads the real application model from a first start to a live run and
// back, through every step in between.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTest>

#include "PanelTestFixture.h"
#include "Services/Settings.h"
#include "Views/ProminentButton.h"
#include "Views/WrappingText.h"

namespace quibrant {
namespace {

using Status = platform::translation::LanguageAvailability::Status;
using testsupport::waitUntil;

// Uses the shared panel fixture. showPanel builds the panel from the fixture's world and waits
// until its window is exposed, so presses reach a shown widget.
class PrimaryWalk : public viewtest::PanelTest {
 protected:
  void showPanel() {
    makePanel();
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
  }
};

TEST_F(PrimaryWalk, FromAFirstStartToALiveRunAndBack) {
  world.translation->setStatus(AppLanguage::korean, AppLanguage::english, Status::installed);
  // Holding the language check and the pair preparation keeps them pending until the test opens
  // them. That is what lets each in-between title be observed.
  auto availability = world.translation->holdStatus();
  auto preparation = world.translation->holdPreparation();
  showPanel();
  ASSERT_TRUE(offers("Download Speech Model"));

  press();
  world.transcriber()->downloaded.open(false);
  ASSERT_TRUE(offers("Downloading\u2026"));
  EXPECT_FALSE(primary().isEnabled());
  EXPECT_TRUE(shown("cancelButton"));
  // Waits until the download has reached its completion gate, so the progress report below arrives
  // while the download is still running.
  ASSERT_TRUE(waitUntil([&] { return world.transcriber()->downloadDone.arrivals() == 1; }));
  world.transcriber()->reportProgress(0.42);
  // 0.42 is shown truncated to whole percents.
  ASSERT_TRUE(waitUntil([&] { return text("downloadPercent") == "42%"; }));
  press();  // disabled: nothing happens
  world.transcriber()->downloadDone.open();
  // Opening the completion gate moves the model on to starting the speech model, which stays
  // pending until the load gate opens.
  ASSERT_TRUE(offers("Starting\u2026"));
  EXPECT_FALSE(primary().isEnabled());

  world.transcriber()->loaded.open();
  ASSERT_TRUE(offers("Checking Languages\u2026"));
  EXPECT_FALSE(shown("cancelButton"));
  availability->open();
  ASSERT_TRUE(offers("Preparing Translation\u2026"));
  EXPECT_FALSE(child("languageRow").isEnabled());
  preparation->open();
  ASSERT_TRUE(offers("Start Live Translation"));
  // After preparation succeeds, the settings record the selected transcription model as prepared.
  EXPECT_TRUE(model->settings().hasPrepared(model->settings().transcriptionModel()));

  press();
  ASSERT_TRUE(offers("Stop Translation"));
  EXPECT_EQ(model->state(), PipelineState::running());
  // openOverlays counts open subtitle windows: starting opens one and stopping closes it.
  EXPECT_EQ(world.openOverlays, 1);
  press();
  ASSERT_TRUE(offers("Start Live Translation"));
  EXPECT_EQ(model->state(), PipelineState::idle());
  EXPECT_EQ(world.openOverlays, 0);
}

// Every pair preparation fails with the server's message. The speech model is made ready before
// the panel exists, so the first offer is translation setup.
TEST_F(PrimaryWalk, APairTheServerLacksIsSetUpAndRetried) {
  world.translation->failPreparations("the language pair ko-en is not installed on this server");
  makeModel();
  makeSpeechModelReady();
  panel = std::make_unique<ControlPanelView>(*model);
  panel->show();
  ASSERT_TRUE(offers("Set Up Translation"));
  press();
  ASSERT_TRUE(offers("Retry Translation"));
  EXPECT_EQ(text("contextTitle"), "Translation setup failed");
  const QString message = child<WrappingText>("translationError").text();
  // The shown error names the languages rather than repeating the server's pair code.
  EXPECT_TRUE(message.contains("Korean \u2192 English language pair is not installed"))
      << message.toStdString();
  EXPECT_EQ(world.translation->preparations(), 1);
  press();
  // The retry starts a second preparation, which fails again and leaves Retry offered.
  ASSERT_TRUE(waitUntil([&] { return world.translation->preparations() == 2; }));
  ASSERT_TRUE(offers("Retry Translation"));
}

TEST_F(PrimaryWalk, WithoutASoundServerAccessIsAskedForThenTheSettingsAreOffered) {
  world.permission->answers = false;
  showPanel();
  ASSERT_TRUE(offers("Allow System Audio"));
  press();
  ASSERT_TRUE(offers("Open Sound Settings"));
  EXPECT_EQ(world.permission->settingsOpened, 1);
  // Each press of Open Sound Settings opens the settings again.
  press();
  EXPECT_EQ(world.permission->settingsOpened, 2);

  // The server answers; coming back to the application finds it.
  world.permission->answers = true;
  // Reporting the application as active makes the model check access again and move on to the
  // speech model step.
  emit qApp->applicationStateChanged(Qt::ApplicationActive);
  ASSERT_TRUE(offers("Download Speech Model"));
}

}  // namespace
}  // namespace quibrant
