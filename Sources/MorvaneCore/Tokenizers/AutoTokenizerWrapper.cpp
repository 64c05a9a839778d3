/*
 * Loads tokenizer settings and data for a repository or a local folder and picks the tokenizer to
 * build. For a repository, the tokenizerClass setting with every "Fast" removed is looked up among
 * the registered classes. An unknown or missing class falls back to PreTrainedTokenizer. Both
 * paths need tokenizer settings and throw missingConfig when there are none.
 */
#include "MorvaneCore/Tokenizers/AutoTokenizerWrapper.h"

#include "MorvaneCore/Hub/LanguageModelConfigurationFromHub.h"
#include "MorvaneCore/Tokenizers/PreTrainedTokenizer.h"
#include "MorvaneCore/Tokenizers/PreTrainedTokenizerClasses.h"
#include "MorvaneCore/Tokenizers/TokenizerError.h"

namespace morvane {

namespace {

struct TokenizerFiles {
  Config tokenizerConfig;
  Config tokenizerData;
};

// The settings are asked for first, so that a folder without them fails before tokenizer.json is
// used.
TokenizerFiles tokenizerFiles(const LanguageModelConfigurationFromHub& configuration) {
  auto tokenizerConfig = configuration.tokenizerConfig();
  if (!tokenizerConfig) throw TokenizerError(TokenizerError::Case::missingConfig);
  // The tokenizer data comes from the configuration's loaded files and is read only after the
  // settings check above.
  return {std::move(*tokenizerConfig), configuration.configPromise.value().tokenizerData};
}

std::string withoutFast(std::string name) {
  // Removes every occurrence, so "LlamaTokenizerFast" becomes "LlamaTokenizer". The search resumes
  // at the same index because the text after it has moved left.
  for (std::size_t at = name.find("Fast"); at != std::string::npos; at = name.find("Fast", at))
    name.erase(at, 4);
  return name;
}

}  // namespace

TokenizerWrapper AutoTokenizerWrapper::from(const std::string& pretrained,
                                            const HubApiWrapper& hubApi, bool strict) {
  const LanguageModelConfigurationFromHub configuration(pretrained, "main", hubApi);
  const TokenizerFiles files = tokenizerFiles(configuration);
  if (const auto className = files.tokenizerConfig["tokenizerClass"].string()) {
    const auto& classes = PreTrainedTokenizerClasses::tokenizerClasses();
    if (const auto entry = classes.find(withoutFast(*className)); entry != classes.end()) {
      // The registered factory receives the same settings, data and strict flag as the fallback.
      return {entry->second(files.tokenizerConfig, files.tokenizerData, strict)};
    }
  }
  return {std::make_shared<const PreTrainedTokenizer>(files.tokenizerConfig, files.tokenizerData,
                                                      strict)};
}

TokenizerWrapper AutoTokenizerWrapper::from(const std::filesystem::path& modelFolder,
                                            const HubApiWrapper& hubApi, bool strict) {
  const LanguageModelConfigurationFromHub configuration(modelFolder, hubApi);
  const TokenizerFiles files = tokenizerFiles(configuration);
  return {std::make_shared<const PreTrainedTokenizer>(files.tokenizerConfig, files.tokenizerData,
                                                      strict)};
}

}  // namespace morvane
