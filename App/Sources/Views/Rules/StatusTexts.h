// The texts and icons of the status section: system audio access, speech recognition, translation.
#pragma once

#include <optional>
#include <string>

#include "Model/SpeechModelState.h"
#include "Model/TranslationState.h"
#include "QuibrantCore/PipelineState.h"
#include "Services/AppLanguage.h"
#include "Services/TranscriptionModel.h"
#include "Views/Rules/SetupState.h"

namespace quibrant {

SetupState systemAudioSetupState(bool screenCaptureAuthorized);
// "Access granted", or "No sound server with an output answers": recording is possible whenever
// one does.
std::string systemAudioDetail(bool screenCaptureAuthorized);
// Under the system audio row, without a sound server: what the last attempt to reach one ended
// in (the stopped run's or the refused request's message).
std::optional<std::string> systemAudioMessage(const PipelineState& state,
                                              bool screenCaptureAuthorized);

SetupState speechSetupState(const SpeechModelState& speechModelState);
// "Downloading Accurate model", "Fast model · Base · smaller and faster", ...
std::string speechModelDetail(const SpeechModelState& speechModelState, TranscriptionModel model);

SetupState translationSetupState(const TranslationState& translationState);
// "Korean → English", in every translation state.
std::string translationDetail(AppLanguage source, AppLanguage target);

// Under the speech recognition row: the failed speech model's message.
std::optional<std::string> speechModelMessage(const SpeechModelState& speechModelState);
// Under the translation row: the failed translation's message, unless the speech model's failure
// is shown, which is to be mended first.
std::optional<std::string> translationMessage(const SpeechModelState& speechModelState,
                                              const TranslationState& translationState);

// The whole percent of a download fraction, truncated: 0.427 gives "42%", 0.999 "99%". A fraction
// outside 0...1 is held to it and one that is not a number shows "0%".
std::string progressPercentText(double fraction);

}  // namespace quibrant
