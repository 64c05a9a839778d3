/*
 * Checks the texts and setup states behind the status rows for speech recognition, translation and
 * system audio. It also checks the icon and colour of each setup state, which row shows which
 * failure message, and the whole-percent progress label. Each function is pure and is called
 * directly with states and model or language choices.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "Views/Rules/StatusTexts.h"

namespace quibrant {
namespace {

// One speech-row case: the state and the chosen model, and the detail text and setup state the row
// should show.
struct SpeechRowCase {
  SpeechModelState state;
  TranscriptionModel model;
  std::string detail;
  SetupState setupState;
};

// The detail text depends on both state and model. Not installed joins the model's name with its
// own detail. Downloading and starting name the model. Failure gives a fixed text, since the
// reason appears separately.
TEST(StatusTexts, SpeechRecognitionRow) {
  const SpeechRowCase cases[] = {
      {SpeechModelState::downloading(0.427), TranscriptionModel::accurate,
       "Downloading Accurate model", SetupState::working},
      {SpeechModelState::failed("disk full"), TranscriptionModel::accurate, "Model setup failed",
       SetupState::error},
      {SpeechModelState::notInstalled(), TranscriptionModel::accurate,
       "Accurate model \u00b7 " + TranscriptionModel(TranscriptionModel::accurate).detail(),
       SetupState::attention},
      {SpeechModelState::notInstalled(), TranscriptionModel::fast,
       "Fast model \u00b7 Base \u00b7 smaller and faster", SetupState::attention},
      {SpeechModelState::loadingModel(), TranscriptionModel::fast,
       "Starting Fast speech recognition", SetupState::working},
      {SpeechModelState::ready(), TranscriptionModel::accurate, "Accurate model ready",
       SetupState::complete},
  };
  for (const SpeechRowCase& c : cases) {
    EXPECT_EQ(speechModelDetail(c.state, c.model), c.detail);
    // The setup state depends on the speech state alone: working, error, attention or complete.
    EXPECT_EQ(speechSetupState(c.state), c.setupState) << c.detail;
  }
}

// Checking and preparing both count as working. The pair text is the same source → target form
// used in the primary action's context detail.
TEST(StatusTexts, TranslationRowStatesAndTheSamePairText) {
  const std::pair<TranslationState, SetupState> cases[] = {
      {TranslationState::checking(), SetupState::working},
      {TranslationState::notInstalled(), SetupState::attention},
      {TranslationState::preparing(), SetupState::working},
      {TranslationState::ready(), SetupState::complete},
      {TranslationState::failed("x"), SetupState::error},
  };
  for (const auto& [state, setupState] : cases) {
    EXPECT_EQ(translationSetupState(state), setupState) << static_cast<int>(state.kind());
  }
  EXPECT_EQ(translationDetail(AppLanguage::korean, AppLanguage::english), "Korean \u2192 English");
  EXPECT_EQ(translationDetail(AppLanguage::indonesian, AppLanguage::korean),
            "Indonesian \u2192 Korean");
}

// True means a sound server answered: granted and complete. False needs attention.
TEST(StatusTexts, SystemAudioRow) {
  EXPECT_EQ(systemAudioDetail(true), "Access granted");
  EXPECT_EQ(systemAudioSetupState(true), SetupState::complete);
  EXPECT_EQ(systemAudioDetail(false), "No sound server with an output answers");
  EXPECT_EQ(systemAudioSetupState(false), SetupState::attention);
}

// Each setup state has its own symbol name and tint.
TEST(StatusTexts, StateIconsAndTheirColours) {
  const std::tuple<SetupState, const char*, Tint> cases[] = {
      {SetupState::complete, "checkmark.circle.fill", Tint::green},
      {SetupState::attention, "circle", Tint::secondary},
      {SetupState::working, "clock", Tint::brandRose},
      {SetupState::error, "exclamationmark.circle.fill", Tint::orange},
  };
  for (const auto& [state, symbol, colour] : cases) {
    EXPECT_EQ(symbolImage(state), symbol);
    EXPECT_EQ(tint(state), colour) << symbol;
  }
}

// An empty failure message still comes back as an empty string, not as no message. When the speech
// model has failed, the translation row's failure is withheld, so only the speech model's reason
// shows.
TEST(StatusTexts, EachRowShowsItsOwnFailureAndTheSpeechModelsComesFirst) {
  EXPECT_EQ(speechModelMessage(SpeechModelState::failed("model")), "model");
  EXPECT_EQ(speechModelMessage(SpeechModelState::failed("")), "");
  EXPECT_EQ(speechModelMessage(SpeechModelState::downloading(0.3)), std::nullopt);
  EXPECT_EQ(translationMessage(SpeechModelState::ready(), TranslationState::failed("pair")),
            "pair");
  EXPECT_EQ(translationMessage(SpeechModelState::failed("model"), TranslationState::failed("pair")),
            std::nullopt);
  EXPECT_EQ(translationMessage(SpeechModelState::ready(), TranslationState::checking()),
            std::nullopt);
}

// A stopped run's message goes under system audio only when no sound server answers. With a
// server, the panel's notice shows it instead, as pipelineErrorMessage requires.
TEST(StatusTexts, WithoutASoundServerTheStoppedRunsMessageStandsUnderSystemAudio) {
  EXPECT_EQ(systemAudioMessage(PipelineState::error("gone"), false), "gone");
  EXPECT_EQ(systemAudioMessage(PipelineState::error("gone"), true), std::nullopt);
  EXPECT_EQ(systemAudioMessage(PipelineState::idle(), false), std::nullopt);
  EXPECT_EQ(systemAudioMessage(PipelineState::requestingPermission(), false), std::nullopt);
}

// Fractions are truncated to whole percents (0.427 gives 42, 0.999 gives 99) and held to 0–100.
// NaN and −infinity give 0%, and +infinity gives 100%.
TEST(StatusTexts, PercentagesAreTruncatedWholePercents) {
  const std::pair<double, const char*> cases[] = {
      {0.427, "42%"},
      {0.999, "99%"},
      {1.0, "100%"},
      {0.0, "0%"},
      {0.0099, "0%"},
      {std::nan(""), "0%"},
      {-0.2, "0%"},
      {1.5, "100%"},
      {std::numeric_limits<double>::infinity(), "100%"},
      {-std::numeric_limits<double>::infinity(), "0%"},
  };
  for (const auto& [fraction, text] : cases)
    EXPECT_EQ(progressPercentText(fraction), text) << fraction;
}

}  // namespace
}  // namespace quibrant
