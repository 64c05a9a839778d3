// A converted Whisper checkpoint with its three loaded models, and a decoding driven through the
// text decoder's contract the way the engine drives it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "Platform/ML/MLModel.h"
#include "Platform/ML/MLMultiArray.h"

struct WhisperModels {
  std::shared_ptr<const platform::ml::MLModel> melSpectrogram, audioEncoder, textDecoder;

  // The encoder and decoder on `units`: cpuOnly keeps them in full precision.
  static WhisperModels load(
      const std::filesystem::path& folder,
      platform::ml::MLComputeUnits units = platform::ml::MLComputeUnits::cpuOnly);

  std::shared_ptr<platform::ml::MLMultiArray> mel(
      const std::shared_ptr<platform::ml::MLMultiArray>& audio) const;
  std::shared_ptr<platform::ml::MLMultiArray> encode(
      const std::shared_ptr<platform::ml::MLMultiArray>& mel) const;
};

// The decoder inputs of one window: caches, masks, position; step() predicts and writes the
// cache updates back as the engine does.
class DecoderSteps {
 public:
  DecoderSteps(const platform::ml::MLModel& decoder,
               std::shared_ptr<platform::ml::MLMultiArray> encoderOutput);

  struct Output {
    std::vector<float> logits;
    std::vector<float> alignment;
  };
  Output step(std::int32_t token);
  // One prediction at any position, leaving the inputs as they are.
  std::unique_ptr<platform::ml::MLFeatureProvider> predict(std::int32_t token,
                                                           std::int32_t position);

  platform::ml::MLMultiArray& keyCache() { return *keyCache_; }
  platform::ml::MLMultiArray& valueCache() { return *valueCache_; }
  int position() const { return position_; }

 private:
  const platform::ml::MLModel& decoder_;
  std::shared_ptr<platform::ml::MLMultiArray> encoderOutput_, inputIds_, cacheLength_, keyCache_,
      valueCache_, updateMask_, paddingMask_;
  int position_ = 0;
};

// Elements of an array as floats (any data type, contiguous).
std::vector<float> floatsOf(const platform::ml::MLMultiArray& array);
