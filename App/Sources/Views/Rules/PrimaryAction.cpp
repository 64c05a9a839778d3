/*
 * Chooses the primary button's next step from the pipeline state, sound access, the speech model
 * and the translation pair, then maps that step to a title, a symbol name, an enabled flag and two
 * lines of context. Only primaryAction reads state; the other functions are lookups on the chosen
 * PrimaryAction, so a caller computes the action once and passes it to each. showsCancel stands
 * apart: it reads the speech model state directly.
 */
#include "Views/Rules/PrimaryAction.h"

#include "Views/Rules/StatusTexts.h"

namespace quibrant {

PrimaryAction primaryAction(const PipelineState& state, bool screenCaptureAuthorized,
                            const SpeechModelState& speechModelState,
                            const TranslationState& translationState) {
  // A running pipeline returns before any other check, so a lost sound server or a failed model
  // still offers Stop.
  if (state.kind() == PipelineState::Case::running) return PrimaryAction::stopTranslation;
  if (!screenCaptureAuthorized) {
    // An error state means a run has already failed without a sound server, so the button leads to
    // settings instead of asking again.
    return state.kind() == PipelineState::Case::error ? PrimaryAction::openSystemSettings
                                                      : PrimaryAction::allowSystemAudio;
  }
  // Each of the two switches returns for every case except ready. The translation checks are
  // therefore reached only once the speech model is ready: a model that is downloading while the
  // pair has failed gives modelDownloading, not retryTranslation.
  switch (speechModelState.kind()) {
    case SpeechModelState::Case::downloading:
      return PrimaryAction::modelDownloading;
    case SpeechModelState::Case::failed:
      return PrimaryAction::retryModelSetup;
    case SpeechModelState::Case::notInstalled:
      return PrimaryAction::setUpSpeechModel;
    case SpeechModelState::Case::loadingModel:
      return PrimaryAction::modelStarting;
    case SpeechModelState::Case::ready:
      break;
  }
  switch (translationState.kind()) {
    case TranslationState::Case::checking:
      return PrimaryAction::checkingLanguages;
    case TranslationState::Case::notInstalled:
      return PrimaryAction::setUpTranslation;
    case TranslationState::Case::preparing:
      return PrimaryAction::preparingTranslation;
    case TranslationState::Case::failed:
      return PrimaryAction::retryTranslation;
    case TranslationState::Case::ready:
      break;
  }
  // Reached only with a sound server, a ready speech model and a ready pair.
  return PrimaryAction::startTranslation;
}

std::string title(PrimaryAction action) {
  switch (action) {
    case PrimaryAction::startTranslation:
      return "Start Live Translation";
    case PrimaryAction::stopTranslation:
      return "Stop Translation";
    case PrimaryAction::allowSystemAudio:
      return "Allow System Audio";
    case PrimaryAction::openSystemSettings:
      return "Open Sound Settings";
    case PrimaryAction::setUpSpeechModel:
      return "Download Speech Model";
    case PrimaryAction::modelDownloading:
      return "Downloading\u2026";
    case PrimaryAction::modelStarting:
      return "Starting\u2026";
    case PrimaryAction::retryModelSetup:
      return "Retry Model Setup";
    case PrimaryAction::checkingLanguages:
      return "Checking Languages\u2026";
    case PrimaryAction::setUpTranslation:
      return "Set Up Translation";
    case PrimaryAction::preparingTranslation:
      return "Preparing Translation\u2026";
    case PrimaryAction::retryTranslation:
      return "Retry Translation";
  }
  return {};
}

// Several actions share a symbol: model setup, model retry and translation setup use the download
// arrow, and all four steps in progress use the ellipsis.
std::string symbolImage(PrimaryAction action) {
  switch (action) {
    case PrimaryAction::startTranslation:
      return "play.fill";
    case PrimaryAction::stopTranslation:
      return "stop.fill";
    case PrimaryAction::allowSystemAudio:
    case PrimaryAction::openSystemSettings:
      return "lock.open";
    case PrimaryAction::setUpSpeechModel:
    case PrimaryAction::retryModelSetup:
    case PrimaryAction::setUpTranslation:
      return "arrow.down.circle";
    case PrimaryAction::modelDownloading:
    case PrimaryAction::modelStarting:
    case PrimaryAction::checkingLanguages:
    case PrimaryAction::preparingTranslation:
      return "ellipsis";
    case PrimaryAction::retryTranslation:
      return "arrow.clockwise";
  }
  return {};
}

// The default makes every action enabled unless it is listed here, so a new step in progress must
// be added to keep it from being pressable.
bool isEnabled(PrimaryAction action) {
  switch (action) {
    case PrimaryAction::modelDownloading:
    case PrimaryAction::modelStarting:
    case PrimaryAction::checkingLanguages:
    case PrimaryAction::preparingTranslation:
      return false;
    default:
      return true;
  }
}

// Only model setup, model retry, model starting and translation setup read the arguments; every
// other action returns fixed text. For setUpTranslation the detail is translationDetail's pair
// followed by the server note, such as "Korean → English · from the local translation server".
ActionContext actionContext(PrimaryAction action, TranscriptionModel model, AppLanguage source,
                            AppLanguage target) {
  switch (action) {
    case PrimaryAction::startTranslation:
      return {"Ready to translate", "Processing stays on this computer"};
    case PrimaryAction::stopTranslation:
      return {"Translation is live", "The subtitle window is visible"};
    case PrimaryAction::allowSystemAudio:
    case PrimaryAction::openSystemSettings:
      return {"No sound server answers", "Start PulseAudio or PipeWire's PulseAudio service"};
    case PrimaryAction::setUpSpeechModel:
    case PrimaryAction::retryModelSetup:
      return {"One-time model setup", model.detail()};
    case PrimaryAction::modelDownloading:
      return {"Downloading speech model", "You can continue using your computer"};
    case PrimaryAction::modelStarting:
      return {"Starting speech recognition", model.detail()};
    case PrimaryAction::checkingLanguages:
      return {"Checking language pack", "No download will start automatically"};
    case PrimaryAction::setUpTranslation:
      return {"Translation setup required",
              translationDetail(source, target) + " \u00b7 from the local translation server"};
    case PrimaryAction::preparingTranslation:
      return {"Preparing translation", "Keep Vantorel open until this finishes"};
    case PrimaryAction::retryTranslation:
      return {"Translation setup failed", "Try the selected language pair again"};
  }
  return {};
}

// This reads the model's own state rather than the action, so Cancel stays while the model
// downloads even when a missing sound server makes the button offer access instead.
bool showsCancel(const SpeechModelState& speechModelState) {
  return speechModelState.kind() == SpeechModelState::Case::downloading ||
         speechModelState.kind() == SpeechModelState::Case::loadingModel;
}

}  // namespace quibrant
