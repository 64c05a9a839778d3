// The "AudioEncoder" network: log-mel features to the encoder's output embeddings.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "Platform/ML/Kernels/FloatBuffer.h"
#include "Platform/ML/Layers/EncoderBlock.h"
#include "Platform/ML/Network.h"
#include "Platform/ML/Networks/WorkspacePool.h"
#include "Platform/ML/Ops/Conv1d.h"
#include "Platform/ML/Ops/LayerNorm.h"

namespace platform::ml {

// Hyperparameters: "n_mels", "n_frames", "d_model", "heads", "layers", "ffn_dim". Weights:
// "conv1" [d, 3, n_mels], "conv2" [d, 3, d] (tap-major), "positions" [n_frames/2, d],
// "layers.<i>.*" (EncoderBlock), "norm".
class AudioEncoder : public Network {
 public:
  static MLModelDescription expectedDescription(const nlohmann::json& hyperparameters);
  static std::unique_ptr<const Network> make(const NetworkParts& parts);

  explicit AudioEncoder(const NetworkParts& parts);
  // "melspectrogram_features" float16 [1, n_mels, 1, n_frames] →
  // "encoder_output_embeds" float16 [1, d, 1, n_frames/2].
  MLDictionaryFeatureProvider predict(const MLFeatureProvider& inputs) const override;

 private:
  // The hyperparameters, checked: the heads split the width, the frames pair up.
  struct Dimensions {
    int melCount, frameCount, layerCount;
    layers::EncoderDimensions block;
    static Dimensions read(const nlohmann::json& hyperparameters);
  };

  // A window's buffers: the residual stream, and the blocks' (whose rooms the convolutions take
  // first, for their inputs and weights).
  struct Workspace {
    kernels::FloatBuffer x;
    layers::EncoderBlock::Workspace blocks;
    Workspace(const Dimensions& dimensions, kernels::DnnlType type, const ops::Conv1d& first,
              const ops::Conv1d& second);
  };

  // The output embeddings of the features, as "encoder_output_embeds".
  std::shared_ptr<MLMultiArray> encode(const MLMultiArray& features) const;

  Dimensions dimensions_;
  kernels::DnnlType type_;  // of the products
  ops::Conv1d conv1_;
  ops::Conv1d conv2_;
  const float* positions_;
  std::vector<layers::EncoderBlock> blocks_;
  ops::LayerNorm norm_;
  mutable networks::WorkspacePool<Workspace> workspaces_;
};

}  // namespace platform::ml
