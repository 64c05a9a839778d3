// The one next step that the control panel's primary button offers, chosen from the model's state.
#pragma once

#include <string>

#include "Model/SpeechModelState.h"
#include "Model/TranslationState.h"
#include "QuibrantCore/PipelineState.h"
#include "Services/AppLanguage.h"
#include "Services/TranscriptionModel.h"

namespace quibrant {

enum class PrimaryAction {
  startTranslation,
  stopTranslation,
  allowSystemAudio,
  openSystemSettings,
  setUpSpeechModel,
  modelDownloading,
  modelStarting,
  retryModelSetup,
  checkingLanguages,
  setUpTranslation,
  preparingTranslation,
  retryTranslation,
};

// The first rule that applies: a run offers its stop, missing access outranks every setup step, and
// the speech model is set up before the translation pair.
PrimaryAction primaryAction(const PipelineState& state, bool screenCaptureAuthorized,
                            const SpeechModelState& speechModelState,
                            const TranslationState& translationState);

// The button's title ("Start Live Translation", "Downloading…", ...).
std::string title(PrimaryAction action);
std::string symbolImage(PrimaryAction action);
// False for the four steps in progress, which have no operation.
bool isEnabled(PrimaryAction action);

// The two lines of context text beside the button.
struct ActionContext {
  std::string title;
  std::string detail;

  friend bool operator==(const ActionContext&, const ActionContext&) = default;
};

// `model` and the two languages are the settings' current choices.
ActionContext actionContext(PrimaryAction action, TranscriptionModel model, AppLanguage source,
                            AppLanguage target);

// Whether the action bar offers "Cancel": while the speech model is downloaded or started, whatever
// the primary button offers.
bool showsCancel(const SpeechModelState& speechModelState);

}  // namespace quibrant
