/*
 * Implements byte-pair encoding over grapheme clusters. The constructor interns every merge
 * operand and result as a dense integer symbol id. It records each pair's rank and result, and
 * fills a direct table for single BMP scalars. tokenize splits text into graphemes, applies merges
 * in rank order with a heap over a linked list, and splits the results at lone spaces. Pieces
 * absent from the vocabulary, or mapped to the unknown id, become "<0xNN>" byte tokens, and
 * results are cached per input text.
 */
#include "MorvaneCore/Tokenizers/Models/BPETokenizer.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <queue>

#include "MorvaneCore/Hub/Config.h"
#include "MorvaneCore/Tokenizers/ByteTables.h"
#include "MorvaneCore/Tokenizers/TokenizerError.h"
#include "MorvaneCore/Tokenizers/TokenizerModel.h"
#include "Platform/Text/Graphemes.h"
#include "Platform/Text/Regex.h"
#include "Platform/Text/Unicode.h"
#include "Platform/Text/Utf8.h"

namespace morvane {

namespace text = platform::text;

namespace {

// Text already in NFC is returned as a copy without normalizing.
std::string nfc(std::string_view source) {
  if (text::isNormalized(source, text::NormalizationForm::nfc)) return std::string(source);
  return text::normalize(source, text::NormalizationForm::nfc);
}

std::optional<TokenId> idOf(const std::unordered_map<std::string, TokenId>& vocab,
                            const std::optional<std::string>& token) {
  if (!token) return std::nullopt;
  const auto found = vocab.find(*token);
  if (found == vocab.end()) return std::nullopt;
  return found->second;
}

// Each id is nullopt when its token is unset or not in the vocabulary.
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
  // Without a space byte there is nothing to split, so the whole symbol is one part.
  if (symbol.find(' ') == std::string_view::npos) {
    parts.push_back(symbol);
    return;
  }
  std::size_t start = 0;
  // Spaces are found at grapheme granularity, so a space fused with a following combining mark
  // stays put. Tracing "a  b" gives "a" and "b", and the empty part between the two spaces is not
  // kept.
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
  symbolIds_.reserve(definition.merges.size() + 512);
  for (std::size_t rank = 0; rank < definition.merges.size(); ++rank) {
    const auto& merge = definition.merges[rank];
    // A merge with fewer than two parts throws and names its index, while parts beyond the second
    // are ignored.
    if (merge.size() < 2) {
      throw TokenizerError::invalidComponent(
          fmt::format("BPETokenizer merge {} has fewer than two parts", rank));
    }
    // Operands are interned in NFC so that symbolId, which looks characters up by their NFC form,
    // finds them. The merged result is the NFC of the concatenation.
    const std::string first = nfc(merge[0]);
    const std::string second = nfc(merge[1]);
    const int firstId = internSymbol(first);
    const int secondId = internSymbol(second);
    // A later merge of the same pair takes its position.
    bpeRanks_.insertOrAssign(firstId, secondId,
                             {static_cast<std::int32_t>(rank), internSymbol(nfc(first + second))});
  }
  // The table has 65536 entries, one per BMP scalar, with -1 meaning no symbol. Only symbols that
  // are exactly one valid scalar below 0x10000 are entered here, and all others are reached
  // through the hash map.
  bmpSymbolIds_.assign(0x10000, -1);
  for (const auto& [symbol, id] : symbolIds_) {
    const auto decoded = text::decodeScalar(symbol, 0);
    if (decoded.valid && decoded.length == symbol.size() && decoded.scalar < 0x10000)
      bmpSymbolIds_[decoded.scalar] = id;
  }
  // The vocabulary moves into tokensToIds_. When several tokens share an id, idsToTokens_ keeps
  // whichever comes last in unordered_map iteration, which is unspecified.
  tokensToIds_ = std::move(definition.vocab);
  idsToTokens_.reserve(tokensToIds_.size());
  for (const auto& [token, id] : tokensToIds_) idsToTokens_[id] = token;
}

// try_emplace keeps an existing id, so a new symbol gets the current size. Ids therefore run
// densely from 0 in first-seen order.
int BPETokenizer::internSymbol(const std::string& symbol) {
  return symbolIds_.try_emplace(symbol, static_cast<int>(symbolIds_.size())).first->second;
}

// Returns -1 for a character that is no symbol, and mergeSymbols never merges such characters.
// normalized says whether the surrounding text was already NFC, which decides whether a fresh
// normalization is needed.
int BPETokenizer::symbolId(std::string_view character, bool normalized) const {
  if (normalized) {
    const auto decoded = text::decodeScalar(character, 0);
    if (decoded.valid && decoded.length == character.size() && decoded.scalar < 0x10000) {
      return bmpSymbolIds_[decoded.scalar];
    }
    const auto found = symbolIds_.find(std::string(character));
    return found == symbolIds_.end() ? -1 : found->second;
  }
  // Characters of text that is not in NFC are looked up by their NFC form.
  const auto found = symbolIds_.find(text::normalize(character, text::NormalizationForm::nfc));
  return found == symbolIds_.end() ? -1 : found->second;
}

std::vector<BPETokenizer::Symbol> BPETokenizer::mergeSymbols(std::string_view token) const {
  // The boundaries include both ends, so n+1 boundaries yield n grapheme symbols. Each symbol
  // starts with id -1 until it is looked up.
  const std::vector<std::size_t> boundaries = text::graphemeBoundaries(token);
  std::vector<Symbol> word;
  word.reserve(boundaries.size());
  for (std::size_t i = 1; i < boundaries.size(); ++i)
    word.push_back({boundaries[i - 1], boundaries[i], -1});
  // With zero or one grapheme there is nothing to merge, and the ids are not looked up.
  if (word.size() <= 1) return word;

  // NFC is checked once for the whole token rather than per grapheme.
  const bool normalized = text::isNormalized(token, text::NormalizationForm::nfc);
  for (Symbol& symbol : word)
    symbol.id = symbolId(token.substr(symbol.start, symbol.end - symbol.start), normalized);

  // The symbols as a linked list, and every adjacent pair that has a merge in a heap ordered by
  // rank. Each round takes all occurrences of the lowest-ranked pair and merges them left to right
  // without overlap, exactly as a pass over the whole word would, in O(n log n) rather than O(n^2)
  // for long pieces such as unspaced Chinese or Japanese sentences.
  struct Link {
    // An index into word, or -1 at either end of the list or once the symbol has been merged away.
    int previous;
    int next;
  };
  struct Candidate {
    // The pair's merge rank, which is the only key of the heap order.
    TokenId rank;
    int left;
    int right;
    // Snapshots of both ids when offered, compared later to detect stale entries.
    int leftId;
    int rightId;
    // Paired with std::greater, this makes the heap a min-heap, so the lowest rank is on top.
    bool operator>(const Candidate& other) const { return rank > other.rank; }
  };
  std::vector<Link> links(word.size());
  for (std::size_t i = 0; i < word.size(); ++i) {
    // The list starts as 0 ↔ 1 ↔ … ↔ n-1, with -1 past each end.
    links[i] = {static_cast<int>(i) - 1, i + 1 < word.size() ? static_cast<int>(i) + 1 : -1};
  }
  std::vector<Candidate> storage;
  storage.reserve(2 * word.size());
  std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> heap(std::greater<>(),
                                                                              std::move(storage));
  // Pairs that touch a list end or an unknown symbol are never offered.
  const auto offer = [&](int left, int right) {
    if (left < 0 || right < 0) return;
    const Symbol& first = word[static_cast<std::size_t>(left)];
    const Symbol& second = word[static_cast<std::size_t>(right)];
    if (first.id < 0 || second.id < 0) return;
    if (const auto* merge = bpeRanks_.find(first.id, second.id))
      heap.push({merge->rank, left, right, first.id, second.id});
  };
  // A candidate is stale once either symbol was merged away or changed.
  const auto current = [&](const Candidate& candidate) {
    const Symbol& first = word[static_cast<std::size_t>(candidate.left)];
    const Symbol& second = word[static_cast<std::size_t>(candidate.right)];
    return links[static_cast<std::size_t>(candidate.left)].next == candidate.right &&
           first.id == candidate.leftId && second.id == candidate.rightId;
  };
  for (std::size_t i = 0; i + 1 < word.size(); ++i)
    offer(static_cast<int>(i), static_cast<int>(i) + 1);

  std::vector<Candidate> round;
  round.reserve(word.size());
  while (!heap.empty()) {
    const TokenId rank = heap.top().rank;
    round.clear();
    // All heap entries of this rank are drained, and stale ones are dropped on the way.
    while (!heap.empty() && heap.top().rank == rank) {
      if (current(heap.top())) round.push_back(heap.top());
      heap.pop();
    }
    // Ranks are unique, so the round holds one pair; positions in the word follow symbol indices.
    std::sort(round.begin(), round.end(),
              [](const Candidate& a, const Candidate& b) { return a.left < b.left; });
    // All candidates in the round share one pair, so one lookup gives the merged id for every one
    // of them.
    const int mergedId =
        round.empty() ? -1 : bpeRanks_.find(round.front().leftId, round.front().rightId)->merged;
    for (const Candidate& candidate : round) {
      if (!current(candidate)) continue;  // its left symbol was taken by the merge just before it
      Symbol& first = word[static_cast<std::size_t>(candidate.left)];
      Symbol& second = word[static_cast<std::size_t>(candidate.right)];
      // The left symbol absorbs the right one's span and takes the merged id. The right symbol is
      // unlinked and marked dead with id -1.
      first.end = second.end;
      first.id = mergedId;
      second.id = -1;
      const int after = links[static_cast<std::size_t>(candidate.right)].next;
      links[static_cast<std::size_t>(candidate.left)].next = after;
      if (after >= 0) links[static_cast<std::size_t>(after)].previous = candidate.left;
      links[static_cast<std::size_t>(candidate.right)] = {-1, -1};
    }
    // New pairs are offered only around symbols that were actually merged in this round. Skipped
    // candidates fail the id test.
    for (const Candidate& candidate : round) {
      if (word[static_cast<std::size_t>(candidate.left)].id != mergedId) continue;
      offer(links[static_cast<std::size_t>(candidate.left)].previous, candidate.left);
      offer(candidate.left, links[static_cast<std::size_t>(candidate.left)].next);
    }
  }

  std::vector<Symbol> merged;
  // Index 0 always stays the head, because merges only ever remove the right symbol. The walk ends
  // at next == -1.
  for (int i = 0; i >= 0; i = links[static_cast<std::size_t>(i)].next)
    merged.push_back(word[static_cast<std::size_t>(i)]);
  return merged;
}

// Returns the merged symbols joined by single spaces. For example, "lower" might give "low er" if
// only those merges apply.
std::string BPETokenizer::bpe(std::string_view token) const {
  std::string joined;
  for (const Symbol& symbol : mergeSymbols(token)) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(token.substr(symbol.start, symbol.end - symbol.start));
  }
  return joined;
}

std::vector<std::string> BPETokenizer::tokenize(std::string_view text) const {
  // On a hit, the cached vector is returned and the text is not merged again.
  if (auto cached = cache_.find(text)) return std::move(*cached);
  std::vector<std::string> tokens = tokenizeUncached(text);
  // The cache keeps its own copy, so the returned vector can be moved by the caller.
  cache_.insert(text, tokens);
  return tokens;
}

std::vector<std::string> BPETokenizer::tokenizeUncached(std::string_view text) const {
  std::vector<std::string_view> parts;
  // The whole text is merged as one word, and spaces inside merged symbols are removed only
  // afterwards.
  for (const Symbol& symbol : mergeSymbols(text)) {
    splitAtSpaces(text.substr(symbol.start, symbol.end - symbol.start), parts);
  }

  std::vector<std::string> tokens;
  tokens.reserve(parts.size());
  std::string lookup;
  for (const std::string_view part : parts) {
    lookup.assign(part);
    const auto found = tokensToIds_.find(lookup);
    // A piece whose id equals the unknown id is treated as missing and spelled as bytes. When
    // there is no unknown id, the comparison never matches.
    if (found != tokensToIds_.end() && found->second != unknownTokenId()) {
      tokens.push_back(std::move(lookup));
    } else {
      // Byte fallback keeps the text recoverable, since ByteFallbackDecoder reassembles these
      // tokens.
      for (auto& byteToken : hexaEncode(part)) tokens.push_back(std::move(byteToken));
    }
  }
  return tokens;
}

std::vector<std::string> BPETokenizer::hexaEncode(std::string_view text) {
  static const text::Regex pattern{std::string(byteLevelSplitPattern)};
  std::vector<std::string> tokens;
  for (const auto& [start, end] : pattern.ranges(text)) {
    for (std::size_t i = start; i < end; ++i) {
      // Each byte inside a match becomes one uppercase hex token, so "é" yields "<0xC3>" and
      // "<0xA9>".
      tokens.push_back(fmt::format("<0x{:02X}>", static_cast<unsigned char>(text[i])));
    }
  }
  return tokens;
}

std::optional<TokenId> BPETokenizer::convertTokenToId(std::string_view token) const {
  const auto found = tokensToIds_.find(std::string(token));
  // An unknown token maps to the unknown id, which is itself nullopt when no unknown token is
  // defined.
  if (found == tokensToIds_.end()) return unknownTokenId();
  return found->second;
}

std::optional<std::string> BPETokenizer::convertIdToToken(TokenId id) const {
  const auto found = idsToTokens_.find(id);
  if (found == idsToTokens_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::vector<std::vector<std::string>>> BPETokenizer::mergesFromConfig(
    const Config& merges) {
  // Returns nullopt when merges is not an array. Elements that are neither a string nor a string
  // list are skipped.
  const auto* elements = merges.array();
  if (elements == nullptr) return std::nullopt;
  std::vector<std::vector<std::string>> result;
  result.reserve(elements->size());
  for (const Config& element : *elements) {
    if (const auto text = element.string()) {
      std::vector<std::string> parts;
      std::size_t start = 0;
      for (std::size_t space = text->find(' '); space != std::string::npos;
           space = text->find(' ', start)) {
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
  // Missing merges and missing vocabulary throw different errors.
  if (!merges) throw TokenizerError::invalidComponent("BPETokenizer requires merges");
  const auto* vocab = tokenizerData["model"]["vocab"].dictionary();
  if (vocab == nullptr) throw TokenizerError(TokenizerError::Case::missingVocab);

  Definition definition;
  definition.merges = std::move(*merges);
  definition.vocab.reserve(vocab->size() + addedTokens.size());
  for (const auto& [token, id] : *vocab) {
    // Vocabulary entries whose id is not an integer are left out.
    if (const auto number = id.integer()) definition.vocab.emplace(token.string(), *number);
  }
  // Added tokens are applied last, so they override vocabulary entries with the same text.
  for (const auto& [token, id] : addedTokens) definition.vocab[token] = id;
  definition.unknownToken = TokenizerModel::unknownToken(tokenizerConfig);
  definition.eosToken = addedTokenAsString(tokenizerConfig["eosToken"]);
  definition.bosToken = addedTokenAsString(tokenizerConfig["bosToken"]);
  // Fusing unknown tokens defaults to off.
  definition.fuseUnknownTokens = tokenizerConfig["fuseUnk"].boolean().value_or(false);
  return std::make_unique<BPETokenizer>(std::move(definition));
}

}  // namespace morvane
