/*
 * Builds the status rows' states, detail lines and messages from the model. System audio comes
 * from the authorization flag and the pipeline state, speech recognition from the speech model
 * state and the chosen model, and translation from the translation state and the language pair.
 * Each message function returns nullopt when its row has nothing to show beneath it, so a
 * failure's text stands under one row only.
 */
#include "Views/Rules/StatusTexts.h"

#include <cmath>

namespace quibrant {

SetupState systemAudioSetupState(bool screenCaptureAuthorized) {
  return screenCaptureAuthorized ? SetupState::complete : SetupState::attention;
}

std::string systemAudioDetail(bool screenCaptureAuthorized) {
  return screenCaptureAuthorized ? "Access granted" : "No sound server with an output answers";
}

std::optional<std::string> systemAudioMessage(const PipelineState& state,
                                              bool screenCaptureAuthorized) {
  // Both conditions must hold. A failed run while a sound server answers shows its message in the
  // panel notice instead, through pipelineErrorMessage.
  if (!screenCaptureAuthorized && state.kind() == PipelineState::Case::error)
    return state.message();
  return std::nullopt;
}

SetupState speechSetupState(const SpeechModelState& speechModelState) {
  switch (speechModelState.kind()) {
    case SpeechModelState::Case::downloading:
    // Downloading and starting are both work in progress and share the clock icon.
    case SpeechModelState::Case::loadingModel:
      return SetupState::working;
    case SpeechModelState::Case::failed:
      return SetupState::error;
    case SpeechModelState::Case::notInstalled:
      return SetupState::attention;
    case SpeechModelState::Case::ready:
      return SetupState::complete;
  }
  return SetupState::attention;
}

std::string speechModelDetail(const SpeechModelState& speechModelState, TranscriptionModel model) {
  switch (speechModelState.kind()) {
    case SpeechModelState::Case::downloading:
      return "Downloading " + model.title() + " model";
    case SpeechModelState::Case::failed:
      return "Model setup failed";
    case SpeechModelState::Case::notInstalled:
      return model.title() + " model \u00b7 " + model.detail();
    case SpeechModelState::Case::loadingModel:
      return "Starting " + model.title() + " speech recognition";
    case SpeechModelState::Case::ready:
      return model.title() + " model ready";
  }
  return {};
}

SetupState translationSetupState(const TranslationState& translationState) {
  switch (translationState.kind()) {
    case TranslationState::Case::checking:
    case TranslationState::Case::preparing:
      return SetupState::working;
    case TranslationState::Case::notInstalled:
      return SetupState::attention;
    case TranslationState::Case::ready:
      return SetupState::complete;
    case TranslationState::Case::failed:
      return SetupState::error;
  }
  return SetupState::attention;
}

std::string translationDetail(AppLanguage source, AppLanguage target) {
  return source.displayName() + " \u2192 " + target.displayName();
}

std::optional<std::string> speechModelMessage(const SpeechModelState& speechModelState) {
  if (speechModelState.kind() == SpeechModelState::Case::failed) return speechModelState.message();
  return std::nullopt;
}

std::optional<std::string> translationMessage(const SpeechModelState& speechModelState,
                                              const TranslationState& translationState) {
  // A failed speech model hides the translation message, because the model is to be mended first;
  // the translation row still shows its error icon through translationSetupState.
  if (speechModelState.kind() == SpeechModelState::Case::failed) return std::nullopt;
  if (translationState.kind() == TranslationState::Case::failed) return translationState.message();
  return std::nullopt;
}

std::string progressPercentText(double fraction) {
  // The NaN test comes first because every comparison with NaN is false, so NaN would pass both
  // clamps and reach the cast. For example, 1.7 clamps to 1 and gives "100%", and 0.427 gives
  // "42%".
  if (std::isnan(fraction) || fraction < 0) fraction = 0;
  if (fraction > 1) fraction = 1;
  return std::to_string(static_cast<int>(fraction * 100)) + "%";
}

}  // namespace quibrant
