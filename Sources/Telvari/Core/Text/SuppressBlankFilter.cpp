/*
 * Suppresses the whitespace token and the end token, through a LogitsVector over the given logits,
 * so decoding cannot open with a blank or stop at once. It returns the array it was given.
 */
#include "Telvari/Core/Text/SuppressBlankFilter.h"

#include "Telvari/Core/Text/LogitsVector.h"

namespace telvari {

SuppressBlankFilter::SuppressBlankFilter(const SpecialTokens& specialTokens,
                                         std::int64_t sampleBegin)
    : specialTokens_(specialTokens), sampleBegin_(sampleBegin) {}

std::shared_ptr<platform::ml::MLMultiArray> SuppressBlankFilter::filterLogits(
    std::shared_ptr<platform::ml::MLMultiArray> logits,
    std::span<const std::int64_t> withTokens) const {
  // Any other history length, earlier or later, passes the logits through untouched.
  if (static_cast<std::int64_t>(withTokens.size()) != sampleBegin_) return logits;
  LogitsVector scores(*logits);
  scores.suppress(specialTokens_.whitespaceToken);
  scores.suppress(specialTokens_.endToken);
  return logits;
}

}  // namespace telvari
