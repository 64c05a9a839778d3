/*
 * Checks the rule that picks the panel's primary button action, and the title, symbol, enabled
 * flag and context text of each action. The main test rebuilds the expected choice with its own
 * precedence. A running pipeline comes first, then system-audio access, then the speech model, and
 * only when that is ready the translation state. It compares that against primaryAction for every
 * combination of the listed states. Other tests pin down the texts for the accurate model and
 * Korean to English, and when a cancel button is offered.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Views/Rules/PrimaryAction.h"

namespace quibrant {
namespace {

// Four run states, five speech states and five translation states, combined with two access values
// in the main test: 200 combinations.
const std::vector<PipelineState> runStates = {
    PipelineState::idle(), PipelineState::requestingPermission(), PipelineState::running(),
    PipelineState::error("Speech recognition failed")};
const std::vector<SpeechModelState> speechStates = {
    SpeechModelState::notInstalled(), SpeechModelState::downloading(0.5),
    SpeechModelState::loadingModel(), SpeechModelState::ready(), SpeechModelState::failed("gone")};
const std::vector<TranslationState> translationStates = {
    TranslationState::checking(), TranslationState::notInstalled(), TranslationState::preparing(),
    TranslationState::ready(), TranslationState::failed("no pack")};

// What each speech-model state offers; `ready` hands over to the translation pair.
std::optional<PrimaryAction> speechStep(const SpeechModelState& s) {
  // Every speech state but ready decides the action by itself. Ready returns nothing so the
  // translation state decides.
  switch (s.kind()) {
    case SpeechModelState::Case::notInstalled:
      return PrimaryAction::setUpSpeechModel;
    case SpeechModelState::Case::downloading:
      return PrimaryAction::modelDownloading;
    case SpeechModelState::Case::loadingModel:
      return PrimaryAction::modelStarting;
    case SpeechModelState::Case::failed:
      return PrimaryAction::retryModelSetup;
    case SpeechModelState::Case::ready:
      return std::nullopt;
  }
  // Reached only for a kind value outside the listed cases.
  return std::nullopt;
}

PrimaryAction translationStep(const TranslationState& t) {
  const PrimaryAction steps[] = {PrimaryAction::checkingLanguages, PrimaryAction::setUpTranslation,
                                 PrimaryAction::preparingTranslation,
                                 PrimaryAction::startTranslation, PrimaryAction::retryTranslation};
  // Indexes by the kind's ordinal, so this table must follow the order checking, notInstalled,
  // preparing, ready, failed in TranslationState::Case. Reordering that enum would shift every
  // expectation.
  return steps[static_cast<int>(t.kind())];
}

// Access is checked before the speech model. Without access, an error state offers the settings
// and any other non-running state asks for audio.
TEST(PrimaryAction, EveryCombinationOfRunStateAccessSpeechModelAndTranslation) {
  for (const PipelineState& state : runStates) {
    for (bool authorized : {false, true}) {
      for (const SpeechModelState& speech : speechStates) {
        for (const TranslationState& translation : translationStates) {
          PrimaryAction expected;
          if (state.kind() == PipelineState::Case::running) {
            expected = PrimaryAction::stopTranslation;
          } else if (!authorized) {
            expected = state.kind() == PipelineState::Case::error
                           ? PrimaryAction::openSystemSettings
                           : PrimaryAction::allowSystemAudio;
          } else {
            expected = speechStep(speech).value_or(translationStep(translation));
          }
          EXPECT_EQ(primaryAction(state, authorized, speech, translation), expected)
              << "state " << static_cast<int>(state.kind()) << " access " << authorized
              << " speech " << static_cast<int>(speech.kind()) << " translation "
              << static_cast<int>(translation.kind());
        }
      }
    }
  }
}

// The download fraction at 0 or 1 keeps the downloading step. An error with access and both setups
// ready still offers Start, so a stopped run does not block a new one.
TEST(PrimaryAction, DownloadFractionAndMessagesDoNotChangeTheStep) {
  EXPECT_EQ(primaryAction(PipelineState::idle(), true, SpeechModelState::downloading(0),
                          TranslationState::ready()),
            PrimaryAction::modelDownloading);
  EXPECT_EQ(primaryAction(PipelineState::idle(), true, SpeechModelState::downloading(1),
                          TranslationState::ready()),
            PrimaryAction::modelDownloading);
  EXPECT_EQ(primaryAction(PipelineState::error(""), false, SpeechModelState::ready(),
                          TranslationState::ready()),
            PrimaryAction::openSystemSettings);
  EXPECT_EQ(primaryAction(PipelineState::error("stopped"), true, SpeechModelState::ready(),
                          TranslationState::ready()),
            PrimaryAction::startTranslation);
}

// Expected presentation of one action. The context detail is the text produced for the accurate
// model and Korean to English.
struct ActionCase {
  PrimaryAction action;
  const char* title;
  const char* symbol;
  bool enabled;
  const char* contextTitle;
  std::string contextDetail;  // for the accurate model and Korean → English
};

// Built from TranscriptionModel itself, so the table follows that model's own detail text.
const std::string accurateDetail = TranscriptionModel(TranscriptionModel::accurate).detail();

const ActionCase actionCases[] = {
    {PrimaryAction::startTranslation, "Start Live Translation", "play.fill", true,
     "Ready to translate", "Processing stays on this computer"},
    {PrimaryAction::stopTranslation, "Stop Translation", "stop.fill", true, "Translation is live",
     "The subtitle window is visible"},
    {PrimaryAction::allowSystemAudio, "Allow System Audio", "lock.open", true,
     "No sound server answers", "Start PulseAudio or PipeWire's PulseAudio service"},
    {PrimaryAction::openSystemSettings, "Open Sound Settings", "lock.open", true,
     "No sound server answers", "Start PulseAudio or PipeWire's PulseAudio service"},
    {PrimaryAction::setUpSpeechModel, "Download Speech Model", "arrow.down.circle", true,
     "One-time model setup", accurateDetail},
    {PrimaryAction::modelDownloading, "Downloading\u2026", "ellipsis", false,
     "Downloading speech model", "You can continue using your computer"},
    {PrimaryAction::modelStarting, "Starting\u2026", "ellipsis", false,
     "Starting speech recognition", accurateDetail},
    {PrimaryAction::retryModelSetup, "Retry Model Setup", "arrow.down.circle", true,
     "One-time model setup", accurateDetail},
    {PrimaryAction::checkingLanguages, "Checking Languages\u2026", "ellipsis", false,
     "Checking language pack", "No download will start automatically"},
    {PrimaryAction::setUpTranslation, "Set Up Translation", "arrow.down.circle", true,
     "Translation setup required",
     "Korean \u2192 English \u00b7 from the local translation server"},
    {PrimaryAction::preparingTranslation, "Preparing Translation\u2026", "ellipsis", false,
     "Preparing translation", "Keep Vantorel open until this finishes"},
    {PrimaryAction::retryTranslation, "Retry Translation", "arrow.clockwise", true,
     "Translation setup failed", "Try the selected language pair again"},
};

// SCOPED_TRACE tags every failure with the action's title, since one loop checks all twelve rows.
TEST(PrimaryAction, TitlesSymbolsEnabledStatesAndContextTexts) {
  for (const ActionCase& c : actionCases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(title(c.action), c.title);
    EXPECT_EQ(symbolImage(c.action), c.symbol);
    EXPECT_EQ(isEnabled(c.action), c.enabled);
    EXPECT_EQ(actionContext(c.action, TranscriptionModel::accurate, AppLanguage::korean,
                            AppLanguage::english),
              (ActionContext{c.contextTitle, c.contextDetail}));
  }
}

// Details that name the model or pair change with them: the fast model gives its own detail, and
// the pair text uses the chosen source and target.
TEST(PrimaryAction, ContextDetailsFollowTheSelectedModelAndPair) {
  EXPECT_EQ(actionContext(PrimaryAction::setUpSpeechModel, TranscriptionModel::fast,
                          AppLanguage::korean, AppLanguage::english)
                .detail,
            "Base \u00b7 smaller and faster");
  EXPECT_EQ(actionContext(PrimaryAction::modelStarting, TranscriptionModel::fast,
                          AppLanguage::korean, AppLanguage::english)
                .detail,
            "Base \u00b7 smaller and faster");
  EXPECT_EQ(actionContext(PrimaryAction::setUpTranslation, TranscriptionModel::accurate,
                          AppLanguage::indonesian, AppLanguage::korean)
                .detail,
            "Indonesian \u2192 Korean \u00b7 from the local translation server");
}

// Cancel must be offered for downloading and loading, and for no other listed speech state.
TEST(PrimaryAction, CancelIsOfferedWhileTheModelDownloadsOrStarts) {
  for (const SpeechModelState& speech : speechStates) {
    bool busy = speech.kind() == SpeechModelState::Case::downloading ||
                speech.kind() == SpeechModelState::Case::loadingModel;
    EXPECT_EQ(showsCancel(speech), busy) << static_cast<int>(speech.kind());
  }
}

}  // namespace
}  // namespace quibrant
