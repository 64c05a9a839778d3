// Fakes of the application model's services, each step held until the test lets it go.
#pragma once

#include <QObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Model/AppModel.h"
#include "Model/AppServices.h"
#include "Platform/Concurrency/AsyncStream.h"
#include "Platform/Translation/TranslationBackend.h"
#include "QuibrantCore/LocalizedError.h"
#include "Services/RecordingPermission.h"
#include "Services/WhisperTranscriber.h"
#include "Support/Files/TemporaryFolder.h"

namespace testsupport {

// Every wait of a test or of a fake's worker is bounded by this. Sanitizers slow the engine and
// the servers several times over (a live run over the random model takes about 15 s under
// ThreadSanitizer), so the bound grows with them.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr std::chrono::seconds kWaitBound{60};
#else
constexpr std::chrono::seconds kWaitBound{10};
#endif

// Processes GUI events until `done()` holds or the bound passes; returns `done()`.
bool waitUntil(const std::function<bool()>& done);
// Processes GUI events for a short while: what was queued by then has been delivered.
void settle();

class GateBase {
 public:
  // Fails the worker waiting now or later, as the bound would, unless the gate was opened.
  virtual void abandon() = 0;

 protected:
  ~GateBase() = default;
};

// Every gate alive registers itself, so that a test's end can let all its workers go.
void registerGate(GateBase* gate);
void unregisterGate(GateBase* gate);
void abandonAllGates();

// A step that a worker thread waits at until the test opens it with a result (a value or an
// error). Once opened it stays open. A worker that waits longer than the bound fails.
template <class T>
class Gate : public GateBase {
 public:
  Gate() { registerGate(this); }
  ~Gate() { unregisterGate(this); }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  T wait() {
    std::unique_lock lock(mutex_);
    ++arrivals_;
    changed_.notify_all();
    if (!changed_.wait_for(lock, kWaitBound, [&] { return value_ || error_; })) throw neverOpened();
    if (error_) std::rethrow_exception(error_);
    return *value_;
  }
  void open(T value = T()) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
    changed_.notify_all();
  }
  template <class E>
  void fail(E error) {
    fail(std::make_exception_ptr(std::move(error)));
  }
  void fail(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
    changed_.notify_all();
  }
  void abandon() override {
    std::lock_guard lock(mutex_);
    if (!value_ && !error_) error_ = std::make_exception_ptr(neverOpened());
    changed_.notify_all();
  }
  // How many times a worker has arrived at the gate.
  int arrivals() const {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }

 private:
  static std::runtime_error neverOpened() {
    return std::runtime_error("test gate was never opened");
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<T> value_;
  std::exception_ptr error_;
  int arrivals_ = 0;
};

struct Done {};

class FakeTranscriber : public quibrant::WhisperTranscriber {
 public:
  explicit FakeTranscriber(const std::string& modelName)
      : WhisperTranscriber(modelName, Location{std::nullopt, "http://127.0.0.1:9"}) {}

  bool isDownloaded() const override { return downloaded.wait(); }
  void download(const std::function<void(double)>& progress) override;
  void load() override { loaded.wait(); }
  std::string transcribe(std::span<const float> samples, const std::string& languageCode) override;

  // Calls the progress callback of the last download, as a late report would.
  void reportProgress(double fraction);
  // Drops that callback, which holds the model's task and this transcriber.
  void forgetProgress();
  // Texts handed out by transcribe(), in order; an empty list gives "".
  void setTexts(std::vector<std::string> texts);
  std::vector<std::string> languageCodes() const;

  mutable Gate<bool> downloaded;
  Gate<Done> downloadDone;
  Gate<Done> loaded;
  std::optional<std::string> transcriptionError;  // set before the utterance is played
  std::shared_ptr<Gate<Done>> transcriptionHold;  // when set (before the run), each call waits

 private:
  mutable std::mutex mutex_;
  std::function<void(double)> progress_;
  std::vector<std::string> texts_;
  std::vector<std::string> languageCodes_;
};

class FakeCapture : public quibrant::RunCapture {
 public:
  platform::AsyncStream<std::vector<float>> samples() const override { return stream_; }
  void start() override {}
  void stop() noexcept override {
    stopCalls_ += 1;
    stream_.finish();
  }
  std::optional<std::string> stopError() const override {
    std::lock_guard lock(mutex_);
    return error_;
  }

  // One utterance the segmenter hands out at once: a second of sound, then a pause.
  void playUtterance() const;
  // The sound server ends the capture, with or without an error.
  void endByServer(std::optional<std::string> error);
  int stopCalls() const { return stopCalls_; }

 private:
  platform::AsyncStream<std::vector<float>> stream_;
  mutable std::mutex mutex_;
  std::optional<std::string> error_;
  std::atomic<int> stopCalls_{0};
};

// A translation server: answers availability from a table (unlisted pairs are supported),
// prepares and translates ("<text>"), each step optionally held or failing.
class FakeTranslationBackend : public platform::translation::TranslationBackend {
 public:
  using Status = platform::translation::LanguageAvailability::Status;

  Status status(const std::string& source, const std::string& target) override;
  void prepare(const std::string& source, const std::string& target) override;
  std::string translate(const std::string& text, const std::string& source,
                        const std::string& target) override;

  void setStatus(quibrant::AppLanguage source, quibrant::AppLanguage target, Status status);
  // While held, every availability query (or preparation) waits at the returned gate.
  std::shared_ptr<Gate<Done>> holdStatus();
  std::shared_ptr<Gate<Done>> holdPreparation();
  void failPreparations(std::string reason);
  void failTranslations(std::string reason);
  int preparations() const;
  int translations() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Status> statuses_;
  std::shared_ptr<Gate<Done>> statusHold_;
  std::shared_ptr<Gate<Done>> preparationHold_;
  std::optional<std::string> preparationError_;
  std::optional<std::string> translationError_;
  int preparations_ = 0;
  int translations_ = 0;
};

class FakePermission : public quibrant::RecordingPermission {
 public:
  bool preflight() override { return answers; }
  bool request() override { return answers; }
  bool openSettings() override {
    ++settingsOpened;
    return settingsInstalled;
  }

  bool answers = true;
  bool settingsInstalled = true;
  int settingsOpened = 0;
};

class FakeOverlay : public quibrant::OverlayWindow {
 public:
  explicit FakeOverlay(int& open) : open_(open) { ++open_; }
  ~FakeOverlay() override {
    if (!closed_) --open_;
  }
  void close() override {
    if (!closed_) --open_;
    closed_ = true;
  }

 private:
  int& open_;
  bool closed_ = false;
};

// An error whose failure reason differs from its description, as the translation service's are.
class ReasonedError : public std::runtime_error, public quibrant::LocalizedError {
 public:
  ReasonedError(std::string description, std::string reason)
      : std::runtime_error(std::move(description)), reason_(std::move(reason)) {}
  std::optional<std::string> failureReason() const override { return reason_; }

 private:
  std::string reason_;
};

// The fake world around one model: a private settings store and log file, the fakes above, and
// what the model asked of them.
class FakeWorld {
 public:
  FakeWorld();

  quibrant::AppServices services();

  std::shared_ptr<FakeTranscriber> transcriber() const { return transcribers.back(); }
  std::shared_ptr<FakeCapture> capture() const { return captures.back(); }
  // Drops the download callbacks the transcribers keep (a late download may have left one), which
  // hold the model's task and their transcriber; whether the fakes the model was given are now
  // held by this world alone.
  bool released() const;
  TemporaryFolder folder;
  std::shared_ptr<quibrant::DefaultsStore> store;
  std::shared_ptr<FakePermission> permission = std::make_shared<FakePermission>();
  std::shared_ptr<FakeTranslationBackend> translation = std::make_shared<FakeTranslationBackend>();
  int openOverlays = 0;
  int overlaysMade = 0;
  std::vector<std::shared_ptr<FakeTranscriber>> transcribers;
  std::vector<std::shared_ptr<FakeCapture>> captures;
};

}  // namespace testsupport
