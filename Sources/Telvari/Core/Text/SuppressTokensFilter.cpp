/*
 * Suppresses each listed id through a LogitsVector over the given logits on every call, ignoring
 * the token history. It returns the array it was given.
 */
#include "Telvari/Core/Text/SuppressTokensFilter.h"

#include "Telvari/Core/Text/LogitsVector.h"

namespace telvari {

SuppressTokensFilter::SuppressTokensFilter(std::vector<std::int64_t> suppressTokens)
    : suppressTokens_(std::move(suppressTokens)) {}

std::shared_ptr<platform::ml::MLMultiArray> SuppressTokensFilter::filterLogits(
    std::shared_ptr<platform::ml::MLMultiArray> logits, std::span<const std::int64_t>) const {
  LogitsVector scores(*logits);
  for (auto token : suppressTokens_) scores.suppress(token);
  return logits;
}

}  // namespace telvari
