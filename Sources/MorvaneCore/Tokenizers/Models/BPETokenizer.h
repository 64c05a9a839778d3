// Byte-pair-encoding vocabulary model: merges adjacent symbols by merge rank; unknown text becomes byte tokens.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "MorvaneCore/Tokenizers/TokenizingModel.h"

namespace morvane {

class Config;

class BPETokenizer : public TokenizingModel {
 public:
  struct Definition {
    std::vector<std::vector<std::string>> merges;  // in rank order; each has at least two parts
    std::unordered_map<std::string, TokenId> vocab;
    std::optional<std::string> unknownToken;
    std::optional<std::string> bosToken;
    std::optional<std::string> eosToken;
    bool fuseUnknownTokens = false;
  };

  // Throws TokenizerError when a merge has fewer than two parts.
  explicit BPETokenizer(Definition definition);

  // Reads model.merges and model.vocab of the description and the special tokens of the configuration.
  static std::unique_ptr<const TokenizingModel> fromConfig(const Config& tokenizerConfig, const Config& tokenizerData,
                                                           const AddedTokenIds& addedTokens);

  // The merges of a description's model.merges, or absent when it is not an array.
  static std::optional<std::vector<std::vector<std::string>>> mergesFromConfig(const Config& merges);

  std::vector<std::string> tokenize(std::string_view text) const override;
  std::optional<TokenId> convertTokenToId(std::string_view token) const override;
  std::optional<std::string> convertIdToToken(TokenId id) const override;

  std::size_t vocabCount() const { return tokensToIds_.size(); }

  // The merged symbols of one piece, joined by single spaces.
  std::string bpe(std::string_view token) const;

  // The piece spelled as "<0xNN>" byte tokens, one per UTF-8 byte of each split-pattern match.
  static std::vector<std::string> hexaEncode(std::string_view text);

 private:
  // Byte ranges of the merged symbols of one piece.
  std::vector<std::pair<std::size_t, std::size_t>> mergeSymbols(std::string_view token) const;

  std::unordered_map<std::string, TokenId> bpeRanks_;  // keyed by pairKey of the NFC forms
  std::unordered_map<std::string, TokenId> tokensToIds_;
  std::unordered_map<TokenId, std::string> idsToTokens_;
};

}  // namespace morvane
