// The engine's view of a Whisper tokenizer: text and ids both ways, the special token ids, the
// language tokens, and the splitting of decoded tokens into words for word timings.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace telvari {

// The ids of the special tokens a decoding needs.
struct SpecialTokens {
  // "<|endoftext|>": ends a decoding.
  std::int64_t endToken = 50257;
  // "<|en|>".
  std::int64_t englishToken = 50259;
  // "<|nospeech|>".
  std::int64_t noSpeechToken = 50362;
  // "<|notimestamps|>": text without timestamps.
  std::int64_t noTimestampsToken = 50363;
  // The first id that is not text; always the same id as endToken.
  std::int64_t specialTokenBegin = 50257;
  // "<|startofprev|>": starts a prompt of earlier text.
  std::int64_t startOfPreviousToken = 50361;
  // "<|startoftranscript|>": starts every decoding.
  std::int64_t startOfTranscriptToken = 50258;
  // "<|0.00|>": timestamp ids follow it, 0.02 s apart.
  std::int64_t timeTokenBegin = 50364;
  // "<|transcribe|>".
  std::int64_t transcribeToken = 50359;
  // "<|translate|>".
  std::int64_t translateToken = 50358;
  // " ": a single space.
  std::int64_t whitespaceToken = 220;
};

// Words and the ids each was decoded from; both lists have the same length.
struct WordTokens {
  std::vector<std::string> words;
  std::vector<std::vector<std::int64_t>> wordTokens;
};

// Shared read-only by every component of a loaded model, from any thread.
class WhisperTokenizer {
 public:
  virtual ~WhisperTokenizer() = default;

  // With the special tokens the tokenizer's own configuration adds.
  virtual std::vector<std::int64_t> encode(std::string_view text) const = 0;
  // Special tokens are kept; ids without a vocabulary entry are left out.
  virtual std::string decode(std::span<const std::int64_t> tokens) const = 0;
  virtual std::optional<std::int64_t> convertTokenToId(std::string_view token) const = 0;
  virtual std::optional<std::string> convertIdToToken(std::int64_t id) const = 0;

  virtual const SpecialTokens& specialTokens() const = 0;
  // Ids of the "<|code|>" tokens of the engine's language table, all above specialTokenBegin.
  virtual const std::unordered_set<std::int64_t>& allLanguageTokens() const = 0;

  // Per character for Chinese, Japanese, Thai, Lao, Burmese and Cantonese text, else per word
  // (a word keeps its leading space).
  virtual WordTokens splitToWordTokens(std::span<const std::int64_t> tokenIds) const = 0;
};

}  // namespace telvari
