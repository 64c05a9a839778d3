// The application's one model object: every state the user sees, every long-running task, and
// the only place where the subtitle pipeline is built and run.
#pragma once

#include <QObject>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Model/AppServices.h"
#include "Model/ModelTask.h"
#include "Model/SpeechModelState.h"
#include "Model/TranslationState.h"
#include "Platform/Translation/TranslationSession.h"
#include "QuibrantCore/PipelineState.h"
#include "QuibrantCore/SubtitleLine.h"
#include "Services/AppLanguage.h"
#include "Services/TranscriptionModel.h"

namespace quibrant {

class AppleTranslator;
class Settings;

// Lives on the GUI thread: every operation, getter, setter and change signal belongs there. Long
// work runs in ModelTasks whose results come back as queued calls; a result is written only while
// the task is still current (not cancelled, same transcriber, same model or language pair, same
// run). Each setter stores and emits its signal only when the value really changes. Operations
// check their own preconditions and ignore calls that do not meet them.
class AppModel : public QObject {
  Q_OBJECT

 public:
  using TranslationSession = platform::translation::TranslationSession;

  // Loads the settings from the services' store, makes the transcriber of the selected model and
  // reads the recording permission; starts nothing.
  explicit AppModel(AppServices services, QObject* parent = nullptr);
  // Cancels nothing: tasks hold the model weakly and write nothing once it is gone.
  ~AppModel() override;

  // Observed state.
  const PipelineState& state() const { return state_; }
  // The newest subtitle lines, oldest first, at most 4.
  const std::vector<SubtitleLine>& lines() const { return lines_; }
  const TranslationState& translationState() const { return translationState_; }
  const SpeechModelState& speechModelState() const { return speechModelState_; }
  // Whether system audio can be captured (a sound server with an output answers).
  bool screenCaptureAuthorized() const { return screenCaptureAuthorized_; }
  // The persisted choices; the views edit the subtitle size and colour through it.
  Settings& settings() const { return *settings_; }
  // The settings' language pair, whose session the translation task hands over.
  const TranslationSession::Configuration& translationConfiguration() const {
    return translationConfiguration_;
  }

  // The model's operations and tasks write through these; views call the operations instead.
  void setState(PipelineState state);
  void setLines(std::vector<SubtitleLine> lines);
  void setTranslationState(TranslationState state);
  void setSpeechModelState(SpeechModelState state);
  void setScreenCaptureAuthorized(bool authorized);

  // Permission and the live run.
  void refreshScreenCapturePermission();
  void requestScreenCapturePermission();
  void openScreenCaptureSettings();
  void start();
  void stop();

  // Speech model.
  void prepare();
  void selectTranscriptionModel(TranscriptionModel model);
  void beginSpeechModelPreparation();
  void cancelSpeechModelPreparation();

  // Languages and translation.
  void selectSourceLanguage(AppLanguage language);
  void selectTargetLanguage(AppLanguage language);
  void swapLanguages();
  void beginTranslationPreparation();
  void retryTranslationPreparation() { beginTranslationPreparation(); }
  // A preparation the user asked for stays "preparing" at least this long before it shows its
  // failure, so that a retry that fails at once is seen to try.
  static constexpr std::chrono::milliseconds leastVisibleTranslationAttempt{1000};
  // Checks the pair's availability, prepares `session` and serves it to the pipeline until the
  // returned task is cancelled. Called by the translation task for every session it hands over,
  // with the settings' pair read at hand-over.
  std::shared_ptr<ModelTask> prepareTranslation(std::shared_ptr<TranslationSession> session,
                                                AppLanguage source, AppLanguage target);

  // A session for the pair with the model's translation service (the translation task's).
  std::shared_ptr<TranslationSession> makeTranslationSession(AppLanguage source,
                                                             AppLanguage target) const;

 signals:
  void stateChanged();
  void linesChanged();
  void translationStateChanged();
  void speechModelStateChanged();
  void screenCaptureAuthorizedChanged();
  void translationConfigurationChanged();

 private:
  // The live run.
  void openOverlay();
  void closeOverlay();
  void appendLine(uint64_t run, SubtitleLine line);
  void finishRun(const std::shared_ptr<ModelTask>& task);
  void handlePipelineFailure(const std::shared_ptr<ModelTask>& task, std::exception_ptr error);
  std::string translationFailureMessage(std::exception_ptr error, AppLanguage source,
                                        AppLanguage target) const;

  // Speech model.
  bool isStillCurrent(const std::shared_ptr<ModelTask>& task,
                      const std::shared_ptr<WhisperTranscriber>& transcriber,
                      TranscriptionModel model) const;
  void replaceTranscriber();
  void cancelSpeechModelTask();
  void loadPreparedSpeechModel();
  void downloadSpeechModel();
  void applyDownloadProgress(const std::shared_ptr<ModelTask>& task,
                             const std::shared_ptr<WhisperTranscriber>& transcriber,
                             TranscriptionModel model, double fraction);
  void finishDownload(const std::shared_ptr<ModelTask>& task,
                      const std::shared_ptr<WhisperTranscriber>& transcriber,
                      TranscriptionModel model);
  // A failed step of a download or load ends the task as finishLoad() says.
  ModelTask::Failure loadFailure(const std::shared_ptr<ModelTask>& task,
                                 const std::shared_ptr<WhisperTranscriber>& transcriber,
                                 TranscriptionModel model, bool afterDownload);
  void finishLoad(const std::shared_ptr<ModelTask>& task,
                  const std::shared_ptr<WhisperTranscriber>& transcriber, TranscriptionModel model,
                  std::exception_ptr error, bool afterDownload);

  // Languages and translation.
  void replaceTranslationConfiguration();
  bool isPairCurrent(const std::shared_ptr<ModelTask>& task, AppLanguage source,
                     AppLanguage target) const;
  void continueTranslationPreparation(const std::shared_ptr<ModelTask>& task,
                                      std::shared_ptr<TranslationSession> session,
                                      AppLanguage source, AppLanguage target,
                                      platform::translation::LanguageAvailability::Status status);
  void failTranslationPreparation(const std::shared_ptr<ModelTask>& task, AppLanguage source,
                                  AppLanguage target, std::exception_ptr error);
  // A failed step of a translation preparation ends it as failTranslationPreparation() says.
  ModelTask::Failure translationFailure(const std::shared_ptr<ModelTask>& task, AppLanguage source,
                                        AppLanguage target);

  AppServices services_;

  PipelineState state_ = PipelineState::idle();
  std::vector<SubtitleLine> lines_;
  TranslationState translationState_ = TranslationState::checking();
  SpeechModelState speechModelState_ = SpeechModelState::notInstalled();
  bool screenCaptureAuthorized_ = false;
  std::unique_ptr<Settings> settings_;
  TranslationSession::Configuration translationConfiguration_;

  const std::shared_ptr<AppleTranslator> translator_;
  std::shared_ptr<ModelTask> runTask_;
  uint64_t currentRun_ = 0;  // the run whose lines are shown; 0 when none runs
  uint64_t lastRun_ = 0;
  std::shared_ptr<ModelTask> speechModelTask_;
  std::unique_ptr<OverlayWindow> overlay_;
  std::shared_ptr<RunCapture> capture_;
  std::shared_ptr<WhisperTranscriber> transcriber_;
  bool translationPreparationRequested_ = false;
  std::chrono::steady_clock::time_point translationPreparationRequestedAt_;
};

}  // namespace quibrant
