// The application's one owner of a speech recognition engine: where its models live, whether the
// chosen one is installed, its download, its loading and the recognition of one utterance.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "Services/WhisperModelStore.h"

namespace telvari {
class Telvari;
}

namespace quibrant {

// Operations run one at a time (each holds the adapter for its whole length), on the caller's
// thread; a download or load is cancelled through the current task's cancellation.
class WhisperTranscriber {
 public:
  using Location = WhisperModelStore::Location;

  explicit WhisperTranscriber(std::string modelName, Location location = Location::standard());
  virtual ~WhisperTranscriber();
  WhisperTranscriber(const WhisperTranscriber&) = delete;
  WhisperTranscriber& operator=(const WhisperTranscriber&) = delete;

  const std::string& modelName() const { return store_.modelName(); }
  const WhisperModelStore& store() const { return store_; }
  const std::optional<std::filesystem::path>& downloadBase() const {
    return store_.location().downloadBase;
  }
  // The model folder when it holds config.json and the three compiled models.
  std::optional<std::filesystem::path> installedModelFolder() const {
    return store_.installedModelFolder();
  }

  virtual bool isDownloaded() const;
  // Makes the model available on disk (WhisperModelStore::download), reporting fractions 0...1 to
  // `progress` from any thread; returns at once when it is.
  virtual void download(const std::function<void(double)>& progress);
  // Creates the engine from the model folder; throws SpeechModelError(notDownloaded) when the model
  // is not installed.
  virtual void load();
  // The recognised text of 16 kHz mono `samples` spoken in `languageCode`; loads the model first.
  virtual std::string transcribe(std::span<const float> samples, const std::string& languageCode);

 private:
  void loadLocked();

  WhisperModelStore store_;
  std::mutex mutex_;  // held by each operation for its whole length
  std::shared_ptr<telvari::Telvari> pipe_;
  std::optional<std::filesystem::path> modelFolder_;
};

}  // namespace quibrant
