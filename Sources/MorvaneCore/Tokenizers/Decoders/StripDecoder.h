#pragma once

#include <cstdint>

#include "MorvaneCore/Tokenizers/Decoders/Decoder.h"

namespace morvane {

// Removes up to `start` leading and then up to `stop` trailing copies of the character `content`
// from each token; characters compare by canonical equivalence and a character is never split.
class StripDecoder : public Decoder {
 public:
  StripDecoder(std::string content, std::int64_t start, std::int64_t stop)
      : content_(std::move(content)), start_(start), stop_(stop) {}
  std::vector<std::string> decode(const std::vector<std::string>& tokens) const override;

 private:
  std::string content_;
  std::int64_t start_;
  std::int64_t stop_;
};

}  // namespace morvane
