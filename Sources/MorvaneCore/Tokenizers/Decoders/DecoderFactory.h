#pragma once

#include <memory>

#include "MorvaneCore/Tokenizers/AddedTokenSet.h"
#include "MorvaneCore/Tokenizers/Decoders/Decoder.h"

namespace morvane {

class Config;

class DecoderFactory {
 public:
  // No decoder for a null configuration or one without a string "type"; throws TokenizerError for
  // an unknown type or a malformed configuration. `addedTokens` reaches a top-level byte-level
  // decoder only.
  static std::unique_ptr<const Decoder> fromConfig(const Config& config,
                                                   const AddedTokenSet* addedTokens);
};

}  // namespace morvane
