/*
 * Pure functions that turn the pipeline, speech model and translation states into the header pill,
 * the language-row lock, the stopped-run notice and the text size label. None of them keeps state,
 * so the panel can call each one on any change and in any order.
 */
#include "Views/Rules/ControlPanelRules.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace quibrant {

HeaderStatus headerStatus(const PipelineState& state, const SpeechModelState& speechModelState,
                          const TranslationState& translationState) {
  // A run comes before any failure, so a failed model or pair during a run still reads "Live".
  if (state.kind() == PipelineState::Case::running) return {"Live", Tint::green};
  if (speechModelState.kind() == SpeechModelState::Case::failed ||
      translationState.kind() == TranslationState::Case::failed) {
    return {"Needs attention", Tint::orange};
  }
  return {"On device", Tint::secondary};
}

bool isLanguageSelectionDisabled(const PipelineState& state,
                                 const TranslationState& translationState) {
  return state.kind() == PipelineState::Case::running ||
         translationState.kind() == TranslationState::Case::preparing;
}

std::optional<std::string> pipelineErrorMessage(const PipelineState& state,
                                                bool screenCaptureAuthorized,
                                                const TranslationState& translationState) {
  // Without a sound server the message belongs under the system audio row, where
  // systemAudioMessage shows it, so the notice stays empty; a run that is not in error has no
  // notice at all.
  if (!screenCaptureAuthorized || state.kind() != PipelineState::Case::error) return std::nullopt;
  // Equal messages mean the run stopped because of the translation failure, which the translation
  // row already shows.
  if (translationState.kind() == TranslationState::Case::failed &&
      translationState.message() == state.message())
    return "Translation failed; the reason is shown under Translation below.";
  return state.message();
}

std::string fontSizeText(double fontSize) {
  int64_t points = 0;
  // NaN and values outside int64_t are caught before the cast. 0x1p63 is 2^63, the first double
  // above the largest int64_t, while -2^63 itself converts exactly. For example, 28.7 truncates to
  // 28 and -0.5 to 0.
  if (std::isnan(fontSize)) {
    points = 0;
  } else if (fontSize >= 0x1p63) {
    points = std::numeric_limits<int64_t>::max();
  } else if (fontSize < -0x1p63) {
    points = std::numeric_limits<int64_t>::min();
  } else {
    points = static_cast<int64_t>(fontSize);
  }
  return std::to_string(points) + " pt";
}

}  // namespace quibrant
