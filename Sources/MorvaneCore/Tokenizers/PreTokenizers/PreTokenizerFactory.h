#pragma once

#include <memory>

#include "MorvaneCore/Tokenizers/PreTokenizers/PreTokenizer.h"

namespace morvane {

class Config;

class PreTokenizerFactory {
 public:
  // No pre-tokenizer for a null configuration or one without a string "type"; throws TokenizerError
  // for an unknown type or a malformed configuration.
  static std::unique_ptr<const PreTokenizer> fromConfig(const Config& config);
};

}  // namespace morvane
