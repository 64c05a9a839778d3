// The audio-encoding stage: log-mel features in, the embeddings the text decoder attends to out.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "Platform/ML/MLMultiArray.h"
#include "Telvari/Core/FeatureExtracting.h"

namespace telvari {

// The values passed from the encoder to the text decoder are arrays.
using AudioEncoderOutputType = platform::ml::MLMultiArray;

class AudioEncoding {
 public:
  virtual ~AudioEncoding() = default;
  virtual std::optional<std::int64_t> embedSize() const = 0;
  // Blocks the calling task. A null input is not an array: WhisperError(audioProcessingFailed).
  virtual std::shared_ptr<AudioEncoderOutputType> encodeFeatures(
      std::shared_ptr<FeatureExtractorOutputType> features) const = 0;
};

}  // namespace telvari
