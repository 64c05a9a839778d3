#include "Platform/ML/Networks/AudioEncoder.h"

#include <malloc.h>

#include "Platform/ML/Kernels/FloatBuffer.h"
#include "Platform/ML/Kernels/VectorMath.h"
#include "Platform/ML/Networks/CrossAttentionCache.h"
#include "Platform/ML/Networks/Hyperparameters.h"
#include "Platform/ML/Networks/NetworkFeatures.h"
#include "Platform/ML/Ops/Gelu.h"

namespace platform::ml {

namespace {

ops::Conv1d convolution(const layers::Weights& weights, const std::string& name, int out, int in,
                        int stride) {
  return {weights.matrix(name + ".weight", {out, 3, in}), weights.floats(name + ".bias", {out}),
          out, in, stride};
}

}  // namespace

AudioEncoder::Dimensions AudioEncoder::Dimensions::read(const nlohmann::json& hp) {
  constexpr const char* kind = "AudioEncoder";
  Dimensions d{networks::positive(hp, "n_mels", kind),
               networks::positive(hp, "n_frames", kind),
               networks::positive(hp, "layers", kind, 1 << 10),
               {networks::positive(hp, "d_model", kind, 1 << 16),
                networks::positive(hp, "heads", kind, 1 << 10),
                networks::positive(hp, "ffn_dim", kind, 1 << 18)}};
  networks::require(d.block.width % d.block.heads == 0, kind,
                    std::to_string(d.block.heads) + " heads do not divide the width " +
                        std::to_string(d.block.width));
  networks::require(
      d.frameCount % 2 == 0, kind,
      "the stride-2 convolution needs an even frame count, not " + std::to_string(d.frameCount));
  return d;
}

MLModelDescription AudioEncoder::expectedDescription(const nlohmann::json& hp) {
  const auto d = Dimensions::read(hp);
  MLModelDescription description;
  description.addInput(MLFeatureDescription::multiArray(
      "melspectrogram_features", MLMultiArrayDataType::float16, {1, d.melCount, 1, d.frameCount}));
  description.addOutput(MLFeatureDescription::multiArray("encoder_output_embeds",
                                                         MLMultiArrayDataType::float16,
                                                         {1, d.block.width, 1, d.frameCount / 2}));
  return description;
}

std::unique_ptr<const Network> AudioEncoder::make(const NetworkParts& parts) {
  return std::make_unique<AudioEncoder>(parts);
}

AudioEncoder::AudioEncoder(const NetworkParts& parts)
    : dimensions_(Dimensions::read(parts.hyperparameters)) {
  const layers::Weights weights(*parts.weights);
  const int width = dimensions_.block.width;
  conv1_ = convolution(weights, "conv1", width, dimensions_.melCount, 1);
  conv2_ = convolution(weights, "conv2", width, width, 2);
  positions_ = weights.floats("positions", {dimensions_.frameCount / 2, width});
  blocks_.reserve(dimensions_.layerCount);
  for (int i = 0; i < dimensions_.layerCount; ++i)
    blocks_.emplace_back(weights, "layers." + std::to_string(i), dimensions_.block,
                         layers::precisionFor(parts.computeUnits));
  norm_ = weights.layerNorm("norm", width);
}

MLDictionaryFeatureProvider AudioEncoder::predict(const MLFeatureProvider& inputs) const {
  // The decoder's values of windows whose encoder output is gone leave before this window's
  // buffers come.
  CrossAttentionCache::dropExpired();
  MLDictionaryFeatureProvider outputs;
  outputs.set("encoder_output_embeds",
              MLFeatureValue(encode(networks::inputArray(inputs, "melspectrogram_features"))));
  // The window's buffers, tens to hundreds of megabytes, go back to the system: the allocator
  // would keep them resident, beside the decoder's values of this window.
  malloc_trim(0);
  return outputs;
}

std::shared_ptr<MLMultiArray> AudioEncoder::encode(const MLMultiArray& features) const {
  const int width = dimensions_.block.width;
  const int melCount = dimensions_.melCount;
  const int frameCount = dimensions_.frameCount;
  const int length = conv2_.outputLength(frameCount);

  kernels::FloatBuffer x(static_cast<std::size_t>(length) * width);
  {
    // Gone before the blocks' buffers come.
    kernels::FloatBuffer mel(static_cast<std::size_t>(melCount) * frameCount);
    kernels::halfToFloat(networks::halfBits(features), mel.data(), mel.size());
    kernels::FloatBuffer frames(mel.size());
    networks::transpose(mel.data(), melCount, frameCount, frames.data());
    kernels::FloatBuffer convolved(static_cast<std::size_t>(frameCount) * width);
    conv1_.apply(frames.data(), frameCount, convolved.data());
    ops::gelu(convolved.data(), convolved.size());
    conv2_.apply(convolved.data(), frameCount, x.data());
  }
  ops::gelu(x.data(), x.size());
  kernels::addInPlace(x.data(), positions_, x.size());

  {
    layers::EncoderBlock::Workspace workspace(dimensions_.block, length);
    for (const auto& block : blocks_) block.apply(x.data(), length, workspace);
  }
  norm_.apply(x.data(), length, x.data());

  kernels::FloatBuffer channels(x.size());
  networks::transpose(x.data(), length, width, channels.data());
  return networks::halfArray({1, width, 1, length}, channels.data());
}

}  // namespace platform::ml
