/*
 * Narrows sampling to language tokens once the decoding has reached sampleBegin tokens. The
 * constructor computes, once, the ids in 0 ..< logitsDim that are not language tokens. Each
 * filterLogits call then writes negative infinity over those ids in the caller's array through a
 * LogitsVector view and returns the same pointer. For example, logitsDim 5 with language tokens
 * {2, 3} gives the index list [0, 1, 4].
 */
#include "Telvari/Core/Text/LanguageLogitsFilter.h"

#include "Telvari/Core/Text/LogitsVector.h"

namespace telvari {

LanguageLogitsFilter::LanguageLogitsFilter(std::unordered_set<std::int64_t> allLanguageTokens,
                                           std::int64_t logitsDim, std::int64_t sampleBegin)
    : allLanguageTokens_(std::move(allLanguageTokens)),
      logitsDim_(logitsDim),
      sampleBegin_(sampleBegin),
      nonLanguageTokenIndexes_(getNonLanguageTokenIndexes(logitsDim_, allLanguageTokens_)) {}

std::vector<std::int64_t> LanguageLogitsFilter::getNonLanguageTokenIndexes(
    std::int64_t logitsDim, const std::unordered_set<std::int64_t>& allLanguageTokens) {
  std::vector<std::int64_t> indexes;
  for (std::int64_t i = 0; i < logitsDim; ++i) {
    // Ascending ids are pushed in order, so the list is already sorted and free of duplicates.
    if (!allLanguageTokens.contains(i)) indexes.push_back(i);
  }
  return indexes;
}

std::shared_ptr<platform::ml::MLMultiArray> LanguageLogitsFilter::filterLogits(
    std::shared_ptr<platform::ml::MLMultiArray> logits,
    std::span<const std::int64_t> withTokens) const {
  // Shorter prefixes pass through untouched; with sampleBegin 3, a call with 2 tokens changes
  // nothing, and a call with 3 suppresses.
  if (static_cast<std::int64_t>(withTokens.size()) < sampleBegin_) return logits;
  // Constructing the view also checks the float16 [1, 1, n] shape and throws decodingLogitsFailed
  // otherwise; ids at or beyond n are skipped by suppress.
  LogitsVector scores(*logits);
  for (auto token : nonLanguageTokenIndexes_) scores.suppress(token);
  return logits;
}

}  // namespace telvari
