#include "MorvaneCore/Tokenizers/Models/BertTokenizer.h"

#include <array>

#include "MorvaneCore/Hub/Config.h"
#include "MorvaneCore/Tokenizers/TokenizerError.h"
#include "MorvaneCore/Tokenizers/UnicodeScalars.h"
#include "Platform/Text/Graphemes.h"
#include "Platform/Text/Unicode.h"

namespace morvane {

namespace text = platform::text;

namespace {

std::string nfc(std::string_view source) {
  if (text::isNormalized(source, text::NormalizationForm::nfc)) return std::string(source);
  return text::normalize(source, text::NormalizationForm::nfc);
}

std::unordered_map<std::string, TokenId> nfcVocabulary(
    const std::vector<std::pair<std::string, TokenId>>& entries) {
  std::unordered_map<std::string, TokenId> vocab;
  for (const auto& [token, id] : entries) vocab[nfc(token)] = id;
  return vocab;
}

std::optional<TokenId> idOf(const std::unordered_map<std::string, TokenId>& vocab,
                            const std::optional<std::string>& token) {
  if (!token) return std::nullopt;
  const auto found = vocab.find(nfc(*token));
  return found == vocab.end() ? std::nullopt : std::optional<TokenId>(found->second);
}

constexpr std::array<std::string_view, 5> neverSplit{"[UNK]", "[SEP]", "[PAD]", "[CLS]", "[MASK]"};

}  // namespace

std::vector<std::string> BasicTokenizer::tokenize(std::string_view source) const {
  const std::string folded = doLowerCase_ ? text::removeDiacritics(source) : std::string(source);
  std::vector<std::string> words;
  std::string part;
  const auto emitPart = [&] {
    if (part.empty()) return;
    if (std::find(neverSplit.begin(), neverSplit.end(), part) != neverSplit.end()) {
      words.push_back(part);
    } else {
      std::string buffer;
      const std::string cased = doLowerCase_ ? text::toLower(part) : part;
      for (const std::string_view character : text::graphemeClusters(cased)) {
        if (isBertPunctuation(firstScalar(character))) {
          if (!buffer.empty()) words.push_back(std::move(buffer));
          buffer.clear();
          words.emplace_back(character);
        } else {
          buffer.append(character);
        }
      }
      if (!buffer.empty()) words.push_back(std::move(buffer));
    }
    part.clear();
  };
  for (const std::string_view character : text::graphemeClusters(folded)) {
    if (isSpaceOrTab(firstScalar(character))) {
      emitPart();
    } else {
      part.append(character);
    }
  }
  emitPart();
  return words;
}

std::vector<std::string> WordpieceTokenizer::tokenize(std::string_view word) const {
  const std::vector<std::size_t> boundaries = text::graphemeBoundaries(word);
  const std::size_t length = boundaries.size() - 1;
  if (length > maxInputCharsPerWord) return {std::string(unkToken)};
  std::vector<std::string> pieces;
  for (std::size_t start = 0; start < length;) {
    std::size_t end = length;
    std::string piece;
    for (; end > start; --end) {
      std::string candidate = start > 0 ? "##" : "";
      candidate.append(word.substr(boundaries[start], boundaries[end] - boundaries[start]));
      if (vocab_.contains(nfc(candidate))) {
        piece = std::move(candidate);
        break;
      }
    }
    if (end == start) return {std::string(unkToken)};
    pieces.push_back(std::move(piece));
    start = end;
  }
  return pieces;
}

BertTokenizer::BertTokenizer(Definition definition)
    : BertTokenizer(definition, nfcVocabulary(definition.vocab)) {}

BertTokenizer::BertTokenizer(Definition definition, std::unordered_map<std::string, TokenId> vocab)
    : TokenizingModel(ModelSpecialTokens{
          definition.bosToken, idOf(vocab, definition.bosToken), definition.eosToken,
          idOf(vocab, definition.eosToken), std::string(WordpieceTokenizer::unkToken),
          idOf(vocab, std::string(WordpieceTokenizer::unkToken)), definition.fuseUnknownTokens}),
      vocab_(std::move(vocab)),
      tokenizeChineseChars_(definition.tokenizeChineseChars),
      basicTokenizer_(definition.doLowerCase),
      wordpieceTokenizer_(vocab_) {
  for (const auto& [token, id] : definition.vocab) idsToTokens_[id] = token;
}

std::unique_ptr<const TokenizingModel> BertTokenizer::fromConfig(const Config& tokenizerConfig,
                                                                 const Config& tokenizerData,
                                                                 const AddedTokenIds& addedTokens) {
  const auto* vocab = tokenizerData["model"]["vocab"].dictionary();
  if (vocab == nullptr) throw TokenizerError(TokenizerError::Case::missingVocab);
  Definition definition;
  definition.tokenizeChineseChars = tokenizerConfig["handleChineseChars"].boolean().value_or(true);
  definition.doLowerCase = tokenizerConfig["doLowerCase"].boolean().value_or(true);
  definition.fuseUnknownTokens = tokenizerConfig["fuseUnk"].boolean().value_or(false);
  definition.bosToken = tokenizerConfig["bosToken"].string();
  definition.eosToken = tokenizerConfig["eosToken"].string();
  for (const auto& [token, id] : *vocab) {
    if (const auto number = id.integer()) definition.vocab.emplace_back(token.string(), *number);
  }
  if (const auto* entries = tokenizerData["addedTokens"].array()) {
    for (const Config& entry : *entries) {
      const auto id = entry["id"].integer();
      const auto content = entry["content"].string();
      if (id && content) definition.vocab.emplace_back(*content, *id);
    }
  }
  for (const auto& [token, id] : addedTokens) definition.vocab.emplace_back(token, id);
  return std::make_unique<BertTokenizer>(std::move(definition));
}

std::vector<std::string> BertTokenizer::tokenize(std::string_view source) const {
  const std::string spaced =
      tokenizeChineseChars_ ? spaceChineseCharacters(source) : std::string(source);
  std::vector<std::string> tokens;
  for (const auto& word : basicTokenizer_.tokenize(spaced)) {
    auto pieces = wordpieceTokenizer_.tokenize(word);
    tokens.insert(tokens.end(), std::make_move_iterator(pieces.begin()),
                  std::make_move_iterator(pieces.end()));
  }
  return tokens;
}

std::optional<TokenId> BertTokenizer::convertTokenToId(std::string_view token) const {
  const auto found = vocab_.find(nfc(token));
  if (found == vocab_.end()) return unknownTokenId();
  return found->second;
}

std::optional<std::string> BertTokenizer::convertIdToToken(TokenId id) const {
  const auto found = idsToTokens_.find(id);
  if (found == idsToTokens_.end()) return std::nullopt;
  return found->second;
}

}  // namespace morvane
