/*
 * Turns text into WordPiece tokens in three stages. First, when tokenizeChineseChars_ is set, the
 * text goes through spaceChineseCharacters. Next, BasicTokenizer splits it on spaces and tabs,
 * then splits off each punctuation mark, lower-casing and stripping accents when doLowerCase_ is
 * set. Finally, WordpieceTokenizer cuts each word into the longest vocabulary prefixes, marking
 * continuations with "##". The wordpiece stage reads vocab_ by reference, and vocab_ is declared
 * before wordpieceTokenizer_, so it is built first. fromConfig appends the model vocabulary, the
 * data's added tokens and the given added tokens, in that order, so later sources win.
 */
#include "MorvaneCore/Tokenizers/Models/BertTokenizer.h"

#include <array>

#include "MorvaneCore/Hub/Config.h"
#include "MorvaneCore/Tokenizers/TokenizerError.h"
#include "MorvaneCore/Tokenizers/UnicodeScalars.h"
#include "Platform/Text/Unicode.h"
#include "Platform/Text/Utf8.h"

namespace morvane {

namespace text = platform::text;

namespace {

// Uses operator[], so a text listed twice keeps its last id: {("a",1),("a",5)} maps "a" to 5.
WordPieceVocabulary vocabulary(const std::vector<std::pair<std::string, TokenId>>& entries) {
  WordPieceVocabulary vocab;
  for (const auto& [token, id] : entries) vocab[token] = id;
  return vocab;
}

// Absent when no token is configured, or when the token's text is not in the vocabulary.
std::optional<TokenId> idOf(const WordPieceVocabulary& vocab,
                            const std::optional<std::string>& token) {
  if (!token) return std::nullopt;
  const auto found = vocab.find(*token);
  return found == vocab.end() ? std::nullopt : std::optional<TokenId>(found->second);
}

// Byte offsets of the scalars of `text`, from 0 to text.size() inclusive.
std::vector<std::size_t> scalarBoundaries(std::string_view text) {
  // Starting at 0 makes size() - 1 the scalar count: "aé" gives {0, 1, 3}, which is two scalars.
  std::vector<std::size_t> boundaries{0};
  boundaries.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size();) {
    i += text::decodeScalar(text, i).length;
    boundaries.push_back(i);
  }
  return boundaries;
}

// A whitespace-separated part equal to one of these is kept whole, so "[CLS]" is not cut into "[",
// "cls" and "]".
constexpr std::array<std::string_view, 5> neverSplit{"[UNK]", "[SEP]", "[PAD]", "[CLS]", "[MASK]"};

}  // namespace

std::vector<std::string> BasicTokenizer::tokenize(std::string_view source) const {
  // Accents are stripped only when lower-casing is on.
  const std::string folded = doLowerCase_ ? stripAccents(source) : std::string(source);
  std::vector<std::string> words;
  // Empty parts, from leading or repeated spaces, yield nothing; each punctuation scalar becomes
  // its own word, so "hello," gives "hello" and ",".
  const auto emitPart = [&](std::string_view part) {
    if (part.empty()) return;
    if (std::find(neverSplit.begin(), neverSplit.end(), part) != neverSplit.end()) {
      words.emplace_back(part);
      return;
    }
    const std::string cased = doLowerCase_ ? text::toLower(part) : std::string(part);
    std::size_t start = 0;
    for (std::size_t i = 0; i < cased.size();) {
      const auto decoded = text::decodeScalar(cased, i);
      if (isBertPunctuation(decoded.scalar)) {
        // The text between the previous cut and this punctuation mark, if any.
        if (i > start) words.push_back(cased.substr(start, i - start));
        words.push_back(cased.substr(i, decoded.length));
        start = i + decoded.length;
      }
      i += decoded.length;
    }
    // The text after the last punctuation mark.
    if (cased.size() > start) words.push_back(cased.substr(start));
  };
  const std::string_view whole(folded);
  std::size_t start = 0;
  for (std::size_t i = 0; i < whole.size();) {
    const auto decoded = text::decodeScalar(whole, i);
    // Only isSpaceOrTab scalars separate parts; other whitespace stays inside words.
    if (isSpaceOrTab(decoded.scalar)) {
      emitPart(whole.substr(start, i - start));
      start = i + decoded.length;
    }
    i += decoded.length;
  }
  // The part after the last separator, or the whole text when there is none.
  emitPart(whole.substr(start));
  return words;
}

std::vector<std::string> WordpieceTokenizer::tokenize(std::string_view word) const {
  const std::vector<std::size_t> boundaries = scalarBoundaries(word);
  const std::size_t length = boundaries.size() - 1;
  // A word of more than 100 scalars becomes a single "[UNK]" without being searched.
  if (length > maxInputCharsPerWord) return {std::string(unkToken)};
  std::vector<std::string> pieces;
  // Reused across pieces; after the first piece `rest` views this buffer, so the buffer must not
  // change while a candidate is in use.
  std::string continuation;
  for (std::size_t start = 0; start < length;) {
    // The rest of the word, marked as a continuation after the first piece; candidates are its
    // prefixes.
    std::string_view rest = word.substr(boundaries[start]);
    std::size_t marker = 0;
    if (start > 0) {
      continuation.assign("##").append(rest);
      rest = continuation;
      marker = 2;
    }
    // Greedy longest match: ends are tried from the word's end down to one scalar past start. With
    // "play" and "##ing" in the vocabulary, "playing" yields "play", then "##ing".
    std::size_t end = length;
    for (; end > start; --end) {
      const std::string_view candidate =
          rest.substr(0, marker + boundaries[end] - boundaries[start]);
      if (vocab_.contains(candidate)) {
        pieces.emplace_back(candidate);
        break;
      }
    }
    // If no prefix matches, the whole word becomes one "[UNK]" and any pieces already found are
    // dropped.
    if (end == start) return {std::string(unkToken)};
    start = end;
  }
  return pieces;
}

// Builds the map first so that the special-token ids can be looked up before the map is moved into
// vocab_.
BertTokenizer::BertTokenizer(Definition definition)
    : BertTokenizer(definition, vocabulary(definition.vocab)) {}

// The unknown token is always "[UNK]"; its id is absent when the vocabulary lacks it.
BertTokenizer::BertTokenizer(Definition definition, WordPieceVocabulary vocab)
    : TokenizingModel(ModelSpecialTokens{
          definition.bosToken, idOf(vocab, definition.bosToken), definition.eosToken,
          idOf(vocab, definition.eosToken), std::string(WordpieceTokenizer::unkToken),
          idOf(vocab, std::string(WordpieceTokenizer::unkToken)), definition.fuseUnknownTokens}),
      vocab_(std::move(vocab)),
      tokenizeChineseChars_(definition.tokenizeChineseChars),
      basicTokenizer_(definition.doLowerCase),
      wordpieceTokenizer_(vocab_) {
  // A later pair with the same id replaces the earlier one. For duplicates this map and vocab_ can
  // keep different pairs, because vocab_ keeps the last id for each text.
  for (const auto& [token, id] : definition.vocab) idsToTokens_[id] = token;
}

std::unique_ptr<const TokenizingModel> BertTokenizer::fromConfig(const Config& tokenizerConfig,
                                                                 const Config& tokenizerData,
                                                                 const AddedTokenIds& addedTokens) {
  // A vocabulary that is not a dictionary throws missingVocab.
  const auto* vocab = tokenizerData["model"]["vocab"].dictionary();
  if (vocab == nullptr) throw TokenizerError(TokenizerError::Case::missingVocab);
  Definition definition;
  // Chinese-character handling and lower-casing default to on, and fusing unknowns to off.
  definition.tokenizeChineseChars = tokenizerConfig["handleChineseChars"].boolean().value_or(true);
  definition.doLowerCase = tokenizerConfig["doLowerCase"].boolean().value_or(true);
  definition.fuseUnknownTokens = tokenizerConfig["fuseUnk"].boolean().value_or(false);
  definition.bosToken = tokenizerConfig["bosToken"].string();
  definition.eosToken = tokenizerConfig["eosToken"].string();
  for (const auto& [token, id] : *vocab) {
    // Entries whose id is not an integer are skipped.
    if (const auto number = id.integer()) definition.vocab.emplace_back(token.string(), *number);
  }
  // Entries lacking an integer id or a string content are skipped; the rest override model entries
  // with the same text.
  if (const auto* entries = tokenizerData["addedTokens"].array()) {
    for (const Config& entry : *entries) {
      const auto id = entry["id"].integer();
      const auto content = entry["content"].string();
      if (id && content) definition.vocab.emplace_back(*content, *id);
    }
  }
  // Appended last, so these ids win over both earlier sources.
  for (const auto& [token, id] : addedTokens) definition.vocab.emplace_back(token, id);
  return std::make_unique<BertTokenizer>(std::move(definition));
}

std::vector<std::string> BertTokenizer::tokenize(std::string_view source) const {
  const std::string spaced =
      tokenizeChineseChars_ ? spaceChineseCharacters(source) : std::string(source);
  std::vector<std::string> tokens;
  for (const auto& word : basicTokenizer_.tokenize(spaced)) {
    auto pieces = wordpieceTokenizer_.tokenize(word);
    tokens.insert(tokens.end(), std::make_move_iterator(pieces.begin()),
                  std::make_move_iterator(pieces.end()));
  }
  return tokens;
}

std::optional<TokenId> BertTokenizer::convertTokenToId(std::string_view token) const {
  const auto found = vocab_.find(token);
  // Unknown text maps to the "[UNK]" id, which is itself absent when "[UNK]" is not in the
  // vocabulary.
  if (found == vocab_.end()) return unknownTokenId();
  return found->second;
}

std::optional<std::string> BertTokenizer::convertIdToToken(TokenId id) const {
  const auto found = idsToTokens_.find(id);
  // Ids not in the vocabulary give nothing.
  if (found == idsToTokens_.end()) return std::nullopt;
  return found->second;
}

}  // namespace morvane
