// Where the application keeps its speech models, and how a model gets there: the public Whisper
// checkpoint of its size is fetched from the model hub and converted on this machine.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quibrant {

class WhisperModelStore {
 public:
  struct Location {
    // The model store, $XDG_DATA_HOME/Quibrant (~/.local/share/Quibrant); absent when neither
    // XDG_DATA_HOME nor HOME is set.
    std::optional<std::filesystem::path> downloadBase;
    // The model hub; absent: HF_ENDPOINT, else the public hub.
    std::optional<std::string> endpoint;

    static Location standard();
  };

  // The four items a model folder needs, in the order they are checked.
  static constexpr const char* requiredItems[] = {"config.json", "MelSpectrogram.mlmodelc",
                                                  "AudioEncoder.mlmodelc", "TextDecoder.mlmodelc"};

  WhisperModelStore(std::string modelName, Location location);

  const std::string& modelName() const { return modelName_; }
  const Location& location() const { return location_; }

  // <downloadBase>/models/dereridide/telvari-coreml/openai_whisper-<modelName>, or nothing
  // without a download base.
  std::optional<std::filesystem::path> modelFolder() const;
  // The model folder when it holds all four required items (the check stops at the first one
  // missing) and has not failed to load.
  std::optional<std::filesystem::path> installedModelFolder() const;
  // Records that the installed model folder failed to load: it no longer counts as installed, and
  // the next download replaces it whole. Best effort; nothing without an installed folder.
  void markUnloadable() const;
  // The hub repository of the checkpoint the model is made from: "openai/whisper-base" for
  // "base", "openai/whisper-large-v3-turbo" for "large-v3-v20240930_626MB", else
  // "openai/whisper-<modelName>".
  std::string checkpointRepository() const;

  // Fetches the checkpoint (fractions 0 to 0.9 to `progress`, from any thread), converts it into
  // the model folder (0.9 to 1; the folder appears whole or not at all) and removes the fetched
  // checkpoint. The folders it makes on the way are the user's alone (0700). Holds a lock beside
  // the model folder meanwhile, so that downloads of one model take turns across threads and
  // processes; one that finds the model installed once it has the lock returns it. A cut
  // transfer resumes at the next call. Cancellation of the current task stops the transfer or the
  // conversion with platform::CancellationError or the hub's cancellation error, leaving no model
  // folder. Returns the model folder.
  std::filesystem::path download(const std::function<void(double)>& progress) const;

 private:
  std::string modelName_;
  Location location_;
};

}  // namespace quibrant
