#pragma once

#include <optional>

#include "MorvaneCore/Tokenizers/Normalizers/Normalizer.h"
#include "MorvaneCore/Tokenizers/Normalizers/StringReplacePattern.h"

namespace morvane {

// Replaces every occurrence of its pattern; without a usable pattern the text passes unchanged.
class ReplaceNormalizer : public Normalizer {
 public:
  explicit ReplaceNormalizer(std::optional<StringReplacePattern> pattern)
      : pattern_(std::move(pattern)) {}
  std::string normalize(std::string_view text) const override {
    return pattern_ ? pattern_->replace(text) : std::string(text);
  }

 private:
  std::optional<StringReplacePattern> pattern_;
};

}  // namespace morvane
