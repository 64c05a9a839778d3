// A Whisper checkpoint in the public Hugging Face layout, as the converter reads it: its
// dimensions and its tensors by their public names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "Platform/ML/SafeTensors.h"

namespace tools {

struct WhisperDimensions {
  int melCount = 80;
  int width = 0;
  int encoderLayers = 0;
  int encoderHeads = 0;
  int encoderFeedForward = 0;
  int decoderLayers = 0;
  int decoderHeads = 0;
  int decoderFeedForward = 0;
  int vocabularySize = 0;
  int sourcePositions = 1500;
  int targetPositions = 448;
  std::vector<std::pair<int, int>> alignmentHeads;  // [decoder layer, head]

  // From config.json and generation_config.json's "alignment_heads" (absent: none). Throws
  // nlohmann::json errors for missing or mistyped sizes, MLModelError(invalidModel) for an
  // activation other than GELU or scaled embeddings.
  static WhisperDimensions fromJSON(const nlohmann::json& config,
                                    const nlohmann::json& generationConfig);
  // config.json of a checkpoint of these dimensions.
  nlohmann::json configJSON() const;
  // The smallest model worth testing: width 8, one layer each side, two heads, one alignment head.
  static WhisperDimensions tiny(int vocabularySize);
};

// Where the converter takes tensors from.
class CheckpointTensors {
 public:
  virtual ~CheckpointTensors() = default;
  // The float32 elements of tensor `name`, which must have `shape`; throws
  // MLModelError(invalidWeights) when it is missing or shaped otherwise.
  virtual std::vector<float> floats(const std::string& name,
                                    const std::vector<std::int64_t>& shape) const = 0;
};

// The tensors of a model.safetensors file (any floating dtype).
class SafeTensorsCheckpoint : public CheckpointTensors {
 public:
  explicit SafeTensorsCheckpoint(std::shared_ptr<const platform::ml::SafeTensorsFile> file)
      : file_(std::move(file)) {}
  std::vector<float> floats(const std::string& name,
                            const std::vector<std::int64_t>& shape) const override;

 private:
  std::shared_ptr<const platform::ml::SafeTensorsFile> file_;
};

// Seeded random tensors of any shape, the same for the same seed and name: weights uniform in
// ±1/√fan-in, norms near one.
class RandomCheckpoint : public CheckpointTensors {
 public:
  explicit RandomCheckpoint(std::uint64_t seed) : seed_(seed) {}
  std::vector<float> floats(const std::string& name,
                            const std::vector<std::int64_t>& shape) const override;

 private:
  std::uint64_t seed_;
};

}  // namespace tools
