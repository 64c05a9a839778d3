// Forbids a fixed list of tokens at every step.
#pragma once

#include <vector>

#include "Telvari/Core/Text/LogitsFiltering.h"

namespace telvari {

class SuppressTokensFilter : public LogitsFiltering {
 public:
  explicit SuppressTokensFilter(std::vector<std::int64_t> suppressTokens);

  const std::vector<std::int64_t>& suppressTokens() const { return suppressTokens_; }

  // Ids outside the logits are ignored.
  std::shared_ptr<platform::ml::MLMultiArray> filterLogits(
      std::shared_ptr<platform::ml::MLMultiArray> logits,
      std::span<const std::int64_t> withTokens) const override;

 private:
  std::vector<std::int64_t> suppressTokens_;
};

}  // namespace telvari
