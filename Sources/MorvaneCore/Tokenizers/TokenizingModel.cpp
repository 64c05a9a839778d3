/*
 * Implements the batch conversions of both Tokenizer and TokenizingModel in the same way. Each
 * reserves the result, then calls the per-item virtual lookup in order, so output position i
 * always answers input i and a failed lookup is an empty optional, not a dropped entry. An empty
 * input gives an empty result.
 */
#include "MorvaneCore/Tokenizers/TokenizingModel.h"

namespace morvane {

std::vector<std::optional<TokenId>> Tokenizer::convertTokensToIds(
    const std::vector<std::string>& tokens) const {
  std::vector<std::optional<TokenId>> ids;
  ids.reserve(tokens.size());
  // One virtual call per token, so the cost grows with the input, one lookup each.
  for (const auto& token : tokens) ids.push_back(convertTokenToId(token));
  return ids;
}

std::vector<std::optional<std::string>> Tokenizer::convertIdsToTokens(
    const std::vector<TokenId>& ids) const {
  std::vector<std::optional<std::string>> tokens;
  tokens.reserve(ids.size());
  for (const TokenId id : ids) tokens.push_back(convertIdToToken(id));
  return tokens;
}

std::vector<std::optional<TokenId>> TokenizingModel::convertTokensToIds(
    const std::vector<std::string>& tokens) const {
  std::vector<std::optional<TokenId>> ids;
  ids.reserve(tokens.size());
  for (const auto& token : tokens) ids.push_back(convertTokenToId(token));
  return ids;
}

std::vector<std::optional<std::string>> TokenizingModel::convertIdsToTokens(
    const std::vector<TokenId>& ids) const {
  std::vector<std::optional<std::string>> tokens;
  tokens.reserve(ids.size());
  for (const TokenId id : ids) tokens.push_back(convertIdToToken(id));
  return tokens;
}

}  // namespace morvane
