// Leaves only language tokens selectable, for language detection.
#pragma once

#include <unordered_set>
#include <vector>

#include "Telvari/Core/Text/LogitsFiltering.h"

namespace telvari {

class LanguageLogitsFilter : public LogitsFiltering {
 public:
  LanguageLogitsFilter(std::unordered_set<std::int64_t> allLanguageTokens, std::int64_t logitsDim,
                       std::int64_t sampleBegin);

  std::int64_t logitsDim() const { return logitsDim_; }
  std::int64_t sampleBegin() const { return sampleBegin_; }

  // Every id of 0 ..< logitsDim that is not a language token, in increasing order.
  static std::vector<std::int64_t> getNonLanguageTokenIndexes(
      std::int64_t logitsDim, const std::unordered_set<std::int64_t>& allLanguageTokens);

  // Suppresses every non-language token once withTokens holds at least sampleBegin tokens.
  std::shared_ptr<platform::ml::MLMultiArray> filterLogits(
      std::shared_ptr<platform::ml::MLMultiArray> logits,
      std::span<const std::int64_t> withTokens) const override;

 private:
  std::unordered_set<std::int64_t> allLanguageTokens_;
  std::int64_t logitsDim_;
  std::int64_t sampleBegin_;
  std::vector<std::int64_t> nonLanguageTokenIndexes_;
};

}  // namespace telvari
