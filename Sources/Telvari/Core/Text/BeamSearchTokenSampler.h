// A placeholder sampler kept for the interface's sake: nothing in the engine creates it, and it
// cannot sample.
#pragma once

#include <vector>

#include "Telvari/Core/Text/TokenSampling.h"

namespace telvari {

class BeamSearchTokenSampler : public TokenSampling {
 public:
  // maxCandidates = beamSize × patience (32-bit, truncated). Throws
  // WhisperError(decodingFailed) "Invalid beam size <b> or patience <p>" when that is not
  // positive.
  BeamSearchTokenSampler(std::int64_t beamSize, std::int64_t eotToken, float patience);

  std::int64_t beamSize;
  std::int64_t eotToken;
  float patience;
  std::int64_t maxCandidates;
  std::vector<float> finishedSequences;

  void reset() { finishedSequences.clear(); }
  // Both throw WhisperError(decodingFailed) "Not implemented: ...".
  SamplingResult update(std::span<const std::int64_t> tokens,
                        const platform::ml::MLMultiArray& logits,
                        std::span<const float> logProbs) override;
  SamplingResult finalize(std::span<const std::int64_t> tokens,
                          std::span<const float> logProbs) override;
};

}  // namespace telvari
