#pragma once

#include <memory>

#include "MorvaneCore/Tokenizers/PreTokenizers/PreTokenizer.h"

namespace morvane {

// Runs its members one after another over the whole list of pieces.
class PreTokenizerSequence : public PreTokenizer {
 public:
  explicit PreTokenizerSequence(std::vector<std::unique_ptr<const PreTokenizer>> preTokenizers)
      : preTokenizers_(std::move(preTokenizers)) {}

  using PreTokenizer::preTokenize;
  std::vector<std::string> preTokenize(std::string_view text,
                                       const PreTokenizerOptions& options) const override;

 private:
  std::vector<std::unique_ptr<const PreTokenizer>> preTokenizers_;
};

}  // namespace morvane
