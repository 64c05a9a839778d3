// The engine's sampler: the likeliest token at temperature 0, otherwise a random pick among the
// topK likeliest in proportion to their temperature-scaled probabilities.
#pragma once

#include <random>
#include <vector>

#include "Platform/ML/Half.h"
#include "Telvari/Core/DecodingOptions.h"
#include "Telvari/Core/Text/TokenSampling.h"

namespace telvari {

class GreedyTokenSampler : public TokenSampling {
 public:
  // Only decodingOptions.topK is read; it is clamped to [1, vocabulary size].
  GreedyTokenSampler(platform::ml::Half temperature, std::int64_t eotToken,
                     DecodingOptions decodingOptions);

  platform::ml::Half temperature;
  std::int64_t eotToken;
  DecodingOptions decodingOptions;

  // Picking eotToken completes the decoding. Logits of another type or shape are
  // WhisperError(decodingLogitsFailed). When no token has a non-zero probability (every logit
  // negative infinity) the first token is picked with log-probability negative infinity.
  SamplingResult update(std::span<const std::int64_t> tokens,
                        const platform::ml::MLMultiArray& logits,
                        std::span<const float> logProbs) override;
  // Appends eotToken with log-probability 0 unless the tokens already end with it.
  SamplingResult finalize(std::span<const std::int64_t> tokens,
                          std::span<const float> logProbs) override;

 private:
  struct Pick {
    std::int64_t token;
    float logprob;
  };
  Pick sample(const platform::ml::MLMultiArray& logits);

  std::vector<float> scratch_;
  std::vector<std::int32_t> candidates_;
  std::mt19937 random_{std::random_device{}()};
};

}  // namespace telvari
