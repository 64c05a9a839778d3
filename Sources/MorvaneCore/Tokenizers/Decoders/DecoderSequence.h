#pragma once

#include <memory>

#include "MorvaneCore/Tokenizers/Decoders/Decoder.h"

namespace morvane {

// Applies its members in order, each to the previous result.
class DecoderSequence : public Decoder {
 public:
  explicit DecoderSequence(std::vector<std::unique_ptr<const Decoder>> decoders)
      : decoders_(std::move(decoders)) {}
  std::vector<std::string> decode(const std::vector<std::string>& tokens) const override {
    std::vector<std::string> result = tokens;
    for (const auto& decoder : decoders_) result = decoder->decode(result);
    return result;
  }

 private:
  std::vector<std::unique_ptr<const Decoder>> decoders_;
};

}  // namespace morvane
