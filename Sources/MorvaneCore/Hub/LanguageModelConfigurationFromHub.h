// Reads a model's configuration and tokenizer files (config.json, tokenizer_config.json,
// tokenizer.json and a chat template) from a local folder or a hub repository, in the background.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "MorvaneCore/Hub/Config.h"
#include "MorvaneCore/Hub/HubApi.h"
#include "MorvaneCore/Hub/HubApiWrapper.h"

namespace morvane {

// Loading starts at construction on a thread of its own; every accessor waits for that one load,
// and its failure is reported by each accessor. Destroying the object neither waits for nor
// cancels the load.
class LanguageModelConfigurationFromHub {
 public:
  struct Configurations {
    std::optional<Config> modelConfig;      // config.json
    std::optional<Config> tokenizerConfig;  // tokenizer_config.json with the chat template
    Config tokenizerData;                   // tokenizer.json
  };

  // The outcome of the load; copies share it and may outlive the object.
  class ConfigPromise {
   public:
    // Waits for the load and returns its result or rethrows its error. Throws
    // platform::CancellationError when the calling task is cancelled while it waits.
    Configurations value() const;

   private:
    friend class LanguageModelConfigurationFromHub;
    struct State;
    ConfigPromise() = default;
    std::shared_ptr<State> state_;
  };

  // Copies the repository's configuration files into the hub's cache, then reads them. A transfer
  // that breaks fails the load with Hub::HubClientError networkError; the hub client's other
  // errors pass unchanged.
  LanguageModelConfigurationFromHub(const std::string& modelName, const std::string& revision,
                                    const HubApiWrapper& hubApi);
  // Reads the files of a local folder.
  LanguageModelConfigurationFromHub(const std::filesystem::path& modelFolder,
                                    const HubApiWrapper& hubApi);
  ~LanguageModelConfigurationFromHub();
  LanguageModelConfigurationFromHub(const LanguageModelConfigurationFromHub&) = delete;
  LanguageModelConfigurationFromHub& operator=(const LanguageModelConfigurationFromHub&) = delete;

  // The tokenizer settings; when they name no tokenizer class, one derived from the model type
  // ("whisper" -> "WhisperTokenizer") is added. Absent when there are none.
  std::optional<Config> tokenizerConfig() const;

  // config.json's model_type, when it is a string.
  std::optional<std::string> modelType() const;

  // Reads the folder's files. Throws Hub::HubClientError: configurationMissing without
  // tokenizer.json, the hub client's jsonSerialization or parse for a file that is not a JSON
  // object, fileSystemError when a file cannot be read.
  static Configurations loadConfig(const std::filesystem::path& modelFolder, const HubApi& hubApi);

  const ConfigPromise configPromise;

 private:
  static ConfigPromise pendingPromise();
  // Runs `load` on the worker thread and hands its outcome to configPromise.
  void start(std::function<Configurations()> load);

  std::thread worker_;
};

}  // namespace morvane
