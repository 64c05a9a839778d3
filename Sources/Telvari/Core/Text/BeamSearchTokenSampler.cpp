/*
 * Builds a beam-search sampler whose constructor checks its arguments and whose update and
 * finalize raise a decodingFailed error rather than produce tokens. The candidate count is
 * beamSize times patience as a float, truncated toward zero: beam 5 with patience 1.0 gives 5,
 * with patience 1.5 gives 7, and with patience 0.1 gives 0.5, truncated to 0, which throws.
 */
#include "Telvari/Core/Text/BeamSearchTokenSampler.h"

#include "MorvaneCore/NumberText.h"
#include "Telvari/Utilities/WhisperError.h"

namespace telvari {

BeamSearchTokenSampler::BeamSearchTokenSampler(std::int64_t beamSize, std::int64_t eotToken,
                                               float patience)
    : beamSize(beamSize),
      eotToken(eotToken),
      patience(patience),
      maxCandidates(static_cast<std::int64_t>(static_cast<float>(beamSize) * patience)) {
  // Zero or negative products are refused here, so a built sampler always has at least one
  // candidate; a negative beamSize or patience lands here too.
  if (maxCandidates <= 0) {
    throw WhisperError(WhisperError::Case::decodingFailed,
                       "Invalid beam size " + std::to_string(beamSize) + " or patience " +
                           morvane::NumberText::describe(patience));
  }
}

SamplingResult BeamSearchTokenSampler::update(std::span<const std::int64_t>,
                                              const platform::ml::MLMultiArray&,
                                              std::span<const float>) {
  throw WhisperError(WhisperError::Case::decodingFailed,
                     "Not implemented: update(tokens:logits:logProbs:)");
}

SamplingResult BeamSearchTokenSampler::finalize(std::span<const std::int64_t>,
                                                std::span<const float>) {
  throw WhisperError(WhisperError::Case::decodingFailed,
                     "Not implemented: finalize(tokens:logProbs:)");
}

}  // namespace telvari
