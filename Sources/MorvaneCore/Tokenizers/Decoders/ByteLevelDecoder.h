#pragma once

#include "MorvaneCore/Tokenizers/AddedTokenSet.h"
#include "MorvaneCore/Tokenizers/Decoders/Decoder.h"

namespace morvane {

// Reads runs of byte-alphabet tokens back as UTF-8 (ill-formed bytes become U+FFFD); added tokens
// pass untouched.
class ByteLevelDecoder : public Decoder {
 public:
  explicit ByteLevelDecoder(AddedTokenSet addedTokens) : addedTokens_(std::move(addedTokens)) {}
  std::vector<std::string> decode(const std::vector<std::string>& tokens) const override;

 private:
  AddedTokenSet addedTokens_;
};

}  // namespace morvane
