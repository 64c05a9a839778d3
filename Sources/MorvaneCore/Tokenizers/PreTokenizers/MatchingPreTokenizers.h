// Pre-tokenizers whose pieces are the matches of one fixed pattern; text between matches is
// dropped.
#pragma once

#include "MorvaneCore/Tokenizers/PreTokenizers/PreTokenizer.h"
#include "Platform/Text/Regex.h"

namespace morvane {

class MatchingPreTokenizer : public PreTokenizer {
 public:
  using PreTokenizer::preTokenize;
  std::vector<std::string> preTokenize(std::string_view text,
                                       const PreTokenizerOptions& options) const override;

 protected:
  explicit MatchingPreTokenizer(std::string_view pattern) : re_(pattern) {}

 private:
  platform::text::Regex re_;
};

// Runs of punctuation and runs of everything else.
class PunctuationPreTokenizer : public MatchingPreTokenizer {
 public:
  PunctuationPreTokenizer();
};

// Runs of digits (or single digits) and runs of everything else.
class DigitsPreTokenizer : public MatchingPreTokenizer {
 public:
  explicit DigitsPreTokenizer(bool individualDigits);
};

// Runs of non-white-space characters.
class WhitespacePreTokenizer : public MatchingPreTokenizer {
 public:
  WhitespacePreTokenizer();
};

// Runs of characters that are neither white space nor punctuation, and single punctuation
// characters.
class BertPreTokenizer : public MatchingPreTokenizer {
 public:
  BertPreTokenizer();
};

}  // namespace morvane
