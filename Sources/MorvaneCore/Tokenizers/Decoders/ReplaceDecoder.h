#pragma once

#include <optional>

#include "MorvaneCore/Tokenizers/Decoders/Decoder.h"
#include "MorvaneCore/Tokenizers/Normalizers/StringReplacePattern.h"

namespace morvane {

// Replaces every occurrence of its pattern in each token; without a pattern the tokens pass
// unchanged.
class ReplaceDecoder : public Decoder {
 public:
  explicit ReplaceDecoder(std::optional<StringReplacePattern> pattern)
      : pattern_(std::move(pattern)) {}
  std::vector<std::string> decode(const std::vector<std::string>& tokens) const override {
    if (!pattern_) return tokens;
    std::vector<std::string> result;
    result.reserve(tokens.size());
    for (const auto& token : tokens) result.push_back(pattern_->replace(token));
    return result;
  }

 private:
  std::optional<StringReplacePattern> pattern_;
};

}  // namespace morvane
