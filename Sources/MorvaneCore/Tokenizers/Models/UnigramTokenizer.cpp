/*
 * Holds scored pieces, a byte trie over their texts, and a text-to-id map. tokenize finds the
 * scalar boundaries, then, from each scalar, walks the trie along the text's bytes. Each piece
 * that ends on a scalar boundary goes into a TokenLattice, and a one-scalar unknown node is added
 * wherever no one-scalar piece matched. The lattice's best path gives the tokens. The unknown id
 * must index the vocabulary; the beginning token is " ", with the id of a " " piece if there is
 * one, and unknown tokens are always fused.
 */
#include "MorvaneCore/Tokenizers/Models/UnigramTokenizer.h"

#include <algorithm>

#include "MorvaneCore/Hub/Config.h"
#include "MorvaneCore/Tokenizers/TokenizerError.h"
#include "Platform/Text/Utf8.h"

namespace morvane {

namespace {

constexpr double scoreCeiling = 999;

// The result is never above 999, even when every score is higher.
double lowestScore(const std::vector<UnigramTokenizer::SentencePieceToken>& vocab) {
  double lowest = scoreCeiling;
  for (const auto& piece : vocab) lowest = std::min(lowest, piece.score);
  return lowest;
}

ModelSpecialTokens specialTokens(const std::vector<UnigramTokenizer::SentencePieceToken>& vocab,
                                 TokenId unknownTokenId, std::optional<std::string> eosToken) {
  // This runs in the base initializer, before unknownPiece_ indexes vocab_, so a bad id throws
  // before any out-of-range read.
  if (unknownTokenId < 0 || static_cast<std::size_t>(unknownTokenId) >= vocab.size()) {
    throw TokenizerError(TokenizerError::Case::malformedVocab);
  }
  ModelSpecialTokens special;
  special.bosToken = " ";
  special.eosToken = std::move(eosToken);
  special.unknownToken = vocab[static_cast<std::size_t>(unknownTokenId)].token;
  special.unknownTokenId = unknownTokenId;
  special.fuseUnknownTokens = true;
  for (std::size_t id = 0; id < vocab.size(); ++id) {
    // With duplicate pieces, the last index wins for both ids.
    if (vocab[id].token == " ") special.bosTokenId = static_cast<TokenId>(id);
    if (special.eosToken && vocab[id].token == *special.eosToken)
      special.eosTokenId = static_cast<TokenId>(id);
  }
  return special;
}

}  // namespace

UnigramTokenizer::UnigramTokenizer(std::vector<SentencePieceToken> vocab, TokenId unknownTokenId,
                                   std::optional<std::string> eosToken)
    : TokenizingModel(specialTokens(vocab, unknownTokenId, std::move(eosToken))),
      vocab_(std::move(vocab)),
      minScore_(lowestScore(vocab_)),
      unknownPiece_{vocab_[static_cast<std::size_t>(unknownTokenId)].token, minScore_ - 10} {
  // Node 0 is the root.
  trie_.emplace_back();
  for (std::size_t id = 0; id < vocab_.size(); ++id) {
    // A piece listed twice keeps its later index, in the table and in the trie alike.
    tokensToIds_[vocab_[id].token] = static_cast<TokenId>(id);
    insert(vocab_[id].token, static_cast<TokenId>(id));
  }
}

void UnigramTokenizer::insert(const std::string& piece, TokenId id) {
  std::size_t node = 0;
  for (const char c : piece) {
    const auto byte = static_cast<unsigned char>(c);
    const auto& children = trie_[node].children;
    const auto found = std::find_if(children.begin(), children.end(),
                                    [&](const auto& child) { return child.first == byte; });
    if (found != children.end()) {
      node = static_cast<std::size_t>(found->second);
    } else {
      // The new child's index is taken before the push, so it equals the index the new node gets.
      trie_[node].children.emplace_back(byte, static_cast<int>(trie_.size()));
      node = trie_.size();
      trie_.emplace_back();
    }
  }
  // An empty piece marks the root itself.
  trie_[node].id = id;
}

std::unique_ptr<const TokenizingModel> UnigramTokenizer::fromConfig(const Config& tokenizerConfig,
                                                                    const Config& tokenizerData,
                                                                    const AddedTokenIds&) {
  // Each entry is an array whose first element is the piece text and whose last element is its
  // score.
  const auto* entries = tokenizerData["model"]["vocab"].array();
  if (entries == nullptr) throw TokenizerError(TokenizerError::Case::missingVocab);
  std::vector<SentencePieceToken> vocab;
  vocab.reserve(entries->size());
  for (const Config& entry : *entries) {
    const auto* parts = entry.array();
    if (parts == nullptr || parts->empty())
      throw TokenizerError(TokenizerError::Case::malformedVocab);
    const auto piece = parts->front().string();
    const auto integer = parts->back().integer();
    const auto floating = parts->back().preciseFloating();
    // A missing text or a non-numeric score throws malformedVocab; integer scores are converted to
    // double.
    if (!piece || (!integer && !floating))
      throw TokenizerError(TokenizerError::Case::malformedVocab);
    vocab.push_back({*piece, integer ? static_cast<double>(*integer) : *floating});
  }
  const auto unknownId = tokenizerData["model"]["unkId"].integer();
  // The unknown id is required.
  if (!unknownId) throw TokenizerError(TokenizerError::Case::malformedVocab);
  return std::make_unique<UnigramTokenizer>(std::move(vocab), *unknownId,
                                            tokenizerConfig["eosToken"].string());
}

std::vector<std::string> UnigramTokenizer::tokenize(std::string_view text) const {
  std::vector<std::size_t> boundaries{0};
  boundaries.reserve(text.size() + 1);
  // Scalar index of each byte offset that starts a scalar; -1 inside a scalar.
  std::vector<std::int64_t> characterAt(text.size() + 1, -1);
  characterAt[0] = 0;
  for (std::size_t i = 0; i < text.size();) {
    i += platform::text::decodeScalar(text, i).length;
    characterAt[i] = static_cast<std::int64_t>(boundaries.size());
    boundaries.push_back(i);
  }

  // A missing id defaults to 0; it only labels the marker nodes, which never appear on a returned
  // path.
  TokenLattice lattice(text, boundaries, bosTokenId().value_or(0), eosTokenId().value_or(0));
  const std::size_t count = lattice.characterCount();
  for (std::size_t n = 0; n < count; ++n) {
    bool singleCharacterFound = false;
    std::size_t node = 0;
    // Matches may run across many scalars and stop at the first byte with no trie child.
    for (std::size_t i = boundaries[n]; i < text.size(); ++i) {
      const auto byte = static_cast<unsigned char>(text[i]);
      const auto& children = trie_[node].children;
      const auto found = std::find_if(children.begin(), children.end(),
                                      [&](const auto& child) { return child.first == byte; });
      if (found == children.end()) break;
      node = static_cast<std::size_t>(found->second);
      const std::int64_t endCharacter = characterAt[i + 1];
      // Pieces that end inside a scalar of the text (possible only for ill-formed pieces) do not
      // match it.
      if (trie_[node].id < 0 || endCharacter < 0) continue;
      const std::int64_t length = endCharacter - static_cast<std::int64_t>(n);
      singleCharacterFound = singleCharacterFound || length == 1;
      lattice.insert(static_cast<std::int64_t>(n), length,
                     vocab_[static_cast<std::size_t>(trie_[node].id)].score, trie_[node].id);
    }
    // This gives every scalar a one-scalar node that ends after it, so each position can be
    // reached and the lattice always yields a path.
    if (!singleCharacterFound) {
      lattice.insert(static_cast<std::int64_t>(n), 1, unknownPiece_.score, *unknownTokenId());
    }
  }
  return lattice.tokens();
}

std::optional<TokenId> UnigramTokenizer::convertTokenToId(std::string_view token) const {
  // Unknown text maps to the unknown id, which the constructor always sets here.
  const auto found = tokensToIds_.find(std::string(token));
  if (found == tokensToIds_.end()) return unknownTokenId();
  return found->second;
}

std::optional<std::string> UnigramTokenizer::convertIdToToken(TokenId id) const {
  // Ids are vocabulary indices; for a piece listed twice, the earlier index still converts back to
  // its text, even though text-to-id gives the later one.
  if (id < 0 || static_cast<std::size_t>(id) >= vocab_.size()) return std::nullopt;
  return vocab_[static_cast<std::size_t>(id)].token;
}

}  // namespace morvane
