/*
 * Adapts the generic pre-trained tokenizer to Llama-style configuration. The tokenizer description
 * is copied and rewritten before the base class sees it. Non-legacy files lose their normalizer
 * and gain a metaspace pre-tokenizer. A post-processor that is not already a template is replaced
 * by one derived from the beginning and end token settings. In non-legacy mode, tokenize also
 * prefixes the marker and turns markers already in the text into spaces before delegating.
 */
#include "MorvaneCore/Tokenizers/LlamaPreTrainedTokenizer.h"

#include "MorvaneCore/Tokenizers/PostProcessors/PostProcessorFactory.h"
#include "MorvaneCore/Tokenizers/PostProcessors/TemplateProcessing.h"
#include "MorvaneCore/Tokenizers/TokenizerError.h"
#include "MorvaneCore/Tokenizers/TokenizerModel.h"

namespace morvane {

namespace {

constexpr std::string_view metaspace = "\xE2\x96\x81";  // U+2581

bool readsLegacy(const Config& tokenizerConfig) {
  // This defaults to true when the key is absent or not boolean, so only an explicit false enables
  // the non-legacy path.
  return tokenizerConfig["legacy"].boolean().value_or(true);
}

// Builds one entry of a template list, shaped as {kind: {id, type_id}}.
Config item(const char* kind, const std::string& id, int typeId) {
  return Config::dictionary(
      {{kind, Config::dictionary({{"id", Config(id)}, {"type_id", Config(typeId)}})}});
}

// Works on a copy of tokenizerData's entries, starting empty if it is not a dictionary, so the
// caller's data is left untouched.
Config rewriteDescription(const Config& tokenizerConfig, const Config& tokenizerData) {
  Config::Dictionary description;
  if (const auto* members = tokenizerData.dictionary()) description = *members;
  if (!readsLegacy(tokenizerConfig)) {
    description.erase("normalizer");
    description["pre_tokenizer"] = Config::dictionary({{"type", Config("Metaspace")},
                                                       {"replacement", Config(metaspace)},
                                                       {"add_prefix_space", Config(true)},
                                                       {"prepend_scheme", Config("first")}});
  }
  // A derived template replaces whatever post-processor entry the description had. When none is
  // derived, the entry stays as copied.
  if (auto post = maybeUpdatePostProcessor(tokenizerConfig, tokenizerData["postProcessor"])) {
    description["post_processor"] = std::move(*post);
  }
  return Config(std::move(description));
}

}  // namespace

std::optional<Config> maybeUpdatePostProcessor(const Config& tokenizerConfig,
                                               const Config& processorConfig) {
  // A processor is built only to test its type, and the temporary is destroyed right after. An
  // existing TemplateProcessing is therefore kept as it is.
  if (dynamic_cast<const TemplateProcessing*>(
          PostProcessorFactory::fromConfig(processorConfig).get()) != nullptr) {
    return std::nullopt;
  }
  const bool addBos = tokenizerConfig["addBosToken"].boolean().value_or(false);
  const auto bos = addedTokenAsString(tokenizerConfig["bosToken"]);
  // Both checks run before the lambda dereferences bos and eos, so a requested but unnamed token
  // throws rather than dereferencing an empty optional.
  if (addBos && !bos)
    throw TokenizerError::mismatchedConfig("add_bos_token is True but bos_token is nil");
  const bool addEos = tokenizerConfig["addEosToken"].boolean().value_or(false);
  const auto eos = addedTokenAsString(tokenizerConfig["eosToken"]);
  if (addEos && !eos)
    throw TokenizerError::mismatchedConfig("add_eos_token is True but eos_token is nil");

  // With both flags set and tokens "<s>" and "</s>", single becomes [<s>:0, A:0, </s>:0]. pair
  // becomes that list followed by [<s>:1, B:1, </s>:1].
  const auto sequence = [&](int typeId, std::vector<Config>& items) {
    if (addBos) items.push_back(item("SpecialToken", *bos, typeId));
    items.push_back(item("Sequence", typeId == 0 ? "A" : "B", typeId));
    if (addEos) items.push_back(item("SpecialToken", *eos, typeId));
  };
  std::vector<Config> single;
  sequence(0, single);
  // pair starts as a copy of single, so the second sequence's items follow the complete first
  // sequence.
  std::vector<Config> pair = single;
  sequence(1, pair);
  return Config::dictionary({{"type", Config("TemplateProcessing")},
                             {"single", Config(Config::Array(std::move(single)))},
                             {"pair", Config(Config::Array(std::move(pair)))}});
}

// isLegacy_ uses the same default as rewriteDescription, so the tokenize path agrees with how the
// description was rewritten.
LlamaPreTrainedTokenizer::LlamaPreTrainedTokenizer(const Config& tokenizerConfig,
                                                   const Config& tokenizerData, bool strict)
    : PreTrainedTokenizer(tokenizerConfig, rewriteDescription(tokenizerConfig, tokenizerData),
                          strict),
      isLegacy_(readsLegacy(tokenizerConfig)) {}

std::vector<std::string> LlamaPreTrainedTokenizer::tokenize(std::string_view text) const {
  // Empty text gets no marker, so it tokenizes to whatever the base class returns for "".
  if (isLegacy_ || text.empty()) return PreTrainedTokenizer::tokenize(text);
  std::string marked(metaspace);
  // Markers already present become plain spaces. For example, "a▁b" becomes "▁a b" before
  // delegation.
  for (std::size_t i = 0; i < text.size();) {
    if (text.substr(i).starts_with(metaspace)) {
      marked.push_back(' ');
      i += metaspace.size();
    } else {
      marked.push_back(text[i++]);
    }
  }
  std::vector<std::string> tokens = PreTrainedTokenizer::tokenize(marked);
  // A marker that ends up as its own token right before a special token is dropped. This keeps
  // text that starts with, say, a beginning token from gaining a stray marker token.
  if (tokens.size() >= 2 && tokens[0] == metaspace && specialTokens().contains(tokens[1]))
    tokens.erase(tokens.begin());
  return tokens;
}

}  // namespace morvane
