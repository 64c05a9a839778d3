// Speech-model preparation: choosing, downloading and loading the recognition model.
#include <utility>

#include "Model/AppModel.h"
#include "Model/GuiThread.h"
#include "Model/SpeechModelFailure.h"
#include "Services/DebugLog.h"
#include "Services/Settings.h"

namespace quibrant {

// A result counts only if its task is not cancelled, its transcriber is still the model's, and its
// model is still selected. replaceTranscriber makes a new object each time, so every result of an
// older transcriber fails the pointer comparison.
bool AppModel::isStillCurrent(const std::shared_ptr<ModelTask>& task,
                              const std::shared_ptr<WhisperTranscriber>& transcriber,
                              TranscriptionModel model) const {
  return !task->isCancelled() && transcriber == transcriber_ &&
         model == settings_->transcriptionModel();
}

void AppModel::replaceTranscriber() {
  transcriber_ = services_.makeTranscriber(settings_->transcriptionModel().modelName());
}

void AppModel::cancelSpeechModelTask() {
  if (speechModelTask_) speechModelTask_->cancel();
  speechModelTask_.reset();
}

void AppModel::prepare() {
  DebugLog::log("AppModel.prepare: checking screen access + preloading model");
  refreshScreenCapturePermission();
  // At start only a model already marked prepared is loaded; any other waits for
  // beginSpeechModelPreparation.
  if (settings_->hasPrepared(settings_->transcriptionModel())) loadPreparedSpeechModel();
}

void AppModel::selectTranscriptionModel(TranscriptionModel model) {
  if (runTask_ || model == settings_->transcriptionModel()) return;
  settings_->setTranscriptionModel(model);
  // The old task is cancelled before the transcriber is replaced, so its late results fail both
  // the cancel check and the transcriber check.
  cancelSpeechModelTask();
  replaceTranscriber();
  // The new model is unchecked until its own load says otherwise: "ready" belonged to the old one.
  setSpeechModelState(SpeechModelState::notInstalled());
  if (settings_->hasPrepared(model)) loadPreparedSpeechModel();
}

void AppModel::beginSpeechModelPreparation() {
  if (runTask_) return;
  // A fresh transcriber is made even for the same model, and the old task is removed so
  // downloadSpeechModel's guard lets it start. If the state is already ready, downloadSpeechModel
  // still starts nothing.
  cancelSpeechModelTask();
  replaceTranscriber();
  downloadSpeechModel();
}

void AppModel::cancelSpeechModelPreparation() {
  if (runTask_) return;
  cancelSpeechModelTask();
  replaceTranscriber();
  setSpeechModelState(SpeechModelState::notInstalled());
}

void AppModel::loadPreparedSpeechModel() {
  // One speech-model task at a time: nothing starts while the model is ready or another task is
  // held.
  if (speechModelState_.kind() == SpeechModelState::Case::ready || speechModelTask_) return;
  // The transcriber and model are captured now and compared with the model's current ones when
  // results arrive.
  auto transcriber = transcriber_;
  const TranscriptionModel model = settings_->transcriptionModel();
  setSpeechModelState(SpeechModelState::loadingModel());
  auto task = speechModelTask_ = ModelTask::make();
  const QPointer<AppModel> self(this);
  task->run(
      [self, task, transcriber, model] {
        // When the model's files are not downloaded, the model is unmarked and shown as not
        // installed instead of being loaded.
        if (!transcriber->isDownloaded()) {
          onModel(self, [transcriber, model](AppModel& app) {
            // A folder that has gone away is unlisted whether or not the task was cancelled.
            if (transcriber != app.transcriber_ || model != app.settings_->transcriptionModel())
              return;
            app.settings_->markNotPrepared(model);
            app.setSpeechModelState(SpeechModelState::notInstalled());
            app.speechModelTask_.reset();
          });
          return;
        }
        // load runs inside the task; an exception from it reaches the loadFailure handler passed
        // as the second argument.
        transcriber->load();
        onModel(self, [task, transcriber, model](AppModel& app) {
          app.finishLoad(task, transcriber, model, nullptr, /*afterDownload=*/false);
        });
      },
      loadFailure(task, transcriber, model, /*afterDownload=*/false));
}

void AppModel::downloadSpeechModel() {
  if (speechModelState_.kind() == SpeechModelState::Case::ready || speechModelTask_) return;
  auto transcriber = transcriber_;
  const TranscriptionModel model = settings_->transcriptionModel();
  setSpeechModelState(SpeechModelState::downloading(0));
  auto task = speechModelTask_ = ModelTask::make();
  const QPointer<AppModel> self(this);
  task->run(
      [self, task, transcriber, model] {
        // Each progress value comes back as its own queued call, and applyDownloadProgress checks
        // it before use.
        transcriber->download([self, task, transcriber, model](double fraction) {
          onModel(self, [task, transcriber, model, fraction](AppModel& app) {
            app.applyDownloadProgress(task, transcriber, model, fraction);
          });
        });
        // Once download returns, finishDownload loads the model on the same task.
        onModel(self, [task, transcriber, model](AppModel& app) {
          app.finishDownload(task, transcriber, model);
        });
      },
      loadFailure(task, transcriber, model, /*afterDownload=*/true));
}

void AppModel::applyDownloadProgress(const std::shared_ptr<ModelTask>& task,
                                     const std::shared_ptr<WhisperTranscriber>& transcriber,
                                     TranscriptionModel model, double fraction) {
  if (transcriber != transcriber_ || model != settings_->transcriptionModel()) return;
  // A value that arrives after its download moved on (or after another task took over) must not
  // move the state back to downloading.
  if (task != speechModelTask_ || speechModelState_.kind() != SpeechModelState::Case::downloading)
    return;
  // The fraction is clamped to the range 0 to 1. For example, -0.2 becomes 0, 1.3 becomes 1 and
  // 0.5 stays 0.5. A NaN fails the greater-than test and becomes 0.
  const double clamped = fraction > 0 ? (fraction > 1 ? 1.0 : fraction) : 0.0;
  setSpeechModelState(SpeechModelState::downloading(clamped));
}

void AppModel::finishDownload(const std::shared_ptr<ModelTask>& task,
                              const std::shared_ptr<WhisperTranscriber>& transcriber,
                              TranscriptionModel model) {
  if (!isStillCurrent(task, transcriber, model)) return;
  setSpeechModelState(SpeechModelState::loadingModel());
  const QPointer<AppModel> self(this);
  // The load reuses the download's task, so cancelling speechModelTask_ also cancels the load, and
  // finishLoad's check sees the same task.
  task->run(
      [self, task, transcriber, model] {
        transcriber->load();
        onModel(self, [task, transcriber, model](AppModel& app) {
          app.finishLoad(task, transcriber, model, nullptr, /*afterDownload=*/true);
        });
      },
      loadFailure(task, transcriber, model, /*afterDownload=*/true));
}

ModelTask::Failure AppModel::loadFailure(const std::shared_ptr<ModelTask>& task,
                                         const std::shared_ptr<WhisperTranscriber>& transcriber,
                                         TranscriptionModel model, bool afterDownload) {
  // The handler captures everything finishLoad needs and holds the model only through a QPointer,
  // so a failure after the model is gone does nothing.
  return [self = QPointer<AppModel>(this), task, transcriber, model,
          afterDownload](std::exception_ptr error) {
    if (self) self->finishLoad(task, transcriber, model, error, afterDownload);
  };
}

void AppModel::finishLoad(const std::shared_ptr<ModelTask>& task,
                          const std::shared_ptr<WhisperTranscriber>& transcriber,
                          TranscriptionModel model, std::exception_ptr error, bool afterDownload) {
  if (!isStillCurrent(task, transcriber, model)) return;
  // The task is released on success and on failure alike, so a later load or download can start.
  speechModelTask_.reset();
  if (error) {
    setSpeechModelState(
        SpeechModelState::failed(speechModelFailureMessage(error, transcriber->store())));
    if (afterDownload)
      DebugLog::log("speech model failed: " + model.detail() + ": " + describe(error));
    return;
  }
  // Only a download marks the model prepared; a plain load comes from a model that was already
  // marked.
  if (afterDownload) settings_->markPrepared(model);
  setSpeechModelState(SpeechModelState::ready());
  if (afterDownload) DebugLog::log("speech model prepared: " + model.detail() + " ✅");
}

}  // namespace quibrant
