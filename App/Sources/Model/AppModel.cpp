// Construction, the observed fields, the recording permission and the live run.
#include "Model/AppModel.h"

#include <QString>
#include <utility>

#include "Model/GuiThread.h"
#include "QuibrantCore/LocalizedError.h"
#include "QuibrantCore/Segmenter.h"
#include "QuibrantCore/SubtitlePipeline.h"
#include "QuibrantCore/SubtitlePipelineError.h"
#include "Services/AppleTranslator.h"
#include "Services/DebugLog.h"
#include "Services/LanguageTranscriber.h"
#include "Services/MainActorTranslator.h"
#include "Services/Settings.h"

namespace quibrant {
namespace {

// appendLine keeps at most this many lines, dropping the oldest first.
constexpr std::size_t kMaxLines = 4;
const char* const kAccessMessage =
    "System audio is not available: no sound server with an output device answers.";
const char* const kNoSoundSettingsMessage =
    "No sound settings program is installed: start PulseAudio or PipeWire's PulseAudio service "
    "yourself, or install pavucontrol.";

// The reason a failed translation gives: the pipeline's wrapped reason, else the error's failure
// reason, else its description.
std::string translationFailureReason(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const SubtitlePipelineError& e) {
    // Only a translation-kind pipeline error gives its wrapped reason; every other kind gives its
    // full what() text.
    if (e.kind() == SubtitlePipelineError::Case::translation) return e.reason();
    return e.what();
  } catch (const LocalizedError& e) {
    if (auto reason = e.failureReason()) return *reason;
    // A LocalizedError need not be a std::exception; the cross-cast finds its std::exception part
    // when it has one, and otherwise control falls through to describe() below.
    if (const auto* described = dynamic_cast<const std::exception*>(&e)) return described->what();
  } catch (...) {
  }
  return describe(error);
}

// Only a SubtitlePipelineError of the translation kind counts; every other error, of any type, is
// a plain pipeline failure.
bool isTranslationFailure(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const SubtitlePipelineError& e) {
    return e.kind() == SubtitlePipelineError::Case::translation;
  } catch (...) {
    return false;
  }
}

}  // namespace

// settings_ is declared before translator_ and is built from services_ first, so the body can
// already read the chosen model and languages from it.
AppModel::AppModel(AppServices services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      settings_(std::make_unique<Settings>(services_.store)),
      translator_(std::make_shared<AppleTranslator>()) {
  transcriber_ = services_.makeTranscriber(settings_->transcriptionModel().modelName());
  screenCaptureAuthorized_ = services_.permission->preflight();
  translationConfiguration_ = {settings_->sourceLanguage().rawValue(),
                               settings_->targetLanguage().rawValue()};
}

std::shared_ptr<AppModel::TranslationSession> AppModel::makeTranslationSession(
    AppLanguage source, AppLanguage target) const {
  return std::make_shared<TranslationSession>(
      TranslationSession::Configuration{source.rawValue(), target.rawValue()},
      services_.translationBackend);
}

AppModel::~AppModel() {
  // An open overlay window belongs to the views; it goes with the model.
  closeOverlay();
}

// Each setter compares before storing, so writing the current value again emits no signal.
void AppModel::setState(PipelineState state) {
  if (state == state_) return;
  state_ = std::move(state);
  emit stateChanged();
}

void AppModel::setLines(std::vector<SubtitleLine> lines) {
  if (lines == lines_) return;
  lines_ = std::move(lines);
  emit linesChanged();
}

void AppModel::setTranslationState(TranslationState state) {
  if (state == translationState_) return;
  translationState_ = std::move(state);
  emit translationStateChanged();
}

void AppModel::setSpeechModelState(SpeechModelState state) {
  if (state == speechModelState_) return;
  speechModelState_ = std::move(state);
  emit speechModelStateChanged();
}

void AppModel::setScreenCaptureAuthorized(bool authorized) {
  if (authorized == screenCaptureAuthorized_) return;
  screenCaptureAuthorized_ = authorized;
  emit screenCaptureAuthorizedChanged();
}

void AppModel::refreshScreenCapturePermission() {
  setScreenCaptureAuthorized(services_.permission->preflight());
  // Only an error shown while nothing runs is cleared, so the state of a live run is never
  // overwritten here.
  if (screenCaptureAuthorized_ && !runTask_ && state_.kind() == PipelineState::Case::error)
    setState(PipelineState::idle());
}

void AppModel::requestScreenCapturePermission() {
  setState(PipelineState::requestingPermission());
  const bool granted = services_.permission->request();
  setScreenCaptureAuthorized(granted);
  if (granted) {
    setState(PipelineState::idle());
    DebugLog::log("screen capture permission granted ✅");
    return;
  }
  // The error is set first; openScreenCaptureSettings replaces it with the no-settings message if
  // no settings program can be opened.
  setState(PipelineState::error(kAccessMessage));
  DebugLog::log("screen capture permission denied");
  openScreenCaptureSettings();
}

void AppModel::openScreenCaptureSettings() {
  // A live run keeps its running state even when no settings program opens.
  if (services_.permission->openSettings() || runTask_) return;
  setState(PipelineState::error(kNoSoundSettingsMessage));
}

// Any unmet precondition makes start return silently: a run already going, no audio access, or a
// speech model or translation that is not ready.
void AppModel::start() {
  if (runTask_ || !screenCaptureAuthorized_ ||
      speechModelState_.kind() != SpeechModelState::Case::ready ||
      translationState_.kind() != TranslationState::Case::ready)
    return;
  DebugLog::log("AppModel.start: opening overlay + running pipeline");
  openOverlay();
  setState(PipelineState::running());
  capture_ = services_.makeCapture();
  // Utterances are cut from 16000 Hz audio using a silence threshold, a silence duration and a
  // minimum and maximum utterance length.
  auto segmenter = std::make_shared<Segmenter>(SegmenterConfig{/*sampleRate=*/16000,
                                                               /*silenceThreshold=*/0.01f,
                                                               /*silenceDuration=*/0.4,
                                                               /*maxUtterance=*/2.0,
                                                               /*minUtterance=*/0.3});
  auto recogniser =
      std::make_shared<LanguageTranscriber>(transcriber_, settings_->sourceLanguage().rawValue());
  auto translating = std::make_shared<MainActorTranslator>(translator_);

  // Lines are tagged with their run: one posted before a stop, or handed out while a cancelled
  // run flushes, must not show up in the next run.
  const uint64_t run = currentRun_ = ++lastRun_;
  // The QPointer turns null once the model is destroyed, which lets the task's callbacks detect
  // that the model is gone.
  const QPointer<AppModel> self(this);
  auto pipeline = std::make_shared<SubtitlePipeline>(
      capture_, std::move(recogniser), std::move(translating), std::move(segmenter),
      [self, run](const SubtitleLine& line) {
        DebugLog::log("SUBTITLE source='" + line.source + "' translated='" + line.translation +
                      "'");
        onModel(self, [run, line](AppModel& model) { model.appendLine(run, line); });
      });

  // runTask_ and both callbacks hold the same task object, so finishRun and handlePipelineFailure
  // can tell a stale run from the current one by comparing it with runTask_.
  auto task = runTask_ = ModelTask::make();
  task->run(
      [self, task, pipeline] {
        pipeline->run();
        // A cancelled run was already torn down by stop(), so its end is not reported.
        if (task->isCancelled()) return;
        DebugLog::log("pipeline.run returned");
        onModel(self, [task](AppModel& model) { model.finishRun(task); });
      },
      [self, task](std::exception_ptr error) {
        if (task->isCancelled()) return;
        DebugLog::log("pipeline.run failed: " + describe(error));
        if (self) self->handlePipelineFailure(task, error);
      });
}

void AppModel::appendLine(uint64_t run, SubtitleLine line) {
  if (run != currentRun_) return;
  auto lines = lines_;
  lines.push_back(std::move(line));
  if (lines.size() > kMaxLines) lines.erase(lines.begin(), lines.end() - kMaxLines);
  setLines(std::move(lines));
}

void AppModel::finishRun(const std::shared_ptr<ModelTask>& task) {
  // Both checks are needed: a cancelled task, or one that a later start replaced in runTask_, must
  // not end the current run.
  if (task->isCancelled() || task != runTask_) return;
  // A capture that the sound server ended with an error is a failure, not a normal end.
  if (const auto stopError = capture_ ? capture_->stopError() : std::nullopt) {
    runTask_.reset();
    currentRun_ = 0;
    capture_.reset();
    closeOverlay();
    // The access flag is read again, so the failure is shown against the sound server's current
    // answer.
    setScreenCaptureAuthorized(services_.permission->preflight());
    setState(PipelineState::error(
        "The sound server stopped recording the system audio. Its reason: " + *stopError + "."));
    return;
  }
  runTask_.reset();
  currentRun_ = 0;
  capture_.reset();  // the pipeline has stopped it
  closeOverlay();
  setState(PipelineState::idle());
}

void AppModel::stop() {
  // Cancelling before the reset makes the task's callbacks see isCancelled and drop any late
  // result.
  if (runTask_) runTask_->cancel();
  runTask_.reset();
  currentRun_ = 0;
  // The capture is stopped here because a cancelled run's end is ignored and nothing else would
  // stop it.
  if (capture_) capture_->stop();
  capture_.reset();
  closeOverlay();
  // Only stop clears the lines; a run that ends or fails leaves its last lines in lines_.
  setLines({});
  setState(PipelineState::idle());
}

void AppModel::handlePipelineFailure(const std::shared_ptr<ModelTask>& task,
                                     std::exception_ptr error) {
  // The same guard as finishRun: a cancelled or replaced task's failure changes nothing.
  if (task->isCancelled() || task != runTask_) return;
  runTask_.reset();
  currentRun_ = 0;
  // A failed pipeline leaves its source running.
  if (capture_) capture_->stop();
  capture_.reset();
  closeOverlay();
  setScreenCaptureAuthorized(services_.permission->preflight());
  // A translation failure also marks the translation state failed with the very same message. That
  // equality is what leaveTranslationFailure checks later to clear this error.
  if (isTranslationFailure(error)) {
    const std::string message =
        translationFailureMessage(error, settings_->sourceLanguage(), settings_->targetLanguage());
    setTranslationState(TranslationState::failed(message));
    setState(PipelineState::error(message));
    return;
  }
  // When the fresh permission check says there is no audio access, the access message is shown
  // instead of the raw error text.
  setState(PipelineState::error(screenCaptureAuthorized_ ? describe(error) : kAccessMessage));
}

std::string AppModel::translationFailureMessage(std::exception_ptr error, AppLanguage source,
                                                AppLanguage target) const {
  std::string base = translationFailureReason(error);
  const QString reason = QString::fromStdString(base);
  // The match is a case-insensitive substring test. For example, a reason "Language pair NOT
  // INSTALLED" becomes the install-the-pair message, and any other reason is returned unchanged.
  if (reason.contains(QStringLiteral("offline models not available"), Qt::CaseInsensitive) ||
      reason.contains(QStringLiteral("not installed"), Qt::CaseInsensitive))
    return "The " + source.displayName() + " → " + target.displayName() +
           " language pair is not installed on the translation server. Install it there, then "
           "retry.";
  return base;
}

void AppModel::openOverlay() {
  // No overlay opens when the services give no opener; closeOverlay then only resets an empty
  // pointer.
  if (services_.openOverlay) overlay_ = services_.openOverlay(*this);
}

void AppModel::closeOverlay() {
  if (overlay_) overlay_->close();
  overlay_.reset();
}

}  // namespace quibrant
