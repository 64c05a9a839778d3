// The "TextDecoder" network: one token at one position, with the key-value cache held by the
// caller (binary16, rows = layer·width + channel, columns = positions).
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "Platform/ML/Kernels/Int8Matrix.h"
#include "Platform/ML/Kernels/Matrix.h"
#include "Platform/ML/Kernels/PackedMatrix.h"
#include "Platform/ML/Layers/DecoderBlock.h"
#include "Platform/ML/Network.h"
#include "Platform/ML/Networks/CrossAttentionCache.h"
#include "Platform/ML/Ops/LayerNorm.h"

namespace platform::ml {

// Hyperparameters: "d_model", "heads", "layers", "ffn_dim", "vocab_size", "max_positions",
// "cache_length", "encoder_length", "alignment_heads" ([[layer, head], ...]; without any, the
// "alignment_heads_weights" output is not declared). Weights: "embed_tokens" [vocab, d],
// "positions" [max_positions, d], "layers.<i>.*" (DecoderBlock), "norm"; the matrices may be
// binary16, which halves what each step reads. Loaded for any compute unit but cpuOnly, the
// decoder computes in reduced precision: the vocabulary, MLP, self-attention query and key, and
// cross-attention query matrices are rounded to int8, which takes more than another third off
// what a step reads; the cross keys are kept in binary16 and the cross values in int8, both
// computed in bfloat16 where the processor has bfloat16 products.
class TextDecoder : public Network {
 public:
  static MLModelDescription expectedDescription(const nlohmann::json& hyperparameters);
  static std::unique_ptr<const Network> make(const NetworkParts& parts);

  explicit TextDecoder(const NetworkParts& parts);
  // Throws MLModelError(invalidInput) for a token outside the vocabulary or a cache length
  // outside the learned positions.
  MLDictionaryFeatureProvider predict(const MLFeatureProvider& inputs) const override;

 private:
  // The hyperparameters, checked: the heads split the width, the cache has no more columns than
  // learned positions, alignment heads exist.
  struct Dimensions {
    int layerCount, vocabularySize, maxPositions, cacheLength, encoderLength;
    layers::DecoderDimensions block;
    std::vector<std::pair<int, int>> alignmentHeads;  // [layer, head]
    static Dimensions read(const nlohmann::json& hyperparameters);
  };

  void computeCrossKeysValues(const MLMultiArray& encoderOutput,
                              CrossAttentionCache::Values& keysValues) const;
  // Elements of a layer's cross keys and values in floats, or of its keys alone in halves.
  std::size_t crossElementsPerLayer() const;

  Dimensions dimensions_;
  kernels::Matrix embedTokens_;
  kernels::Matrix logitsWeights_;  // embedTokens_ or its int8 rounding
  const float* positions_;
  std::vector<layers::DecoderBlock> blocks_;
  ops::LayerNorm norm_;
  // Cross keys in binary16 and values rounded to int8 (any compute unit but cpuOnly), or both in
  // float32.
  bool halfCrossKeysValues_;
  std::optional<kernels::Int8Matrix> roundedLogitsWeights_;  // what logitsWeights_ may borrow
  // Each layer's cross-attention key and value matrix in bfloat16, where the reduced path rounds
  // them: a window's keys and values are then products in bfloat16.
  std::vector<std::unique_ptr<kernels::PackedMatrix>> roundedCrossKeysValues_;
  CrossAttentionCache crossCache_;
};

}  // namespace platform::ml
