/*
 * Picks the vocabulary model for a tokenizer configuration. from reads the class name, removes
 * each "Fast", and looks the result up in a static table of builders, several names sharing a
 * builder. An unknown name throws in strict mode, else prints a warning and falls back to the BPE
 * builder. The two special-token helpers read a value that may be a plain string or an object with
 * a content field.
 */
#include "MorvaneCore/Tokenizers/TokenizerModel.h"

#include <cstdio>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "MorvaneCore/Hub/Config.h"
#include "MorvaneCore/Tokenizers/Models/BPETokenizer.h"
#include "MorvaneCore/Tokenizers/Models/BertTokenizer.h"
#include "MorvaneCore/Tokenizers/Models/UnigramTokenizer.h"
#include "MorvaneCore/Tokenizers/TokenizerError.h"

namespace morvane {

namespace {

using Builder = std::function<std::unique_ptr<const TokenizingModel>(const Config&, const Config&,
                                                                     const AddedTokenIds&)>;

// Built once on first use; the keys are string literals, so the string_view keys never dangle.
const std::unordered_map<std::string_view, Builder>& builders() {
  static const std::unordered_map<std::string_view, Builder> table{
      {"BertTokenizer", BertTokenizer::fromConfig},
      {"DistilbertTokenizer", BertTokenizer::fromConfig},
      {"DistilBertTokenizer", BertTokenizer::fromConfig},
      {"CodeGenTokenizer", BPETokenizer::fromConfig},
      {"CodeLlamaTokenizer", BPETokenizer::fromConfig},
      {"CohereTokenizer", BPETokenizer::fromConfig},
      {"FalconTokenizer", BPETokenizer::fromConfig},
      {"GemmaTokenizer", BPETokenizer::fromConfig},
      {"GPT2Tokenizer", BPETokenizer::fromConfig},
      {"LlamaTokenizer", BPETokenizer::fromConfig},
      {"RobertaTokenizer", BPETokenizer::fromConfig},
      {"TokenizersBackend", BPETokenizer::fromConfig},
      {"PreTrainedTokenizer", BPETokenizer::fromConfig},
      {"Qwen2Tokenizer", BPETokenizer::fromConfig},
      {"WhisperTokenizer", BPETokenizer::fromConfig},
      {"T5Tokenizer", UnigramTokenizer::fromConfig},
      {"XLMRobertaTokenizer", UnigramTokenizer::fromConfig},
  };
  return table;
}

// Every occurrence is removed: "BertTokenizerFast" becomes "BertTokenizer". The search resumes at
// the erase point, so "FastFast" loses both.
std::string withoutFast(std::string name) {
  for (std::size_t at = name.find("Fast"); at != std::string::npos; at = name.find("Fast", at))
    name.erase(at, 4);
  return name;
}

}  // namespace

// A plain string wins; otherwise the object's content is used, and absent if neither exists.
std::optional<std::string> addedTokenAsString(const Config& config) {
  if (auto text = config.string()) return text;
  return config["content"].string();
}

// The reverse order of addedTokenAsString: the object's content first, then unkToken as a plain
// string.
std::optional<std::string> TokenizerModel::unknownToken(const Config& tokenizerConfig) {
  const Config unk = tokenizerConfig["unkToken"];
  if (auto content = unk["content"].string()) return content;
  return unk.string();
}

std::unique_ptr<const TokenizingModel> TokenizerModel::from(const Config& tokenizerConfig,
                                                            const Config& tokenizerData,
                                                            const AddedTokenIds& addedTokens,
                                                            bool strict) {
  const auto className = tokenizerConfig["tokenizerClass"].string();
  // A configuration without a string tokenizerClass cannot be routed at all, even without strict.
  if (!className) throw TokenizerError(TokenizerError::Case::missingTokenizerClassInConfig);
  // Lookup uses the stripped name, so "GPT2TokenizerFast" reaches the GPT2Tokenizer builder.
  const std::string name = withoutFast(*className);
  const auto builder = builders().find(name);
  if (builder != builders().end())
    return builder->second(tokenizerConfig, tokenizerData, addedTokens);
  // The error names the stripped class, not the one in the configuration.
  if (strict) throw TokenizerError::unsupportedTokenizer(name);
  std::printf(
      "Warning: Tokenizer model class %s is not registered, falling back to a standard BPE "
      "implementation.\n",
      name.c_str());
  // Flushed at once, so the warning appears even if a later step ends the process.
  std::fflush(stdout);
  return BPETokenizer::fromConfig(tokenizerConfig, tokenizerData, addedTokens);
}

}  // namespace morvane
