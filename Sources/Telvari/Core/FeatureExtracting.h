// The feature-extraction stage: one window of 16 kHz samples in, its log-mel features out.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "Platform/ML/MLMultiArray.h"

namespace telvari {

// The values passed from the feature extractor on are arrays.
using FeatureExtractorOutputType = platform::ml::MLMultiArray;

class FeatureExtracting {
 public:
  virtual ~FeatureExtracting() = default;
  virtual std::optional<std::int64_t> melCount() const = 0;
  // Samples in one model window.
  virtual std::optional<std::int64_t> windowSamples() const = 0;
  // `fromAudio` is the audio processor's output, one padded window. Blocks the calling task. A
  // null input is not an array: WhisperError(audioProcessingFailed).
  virtual std::shared_ptr<FeatureExtractorOutputType> logMelSpectrogram(
      std::shared_ptr<platform::ml::MLMultiArray> fromAudio) const = 0;
};

}  // namespace telvari
