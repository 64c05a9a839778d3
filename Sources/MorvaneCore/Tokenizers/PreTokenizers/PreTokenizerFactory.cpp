/*
 * Builds pre-tokenizers from tokenizer-file configuration. fromConfig reads the "type" string,
 * looks it up in a table of builders made once on first use, and hands the whole configuration to
 * the matching builder. Sequence members are built through fromConfig again, so sequences can
 * nest. Each builder falls back to its own defaults for absent options.
 */
#include "MorvaneCore/Tokenizers/PreTokenizers/PreTokenizerFactory.h"

#include <functional>
#include <string_view>
#include <unordered_map>

#include "MorvaneCore/Hub/Config.h"
#include "MorvaneCore/Tokenizers/PreTokenizers/ByteLevelPreTokenizer.h"
#include "MorvaneCore/Tokenizers/PreTokenizers/MatchingPreTokenizers.h"
#include "MorvaneCore/Tokenizers/PreTokenizers/MetaspacePreTokenizer.h"
#include "MorvaneCore/Tokenizers/PreTokenizers/PreTokenizerSequence.h"
#include "MorvaneCore/Tokenizers/PreTokenizers/SplitPreTokenizer.h"
#include "MorvaneCore/Tokenizers/TokenizerError.h"
#include "Platform/Text/TextError.h"

namespace morvane {

namespace {

using Builder = std::function<std::unique_ptr<const PreTokenizer>(const Config&)>;

// A "pretokenizers" array is required. Members without a "type" are skipped rather than refused,
// and an empty array gives a sequence that returns the text whole.
std::unique_ptr<const PreTokenizer> sequence(const Config& config) {
  const auto* members = config["pretokenizers"].array();
  if (members == nullptr) throw TokenizerError::invalidComponent("No pretokenizers in Sequence");
  std::vector<std::unique_ptr<const PreTokenizer>> preTokenizers;
  for (const Config& member : *members) {
    if (auto preTokenizer = PreTokenizerFactory::fromConfig(member))
      preTokenizers.push_back(std::move(preTokenizer));
  }
  return std::make_unique<PreTokenizerSequence>(std::move(preTokenizers));
}

std::unique_ptr<const PreTokenizer> byteLevel(const Config& config) {
  ByteLevelPreTokenizer::Options options;
  options.addPrefixSpace = config["addPrefixSpace"].boolean().value_or(false);
  options.trimOffsets = config["trimOffsets"].boolean().value_or(true);
  options.useRegex = config["useRegex"].boolean().value_or(true);
  return std::make_unique<ByteLevelPreTokenizer>(options);
}

std::unique_ptr<const PreTokenizer> split(const Config& config) {
  std::optional<SplitPreTokenizer::Pattern> pattern;
  // A "String" pattern is chosen over a "Regex" one. With neither, the pre-tokenizer gets no
  // pattern and returns each text whole.
  if (const auto plain = config["pattern"]["String"].string()) {
    pattern.emplace(SplitPreTokenizer::PlainPattern{*plain});
  } else if (const auto expression = config["pattern"]["Regex"].string()) {
    try {
      pattern.emplace(platform::text::Regex(*expression));
    } catch (const platform::text::TextError&) {
      throw TokenizerError::invalidComponent("Cannot build regexp from " + *expression);
    }
  }
  return std::make_unique<SplitPreTokenizer>(std::move(pattern),
                                             config["invert"].boolean().value_or(false));
}

std::unique_ptr<const PreTokenizer> metaspace(const Config& config) {
  MetaspacePreTokenizer::Options options;
  options.addPrefixSpace = config["addPrefixSpace"].boolean().value_or(false);
  options.replacement = config["replacement"].string().value_or(" ");
  // "strRep" falls back to the replacement read just above, so when only "replacement" is set,
  // both strings are equal.
  options.stringReplacement = config["strRep"].string().value_or(options.replacement);
  const auto scheme = config["prependScheme"].string();
  // A missing or unrecognised "prependScheme" selects always.
  options.prependScheme = scheme == "first"   ? MetaspacePreTokenizer::PrependScheme::first
                          : scheme == "never" ? MetaspacePreTokenizer::PrependScheme::never
                                              : MetaspacePreTokenizer::PrependScheme::always;
  return std::make_unique<MetaspacePreTokenizer>(std::move(options));
}

const std::unordered_map<std::string_view, Builder>& builders() {
  // The keys view string literals, which outlive the static table. "Whitespace" and
  // "WhitespaceSplit" build the same non-white-space matcher.
  static const std::unordered_map<std::string_view, Builder> table{
      {"Sequence", sequence},
      {"ByteLevel", byteLevel},
      {"Punctuation", [](const Config&) { return std::make_unique<PunctuationPreTokenizer>(); }},
      {"Digits",
       [](const Config& c) {
         return std::make_unique<DigitsPreTokenizer>(
             c["individualDigits"].boolean().value_or(false));
       }},
      {"Split", split},
      {"Whitespace", [](const Config&) { return std::make_unique<WhitespacePreTokenizer>(); }},
      {"WhitespaceSplit", [](const Config&) { return std::make_unique<WhitespacePreTokenizer>(); }},
      {"Metaspace", metaspace},
      {"BertPreTokenizer", [](const Config&) { return std::make_unique<BertPreTokenizer>(); }},
  };
  return table;
}

}  // namespace

std::unique_ptr<const PreTokenizer> PreTokenizerFactory::fromConfig(const Config& config) {
  const auto type = config["type"].string();
  // A configuration without a string type yields nullptr. A sequence skips such a member, and
  // PreTrainedTokenizer then passes text through whole.
  if (!type) return nullptr;
  const auto builder = builders().find(*type);
  if (builder == builders().end())
    throw TokenizerError::invalidComponent("Unsupported PreTokenizer type: " + *type);
  return builder->second(config);
}

}  // namespace morvane
