// The default WhisperTokenizer: a loaded text tokenizer with the Whisper special and language
// tokens resolved once.
#pragma once

#include <filesystem>
#include <optional>

#include "MorvaneCore/Tokenizers/TokenizerWrapper.h"
#include "Telvari/Core/Text/WhisperTokenizer.h"

namespace telvari {

// Immutable after construction.
class WhisperTokenizerWrapper : public WhisperTokenizer {
 public:
  // `at`: the folder the tokenizer files were read from. A token text the tokenizer lacks takes
  // the fixed id of SpecialTokens; a language code it lacks is left out. Never throws.
  WhisperTokenizerWrapper(morvane::TokenizerWrapper tokenizer,
                          std::optional<std::filesystem::path> at);

  std::vector<std::int64_t> encode(std::string_view text) const override;
  std::string decode(std::span<const std::int64_t> tokens) const override;
  // Nothing for a text outside the vocabulary, also where the tokenizer would answer its
  // unknown token.
  std::optional<std::int64_t> convertTokenToId(std::string_view token) const override;
  std::optional<std::string> convertIdToToken(std::int64_t id) const override;

  const SpecialTokens& specialTokens() const override { return specialTokens_; }
  const std::unordered_set<std::int64_t>& allLanguageTokens() const override {
    return allLanguageTokens_;
  }

  WordTokens splitToWordTokens(std::span<const std::int64_t> tokenIds) const override;

  const morvane::TokenizerWrapper& tokenizer() const { return tokenizer_; }
  const std::optional<std::filesystem::path>& tokenizerFolder() const { return tokenizerFolder_; }

 private:
  // Shortest runs of tokens that decode to whole characters; an unfinished tail is dropped.
  WordTokens splitTokensOnUnicode(std::span<const std::int64_t> tokens) const;
  // Those runs joined into words at spaces, punctuation and special tokens.
  WordTokens splitTokensOnSpaces(std::span<const std::int64_t> tokens) const;

  morvane::TokenizerWrapper tokenizer_;
  std::optional<std::filesystem::path> tokenizerFolder_;
  SpecialTokens specialTokens_;
  std::unordered_set<std::int64_t> allLanguageTokens_;
};

}  // namespace telvari
