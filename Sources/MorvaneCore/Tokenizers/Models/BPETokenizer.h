// Byte-pair-encoding vocabulary model: merges adjacent symbols by merge rank; unknown text becomes
// byte tokens.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "MorvaneCore/Tokenizers/Models/MergeTable.h"
#include "MorvaneCore/Tokenizers/Models/PieceCache.h"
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

  // Reads model.merges and model.vocab of the description and the special tokens of the
  // configuration.
  static std::unique_ptr<const TokenizingModel> fromConfig(const Config& tokenizerConfig,
                                                           const Config& tokenizerData,
                                                           const AddedTokenIds& addedTokens);

  // The merges of a description's model.merges, or absent when it is not an array.
  static std::optional<std::vector<std::vector<std::string>>> mergesFromConfig(
      const Config& merges);

  std::vector<std::string> tokenize(std::string_view text) const override;
  std::optional<TokenId> convertTokenToId(std::string_view token) const override;
  std::optional<std::string> convertIdToToken(TokenId id) const override;

  std::size_t vocabCount() const { return tokensToIds_.size(); }

  // The merged symbols of one piece, joined by single spaces.
  std::string bpe(std::string_view token) const;

  // The piece spelled as "<0xNN>" byte tokens, one per UTF-8 byte of each split-pattern match.
  static std::vector<std::string> hexaEncode(std::string_view text);

 private:
  // One symbol of a piece being merged: its byte range and its id in symbolIds_ (-1 when it takes
  // part in no merge).
  struct Symbol {
    std::size_t start;
    std::size_t end;
    int id;
  };

  // Symbol ids are given to the NFC forms of the merge parts and of their joins, so that merge
  // pairs compare by canonical equivalence while the merge loop compares integers only.
  int internSymbol(const std::string& text);
  int symbolId(std::string_view character, bool normalized) const;
  std::vector<Symbol> mergeSymbols(std::string_view token) const;
  std::vector<std::string> tokenizeUncached(std::string_view text) const;

  std::unordered_map<std::string, int> symbolIds_;
  std::vector<int> bmpSymbolIds_;  // the ids of one-scalar symbols below U+10000, by code point
  MergeTable bpeRanks_;
  std::unordered_map<std::string, TokenId> tokensToIds_;
  std::unordered_map<TokenId, std::string> idsToTokens_;
  mutable PieceCache cache_;
};

}  // namespace morvane
