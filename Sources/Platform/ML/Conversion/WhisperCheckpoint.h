// A Whisper checkpoint in the public Hugging Face layout, as the converter reads it: its
// dimensions and its tensors by their public names.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "Platform/ML/SafeTensors.h"

namespace platform::ml {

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

  // From config.json and generation_config.json's "alignment_heads" (absent: none); the names
  // are those of the two files, for messages. Throws ConversionError(invalidCheckpoint) naming
  // the file and the field for a missing, mistyped or out-of-range field, an activation other
  // than GELU, scaled embeddings, or sizes that do not fit together (see validate()).
  static WhisperDimensions fromJSON(
      const nlohmann::json& config, const nlohmann::json& generationConfig,
      const std::string& configName = "config.json",
      const std::string& generationConfigName = "generation_config.json");
  // Throws ConversionError(invalidCheckpoint), naming the file and the field, unless every size
  // is positive, the width divides into the heads, and the alignment heads exist.
  void validate(const std::string& configName = "config.json",
                const std::string& generationConfigName = "generation_config.json") const;
  // config.json of a checkpoint of these dimensions.
  nlohmann::json configJSON() const;
  // The smallest model worth testing: width 8, one layer each side, two heads, one alignment head.
  static WhisperDimensions tiny(int vocabularySize);
};

// The number of elements of `shape`, counted in 64 bits; throws ConversionError(outOfMemory)
// naming `name` when it overflows.
std::int64_t elementCount(const std::string& name, const std::vector<std::int64_t>& shape);

// Where the converter takes tensors from.
class CheckpointTensors {
 public:
  virtual ~CheckpointTensors() = default;
  // Throws ConversionError(invalidCheckpoint) naming the source and the tensor when `name` is
  // missing, shaped otherwise than `shape`, or not of a floating-point dtype.
  virtual void check(const std::string& name, const std::vector<std::int64_t>& shape) const = 0;
  // The float32 elements of tensor `name` after check(); ConversionError(outOfMemory) when they
  // do not fit in memory.
  virtual std::vector<float> floats(const std::string& name,
                                    const std::vector<std::int64_t>& shape) const = 0;
  // Where the tensors come from, as messages name it.
  virtual std::string origin() const = 0;
  // Throws ConversionError(invalidCheckpoint): "<origin>: tensor "<name>": expected <expected>,
  // found <found>".
  [[noreturn]] void refuse(const std::string& name, const std::string& expected,
                           const std::string& found) const;
};

// The tensors of a model.safetensors file (float16, bfloat16, float32 or float64).
class SafeTensorsCheckpoint : public CheckpointTensors {
 public:
  explicit SafeTensorsCheckpoint(std::shared_ptr<const SafeTensorsFile> file)
      : file_(std::move(file)) {}
  void check(const std::string& name, const std::vector<std::int64_t>& shape) const override;
  std::vector<float> floats(const std::string& name,
                            const std::vector<std::int64_t>& shape) const override;
  std::string origin() const override { return file_->path().string(); }

 private:
  std::shared_ptr<const SafeTensorsFile> file_;
};

// Seeded random tensors of any shape, the same for the same seed and name: weights uniform in
// ±1/√fan-in, norms near one.
class RandomCheckpoint : public CheckpointTensors {
 public:
  explicit RandomCheckpoint(std::uint64_t seed) : seed_(seed) {}
  void check(const std::string& name, const std::vector<std::int64_t>& shape) const override;
  std::vector<float> floats(const std::string& name,
                            const std::vector<std::int64_t>& shape) const override;
  std::string origin() const override { return "random weights"; }

 private:
  std::uint64_t seed_;
};

}  // namespace platform::ml
