/*
 * Resolves the Whisper special and language token ids from a loaded text tokenizer, and splits
 * decoded ids into words for word timings. splitToWordTokens checks the dominant language of the
 * text tokens. It then takes either the per-character pieces of splitTokensOnUnicode or the words
 * of splitTokensOnSpaces, which merges those same pieces. convertTokenToId rejects ids whose text
 * does not round-trip, so the fixed fallback ids take effect for tokens the vocabulary lacks.
 */
#include "Telvari/Core/Text/WhisperTokenizerWrapper.h"

#include <algorithm>
#include <array>

#include "Platform/Text/DominantLanguage.h"
#include "Platform/Text/Unicode.h"
#include "Platform/Text/Utf8.h"
#include "Telvari/Utilities/Constants.h"

namespace telvari {

namespace {

using platform::text::replacementCharacter;

// One entry per scalar decodeScalar reads, advancing by the byte length it reports.
std::vector<char32_t> scalarsOf(std::string_view text) {
  std::vector<char32_t> scalars;
  for (std::size_t offset = 0; offset < text.size();) {
    const auto decoded = platform::text::decodeScalar(text, offset);
    scalars.push_back(decoded.scalar);
    offset += decoded.length;
  }
  return scalars;
}

// Space separators and the tab; line breaks are not trimmed.
bool isTrimmedSpace(char32_t scalar) {
  return scalar == U'\t' ||
         platform::text::generalCategory(scalar) == platform::text::GeneralCategory::spaceSeparator;
}

// True only when the piece, trimmed of tabs and space separators, is exactly one punctuation code
// point: " ," is one, "ab" and "" are not. For an empty piece, the length test fails before *first
// is read.
bool isPunctuationMark(std::string_view piece) {
  auto scalars = scalarsOf(piece);
  const auto first = std::find_if_not(scalars.begin(), scalars.end(), isTrimmedSpace);
  const auto last = std::find_if_not(scalars.rbegin(), scalars.rend(), isTrimmedSpace).base();
  return last - first == 1 &&
         platform::text::generalCategory(*first) == platform::text::GeneralCategory::punctuation;
}

// No detected language means per-word splitting.
bool splitsPerCharacter(const std::optional<std::string>& language) {
  static constexpr std::array<std::string_view, 6> codes{"zh", "ja", "th", "lo", "my", "yue"};
  return language && std::find(codes.begin(), codes.end(), *language) != codes.end();
}

}  // namespace

WhisperTokenizerWrapper::WhisperTokenizerWrapper(morvane::TokenizerWrapper tokenizer,
                                                 std::optional<std::filesystem::path> at)
    : tokenizer_(std::move(tokenizer)), tokenizerFolder_(std::move(at)) {
  // A token the vocabulary lacks (convertTokenToId gives nothing) takes the fixed id given here.
  const auto id = [&](std::string_view text, std::int64_t fallback) {
    return convertTokenToId(text).value_or(fallback);
  };
  specialTokens_ = SpecialTokens{
      .endToken = id("<|endoftext|>", 50257),
      .englishToken = id("<|en|>", 50259),
      .noSpeechToken = id("<|nospeech|>", 50362),
      .noTimestampsToken = id("<|notimestamps|>", 50363),
      .specialTokenBegin = id("<|endoftext|>", 50257),
      .startOfPreviousToken = id("<|startofprev|>", 50361),
      .startOfTranscriptToken = id("<|startoftranscript|>", 50258),
      .timeTokenBegin = id("<|0.00|>", 50364),
      .transcribeToken = id("<|transcribe|>", 50359),
      .translateToken = id("<|translate|>", 50358),
      .whitespaceToken = id(" ", 220),
  };
  for (const auto& [name, code] : Constants::languages()) {
    const auto token = convertTokenToId("<|" + code + "|>");
    // Codes the tokenizer lacks are skipped, and so are ids at or below specialTokenBegin, which
    // are text or the end token.
    if (token && *token > specialTokens_.specialTokenBegin) allLanguageTokens_.insert(*token);
  }
}

std::vector<std::int64_t> WhisperTokenizerWrapper::encode(std::string_view text) const {
  return tokenizer_.encode(text);
}

std::string WhisperTokenizerWrapper::decode(std::span<const std::int64_t> tokens) const {
  return tokenizer_.decode(std::vector<morvane::TokenId>(tokens.begin(), tokens.end()));
}

std::optional<std::int64_t> WhisperTokenizerWrapper::convertTokenToId(
    std::string_view token) const {
  const auto id = tokenizer_.convertTokenToId(token);
  // The text tokenizer answers a text outside its vocabulary with its unknown token, which in
  // Whisper files is "<|endoftext|>": a missing "<|0.00|>" would become the end token.
  if (id && tokenizer_.convertIdToToken(*id) != token) return std::nullopt;
  return id;
}

std::optional<std::string> WhisperTokenizerWrapper::convertIdToToken(std::int64_t id) const {
  return tokenizer_.convertIdToToken(id);
}

WordTokens WhisperTokenizerWrapper::splitToWordTokens(
    std::span<const std::int64_t> tokenIds) const {
  // Only text ids are decoded for language detection, so special tokens cannot sway it.
  std::vector<std::int64_t> textTokens;
  std::copy_if(tokenIds.begin(), tokenIds.end(), std::back_inserter(textTokens),
               [&](std::int64_t id) { return id < specialTokens_.specialTokenBegin; });
  if (splitsPerCharacter(platform::text::dominantLanguage(decode(textTokens))))
    return splitTokensOnUnicode(tokenIds);
  return splitTokensOnSpaces(tokenIds);
}

WordTokens WhisperTokenizerWrapper::splitTokensOnUnicode(
    std::span<const std::int64_t> tokens) const {
  WordTokens result;
  // No ids, no words.
  if (tokens.empty()) return result;
  // Positions count code points, not grapheme clusters: a piece may end inside a cluster of the
  // full text, where the two counts of piece and whole would disagree.
  const auto full = scalarsOf(decode(tokens));
  std::vector<std::int64_t> run;
  std::size_t offset = 0;
  // Tokens gather into a run until the run decodes without a cut character, then the run becomes
  // one piece. A run still open at the end is dropped. Example: a character spread over two tokens
  // decodes to a replacement character from the first token alone, and whole once both are in the
  // run.
  for (auto token : tokens) {
    run.push_back(token);
    auto piece = decode(run);
    const auto scalars = scalarsOf(piece);
    const auto replacement = std::find(scalars.begin(), scalars.end(), replacementCharacter);
    // Where the piece's first replacement character would sit in the full text, using offset, the
    // code points of the pieces before it.
    const auto at = offset + static_cast<std::size_t>(replacement - scalars.begin());
    // A replacement character the whole text has too is part of the text, not a cut character.
    const bool complete =
        replacement == scalars.end() || (at < full.size() && full[at] == replacementCharacter);
    if (!complete) continue;
    result.words.push_back(std::move(piece));
    result.wordTokens.push_back(std::move(run));
    // The moved-from run is reset so the next piece starts empty.
    run = {};
    offset += scalars.size();
  }
  return result;
}

WordTokens WhisperTokenizerWrapper::splitTokensOnSpaces(
    std::span<const std::int64_t> tokens) const {
  auto pieces = splitTokensOnUnicode(tokens);
  WordTokens result;
  for (std::size_t i = 0; i < pieces.words.size(); ++i) {
    auto& piece = pieces.words[i];
    auto& run = pieces.wordTokens[i];
    const bool special = run.front() >= specialTokens_.specialTokenBegin;
    const bool withSpace = !piece.empty() && piece.front() == ' ';
    // A piece starts a new word when it begins with a special token, a leading space or
    // punctuation, or is the first piece. Any other piece joins the word before it. Example: "
    // hel", "lo", "," become " hello" and ",".
    if (special || withSpace || isPunctuationMark(piece) || result.words.empty()) {
      result.words.push_back(std::move(piece));
      result.wordTokens.push_back(std::move(run));
    } else {
      result.words.back() += piece;
      auto& last = result.wordTokens.back();
      last.insert(last.end(), run.begin(), run.end());
    }
  }
  return result;
}

}  // namespace telvari
