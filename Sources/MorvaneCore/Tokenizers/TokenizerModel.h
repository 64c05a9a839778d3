// Choosing and building the vocabulary model named by a tokenizer configuration, and the readings
// of special tokens that the models share.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "MorvaneCore/Tokenizers/TokenizingModel.h"

namespace morvane {

class Config;

// A text taken as it is, else the `content` of an added-token object, else absent.
std::optional<std::string> addedTokenAsString(const Config& config);

class TokenizerModel {
 public:
  // The unk_token of a configuration: its `content` when it is an object, else itself when a
  // string.
  static std::optional<std::string> unknownToken(const Config& tokenizerConfig);

  // The model for `tokenizerClass` (any "Fast" removed). Throws TokenizerError: no class, or an
  // unknown class when strict (without strict, prints a warning and falls back to byte-pair
  // encoding).
  static std::unique_ptr<const TokenizingModel> from(const Config& tokenizerConfig,
                                                     const Config& tokenizerData,
                                                     const AddedTokenIds& addedTokens, bool strict);
};

}  // namespace morvane
