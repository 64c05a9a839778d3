// One logits filter: forbids tokens by setting their scores to negative infinity, in place.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "Platform/ML/MLMultiArray.h"

namespace telvari {

class LogitsFiltering {
 public:
  virtual ~LogitsFiltering() = default;
  // `logits` is float16 [1, 1, vocabulary]; `withTokens` the decoding's tokens so far. Returns
  // the same array, edited in place.
  virtual std::shared_ptr<platform::ml::MLMultiArray> filterLogits(
      std::shared_ptr<platform::ml::MLMultiArray> logits,
      std::span<const std::int64_t> withTokens) const = 0;
};

}  // namespace telvari
