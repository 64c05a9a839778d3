// The tokenizer built from a repository's tokenizer files: added tokens split off first, then
// normalizer, pre-tokenizer and vocabulary model; post-processor on encoding, decoder on decoding.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "MorvaneCore/Hub/Config.h"
#include "MorvaneCore/Tokenizers/AddedTokenMatcher.h"
#include "MorvaneCore/Tokenizers/AddedTokenSet.h"
#include "MorvaneCore/Tokenizers/Decoders/Decoder.h"
#include "MorvaneCore/Tokenizers/Normalizers/Normalizer.h"
#include "MorvaneCore/Tokenizers/PostProcessors/PostProcessor.h"
#include "MorvaneCore/Tokenizers/PreTokenizers/PreTokenizer.h"
#include "MorvaneCore/Tokenizers/Tokenizer.h"
#include "MorvaneCore/Tokenizers/TokenizingModel.h"

namespace morvane {

class PreTrainedTokenizer : public Tokenizer {
 public:
  // `tokenizerConfig` is tokenizer_config.json, `tokenizerData` tokenizer.json. Throws
  // TokenizerError for a missing or (when strict) unsupported tokenizer class and for malformed
  // components.
  PreTrainedTokenizer(const Config& tokenizerConfig, const Config& tokenizerData, bool strict);

  // Throws platform::text::TextError(illFormedUtf8) for text that is not UTF-8 (also from encode).
  std::vector<std::string> tokenize(std::string_view text) const override;
  std::vector<TokenId> encode(std::string_view text) const override {
    return encode(text, /*addSpecialTokens=*/true);
  }
  // Tokens without an id (possible only for a model without an unknown token) are left out.
  std::vector<TokenId> encode(std::string_view text, bool addSpecialTokens) const override;
  using Tokenizer::decode;
  std::string decode(const std::vector<TokenId>& tokens, bool skipSpecialTokens) const override;

  std::optional<TokenId> convertTokenToId(std::string_view token) const override {
    return model_->convertTokenToId(token);
  }
  std::optional<std::string> convertIdToToken(TokenId id) const override {
    return model_->convertIdToToken(id);
  }

  std::optional<std::string> bosToken() const override { return model_->bosToken(); }
  std::optional<TokenId> bosTokenId() const override { return model_->bosTokenId(); }
  std::optional<std::string> eosToken() const override { return model_->eosToken(); }
  std::optional<TokenId> eosTokenId() const override { return model_->eosTokenId(); }
  std::optional<std::string> unknownToken() const override { return model_->unknownToken(); }
  std::optional<TokenId> unknownTokenId() const override { return model_->unknownTokenId(); }
  bool fuseUnknownTokens() const { return model_->fuseUnknownTokens(); }

  std::vector<std::string> preTokenize(std::string_view text,
                                       const PreTokenizerOptions& options) const;
  std::string normalize(std::string_view text) const;
  std::vector<std::string> postProcess(const std::vector<std::string>& tokens,
                                       bool addSpecialTokens) const;
  std::vector<std::string> decodeTokens(const std::vector<std::string>& tokens) const;
  std::string cleanUp(std::string_view text) const;
  std::vector<std::string> fuseUnknown(std::vector<std::string> tokens) const;

  const TokenizingModel& model() const { return *model_; }
  const Config& tokenizerConfig() const { return tokenizerConfig_; }
  // The added tokens flagged special: content -> id.
  const std::unordered_map<std::string, TokenId>& specialTokens() const { return specialTokens_; }

 private:
  std::unique_ptr<const TokenizingModel> model_;
  AddedTokenSet addedTokens_;
  std::unordered_map<std::string, TokenId> specialTokens_;
  std::vector<TokenId> specialTokenIds_;  // sorted
  std::unique_ptr<const AddedTokenMatcher> addedTokenMatcher_;
  std::unique_ptr<const PreTokenizer> preTokenizer_;
  std::unique_ptr<const Normalizer> normalizer_;
  std::unique_ptr<const PostProcessor> postProcessor_;
  std::unique_ptr<const Decoder> decoder_;
  Config tokenizerConfig_;
  bool cleanUpTokenizationSpaces_;
};

}  // namespace morvane
