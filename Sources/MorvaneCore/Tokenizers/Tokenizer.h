// The text tokenizer as the rest of the system sees it, and the option set of pre-tokenizer calls.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

using TokenId = std::int64_t;

enum class PreTokenizerOption { firstSection };
using PreTokenizerOptions = std::set<PreTokenizerOption>;

// The abstract tokenizer interface; its few concrete members only forward to the pure virtual
// ones.
class Tokenizer {
 public:
  virtual ~Tokenizer() = default;

  virtual std::vector<std::string> tokenize(std::string_view text) const = 0;
  virtual std::vector<TokenId> encode(std::string_view text) const = 0;
  virtual std::vector<TokenId> encode(std::string_view text, bool addSpecialTokens) const = 0;
  // A call shorthand for encode with an explicit special-token choice.
  std::vector<TokenId> operator()(std::string_view text, bool addSpecialTokens) const {
    return encode(text, addSpecialTokens);
  }
  // The one-argument decode always keeps special tokens.
  std::string decode(const std::vector<TokenId>& tokens) const {
    return decode(tokens, /*skipSpecialTokens=*/false);
  }
  virtual std::string decode(const std::vector<TokenId>& tokens, bool skipSpecialTokens) const = 0;

  virtual std::optional<TokenId> convertTokenToId(std::string_view token) const = 0;
  // Non-virtual: calls convertTokenToId once per token, so the result has one entry per token in
  // the same order, empty where no id is known.
  std::vector<std::optional<TokenId>> convertTokensToIds(
      const std::vector<std::string>& tokens) const;
  virtual std::optional<std::string> convertIdToToken(TokenId id) const = 0;
  // Likewise looks up each id through convertIdToToken, in order.
  std::vector<std::optional<std::string>> convertIdsToTokens(const std::vector<TokenId>& ids) const;

  // Each special token and its id is optional, and a tokenizer may have either one without the
  // other.
  virtual std::optional<std::string> bosToken() const = 0;
  virtual std::optional<TokenId> bosTokenId() const = 0;
  virtual std::optional<std::string> eosToken() const = 0;
  virtual std::optional<TokenId> eosTokenId() const = 0;
  virtual std::optional<std::string> unknownToken() const = 0;
  virtual std::optional<TokenId> unknownTokenId() const = 0;
};

}  // namespace morvane
