// The tokenizer the speech engine holds, as the tokenizer loader hands it out.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MorvaneCore/Tokenizers/Tokenizer.h"

namespace morvane {

// Copies share the one immutable tokenizer, so a wrapper may be used from several threads.
struct TokenizerWrapper {
  std::vector<std::string> tokenize(std::string_view text) const { return impl->tokenize(text); }
  // With the tokenizer's special tokens.
  std::vector<TokenId> encode(std::string_view text) const { return impl->encode(text); }
  std::vector<TokenId> encode(std::string_view text, bool addSpecialTokens) const {
    return impl->encode(text, addSpecialTokens);
  }
  // Special tokens are kept.
  std::string decode(const std::vector<TokenId>& tokens) const { return impl->decode(tokens); }
  std::string decode(const std::vector<TokenId>& tokens, bool skipSpecialTokens) const {
    return impl->decode(tokens, skipSpecialTokens);
  }

  std::optional<TokenId> convertTokenToId(std::string_view token) const {
    return impl->convertTokenToId(token);
  }
  std::vector<std::optional<TokenId>> convertTokensToIds(
      const std::vector<std::string>& tokens) const {
    return impl->convertTokensToIds(tokens);
  }
  std::optional<std::string> convertIdToToken(TokenId id) const {
    return impl->convertIdToToken(id);
  }
  std::vector<std::optional<std::string>> convertIdsToTokens(
      const std::vector<TokenId>& ids) const {
    return impl->convertIdsToTokens(ids);
  }

  std::optional<std::string> bosToken() const { return impl->bosToken(); }
  std::optional<TokenId> bosTokenId() const { return impl->bosTokenId(); }
  std::optional<std::string> eosToken() const { return impl->eosToken(); }
  std::optional<TokenId> eosTokenId() const { return impl->eosTokenId(); }
  std::optional<std::string> unknownToken() const { return impl->unknownToken(); }
  std::optional<TokenId> unknownTokenId() const { return impl->unknownTokenId(); }

  std::shared_ptr<const Tokenizer> impl;
};

}  // namespace morvane
