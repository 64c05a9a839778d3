// Unigram vocabulary model: the highest-scoring cut of a piece into vocabulary pieces (Viterbi
// search).
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "MorvaneCore/Tokenizers/Models/TokenLattice.h"
#include "MorvaneCore/Tokenizers/TokenizingModel.h"

namespace morvane {

class Config;

class UnigramTokenizer : public TokenizingModel {
 public:
  struct SentencePieceToken {
    std::string token;
    double score;
  };

  // Throws TokenizerError(malformedVocab) when `unknownTokenId` is outside the vocabulary.
  UnigramTokenizer(std::vector<SentencePieceToken> vocab, TokenId unknownTokenId,
                   std::optional<std::string> eosToken);

  static std::unique_ptr<const TokenizingModel> fromConfig(const Config& tokenizerConfig,
                                                           const Config& tokenizerData,
                                                           const AddedTokenIds& addedTokens);

  std::vector<std::string> tokenize(std::string_view text) const override;
  std::optional<TokenId> convertTokenToId(std::string_view token) const override;
  std::optional<std::string> convertIdToToken(TokenId id) const override;

  double minScore() const { return minScore_; }
  const SentencePieceToken& unknownPiece() const { return unknownPiece_; }

 private:
  // A byte trie over the pieces' exact texts; `id` >= 0 marks the end of a piece.
  struct TrieNode {
    std::vector<std::pair<unsigned char, int>> children;
    TokenId id = -1;
  };

  void insert(const std::string& piece, TokenId id);

  std::vector<SentencePieceToken> vocab_;
  double minScore_;
  SentencePieceToken unknownPiece_;
  std::unordered_map<std::string, TokenId> tokensToIds_;
  std::vector<TrieNode> trie_;
};

// The T5 tokenizer class uses the Unigram model unchanged.
using T5Tokenizer = UnigramTokenizer;

}  // namespace morvane
