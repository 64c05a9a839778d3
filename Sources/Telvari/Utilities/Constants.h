// The speech engine's fixed values: window and context sizes, the language table,
// punctuation sets, hub names and the built-in model-support table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace telvari {

class ModelSupportConfig;

struct Constants {
  // The text decoder's token context.
  static constexpr int64_t maxTokenContext = 224;
  // Audio frames read per block when an audio file is loaded.
  static constexpr uint32_t defaultAudioReadFrameSize = 1323000;
  // Samples in one model window: 30 s at 16000 samples per second.
  static constexpr int64_t defaultWindowSamples = 480000;
  static constexpr std::string_view defaultLanguageCode = "en";
  // Characters trimmed from the ends of token texts: "<", "|" and ">".
  static constexpr std::string_view specialTokenCharacters = "<|>";
  // UTF-8; each character is one member of the set.
  static constexpr std::string_view defaultPrependPunctuations = "\"'\u201C\u00A1\u00BF([{-";
  static constexpr std::string_view defaultAppendPunctuations =
      "\"'.\u3002,\uFF0C!\uFF01?\uFF1F:\uFF1A\u201D)]}\u3001";
  // File name of the model-support configuration in a model repository.
  static constexpr std::string_view defaultRemoteConfigName = "config.json";

  // The hub address used when no endpoint is given: HF_ENDPOINT when set, else the public hub.
  static std::string defaultRemoteEndpoint();
  // The 112 (name, code) pairs of the language table, in their fixed order.
  static const std::vector<std::pair<std::string, std::string>>& languagePairs();
  // Lower-case language name -> language code.
  static const std::unordered_map<std::string, std::string>& languages();
  // The 100 distinct codes of languages().
  static const std::unordered_set<std::string>& languageCodes();
  // The built-in model-support table, used when a repository publishes none.
  static const ModelSupportConfig& fallbackModelSupportConfig();
  // Every model folder some group of the built-in table supports, in first-occurrence order.
  static const std::vector<std::string>& knownModels();
};

}  // namespace telvari
