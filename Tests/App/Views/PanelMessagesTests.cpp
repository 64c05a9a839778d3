// The panel's failures: each in the row it concerns, once, and gone once it no longer holds.
#include <gtest/gtest.h>

#include <QTest>
#include <chrono>

#include "PanelTestFixture.h"
#include "Services/Settings.h"
#include "Views/InlineNotice.h"
#include "Views/SetupRow.h"
#include "Views/Symbols.h"
#include "Views/WrappingText.h"

namespace quibrant {
namespace {

using Clock = std::chrono::steady_clock;
using Status = platform::translation::LanguageAvailability::Status;
using testsupport::waitUntil;

// Adds to the panel fixture a show that waits for the window to appear, a row lookup and vertical
// spans for comparing positions.
class PanelMessages : public viewtest::PanelTest {
 protected:
  void showPanel() {
    makePanel();
    panel->show();
    // A failed ASSERT here returns only from this helper, so a test calling it goes on with a
    // panel that may not be exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
  }
  SetupRow& row(const char* name) const { return child<SetupRow>(name); }
  // The top and bottom of a child, in the panel's coordinates.
  std::pair<int, int> span(const char* name) const {
    const QWidget& widget = child(name);
    // Mapping the origin into the panel lets children of different containers be compared on one
    // axis.
    const int top = widget.mapTo(panel.get(), QPoint()).y();
    return {top, top + widget.height()};
  }
};

TEST_F(PanelMessages, EachSetupFailureStandsUnderItsOwnRow) {
  showPanel();
  model->setScreenCaptureAuthorized(true);
  model->setSpeechModelState(SpeechModelState::failed("The model hub cannot be reached."));
  testsupport::settle();
  const auto [speechTop, speechBottom] = span("speechRow");
  const auto [translationTop, translationBottom] = span("translationRow");
  ASSERT_TRUE(shown("speechError"));
  // The error must lie wholly between the bottom of its own row and the top of the next row.
  EXPECT_GE(span("speechError").first, speechBottom);
  EXPECT_LE(span("speechError").second, translationTop);

  // Clearing the speech failure must hide its error while the new translation failure shows under
  // its own row.
  model->setSpeechModelState(SpeechModelState::ready());
  model->setTranslationState(TranslationState::failed("No translation server answers."));
  testsupport::settle();
  EXPECT_FALSE(shown("speechError"));
  ASSERT_TRUE(shown("translationError"));
  EXPECT_GE(span("translationError").first, span("translationRow").second);
}

TEST_F(PanelMessages, ARetryIsSeenToTryBeforeItFailsAgain) {
  // The fake fails every preparation, so the first press already ends in a failure that offers a
  // retry.
  world.translation->failPreparations("the server lost its Korean model");
  makeModel();
  makeSpeechModelReady();
  panel = std::make_unique<ControlPanelView>(*model);
  panel->show();
  ASSERT_TRUE(offers("Set Up Translation"));
  press();
  ASSERT_TRUE(offers("Retry Translation"));

  // Each state change is recorded with its time, so the test can check both the order of states
  // and how long the failure was held back.
  std::vector<std::pair<Clock::time_point, TranslationState>> states;
  QObject::connect(model.get(), &AppModel::translationStateChanged, panel.get(),
                   [&] { states.emplace_back(Clock::now(), model->translationState()); });
  const Clock::time_point pressed = Clock::now();
  press();
  // Two preparations: the first press made one, the retry makes the second.
  ASSERT_TRUE(waitUntil([&] { return world.translation->preparations() == 2; }));
  EXPECT_EQ(primary().text(), "Preparing Translation\u2026");
  EXPECT_EQ(row("translationRow").icon().symbol(), "clock");
  ASSERT_TRUE(offers("Retry Translation"));
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.front().second, TranslationState::preparing());
  EXPECT_EQ(states.back().second.kind(), TranslationState::Case::failed);
  // The failure arrives no sooner than leastVisibleTranslationAttempt after the press, so the
  // preparing state stays on screen at least that long.
  EXPECT_GE(states.back().first - pressed, AppModel::leastVisibleTranslationAttempt);
  EXPECT_EQ(text("translationError"), "the server lost its Korean model");
}

TEST_F(PanelMessages, ARunStoppedByTranslationSaysWhyOnceAndNoLongerOnceItIsRetried) {
  // An installed pair lets the panel offer Start as soon as speech is ready, with no translation
  // setup step.
  world.translation->setStatus(AppLanguage::korean, AppLanguage::english, Status::installed);
  showPanel();
  makeSpeechModelReady();
  ASSERT_TRUE(offers("Start Live Translation"));
  press();
  ASSERT_TRUE(offers("Stop Translation"));
  const QString reason = "The translation server stopped answering.";
  // From here every translation fails; one utterance from the fake capture, transcribed to one
  // text, makes the running pipeline stop.
  world.translation->failTranslations(reason.toStdString());
  world.transcriber()->setTexts({"annyeong"});
  world.capture()->playUtterance();
  ASSERT_TRUE(offers("Retry Translation"));
  EXPECT_TRUE(shown("stoppedRunNotice"));
  EXPECT_EQ(child<InlineNotice>("stoppedRunNotice").message(),
            "Translation failed; the reason is shown under Translation below.");
  EXPECT_EQ(text("translationError"), reason);
  // The reason appears once, under the translation row; the notice only points to it.
  EXPECT_EQ(timesShown(reason), 1);

  press();
  ASSERT_TRUE(offers("Start Live Translation"));
  EXPECT_EQ(row("translationRow").icon().symbol(), "checkmark.circle.fill");
  EXPECT_FALSE(shown("stoppedRunNotice"));
  EXPECT_EQ(model->state(), PipelineState::idle());
}

TEST_F(PanelMessages, ASoundServerStartedLaterIsNoticedWithoutLeavingThePanel) {
  world.permission->answers = false;
  showPanel();
  ASSERT_TRUE(offers("Allow System Audio"));
  EXPECT_EQ(row("systemAudioRow").detail(), "No sound server with an output answers");
  world.permission->answers = true;
  const Clock::time_point started = Clock::now();
  // There is no press: the panel must recheck by itself, and three recheck periods are allowed for
  // the change to show.
  ASSERT_TRUE(offers("Download Speech Model"));
  EXPECT_LE(Clock::now() - started, ControlPanelView::soundServerRecheck * 3);
  EXPECT_EQ(row("systemAudioRow").detail(), "Access granted");
}

TEST_F(PanelMessages, WithoutAnySoundSettingsProgramThePanelSaysSo) {
  world.permission->answers = false;
  world.permission->settingsInstalled = false;
  showPanel();
  press();  // "Allow System Audio": refused, and no settings to open
  ASSERT_TRUE(waitUntil([&] { return shown("systemAudioError"); }));
  EXPECT_EQ(text("systemAudioError"),
            "No sound settings program is installed: start PulseAudio or PipeWire's PulseAudio "
            "service yourself, or install pavucontrol.");
  press();  // "Open Sound Settings": the same again, once
  // Each of the two presses tries to open the sound settings, yet the message is not added a
  // second time.
  EXPECT_EQ(world.permission->settingsOpened, 2);
  EXPECT_EQ(timesShown("No sound settings program"), 1);
}

}  // namespace
}  // namespace quibrant
