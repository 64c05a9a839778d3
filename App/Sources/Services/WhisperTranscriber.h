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

namespace telvari {
class Telvari;
}

namespace quibrant {

// Operations run one at a time (each holds the adapter for its whole length), on the caller's
// thread; a download or load is cancelled through the current task's cancellation.
class WhisperTranscriber {
 public:
  // Where models are kept and fetched from.
  struct Location {
    // The model store, $XDG_DATA_HOME/Quibrant (~/.local/share/Quibrant); absent when neither
    // XDG_DATA_HOME nor HOME is set.
    std::optional<std::filesystem::path> downloadBase;
    // The model hub the public checkpoints are fetched from.
    std::string endpoint;

    static Location standard();
  };

  explicit WhisperTranscriber(std::string modelName, Location location = Location::standard());
  virtual ~WhisperTranscriber();
  WhisperTranscriber(const WhisperTranscriber&) = delete;
  WhisperTranscriber& operator=(const WhisperTranscriber&) = delete;

  const std::string& modelName() const { return modelName_; }
  const std::optional<std::filesystem::path>& downloadBase() const {
    return location_.downloadBase;
  }
  // <downloadBase>/models/dereridide/telvari-coreml/openai_whisper-<modelName>, or nothing
  // without a download base.
  std::optional<std::filesystem::path> modelFolderPath() const;
  // The model folder when it holds config.json and the three compiled models.
  std::optional<std::filesystem::path> installedModelFolder() const;

  virtual bool isDownloaded() const;
  // Makes the model available on disk: fetches the public checkpoint of its size and converts it,
  // reporting fractions 0...1 to `progress` from any thread (the fetch is 0 to 0.9). Cancellation
  // leaves no model folder behind.
  virtual void download(const std::function<void(double)>& progress);
  // Creates the engine from the model folder; throws SpeechModelError(notDownloaded) when the model
  // is not installed.
  virtual void load();
  // The recognised text of 16 kHz mono `samples` spoken in `languageCode`; loads the model first.
  virtual std::string transcribe(std::span<const float> samples, const std::string& languageCode);

 private:
  void loadLocked();

  std::string modelName_;
  Location location_;
  std::mutex mutex_;
  std::unique_ptr<telvari::Telvari> pipe_;
  std::optional<std::filesystem::path> modelFolder_;
};

}  // namespace quibrant
