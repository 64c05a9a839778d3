#include "MorvaneCore/Hub/LanguageModelConfigurationFromHub.h"

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <utility>

#include "MorvaneCore/Hub/HubClientError.h"
#include "Platform/Concurrency/Cancellation.h"
#include "Platform/Files/RegularFile.h"
#include "Platform/Net/UrlError.h"
#include "Platform/Text/Utf8.h"

namespace morvane {

namespace fs = std::filesystem;
using Hub::HubClientError;

struct LanguageModelConfigurationFromHub::ConfigPromise::State {
  std::mutex mutex;
  std::condition_variable_any finished;
  bool done = false;
  std::optional<Configurations> result;
  std::exception_ptr error;
};

namespace {

// The repository files a tokenizer is configured by, in the order they are fetched.
const std::vector<std::string> kConfigurationFiles{"config.json", "tokenizer_config.json",
                                                   "chat_template.jinja", "chat_template.json",
                                                   "tokenizer.json"};

const BinaryDistinctString kChatTemplateKey("chat_template");
const BinaryDistinctString kTokenizerClassKey("tokenizer_class");

// The whole file when it is a regular file of readable UTF-8 text within the configuration files'
// bound.
std::optional<std::string> readUtf8Text(const fs::path& path) {
  std::optional<std::string> text;
  try {
    text = platform::files::readRegularFile(path, {.bound = HubApi::kConfigurationFileBound});
  } catch (const platform::files::RegularFileError&) {
    return std::nullopt;
  }
  if (!text || platform::text::repairUtf8(*text) != *text) return std::nullopt;
  return text;
}

// From "chat_template.jinja", else from "chat_template.json"; a template file that cannot be read
// or parsed leaves no template, and an unreadable ".jinja" file is not replaced by the ".json" one.
std::optional<std::string> chatTemplate(const fs::path& modelFolder, const HubApi& hubApi) {
  std::error_code error;
  const fs::path jinja = modelFolder / "chat_template.jinja";
  if (fs::exists(jinja, error)) return readUtf8Text(jinja);
  const fs::path json = modelFolder / "chat_template.json";
  if (!fs::exists(json, error)) return std::nullopt;
  try {
    return hubApi.configuration(json)["chatTemplate"].string();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// `config`'s members (none when it is no dictionary) with `key` set to `value`.
Config withMember(const std::optional<Config>& config, const BinaryDistinctString& key,
                  Config value) {
  Config::Dictionary members;
  if (config && config->dictionary()) members = *config->dictionary();
  members.insert_or_assign(key, std::move(value));
  return Config(std::move(members));
}

// "whisper" -> "Whisper": the first letter of each space-separated word upper-cased, the other
// letters lower-cased. Model types are ASCII identifiers, so other bytes stay as they are.
std::string capitalized(std::string_view text) {
  std::string result(text);
  bool wordStart = true;
  for (char& c : result) {
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    if (c >= 'a' && c <= 'z' && wordStart)
      c = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z' && !wordStart)
      c = static_cast<char>(c - 'A' + 'a');
    wordStart = space;
  }
  return result;
}

}  // namespace

LanguageModelConfigurationFromHub::Configurations
LanguageModelConfigurationFromHub::ConfigPromise::value() const {
  std::unique_lock lock(state_->mutex);
  if (!state_->finished.wait(lock, platform::currentStopToken(), [&] { return state_->done; })) {
    throw platform::CancellationError();
  }
  if (state_->error) std::rethrow_exception(state_->error);
  return *state_->result;
}

LanguageModelConfigurationFromHub::LanguageModelConfigurationFromHub(const std::string& modelName,
                                                                     const std::string& revision,
                                                                     const HubApiWrapper& hubApi)
    : configPromise(pendingPromise()) {
  start([modelName, revision, hubApi]() -> Configurations {
    try {
      const fs::path folder = hubApi.snapshot({modelName, HubApiWrapper::RepoType::models},
                                              revision, kConfigurationFiles);
      return loadConfig(folder, hubApi.impl);
    } catch (const platform::net::UrlError& error) {
      throw HubClientError::networkError(error.what());
    }
  });
}

LanguageModelConfigurationFromHub::LanguageModelConfigurationFromHub(const fs::path& modelFolder,
                                                                     const HubApiWrapper& hubApi)
    : configPromise(pendingPromise()) {
  start([modelFolder, hubApi] { return loadConfig(modelFolder, hubApi.impl); });
}

LanguageModelConfigurationFromHub::~LanguageModelConfigurationFromHub() {
  bool done;
  {
    std::lock_guard lock(configPromise.state_->mutex);
    done = configPromise.state_->done;
  }
  // A finished load only has its captures left to release; an unfinished one goes on without us.
  if (done) {
    worker_.join();
  } else {
    worker_.detach();
  }
}

LanguageModelConfigurationFromHub::ConfigPromise
LanguageModelConfigurationFromHub::pendingPromise() {
  ConfigPromise promise;
  promise.state_ = std::make_shared<ConfigPromise::State>();
  return promise;
}

void LanguageModelConfigurationFromHub::start(std::function<Configurations()> load) {
  worker_ = std::thread([state = configPromise.state_, load = std::move(load)] {
    std::optional<Configurations> result;
    std::exception_ptr error;
    try {
      result = load();
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard lock(state->mutex);
      state->result = std::move(result);
      state->error = error;
      state->done = true;
    }
    state->finished.notify_all();
  });
}

std::optional<Config> LanguageModelConfigurationFromHub::tokenizerConfig() const {
  const Configurations configurations = configPromise.value();
  if (!configurations.tokenizerConfig) return std::nullopt;
  if ((*configurations.tokenizerConfig)["tokenizerClass"].string())
    return configurations.tokenizerConfig;
  const auto type = modelType();
  if (!type) return configurations.tokenizerConfig;
  return withMember(configurations.tokenizerConfig, kTokenizerClassKey,
                    capitalized(*type) + "Tokenizer");
}

std::optional<std::string> LanguageModelConfigurationFromHub::modelType() const {
  const Configurations configurations = configPromise.value();
  if (!configurations.modelConfig) return std::nullopt;
  return (*configurations.modelConfig)["modelType"].string();
}

LanguageModelConfigurationFromHub::Configurations LanguageModelConfigurationFromHub::loadConfig(
    const fs::path& modelFolder, const HubApi& hubApi) {
  Configurations configurations;
  try {
    // exists() throws for a path it cannot examine (a symbolic-link loop, say): that is a file
    // system error, not an absent file.
    if (const fs::path path = modelFolder / "config.json"; fs::exists(path)) {
      configurations.modelConfig = hubApi.configuration(path);
    }
    const fs::path tokenizerFile = modelFolder / "tokenizer.json";
    if (!fs::exists(tokenizerFile)) throw HubClientError::configurationMissing("tokenizer.json");
    configurations.tokenizerData = hubApi.configuration(tokenizerFile);
    if (const fs::path path = modelFolder / "tokenizer_config.json"; fs::exists(path)) {
      configurations.tokenizerConfig = hubApi.configuration(path);
    }
  } catch (const HubClientError&) {
    throw;
  } catch (const std::exception& error) {
    throw HubClientError::fileSystemError(error.what());
  }
  if (auto text = chatTemplate(modelFolder, hubApi)) {
    configurations.tokenizerConfig =
        withMember(configurations.tokenizerConfig, kChatTemplateKey, std::move(*text));
  }
  return configurations;
}

}  // namespace morvane
