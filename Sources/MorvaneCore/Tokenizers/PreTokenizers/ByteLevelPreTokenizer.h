#pragma once

#include "MorvaneCore/Tokenizers/PreTokenizers/PreTokenizer.h"
#include "Platform/Text/Regex.h"

namespace morvane {

// Cuts text with the byte-level pattern and writes every byte of every piece in the byte alphabet.
class ByteLevelPreTokenizer : public PreTokenizer {
 public:
  struct Options {
    bool addPrefixSpace = false;
    bool trimOffsets = true;  // kept for completeness; offsets are not tracked
    bool useRegex = true;
  };

  explicit ByteLevelPreTokenizer(Options options);

  using PreTokenizer::preTokenize;
  std::vector<std::string> preTokenize(std::string_view text,
                                       const PreTokenizerOptions& options) const override;

 private:
  Options options_;
  platform::text::Regex re_;
};

}  // namespace morvane
