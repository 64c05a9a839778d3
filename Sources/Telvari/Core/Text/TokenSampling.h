// Picking the next token of a decoding from its filtered logits.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Platform/ML/MLMultiArray.h"

namespace telvari {

struct SamplingResult {
  std::vector<std::int64_t> tokens;
  // Natural-log probabilities, parallel to tokens, the newest last.
  std::vector<float> logProbs;
  // The decoding has reached its end token.
  bool completed = false;
};

// One sampler belongs to one decoding attempt at a time.
class TokenSampling {
 public:
  virtual ~TokenSampling() = default;
  // `logits`: float16 [1, 1, vocabulary]. Returns the lists with the picked token appended.
  virtual SamplingResult update(std::span<const std::int64_t> tokens,
                                const platform::ml::MLMultiArray& logits,
                                std::span<const float> logProbs) = 0;
  // The lists as a finished decoding reports them.
  virtual SamplingResult finalize(std::span<const std::int64_t> tokens,
                                  std::span<const float> logProbs) = 0;
};

}  // namespace telvari
