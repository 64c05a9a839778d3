#pragma once

#include <optional>
#include <variant>

#include "MorvaneCore/Tokenizers/PreTokenizers/PreTokenizer.h"
#include "Platform/Text/Regex.h"

namespace morvane {

// Splits at a plain text (kept as pieces unless inverted) or at a regular expression (always kept).
class SplitPreTokenizer : public PreTokenizer {
 public:
  struct PlainPattern {
    std::string text;
  };
  using Pattern = std::variant<PlainPattern, platform::text::Regex>;

  SplitPreTokenizer(std::optional<Pattern> pattern, bool invert)
      : pattern_(std::move(pattern)), invert_(invert) {}

  using PreTokenizer::preTokenize;
  std::vector<std::string> preTokenize(std::string_view text,
                                       const PreTokenizerOptions& options) const override;

 private:
  std::optional<Pattern> pattern_;
  bool invert_;
};

}  // namespace morvane
