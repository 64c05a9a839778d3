// The texts and icons of the status section: system audio access, speech recognition, translation.
#pragma once

#include <optional>
#include <string>

#include "Model/SpeechModelState.h"
#include "Model/TranslationState.h"
#include "Services/AppLanguage.h"
#include "Services/TranscriptionModel.h"
#include "Views/Rules/SetupState.h"

namespace quibrant {

SetupState systemAudioSetupState(bool screenCaptureAuthorized);
std::string systemAudioDetail(bool screenCaptureAuthorized);

SetupState speechSetupState(const SpeechModelState& speechModelState);
// "Downloading Accurate model", "Fast model · Base · smaller and faster", ...
std::string speechModelDetail(const SpeechModelState& speechModelState, TranscriptionModel model);

SetupState translationSetupState(const TranslationState& translationState);
// "Korean → English", in every translation state.
std::string translationDetail(AppLanguage source, AppLanguage target);

// The failed speech model's message, else the failed translation's, else nothing.
std::optional<std::string> setupErrorMessage(const SpeechModelState& speechModelState,
                                             const TranslationState& translationState);

// The whole percent of a download fraction, truncated: 0.427 gives "42%", 0.999 "99%". A fraction
// outside 0...1 is held to it and one that is not a number shows "0%".
std::string progressPercentText(double fraction);

}  // namespace quibrant
