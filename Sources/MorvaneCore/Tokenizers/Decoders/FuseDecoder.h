#pragma once

#include "MorvaneCore/Tokenizers/Decoders/Decoder.h"

namespace morvane {

// All tokens as one text (one empty text for no tokens).
class FuseDecoder : public Decoder {
 public:
  std::vector<std::string> decode(const std::vector<std::string>& tokens) const override {
    std::string joined;
    for (const auto& token : tokens) joined.append(token);
    return {joined};
  }
};

}  // namespace morvane
