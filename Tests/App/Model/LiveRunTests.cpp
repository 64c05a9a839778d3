// Start-up, the recording permission and the live run over fake services.
#include <gtest/gtest.h>

#include <algorithm>

#include "ModelTestFixture.h"
#include "QuibrantCore/SubtitlePipelineError.h"
#include "Services/Settings.h"

namespace testsupport {
namespace {

using namespace quibrant;

// The exact text the model shows when access is refused, shared by the permission tests and the
// failure cases below.
const std::string kAccessMessage =
    "System audio is not available: no sound server with an output device answers.";

using StartUpTest = ModelTest;

TEST_F(StartUpTest, StartsIdleFromEmptySettingsWithoutStartingAnyWork) {
  // Even with access refused, the model starts idle rather than in the access error; only a
  // request sets that error.
  world.permission->answers = false;
  makeModel();
  EXPECT_EQ(model->state(), PipelineState::idle());
  EXPECT_TRUE(model->lines().empty());
  EXPECT_EQ(model->translationState(), TranslationState::checking());
  EXPECT_EQ(model->speechModelState(), SpeechModelState::notInstalled());
  EXPECT_FALSE(model->screenCaptureAuthorized());
  EXPECT_EQ(model->translationConfiguration().source,
            model->settings().sourceLanguage().rawValue());
  EXPECT_EQ(model->translationConfiguration().target,
            model->settings().targetLanguage().rawValue());
  // One transcriber is made, for the chosen model; arrivals counts isDownloaded calls, so 0 means
  // construction never asked whether it is downloaded.
  ASSERT_EQ(world.transcribers.size(), 1u);
  EXPECT_EQ(world.transcriber()->modelName(), model->settings().transcriptionModel().modelName());
  EXPECT_EQ(world.transcriber()->downloaded.arrivals(), 0);
  EXPECT_TRUE(world.captures.empty());
  EXPECT_EQ(world.overlaysMade, 0);
  // No work started means nothing logged either.
  EXPECT_TRUE(loggedLines().empty());
}

using PermissionTest = ModelTest;

TEST_F(PermissionTest, RefusedRequestShowsTheAccessMessageAndOpensSettingsUntilAccessReturns) {
  world.permission->answers = false;
  makeModel();
  // A refused request both sets the error and opens the system settings once.
  model->requestScreenCapturePermission();
  EXPECT_EQ(model->state(), PipelineState::error(kAccessMessage));
  EXPECT_FALSE(model->screenCaptureAuthorized());
  EXPECT_EQ(world.permission->settingsOpened, 1);

  // A refresh while access is still refused keeps the message rather than clearing it.
  model->refreshScreenCapturePermission();
  EXPECT_EQ(model->state(), PipelineState::error(kAccessMessage));
  world.permission->answers = true;
  model->refreshScreenCapturePermission();
  EXPECT_TRUE(model->screenCaptureAuthorized());
  EXPECT_EQ(model->state(), PipelineState::idle());
}

// Access is granted by the fake's default, so the request neither errors nor opens settings.
TEST_F(PermissionTest, GrantedRequestReturnsToIdle) {
  makeModel();
  model->requestScreenCapturePermission();
  EXPECT_EQ(model->state(), PipelineState::idle());
  EXPECT_TRUE(model->screenCaptureAuthorized());
  EXPECT_EQ(world.permission->settingsOpened, 0);
}

using StartTest = ModelTest;

// One way to leave start() a precondition short; spoil runs once the model is otherwise ready, and
// name becomes the test's suffix through the instantiation's name generator.
struct UnmetStart {
  const char* name;
  void (*spoil)(ModelTest&, AppModel&, FakeWorld&);
};

class StartPreconditionTest : public ModelTest, public ::testing::WithParamInterface<UnmetStart> {};

TEST_P(StartPreconditionTest, ChangesAndLogsNothing) {
  makeModel();
  makeSpeechModelReady();
  makeTranslationReady();
  GetParam().spoil(*this, *model, world);
  // Snapshot after spoiling so that only start()'s own effect is measured: state, number of
  // captures made and log must all stay the same.
  const auto stateBefore = model->state();
  const auto linesLogged = loggedLines();
  const auto capturesBefore = world.captures.size();
  model->start();
  EXPECT_EQ(model->state(), stateBefore);
  EXPECT_EQ(world.captures.size(), capturesBefore);
  EXPECT_EQ(loggedLines(), linesLogged);
}

// Each case spoils one condition: a run already going, access refused, speech model preparation
// cancelled, or translation back to preparing.
INSTANTIATE_TEST_SUITE_P(Unmet, StartPreconditionTest,
                         ::testing::Values(UnmetStart{"RunExists",
                                                      [](ModelTest&, AppModel& m, FakeWorld&) {
                                                        // The first start must succeed, or the start under
                                                        // test would not be the redundant one.
                                                        m.start();
                                                        ASSERT_EQ(m.state(),
                                                                  PipelineState::running());
                                                      }},
                                           UnmetStart{"NoAccess",
                                                      [](ModelTest&, AppModel& m, FakeWorld& w) {
                                                        w.permission->answers = false;
                                                        m.refreshScreenCapturePermission();
                                                      }},
                                           UnmetStart{"SpeechModelNotReady",
                                                      [](ModelTest&, AppModel& m, FakeWorld&) {
                                                        m.cancelSpeechModelPreparation();
                                                      }},
                                           UnmetStart{"TranslationNotReady",
                                                      [](ModelTest&, AppModel& m, FakeWorld&) {
                                                        m.setTranslationState(
                                                            TranslationState::preparing());
                                                      }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartTest, LinesArriveInOrderAndTheNewestFourStay) {
  makeModel();
  // The fake translator wraps text as "<text>", which is where the expected translations come
  // from.
  world.transcriber()->setTexts({" one ", "two", "three", "four", "five"});
  startRun();
  EXPECT_EQ(world.openOverlays, 1);
  // One playUtterance per text; each yields 1 s of sound then a 0.5 s pause, so each is handed out
  // as it is played.
  for (int i = 0; i < 5; ++i) world.capture()->playUtterance();
  // Waiting for "five" and not just for size 4, which is already reached after the fourth line.
  ASSERT_TRUE(waitUntil(
      [&] { return model->lines().size() == 4 && model->lines().back().source == "five"; }));
  // Of five lines the oldest was dropped, so "two" is now first.
  EXPECT_EQ(model->lines().front(), (SubtitleLine{"two", "<two>"}));
  EXPECT_EQ(model->lines().back(), (SubtitleLine{"five", "<five>"}));
  // The recognition language given to transcribe is the source language's raw code.
  EXPECT_EQ(world.transcriber()->languageCodes().front(),
            model->settings().sourceLanguage().rawValue());
}

TEST_F(StartTest, RunStartedTheMomentTranslationIsReadyTranslates) {
  makeModel();
  world.transcriber()->setTexts({"at once"});
  makeSpeechModelReady();
  // "ready" must not come before the session is served to the pipeline.
  QObject::connect(model.get(), &AppModel::translationStateChanged, [&] {
    // The model is started from inside the state change signal, the earliest moment translation
    // counts as ready.
    if (model->translationState() == TranslationState::ready()) model->start();
  });
  makeTranslationReady();
  // Start ran during makeTranslationReady's signal, so the run is already on when it returns.
  ASSERT_EQ(model->state(), PipelineState::running());
  world.capture()->playUtterance();
  // If the run failed instead, the streamed state message shows why.
  ASSERT_TRUE(waitUntil([&] { return !model->lines().empty(); })) << model->state().message();
  EXPECT_EQ(model->lines().front(), (SubtitleLine{"at once", "<at once>"}));
}

// The language is read once at start; a later selection doesn't reach the running recogniser.
TEST_F(StartTest, RecognitionLanguageIsTheOneChosenAtStart) {
  makeModel();
  world.transcribers.front()->setTexts({"hello"});
  startRun();
  const std::string startCode = model->settings().sourceLanguage().rawValue();
  model->selectSourceLanguage(AppLanguage::indonesian);  // refused during a run
  world.capture()->playUtterance();
  ASSERT_TRUE(waitUntil([&] { return model->lines().size() == 1; }));
  // Exactly one transcribe call, carrying the code read at start.
  EXPECT_EQ(world.transcriber()->languageCodes(), std::vector<std::string>{startCode});
}

// A server end without an error returns to idle but keeps the lines; only stop() clears them.
TEST_F(StartTest, NormalEndKeepsTheLinesAndShowsNoError) {
  makeModel();
  world.transcribers.front()->setTexts({"kept"});
  startRun();
  world.capture()->playUtterance();
  // nullopt means the server ended the capture without a reason.
  world.capture()->endByServer(std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return model->state() == PipelineState::idle(); }));
  EXPECT_EQ(model->lines(), (std::vector<SubtitleLine>{{"kept", "<kept>"}}));
  // The overlay is closed on a normal end too.
  EXPECT_EQ(world.openOverlays, 0);
  model->stop();
  EXPECT_TRUE(model->lines().empty());
}

TEST_F(StartTest, SoundServerEndingTheCaptureWithAnErrorIsAFailure) {
  makeModel();
  startRun();
  world.capture()->endByServer("Connection terminated");
  ASSERT_TRUE(waitUntil([&] { return model->state().kind() == PipelineState::Case::error; }));
  // The server's reason is placed into the user message as is, followed by a period.
  EXPECT_EQ(model->state().message(),
            "The sound server stopped recording the system audio. Its reason: Connection "
            "terminated.");
  EXPECT_EQ(world.openOverlays, 0);
  // The model can start again once the user acts.
  model->start();
  EXPECT_EQ(model->state(), PipelineState::running());
}

TEST_F(StartTest, StopEmptiesTheLinesAndNoLineOfTheStoppedRunComesBack) {
  makeModel();
  // The gate holds the transcriber mid-recognition, so stop() lands while an utterance is in
  // flight.
  auto hold = std::make_shared<Gate<Done>>();
  world.transcribers.front()->setTexts({"late"});
  // Set before startRun, as the fake requires, so the first transcribe call already waits.
  world.transcribers.front()->transcriptionHold = hold;
  startRun();
  world.capture()->playUtterance();
  // One arrival means transcribe is now waiting at the gate.
  ASSERT_TRUE(waitUntil([&] { return hold->arrivals() == 1; }));
  model->stop();
  // The stopped pipeline still hands out the utterance it was recognising.
  hold->open();
  // Waiting for the translation shows the late line went all the way through; the log is printed
  // if it never does.
  ASSERT_TRUE(waitUntil([&] { return world.translation->translations() == 1; }))
      << ::testing::PrintToString(loggedLines());
  // Then let any queued delivery reach the model; the late line must still be discarded.
  settle();
  EXPECT_TRUE(model->lines().empty());
  EXPECT_EQ(model->state(), PipelineState::idle());
  EXPECT_EQ(world.openOverlays, 0);
  EXPECT_GE(world.capture()->stopCalls(), 1);

  // The second run uses a fresh capture and overlay, and its line is the only one shown.
  world.transcriber()->setTexts({"second run"});
  model->start();
  // start() makes a new capture for each run, so captures.back() is now the second.
  ASSERT_EQ(world.captures.size(), 2u);
  world.capture()->playUtterance();
  ASSERT_TRUE(waitUntil([&] { return !model->lines().empty(); }));
  EXPECT_EQ(model->lines(), (std::vector<SubtitleLine>{{"second run", "<second run>"}}));
  EXPECT_EQ(world.overlaysMade, 2);
  EXPECT_EQ(world.openOverlays, 1);
}

// stop() resets the lines and any error even with no run going.
TEST_F(StartTest, StopWhenNothingRunsStillEmptiesTheLines) {
  makeModel();
  model->setLines({{"a", "b"}});
  model->setState(PipelineState::error("x"));
  model->stop();
  EXPECT_TRUE(model->lines().empty());
  EXPECT_EQ(model->state(), PipelineState::idle());
}

struct RunFailure {
  const char* name;
  // Whether access is granted when the failure comes in; the model's authorization afterwards must
  // match it.
  bool accessAfterwards;
  // Armed on the transcriber after the first utterance, so that one still succeeds.
  std::optional<std::string> recognitionError;
  // When set, every translation after the first line throws with this reason.
  std::optional<std::string> translationReason;
  std::string expectedMessage;
  // Whether the translation state must end failed with the same message as the run.
  bool translationFails;
};

class RunFailureTest : public ModelTest, public ::testing::WithParamInterface<RunFailure> {};

TEST_P(RunFailureTest, EndsInErrorKeepingTheLines) {
  const auto& c = GetParam();
  makeModel();
  // "kept" is used by the first utterance; "boom" is only reached if recognition does not fail.
  world.transcribers.front()->setTexts({"kept", "boom"});
  startRun();
  world.capture()->playUtterance();
  ASSERT_TRUE(waitUntil([&] { return model->lines().size() == 1; }))
      << ::testing::PrintToString(loggedLines());
  // Failures are armed only now, so exactly one line exists before the run errors.
  world.transcriber()->transcriptionError = c.recognitionError;
  if (c.translationReason) world.translation->failTranslations(*c.translationReason);
  world.permission->answers = c.accessAfterwards;
  world.capture()->playUtterance();
  ASSERT_TRUE(waitUntil([&] { return model->state().kind() == PipelineState::Case::error; }));
  EXPECT_EQ(model->state().message(), c.expectedMessage);
  EXPECT_EQ(model->lines().size(), 1u);
  EXPECT_EQ(world.openOverlays, 0);
  // The failure path stops the capture exactly once.
  EXPECT_EQ(world.capture()->stopCalls(), 1);
  EXPECT_EQ(model->screenCaptureAuthorized(), c.accessAfterwards);
  // Only a translation failure changes the translation state; a recognition failure leaves it
  // ready.
  if (c.translationFails)
    EXPECT_EQ(model->translationState(), TranslationState::failed(c.expectedMessage));
  else
    EXPECT_EQ(model->translationState(), TranslationState::ready());
  // Access granted again returns the run state to idle; a failed pair stays failed.
  world.permission->answers = true;
  model->refreshScreenCapturePermission();
  // Regaining access clears the run error whatever its cause.
  EXPECT_EQ(model->state(), PipelineState::idle());
}

// Without access the access message wins over the recognition error; a missing pack reason is
// replaced by a message naming the pair, while any other translation reason is shown as is.
INSTANTIATE_TEST_SUITE_P(
    Failures, RunFailureTest,
    ::testing::Values(RunFailure{"Recognition", true, "decoder broke", std::nullopt,
                                 "Speech recognition failed: decoder broke", false},
                      RunFailure{"RecognitionWithoutAccess", false, "decoder broke", std::nullopt,
                                 kAccessMessage, false},
                      RunFailure{
                          "TranslationPackMissing", true, std::nullopt,
                          "OFFLINE MODELS NOT AVAILABLE for this pair",
                          "The Korean → English language pair is not installed on the translation "
                          "server. Install it there, then retry.",
                          true},
                      RunFailure{"TranslationOtherReason", true, std::nullopt, "server said no",
                                 "server said no", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A failure arriving after stop() must not turn idle into an error.
TEST_F(StartTest, PipelineErrorAfterStopChangesNothing) {
  makeModel();
  // Set before the run, so every transcription throws once released.
  world.transcribers.front()->transcriptionError = "decoder broke";
  startRun();
  auto hold = std::make_shared<Gate<Done>>();
  world.transcriber()->transcriptionHold = hold;
  world.capture()->playUtterance();
  ASSERT_TRUE(waitUntil([&] { return hold->arrivals() == 1; }));
  model->stop();
  hold->open();  // the recognition fails after the stop
  // The fake records the language code before throwing, so size 1 shows the failing call ran.
  ASSERT_TRUE(waitUntil([&] { return world.transcriber()->languageCodes().size() == 1; }));
  // Deliver whatever the late failure queued before checking the state.
  settle();
  EXPECT_EQ(model->state(), PipelineState::idle());
}

}  // namespace
}  // namespace testsupport
