#include "MorvaneCore/Tokenizers/Models/BPETokenizer.h"

#include <fmt/format.h>

#include <limits>

#include "MorvaneCore/Tokenizers/ByteTables.h"
#include "MorvaneCore/Tokenizers/TokenizerError.h"
#include "Platform/Text/Graphemes.h"
#include "Platform/Text/Regex.h"
#include "Platform/Text/Unicode.h"

namespace morvane {

namespace text = platform::text;

namespace {

// An unambiguous key for a pair of texts: the first one's length, then both.
void pairKey(std::string& key, std::string_view a, std::string_view b) {
  key.assign(std::to_string(a.size()));
  key.push_back(':');
  key.append(a);
  key.append(b);
}

std::optional<TokenId> idOf(const std::unordered_map<std::string, TokenId>& vocab, const std::optional<std::string>& token) {
  if (!token) return std::nullopt;
  const auto found = vocab.find(*token);
  if (found == vocab.end()) return std::nullopt;
  return found->second;
}

ModelSpecialTokens specialTokens(const BPETokenizer::Definition& definition) {
  ModelSpecialTokens special;
  special.unknownToken = definition.unknownToken;
  special.unknownTokenId = idOf(definition.vocab, definition.unknownToken);
  special.eosToken = definition.eosToken;
  special.eosTokenId = idOf(definition.vocab, definition.eosToken);
  special.bosToken = definition.bosToken;
  special.bosTokenId = idOf(definition.vocab, definition.bosToken);
  special.fuseUnknownTokens = definition.fuseUnknownTokens;
  return special;
}

// Splits a merged symbol at every character that is a lone space, dropping empty parts.
void splitAtSpaces(std::string_view symbol, std::vector<std::string_view>& parts) {
  if (symbol.find(' ') == std::string_view::npos) {
    parts.push_back(symbol);
    return;
  }
  std::size_t start = 0;
  const auto boundaries = text::graphemeBoundaries(symbol);
  for (std::size_t i = 1; i < boundaries.size(); ++i) {
    if (symbol.substr(boundaries[i - 1], boundaries[i] - boundaries[i - 1]) != " ") continue;
    if (boundaries[i - 1] > start) parts.push_back(symbol.substr(start, boundaries[i - 1] - start));
    start = boundaries[i];
  }
  if (start < symbol.size()) parts.push_back(symbol.substr(start));
}

}  // namespace

BPETokenizer::BPETokenizer(Definition definition) : TokenizingModel(specialTokens(definition)) {
  std::string key;
  for (std::size_t rank = 0; rank < definition.merges.size(); ++rank) {
    const auto& merge = definition.merges[rank];
    if (merge.size() < 2) {
      throw TokenizerError::invalidComponent(fmt::format("BPETokenizer merge {} has fewer than two parts", rank));
    }
    pairKey(key, text::normalize(merge[0], text::NormalizationForm::nfc),
            text::normalize(merge[1], text::NormalizationForm::nfc));
    bpeRanks_[key] = static_cast<TokenId>(rank);
  }
  tokensToIds_ = std::move(definition.vocab);
  for (const auto& [token, id] : tokensToIds_) idsToTokens_[id] = token;
}

std::vector<std::pair<std::size_t, std::size_t>> BPETokenizer::mergeSymbols(std::string_view token) const {
  const std::vector<std::size_t> boundaries = text::graphemeBoundaries(token);
  std::vector<std::pair<std::size_t, std::size_t>> word;
  word.reserve(boundaries.size());
  for (std::size_t i = 1; i < boundaries.size(); ++i) word.emplace_back(boundaries[i - 1], boundaries[i]);
  if (word.size() <= 1) return word;

  // Merge pairs compare by canonical equivalence, so symbols of text that is not in NFC compare by their NFC form.
  const bool normalized = text::isNormalized(token, text::NormalizationForm::nfc);
  std::deque<std::string> storage;
  std::vector<std::string_view> keys;
  keys.reserve(word.size());
  for (const auto& [start, end] : word) {
    if (normalized) {
      keys.push_back(token.substr(start, end - start));
    } else {
      keys.push_back(storage.emplace_back(text::normalize(token.substr(start, end - start), text::NormalizationForm::nfc)));
    }
  }

  std::string key;
  std::vector<std::pair<std::size_t, std::size_t>> merged;
  std::vector<std::string_view> mergedKeys;
  while (word.size() > 1) {
    TokenId bestRank = std::numeric_limits<TokenId>::max();
    std::size_t best = 0;
    for (std::size_t i = 0; i + 1 < word.size(); ++i) {
      pairKey(key, keys[i], keys[i + 1]);
      const auto found = bpeRanks_.find(key);
      if (found != bpeRanks_.end() && found->second < bestRank) {
        bestRank = found->second;
        best = i;
      }
    }
    if (bestRank == std::numeric_limits<TokenId>::max()) break;

    const std::string_view first = keys[best];
    const std::string_view second = keys[best + 1];
    merged.clear();
    mergedKeys.clear();
    for (std::size_t i = 0; i < word.size();) {
      if (i + 1 < word.size() && keys[i] == first && keys[i + 1] == second) {
        merged.emplace_back(word[i].first, word[i + 1].second);
        if (normalized) {
          mergedKeys.push_back(token.substr(word[i].first, word[i + 1].second - word[i].first));
        } else {
          mergedKeys.push_back(storage.emplace_back(
              text::normalize(std::string(keys[i]) + std::string(keys[i + 1]), text::NormalizationForm::nfc)));
        }
        i += 2;
      } else {
        merged.push_back(word[i]);
        mergedKeys.push_back(keys[i]);
        ++i;
      }
    }
    word.swap(merged);
    keys.swap(mergedKeys);
  }
  return word;
}

std::string BPETokenizer::bpe(std::string_view token) const {
  std::string joined;
  for (const auto& [start, end] : mergeSymbols(token)) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(token.substr(start, end - start));
  }
  return joined;
}

std::vector<std::string> BPETokenizer::tokenize(std::string_view text) const {
  std::vector<std::string_view> parts;
  for (const auto& [start, end] : mergeSymbols(text)) splitAtSpaces(text.substr(start, end - start), parts);

  std::vector<std::string> tokens;
  tokens.reserve(parts.size());
  std::string lookup;
  for (const std::string_view part : parts) {
    lookup.assign(part);
    const auto found = tokensToIds_.find(lookup);
    if (found != tokensToIds_.end() && found->second != unknownTokenId()) {
      tokens.push_back(std::move(lookup));
    } else {
      for (auto& byteToken : hexaEncode(part)) tokens.push_back(std::move(byteToken));
    }
  }
  return tokens;
}

std::vector<std::string> BPETokenizer::hexaEncode(std::string_view text) {
  static const text::Regex pattern{std::string(byteLevelSplitPattern)};
  std::vector<std::string> tokens;
  for (const auto& match : pattern.matches(text)) {
    for (std::size_t i = match.start(); i < match.end(); ++i) {
      tokens.push_back(fmt::format("<0x{:02X}>", static_cast<unsigned char>(text[i])));
    }
  }
  return tokens;
}

std::optional<TokenId> BPETokenizer::convertTokenToId(std::string_view token) const {
  const auto found = tokensToIds_.find(std::string(token));
  if (found == tokensToIds_.end()) return unknownTokenId();
  return found->second;
}

std::optional<std::string> BPETokenizer::convertIdToToken(TokenId id) const {
  const auto found = idsToTokens_.find(id);
  if (found == idsToTokens_.end()) return std::nullopt;
  return found->second;
}

}  // namespace morvane

#include "MorvaneCore/Hub/Config.h"
#include "MorvaneCore/Tokenizers/TokenizerModel.h"

namespace morvane {

std::optional<std::vector<std::vector<std::string>>> BPETokenizer::mergesFromConfig(const Config& merges) {
  const auto* elements = merges.array();
  if (elements == nullptr) return std::nullopt;
  std::vector<std::vector<std::string>> result;
  result.reserve(elements->size());
  for (const Config& element : *elements) {
    if (const auto text = element.string()) {
      std::vector<std::string> parts;
      std::size_t start = 0;
      for (std::size_t space = text->find(' '); space != std::string::npos; space = text->find(' ', start)) {
        parts.push_back(text->substr(start, space - start));
        start = space + 1;
      }
      parts.push_back(text->substr(start));
      result.push_back(std::move(parts));
    } else if (auto parts = element.get()) {
      result.push_back(std::move(*parts));
    }
  }
  return result;
}

std::unique_ptr<const TokenizingModel> BPETokenizer::fromConfig(const Config& tokenizerConfig,
                                                                const Config& tokenizerData,
                                                                const AddedTokenIds& addedTokens) {
  auto merges = mergesFromConfig(tokenizerData["model"]["merges"]);
  if (!merges) throw TokenizerError::invalidComponent("BPETokenizer requires merges");
  const auto* vocab = tokenizerData["model"]["vocab"].dictionary();
  if (vocab == nullptr) throw TokenizerError(TokenizerError::Case::missingVocab);

  Definition definition;
  definition.merges = std::move(*merges);
  definition.vocab.reserve(vocab->size() + addedTokens.size());
  for (const auto& [token, id] : *vocab) {
    if (const auto number = id.integer()) definition.vocab.emplace(token.string(), *number);
  }
  for (const auto& [token, id] : addedTokens) definition.vocab[token] = id;
  definition.unknownToken = TokenizerModel::unknownToken(tokenizerConfig);
  definition.eosToken = addedTokenAsString(tokenizerConfig["eosToken"]);
  definition.bosToken = addedTokenAsString(tokenizerConfig["bosToken"]);
  definition.fuseUnknownTokens = tokenizerConfig["fuseUnk"].boolean().value_or(false);
  return std::make_unique<BPETokenizer>(std::move(definition));
}

}  // namespace morvane
