/*
 * Implements the test fakes: a registry of live gates so a test's end can release every waiting
 * worker, polling helpers that pump the Qt event loop, and a transcriber, capture and translation
 * backend whose state sits behind each fake's mutex. FakeWorld::services gives the model factories
 * that record each capture, transcriber and overlay they make, so tests reach the latest through
 * transcriber() and capture().
 */
#include "ModelFakes.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <algorithm>
#include <set>

#include "Platform/Translation/TranslationError.h"
#include "Services/JsonDefaultsStore.h"

namespace testsupport {

namespace {

// Guards the registry; held by registering, unregistering and abandoning alike.
std::mutex gatesMutex;
std::set<GateBase*> gates;

}  // namespace

void registerGate(GateBase* gate) {
  std::lock_guard lock(gatesMutex);
  gates.insert(gate);
}

void unregisterGate(GateBase* gate) {
  std::lock_guard lock(gatesMutex);
  gates.erase(gate);
}

void abandonAllGates() {
  // A gate being destroyed waits here for its unregistering, so every gate seen is alive.
  std::lock_guard lock(gatesMutex);
  for (GateBase* gate : gates) gate->abandon();
}

// Checks done() about every millisecond, processing queued events for up to 10 ms between checks
// so signals posted to the main thread run; false only once kWaitBound passes.
bool waitUntil(const std::function<bool()>& done) {
  QDeadlineTimer deadline(std::chrono::duration_cast<std::chrono::milliseconds>(kWaitBound));
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

// Always runs the full 100 ms, for tests that must show something did not happen.
void settle() {
  QDeadlineTimer deadline(100);
  while (!deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
}

// The callback is stored before blocking, so reportProgress can call it while download waits at
// downloadDone.
void FakeTranscriber::download(const std::function<void(double)>& progress) {
  {
    std::lock_guard lock(mutex_);
    progress_ = progress;
  }
  downloadDone.wait();
}

// Copied under the lock and called outside it, so the callback never runs with mutex_ held.
void FakeTranscriber::reportProgress(double fraction) {
  std::function<void(double)> progress;
  {
    std::lock_guard lock(mutex_);
    progress = progress_;
  }
  if (progress) progress(fraction);
}

void FakeTranscriber::forgetProgress() {
  std::lock_guard lock(mutex_);
  progress_ = nullptr;
}

// Waits at the hold outside the lock so setTexts and languageCodes stay usable meanwhile; the code
// is recorded before any error is thrown, so a failing call still counts.
std::string FakeTranscriber::transcribe(std::span<const float>, const std::string& languageCode) {
  if (transcriptionHold) transcriptionHold->wait();
  std::lock_guard lock(mutex_);
  languageCodes_.push_back(languageCode);
  if (transcriptionError) throw std::runtime_error(*transcriptionError);
  // Texts are used front first; once they run out, each call yields an empty string.
  if (texts_.empty()) return "";
  std::string text = texts_.front();
  texts_.erase(texts_.begin());
  return text;
}

void FakeTranscriber::setTexts(std::vector<std::string> texts) {
  std::lock_guard lock(mutex_);
  texts_ = std::move(texts);
}

std::vector<std::string> FakeTranscriber::languageCodes() const {
  std::lock_guard lock(mutex_);
  return languageCodes_;
}

void FakeCapture::playUtterance() const {
  stream_.yield(std::vector<float>(16000, 0.1f));  // 1 s of sound
  stream_.yield(std::vector<float>(8000, 0.0f));   // a 0.5 s pause ends it
}

void FakeCapture::endByServer(std::optional<std::string> error) {
  {
    std::lock_guard lock(mutex_);
    // Stored before finishing the stream, so whoever sees the end can read the error through
    // stopError().
    error_ = std::move(error);
  }
  stream_.finish();
}

FakeTranslationBackend::Status FakeTranslationBackend::status(const std::string& source,
                                                              const std::string& target) {
  // The hold is copied under the lock and waited on outside it, so setStatus and holdStatus don't
  // block behind a held query.
  std::shared_ptr<Gate<Done>> hold;
  {
    std::lock_guard lock(mutex_);
    hold = statusHold_;
  }
  if (hold) hold->wait();
  std::lock_guard lock(mutex_);
  auto found = statuses_.find({source, target});
  // Pairs missing from the table answer supported.
  return found == statuses_.end() ? Status::supported : found->second;
}

void FakeTranslationBackend::prepare(const std::string&, const std::string&) {
  std::shared_ptr<Gate<Done>> hold;
  {
    std::lock_guard lock(mutex_);
    // Counted before the hold, so a held preparation already shows in preparations().
    ++preparations_;
    hold = preparationHold_;
  }
  if (hold) hold->wait();
  std::lock_guard lock(mutex_);
  if (preparationError_)
    throw platform::translation::TranslationError(
        platform::translation::TranslationError::Case::requestFailed, *preparationError_);
}

std::string FakeTranslationBackend::translate(const std::string& text, const std::string&,
                                              const std::string&) {
  std::lock_guard lock(mutex_);
  // Counted even when the call then throws; for example "hi" gives "<hi>".
  ++translations_;
  if (translationError_)
    throw platform::translation::TranslationError(
        platform::translation::TranslationError::Case::requestFailed, *translationError_);
  return "<" + text + ">";
}

void FakeTranslationBackend::setStatus(quibrant::AppLanguage source, quibrant::AppLanguage target,
                                       Status status) {
  std::lock_guard lock(mutex_);
  statuses_[{source.rawValue(), target.rawValue()}] = status;
}

std::shared_ptr<Gate<Done>> FakeTranslationBackend::holdStatus() {
  std::lock_guard lock(mutex_);
  // Each call replaces the previous gate; a query already waiting keeps its own copy.
  return statusHold_ = std::make_shared<Gate<Done>>();
}

std::shared_ptr<Gate<Done>> FakeTranslationBackend::holdPreparation() {
  std::lock_guard lock(mutex_);
  return preparationHold_ = std::make_shared<Gate<Done>>();
}

void FakeTranslationBackend::failPreparations(std::string reason) {
  std::lock_guard lock(mutex_);
  preparationError_ = std::move(reason);
}

void FakeTranslationBackend::failTranslations(std::string reason) {
  std::lock_guard lock(mutex_);
  translationError_ = std::move(reason);
}

int FakeTranslationBackend::preparations() const {
  std::lock_guard lock(mutex_);
  return preparations_;
}

int FakeTranslationBackend::translations() const {
  std::lock_guard lock(mutex_);
  return translations_;
}

FakeWorld::FakeWorld()
    : store(std::make_shared<quibrant::JsonDefaultsStore>(folder.file("defaults.json"))) {}

bool FakeWorld::released() const {
  for (const auto& transcriber : transcribers) transcriber->forgetProgress();
  // A fake is alone when its use count is 1, that is when only this world still holds it.
  const auto alone = [](const auto& fake) { return fake.use_count() == 1; };
  return alone(translation) && alone(permission) &&
         std::all_of(transcribers.begin(), transcribers.end(), alone) &&
         std::all_of(captures.begin(), captures.end(), alone);
}

quibrant::AppServices FakeWorld::services() {
  quibrant::AppServices services;
  services.store = store;
  services.permission = permission;
  // These factories capture this world, which must therefore outlive the services.
  services.makeCapture = [this] {
    captures.push_back(std::make_shared<FakeCapture>());
    return captures.back();
  };
  services.makeTranscriber = [this](const std::string& modelName) {
    transcribers.push_back(std::make_shared<FakeTranscriber>(modelName));
    return transcribers.back();
  };
  services.translationBackend = translation;
  // Each overlay counts itself into openOverlays while open, so tests can compare open against
  // made.
  services.openOverlay = [this](quibrant::AppModel&) {
    ++overlaysMade;
    return std::make_unique<FakeOverlay>(openOverlays);
  };
  return services;
}

}  // namespace testsupport
