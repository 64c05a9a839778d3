/*
 * Builds a tokenizer from tokenizer-file configuration and runs its stages. The constructor reads
 * the added tokens, creates each optional component through its factory, and creates the
 * vocabulary model last. tokenize splits off added tokens, then normalizes, pre-tokenizes and
 * model-tokenizes every other section. encode post-processes those tokens and maps them to ids;
 * decode maps ids back, runs the decoder, joins the strings and cleans the text. Absent components
 * act as identity steps.
 */
#include "MorvaneCore/Tokenizers/PreTrainedTokenizer.h"

#include <algorithm>
#include <array>

#include "MorvaneCore/Tokenizers/Decoders/DecoderFactory.h"
#include "MorvaneCore/Tokenizers/Normalizers/NormalizerFactory.h"
#include "MorvaneCore/Tokenizers/PostProcessors/PostProcessorFactory.h"
#include "MorvaneCore/Tokenizers/PreTokenizers/PreTokenizerFactory.h"
#include "MorvaneCore/Tokenizers/TokenizerModel.h"
#include "Platform/Text/TextError.h"
#include "Platform/Text/Utf8.h"

namespace morvane {

namespace {

// Holds what the "addedTokens" array gives: content to id for entries with an id, the subset of
// those flagged special, and the matcher entries. Matcher entries also include contents without an
// id; entries without content are ignored entirely.
struct AddedTokens {
  AddedTokenIds ids;
  std::unordered_map<std::string, TokenId> special;
  std::vector<AddedTokenMatcher::Token> matched;
};

AddedTokens readAddedTokens(const Config& tokenizerData) {
  AddedTokens added;
  const auto* entries = tokenizerData["addedTokens"].array();
  if (entries == nullptr) return added;
  for (const Config& entry : *entries) {
    const auto content = entry["content"].string();
    if (!content) continue;
    added.matched.push_back({*content, entry["lstrip"].boolean().value_or(false),
                             entry["rstrip"].boolean().value_or(false),
                             entry["singleWord"].boolean().value_or(false)});
    const auto id = entry["id"].integer();
    if (!id) continue;
    added.ids[*content] = *id;
    // The special flag counts only for entries with an id, so a special token without an id is
    // never skipped on decode.
    if (entry["special"].boolean().value_or(false)) added.special[*content] = *id;
  }
  return added;
}

}  // namespace

PreTrainedTokenizer::PreTrainedTokenizer(const Config& tokenizerConfig, const Config& tokenizerData,
                                         bool strict)
    : tokenizerConfig_(tokenizerConfig),
      cleanUpTokenizationSpaces_(
          tokenizerConfig["cleanUpTokenizationSpaces"].boolean().value_or(true)) {
  AddedTokens added = readAddedTokens(tokenizerData);
  specialTokens_ = added.special;
  for (const auto& [content, id] : specialTokens_) specialTokenIds_.push_back(id);
  // Sorted so that decode can test membership with binary_search.
  std::sort(specialTokenIds_.begin(), specialTokenIds_.end());
  for (const auto& [content, id] : added.ids) addedTokens_.insert(content);
  auto matcher = std::make_unique<AddedTokenMatcher>(std::move(added.matched));
  // An empty matcher is dropped, so tokenize treats the whole text as one section without
  // splitting.
  if (!matcher->empty()) addedTokenMatcher_ = std::move(matcher);

  preTokenizer_ = PreTokenizerFactory::fromConfig(tokenizerData["preTokenizer"]);
  normalizer_ = NormalizerFactory::fromConfig(tokenizerData["normalizer"]);
  postProcessor_ = PostProcessorFactory::fromConfig(tokenizerData["postProcessor"]);
  // The decoder receives the address of addedTokens_. That set is filled above and, being declared
  // earlier, is destroyed after decoder_.
  decoder_ = DecoderFactory::fromConfig(tokenizerData["decoder"], &addedTokens_);
  model_ = TokenizerModel::from(tokenizerConfig, tokenizerData, added.ids, strict);
}

std::vector<std::string> PreTrainedTokenizer::preTokenize(
    std::string_view text, const PreTokenizerOptions& options) const {
  if (!preTokenizer_) return {std::string(text)};
  return preTokenizer_->preTokenize(text, options);
}

std::string PreTrainedTokenizer::normalize(std::string_view text) const {
  return normalizer_ ? normalizer_->normalize(text) : std::string(text);
}

std::vector<std::string> PreTrainedTokenizer::postProcess(const std::vector<std::string>& tokens,
                                                          bool addSpecialTokens) const {
  // Only the single-sequence template applies here, since no second sequence is passed.
  return postProcessor_ ? postProcessor_->postProcess(tokens, nullptr, addSpecialTokens) : tokens;
}

std::vector<std::string> PreTrainedTokenizer::decodeTokens(
    const std::vector<std::string>& tokens) const {
  return decoder_ ? decoder_->decode(tokens) : tokens;
}

std::string PreTrainedTokenizer::cleanUp(std::string_view text) const {
  std::string result(text);
  if (!cleanUpTokenizationSpaces_) return result;
  // The patterns are applied one at a time in this order, each pass working on the previous
  // output. "it ' s ." becomes "it ' s." after the first pass and "it's." after the fifth.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> replacements{{
      {" .", "."},
      {" ?", "?"},
      {" !", "!"},
      {" ,", ","},
      {" ' ", "'"},
      {" n't", "n't"},
      {" 'm", "'m"},
      {" 's", "'s"},
      {" 've", "'ve"},
      {" 're", "'re"},
  }};
  for (const auto& [from, to] : replacements) {
    std::string replaced;
    std::size_t position = 0;
    // Matches are non-overlapping and found left to right. Text inserted by a replacement is not
    // searched again in the same pass.
    for (std::size_t at = result.find(from); at != std::string::npos;
         at = result.find(from, position)) {
      replaced.append(result, position, at - position).append(to);
      position = at + from.size();
    }
    replaced.append(result, position);
    result = std::move(replaced);
  }
  return result;
}

std::vector<std::string> PreTrainedTokenizer::fuseUnknown(std::vector<std::string> tokens) const {
  // Tokens are fused only for models that ask for it. tokenize calls this per section, so unknown
  // tokens on either side of an added token stay separate.
  if (!model_->fuseUnknownTokens()) return tokens;
  std::vector<std::string> fused;
  fused.reserve(tokens.size());
  bool previousUnknown = false;
  for (auto& token : tokens) {
    const bool unknown = model_->convertTokenToId(token) == model_->unknownTokenId();
    // Only the first token of each run of consecutive unknown tokens is kept: [u, u, a, u] becomes
    // [u, a, u].
    if (!(unknown && previousUnknown)) fused.push_back(std::move(token));
    previousUnknown = unknown;
  }
  return fused;
}

std::vector<std::string> PreTrainedTokenizer::tokenize(std::string_view text) const {
  // Every component reads the text as UTF-8; bytes that are not would be replaced or refused
  // unevenly further on, so they are refused here, whole.
  if (const auto offset = platform::text::firstIllFormedOffset(text)) {
    throw platform::text::TextError(
        platform::text::TextError::Case::illFormedUtf8,
        "the text to tokenize is not UTF-8 from byte " + std::to_string(*offset));
  }
  const std::vector<std::string> sections = addedTokenMatcher_
                                                ? addedTokenMatcher_->split(text)
                                                : std::vector<std::string>{std::string(text)};

  std::vector<std::string> tokens;
  for (std::size_t index = 0; index < sections.size(); ++index) {
    const std::string& section = sections[index];
    std::vector<std::string> sectionTokens;
    // An added token without an id is split off like the others but read as ordinary text.
    if (addedTokens_.contains(section)) {
      sectionTokens.push_back(section);
    } else {
      // Only the first section gets firstSection, which the Metaspace "first" prepend scheme
      // reads.
      const PreTokenizerOptions options =
          index == 0 ? PreTokenizerOptions{PreTokenizerOption::firstSection}
                     : PreTokenizerOptions{};
      // Each section is normalized on its own. Every piece is then tokenized by the model
      // separately, and the results are concatenated.
      for (const auto& piece : preTokenize(normalize(section), options)) {
        auto pieceTokens = model_->tokenize(piece);
        sectionTokens.insert(sectionTokens.end(), std::make_move_iterator(pieceTokens.begin()),
                             std::make_move_iterator(pieceTokens.end()));
      }
    }
    auto fused = fuseUnknown(std::move(sectionTokens));
    tokens.insert(tokens.end(), std::make_move_iterator(fused.begin()),
                  std::make_move_iterator(fused.end()));
  }
  return tokens;
}

std::vector<TokenId> PreTrainedTokenizer::encode(std::string_view text,
                                                 bool addSpecialTokens) const {
  std::vector<TokenId> ids;
  // The post-processor places special tokens as strings, so they get an id only if the model can
  // convert them.
  for (const auto& token : postProcess(tokenize(text), addSpecialTokens)) {
    if (const auto id = model_->convertTokenToId(token)) ids.push_back(*id);
  }
  return ids;
}

std::string PreTrainedTokenizer::decode(const std::vector<TokenId>& ids,
                                        bool skipSpecialTokens) const {
  std::vector<std::string> tokens;
  tokens.reserve(ids.size());
  for (const TokenId id : ids) {
    // Special ids are skipped before conversion, so they never reach the decoder.
    if (skipSpecialTokens &&
        std::binary_search(specialTokenIds_.begin(), specialTokenIds_.end(), id))
      continue;
    // Ids the model cannot convert are dropped.
    if (auto token = model_->convertIdToToken(id)) tokens.push_back(std::move(*token));
  }
  std::string joined;
  for (const auto& text : decodeTokens(tokens)) joined.append(text);
  // The decoded strings are concatenated with no separator. cleanUp then removes the listed spaces
  // before punctuation and contractions when enabled, which is the default.
  return cleanUp(joined);
}

}  // namespace morvane
