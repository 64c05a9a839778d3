/*
 * Checks the control panel's pure decision functions: the header pill, when language choice is
 * locked, the stopped-run notice, and the text-size label. Each test feeds pipeline, speech-model
 * and translation states straight to a function and compares the result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Views/Rules/ControlPanelRules.h"

namespace quibrant {
namespace {

// Precedence of the pill: a running pipeline shows Live even when both setups report failures.
// Otherwise any speech or translation failure shows Needs attention. Everything else, including a
// pipeline error with both setups ready, shows On device.
TEST(ControlPanelRules, HeaderPill) {
  struct Case {
    PipelineState state;
    SpeechModelState speech;
    TranslationState translation;
    HeaderStatus status;
  };
  const HeaderStatus live{"Live", Tint::green};
  const HeaderStatus attention{"Needs attention", Tint::orange};
  const HeaderStatus onDevice{"On device", Tint::secondary};
  const Case cases[] = {
      {PipelineState::running(), SpeechModelState::ready(), TranslationState::ready(), live},
      {PipelineState::running(), SpeechModelState::failed("x"), TranslationState::failed("y"),
       live},
      {PipelineState::idle(), SpeechModelState::failed("x"), TranslationState::ready(), attention},
      {PipelineState::idle(), SpeechModelState::ready(), TranslationState::failed("y"), attention},
      {PipelineState::error("stopped"), SpeechModelState::ready(), TranslationState::ready(),
       onDevice},
      {PipelineState::idle(), SpeechModelState::notInstalled(), TranslationState::checking(),
       onDevice},
      {PipelineState::requestingPermission(), SpeechModelState::downloading(0.4),
       TranslationState::preparing(), onDevice},
  };
  for (const Case& c : cases) {
    // The failure message prints the three kinds as integers so a failing row can be identified.
    EXPECT_EQ(headerStatus(c.state, c.speech, c.translation), c.status)
        << static_cast<int>(c.state.kind()) << " " << static_cast<int>(c.speech.kind()) << " "
        << static_cast<int>(c.translation.kind());
  }
}

// Every pairing of the listed pipeline and translation states is tried. Selection must be locked
// exactly when the pipeline is running or the pair is being prepared.
TEST(ControlPanelRules, LanguagesAreLockedDuringARunAndWhileThePairIsPrepared) {
  const TranslationState translations[] = {
      TranslationState::checking(), TranslationState::notInstalled(), TranslationState::preparing(),
      TranslationState::ready(), TranslationState::failed("x")};
  const PipelineState states[] = {PipelineState::idle(), PipelineState::requestingPermission(),
                                  PipelineState::running(), PipelineState::error("x")};
  for (const PipelineState& state : states) {
    for (const TranslationState& translation : translations) {
      bool expected = state.kind() == PipelineState::Case::running ||
                      translation.kind() == TranslationState::Case::preparing;
      EXPECT_EQ(isLanguageSelectionDisabled(state, translation), expected)
          << static_cast<int>(state.kind()) << " " << static_cast<int>(translation.kind());
    }
  }
}

// The notice appears only for a pipeline error when the second argument is true. Idle, running, or
// no sound server give no notice.
TEST(ControlPanelRules, TheStoppedRunNoticeNeedsASoundServerAndPointsToTheTranslationRow) {
  const auto stopped = PipelineState::error("Speech recognition failed: x");
  const auto ready = TranslationState::ready();
  EXPECT_EQ(pipelineErrorMessage(stopped, true, ready), "Speech recognition failed: x");
  EXPECT_EQ(pipelineErrorMessage(stopped, false, ready), std::nullopt);
  EXPECT_EQ(pipelineErrorMessage(PipelineState::idle(), true, ready), std::nullopt);
  EXPECT_EQ(pipelineErrorMessage(PipelineState::running(), true, ready), std::nullopt);
  // The translation row shows the translation's failure; the notice does not repeat it.
  const auto translationStopped = PipelineState::error("no server");
  // When the run's error text equals the translation failure's text, the notice points to the
  // translation row instead of repeating the reason. A different text is shown as is.
  EXPECT_EQ(pipelineErrorMessage(translationStopped, true, TranslationState::failed("no server")),
            "Translation failed; the reason is shown under Translation below.");
  EXPECT_EQ(pipelineErrorMessage(translationStopped, true, TranslationState::failed("other")),
            "no server");
}

// Sizes are cut toward zero, so 28.7 gives 28 and −3.9 gives −3. NaN gives 0. Infinity and −1e300
// saturate to the largest and smallest 64-bit integers.
TEST(ControlPanelRules, TextSizeLabelShowsWholePoints) {
  const std::pair<double, const char*> cases[] = {
      {28.0, "28 pt"},
      {28.7, "28 pt"},
      {16.0, "16 pt"},
      {48.0, "48 pt"},
      {-3.9, "-3 pt"},
      {std::nan(""), "0 pt"},
      {std::numeric_limits<double>::infinity(), "9223372036854775807 pt"},
      {-1e300, "-9223372036854775808 pt"},
  };
  for (const auto& [size, text] : cases) EXPECT_EQ(fontSizeText(size), text) << size;
}

}  // namespace
}  // namespace quibrant
