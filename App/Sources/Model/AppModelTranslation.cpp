// Languages and translation preparation.
#include <QTimer>
#include <chrono>
#include <utility>

#include "Model/AppModel.h"
#include "Model/GuiThread.h"
#include "Services/AppleTranslator.h"
#include "Services/DebugLog.h"
#include "Services/Settings.h"

namespace quibrant {
namespace {

using platform::translation::LanguageAvailability;

std::string pairText(AppLanguage source, AppLanguage target) {
  return source.displayName() + " → " + target.displayName();
}

// Leaves a failed translation state. A run that this failure stopped is then no longer shown as
// stopped: its notice pointed at the failure, which is being tried again or no longer concerns
// the pair.
void leaveTranslationFailure(AppModel& model, TranslationState next) {
  const TranslationState& now = model.translationState();
  // The pipeline error is cleared only when its text equals the failed translation message, as
  // handlePipelineFailure sets it; any other error stays.
  if (now.kind() == TranslationState::Case::failed &&
      model.state().kind() == PipelineState::Case::error &&
      model.state().message() == now.message())
    model.setState(PipelineState::idle());
  model.setTranslationState(std::move(next));
}

}  // namespace

void AppModel::selectSourceLanguage(AppLanguage language) {
  const AppLanguage old = settings_->sourceLanguage();
  // Selecting the current target as the source swaps the pair. For example, with English → French,
  // selecting French as the source gives French → English.
  if (runTask_ || language == old) return;
  settings_->setSourceLanguage(language);
  // The pair never holds one language twice.
  if (language == settings_->targetLanguage()) settings_->setTargetLanguage(old);
  replaceTranslationConfiguration();
}

void AppModel::selectTargetLanguage(AppLanguage language) {
  // Unlike a source choice, a target equal to the source is refused outright.
  if (runTask_ || language == settings_->targetLanguage() ||
      language == settings_->sourceLanguage())
    return;
  settings_->setTargetLanguage(language);
  replaceTranslationConfiguration();
}

void AppModel::swapLanguages() {
  if (runTask_) return;
  const AppLanguage source = settings_->sourceLanguage();
  const AppLanguage target = settings_->targetLanguage();
  settings_->setSourceLanguage(target);
  settings_->setTargetLanguage(source);
  replaceTranslationConfiguration();
}

void AppModel::replaceTranslationConfiguration() {
  // A new pair drops the user's earlier request, so it shows notInstalled instead of preparing
  // itself; the minimum display time also stops applying.
  translationPreparationRequested_ = false;
  leaveTranslationFailure(*this, TranslationState::checking());
  // The version always grows, so the configuration changes even when the pair does not. For
  // example, swapping twice gives back the same languages with a version 2 higher.
  translationConfiguration_ = {settings_->sourceLanguage().rawValue(),
                               settings_->targetLanguage().rawValue(),
                               translationConfiguration_.version + 1};
  emit translationConfigurationChanged();
}

void AppModel::beginTranslationPreparation() {
  if (runTask_) return;
  translationPreparationRequested_ = true;
  translationPreparationRequestedAt_ = std::chrono::steady_clock::now();
  leaveTranslationFailure(*this, TranslationState::preparing());
  translationConfiguration_.invalidate();  // the same pair, a new session
  emit translationConfigurationChanged();
}

bool AppModel::isPairCurrent(const std::shared_ptr<ModelTask>& task, AppLanguage source,
                             AppLanguage target) const {
  // Only the task and the languages are compared, not the configuration version.
  return !task->isCancelled() && settings_->sourceLanguage() == source &&
         settings_->targetLanguage() == target;
}

std::shared_ptr<ModelTask> AppModel::prepareTranslation(std::shared_ptr<TranslationSession> session,
                                                        AppLanguage source, AppLanguage target) {
  // Each session handed over starts at checking, and any failure of the previous attempt is left
  // first.
  leaveTranslationFailure(*this, TranslationState::checking());
  auto task = ModelTask::make();
  const QPointer<AppModel> self(this);
  task->run(
      [self, task, session = std::move(session), source, target,
       availability = LanguageAvailability(services_.translationBackend)] {
        // The availability check runs inside the task; its status comes back as a queued call to
        // continueTranslationPreparation.
        const auto status = availability.status(source.rawValue(), target.rawValue());
        onModel(self, [task, session, source, target, status](AppModel& app) {
          app.continueTranslationPreparation(task, session, source, target, status);
        });
      },
      translationFailure(task, source, target));
  return task;
}

void AppModel::continueTranslationPreparation(const std::shared_ptr<ModelTask>& task,
                                              std::shared_ptr<TranslationSession> session,
                                              AppLanguage source, AppLanguage target,
                                              LanguageAvailability::Status status) {
  if (!isPairCurrent(task, source, target)) return;
  // An unsupported pair fails at once, whether or not the user asked for preparation.
  if (status == LanguageAvailability::Status::unsupported) {
    setTranslationState(TranslationState::failed("The translation server does not support " +
                                                 pairText(source, target) + "."));
    return;
  }
  // Without a user request, a pair that is available but not installed stops at notInstalled; with
  // a request it goes on to preparing.
  if (status != LanguageAvailability::Status::installed && !translationPreparationRequested_) {
    setTranslationState(TranslationState::notInstalled());
    return;
  }
  setTranslationState(TranslationState::preparing());
  const QPointer<AppModel> self(this);
  task->run(
      [self, task, session, source, target, translator = translator_] {
        // The session is prepared inside the task; the pair is checked again on the GUI thread
        // before the session is served.
        session->prepareTranslation();
        onModel(self, [task, session, source, target, translator](AppModel& app) {
          if (!app.isPairCurrent(task, source, target)) return;
          // Holds the session for the pipeline until this task is cancelled. "ready" waits until
          // the session is installed, so that a run started at once finds it.
          task->run(
              [self = QPointer<AppModel>(&app), task, session, source, target, translator] {
                translator->serve(session, [&] {
                  onModel(self, [task, source, target](AppModel& app) {
                    if (!app.isPairCurrent(task, source, target)) return;
                    // ready is set only from serve's callback, and only after the pair is checked
                    // once more.
                    app.setTranslationState(TranslationState::ready());
                    DebugLog::log("translation session prepared for " + pairText(source, target) +
                                  " ✅");
                  });
                });
              },
              app.translationFailure(task, source, target));
        });
      },
      translationFailure(task, source, target));
}

ModelTask::Failure AppModel::translationFailure(const std::shared_ptr<ModelTask>& task,
                                                AppLanguage source, AppLanguage target) {
  return [self = QPointer<AppModel>(this), task, source, target](std::exception_ptr error) {
    if (self) self->failTranslationPreparation(task, source, target, error);
  };
}

void AppModel::failTranslationPreparation(const std::shared_ptr<ModelTask>& task,
                                          AppLanguage source, AppLanguage target,
                                          std::exception_ptr error) {
  if (!isPairCurrent(task, source, target)) return;
  // For example, with a request at time t and a failure at t plus 300 ms, the failure waits 700 ms
  // and is then re-run. The re-run checks the pair again, so it is dropped if the task was
  // cancelled or the pair changed meanwhile.
  const auto shownFrom = translationPreparationRequestedAt_ + leastVisibleTranslationAttempt;
  // Only a preparation the user asked for is held back; a failure while merely checking shows at
  // once.
  if (translationPreparationRequested_ && std::chrono::steady_clock::now() < shownFrom) {
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(shownFrom - std::chrono::steady_clock::now());
    // With the model as the timer's context object, Qt drops the call if the model is destroyed
    // before it fires.
    QTimer::singleShot(wait, this, [this, task, source, target, error] {
      failTranslationPreparation(task, source, target, error);
    });
    return;
  }
  // The shown message comes from translationFailureMessage, which turns any not-installed reason
  // into a message asking the user to install the pair.
  setTranslationState(TranslationState::failed(translationFailureMessage(error, source, target)));
  DebugLog::log("prepareTranslation failed for " + pairText(source, target) + ": " +
                describe(error));
}

}  // namespace quibrant
