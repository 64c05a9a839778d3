// A vocabulary model: turns one pre-tokenized piece into vocabulary tokens and maps tokens to ids.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "MorvaneCore/Tokenizers/Tokenizer.h"

namespace morvane {

// The beginning, end and unknown tokens a model knows of.
struct ModelSpecialTokens {
  // All special tokens are optional, and a string and its id are stored separately, so either can
  // be present without the other.
  std::optional<std::string> bosToken;
  std::optional<TokenId> bosTokenId;
  std::optional<std::string> eosToken;
  std::optional<TokenId> eosTokenId;
  std::optional<std::string> unknownToken;
  std::optional<TokenId> unknownTokenId;
  // Off unless the building model sets it; here it is only stored and read back.
  bool fuseUnknownTokens = false;
};

// Added tokens handed to a model's construction: content -> id.
using AddedTokenIds = std::unordered_map<std::string, TokenId>;

// The abstract base of vocabulary models. Subclasses implement tokenize and both single-item
// lookups. The special tokens are fixed at construction and only read afterwards.
class TokenizingModel {
 public:
  virtual ~TokenizingModel() = default;

  virtual std::vector<std::string> tokenize(std::string_view text) const = 0;
  // Shorthand for tokenize.
  std::vector<std::string> operator()(std::string_view text) const { return tokenize(text); }

  virtual std::optional<TokenId> convertTokenToId(std::string_view token) const = 0;
  // Batch forms, defined once here on top of the single-item virtual lookups.
  std::vector<std::optional<TokenId>> convertTokensToIds(
      const std::vector<std::string>& tokens) const;
  virtual std::optional<std::string> convertIdToToken(TokenId id) const = 0;
  std::vector<std::optional<std::string>> convertIdsToTokens(const std::vector<TokenId>& ids) const;

  // The accessors return references into special_, valid as long as the model lives.
  const std::optional<std::string>& bosToken() const { return special_.bosToken; }
  const std::optional<TokenId>& bosTokenId() const { return special_.bosTokenId; }
  const std::optional<std::string>& eosToken() const { return special_.eosToken; }
  const std::optional<TokenId>& eosTokenId() const { return special_.eosTokenId; }
  const std::optional<std::string>& unknownToken() const { return special_.unknownToken; }
  const std::optional<TokenId>& unknownTokenId() const { return special_.unknownTokenId; }
  bool fuseUnknownTokens() const { return special_.fuseUnknownTokens; }

 protected:
  // Protected, so only subclasses construct; the special tokens are taken by value and moved in.
  explicit TokenizingModel(ModelSpecialTokens special) : special_(std::move(special)) {}

 private:
  ModelSpecialTokens special_;
};

}  // namespace morvane
