// Pre-tokenizers that cut text by fixed classes of characters: the matches of one fixed pattern, or
// runs of punctuation told apart by the tokenizer files' character tables.
#pragma once

#include "MorvaneCore/Tokenizers/PreTokenizers/PreTokenizer.h"
#include "Platform/Text/Regex.h"

namespace morvane {

// The matches of one pattern; text between matches is dropped.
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
class PunctuationPreTokenizer : public PreTokenizer {
 public:
  using PreTokenizer::preTokenize;
  std::vector<std::string> preTokenize(std::string_view text,
                                       const PreTokenizerOptions& options) const override;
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
// characters; white space is dropped.
class BertPreTokenizer : public PreTokenizer {
 public:
  using PreTokenizer::preTokenize;
  std::vector<std::string> preTokenize(std::string_view text,
                                       const PreTokenizerOptions& options) const override;
};

}  // namespace morvane
