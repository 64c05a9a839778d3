/*
 * Chains post-processors: the first one gets both sequences, and each later one gets only the
 * previous output with no pair, so later members see a single sequence.
 */
#pragma once

#include <memory>

#include "MorvaneCore/Tokenizers/PostProcessors/PostProcessor.h"

namespace morvane {

// Runs its members in order; only the first one sees the second sequence.
class SequenceProcessing : public PostProcessor {
 public:
  explicit SequenceProcessing(std::vector<std::unique_ptr<const PostProcessor>> processors)
      : processors_(std::move(processors)) {}
  std::vector<std::string> postProcess(const std::vector<std::string>& tokens,
                                       const std::vector<std::string>* tokensPair,
                                       bool addSpecialTokens) const override {
    // With no members, the first sequence is returned and any second sequence is dropped.
    if (processors_.empty()) return tokens;
    std::vector<std::string> result =
        processors_.front()->postProcess(tokens, tokensPair, addSpecialTokens);
    for (std::size_t i = 1; i < processors_.size(); ++i) {
      result = processors_[i]->postProcess(result, nullptr, addSpecialTokens);
    }
    return result;
  }

 private:
  std::vector<std::unique_ptr<const PostProcessor>> processors_;
};

}  // namespace morvane
