#pragma once

#include "MorvaneCore/Tokenizers/PreTokenizers/PreTokenizer.h"
#include "Platform/Text/Regex.h"

namespace morvane {

// Replaces spaces by a marker (U+2581 in practice), optionally prefixes one, and cuts before every
// marker.
class MetaspacePreTokenizer : public PreTokenizer {
 public:
  enum class PrependScheme { first, never, always };

  struct Options {
    bool addPrefixSpace = false;
    std::string replacement = " ";
    std::string stringReplacement = " ";
    PrependScheme prependScheme = PrependScheme::always;
  };

  explicit MetaspacePreTokenizer(Options options);

  using PreTokenizer::preTokenize;
  std::vector<std::string> preTokenize(std::string_view text,
                                       const PreTokenizerOptions& options) const override;

 private:
  Options options_;
  platform::text::Regex replacementPattern_;  // the replacement as a literal
};

}  // namespace morvane
