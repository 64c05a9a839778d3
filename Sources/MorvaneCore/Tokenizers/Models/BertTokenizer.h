// WordPiece vocabulary model: splits words itself, then cuts each into the longest vocabulary
// pieces.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "MorvaneCore/Tokenizers/TokenizingModel.h"

namespace morvane {

class Config;

// Vocabulary keyed by the tokens' exact texts, searchable by views.
struct VocabularyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>()(text);
  }
};
using WordPieceVocabulary =
    std::unordered_map<std::string, TokenId, VocabularyHash, std::equal_to<>>;

// Splits text into words and punctuation marks, optionally lower-cased and without accents.
class BasicTokenizer {
 public:
  explicit BasicTokenizer(bool doLowerCase) : doLowerCase_(doLowerCase) {}
  std::vector<std::string> tokenize(std::string_view text) const;

 private:
  bool doLowerCase_;
};

// Cuts one word into the longest vocabulary pieces from the left, continuations marked "##".
class WordpieceTokenizer {
 public:
  static constexpr std::size_t maxInputCharsPerWord = 100;
  static constexpr std::string_view unkToken = "[UNK]";

  // `vocab` must outlive this object.
  explicit WordpieceTokenizer(const WordPieceVocabulary& vocab) : vocab_(vocab) {}
  std::vector<std::string> tokenize(std::string_view word) const;

 private:
  const WordPieceVocabulary& vocab_;
};

class BertTokenizer : public TokenizingModel {
 public:
  struct Definition {
    std::vector<std::pair<std::string, TokenId>> vocab;  // later entries win on equal texts
    bool tokenizeChineseChars = true;
    std::optional<std::string> bosToken;
    std::optional<std::string> eosToken;
    bool fuseUnknownTokens = false;
    bool doLowerCase = true;
  };

  explicit BertTokenizer(Definition definition);

  static std::unique_ptr<const TokenizingModel> fromConfig(const Config& tokenizerConfig,
                                                           const Config& tokenizerData,
                                                           const AddedTokenIds& addedTokens);

  std::vector<std::string> tokenize(std::string_view text) const override;
  std::optional<TokenId> convertTokenToId(std::string_view token) const override;
  std::optional<std::string> convertIdToToken(TokenId id) const override;

 private:
  BertTokenizer(Definition definition, WordPieceVocabulary vocab);

  WordPieceVocabulary vocab_;
  std::unordered_map<TokenId, std::string> idsToTokens_;
  bool tokenizeChineseChars_;
  BasicTokenizer basicTokenizer_;
  WordpieceTokenizer wordpieceTokenizer_;
};

}  // namespace morvane
