// Cuts one stretch of normalised text into the pieces the vocabulary model tokenizes one by one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "MorvaneCore/Tokenizers/Tokenizer.h"

namespace morvane {

class PreTokenizer {
 public:
  virtual ~PreTokenizer() = default;

  virtual std::vector<std::string> preTokenize(std::string_view text,
                                               const PreTokenizerOptions& options) const = 0;

  // Each text pre-tokenized in order, the pieces concatenated.
  std::vector<std::string> preTokenize(const std::vector<std::string>& texts,
                                       const PreTokenizerOptions& options) const;

  std::vector<std::string> operator()(const std::vector<std::string>& texts,
                                      const PreTokenizerOptions& options) const {
    return preTokenize(texts, options);
  }
  std::vector<std::string> operator()(std::string_view text,
                                      const PreTokenizerOptions& options) const {
    return preTokenize(text, options);
  }
};

}  // namespace morvane
