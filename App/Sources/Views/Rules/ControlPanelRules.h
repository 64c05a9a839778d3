// The control panel's header pill, language row, stopped-run notice and text size label.
#pragma once

#include <optional>
#include <string>

#include "Model/SpeechModelState.h"
#include "Model/TranslationState.h"
#include "QuibrantCore/PipelineState.h"
#include "Views/Rules/Tint.h"

namespace quibrant {

struct HeaderStatus {
  std::string title;
  Tint tint;

  friend bool operator==(const HeaderStatus&, const HeaderStatus&) = default;
};

// "Live" while running, "Needs attention" when the speech model or the translation pair failed,
// else "On device".
HeaderStatus headerStatus(const PipelineState& state, const SpeechModelState& speechModelState,
                          const TranslationState& translationState);

// The languages cannot change during a run or while the pair is being prepared.
bool isLanguageSelectionDisabled(const PipelineState& state,
                                 const TranslationState& translationState);

// The message of a stopped run while a sound server answers; without one the message stands under
// the system audio row. A translation failure's message stands under the translation row, and
// the notice points there instead of showing it twice.
std::optional<std::string> pipelineErrorMessage(const PipelineState& state,
                                                bool screenCaptureAuthorized,
                                                const TranslationState& translationState);

// The whole points of the stored text size ("28 pt" for 28.7). The store may hold any number: one
// that is not a number shows 0, one beyond the integers is held to their range.
std::string fontSizeText(double fontSize);

}  // namespace quibrant
