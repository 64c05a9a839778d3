/*
 * Runs an audio encoder over mel features. Two three-tap convolutions, the second of stride 2,
 * turn them into half as many frames of the model width. Learned positions are then added, a stack
 * of blocks transforms this residual stream, and a final layer norm writes it out channel by
 * channel in binary16. Dimensions reads and checks the hyperparameters, and both
 * expectedDescription and the constructor build from it, so declared shapes and loaded weights
 * agree. Each prediction takes a Workspace from workspaces_, whose buffers hold in turn the
 * convolutions' inputs, their widened weights and the blocks' rows.
 */
#include "Platform/ML/Networks/AudioEncoder.h"

#include <malloc.h>

#include <algorithm>
#include <cstdint>

#include "Platform/ML/Kernels/FloatBuffer.h"
#include "Platform/ML/Kernels/Threads.h"
#include "Platform/ML/Kernels/VectorMath.h"
#include "Platform/ML/Networks/CrossAttentionCache.h"
#include "Platform/ML/Networks/Hyperparameters.h"
#include "Platform/ML/Networks/NetworkFeatures.h"

namespace platform::ml {

namespace {

// The weight layout is [out, 3, in]: three taps for each output and input channel, with one bias
// per output channel.
ops::Conv1d convolution(const layers::Weights& weights, const std::string& name, int out, int in,
                        int stride) {
  return {weights.matrix(name + ".weight", {out, 3, in}), weights.floats(name + ".bias", {out}),
          stride};
}

// out[width, length] in binary16 = the normalised rows x[length, width], turned: a block of rows
// normalised at a time and written out from the cache.
void normedChannels(const ops::LayerNorm& norm, const float* x, int length, int width,
                    std::uint16_t* out) {
  // Rows are normalised 32 at a time, one block per parallelFor step. The last block may be short:
  // a length of 1500 gives 47 blocks, the last holding 28 rows.
  constexpr int kSteps = 32;
  kernels::parallelFor(
      (length + kSteps - 1) / kSteps, 1, [&](std::int64_t begin, std::int64_t end) {
        // These thread_local buffers are reused by later calls on the same thread and only resized
        // here.
        thread_local kernels::FloatBuffer normed, column;
        normed.resize(static_cast<std::size_t>(kSteps) * width);
        column.resize(kSteps);
        for (auto block = begin; block < end; ++block) {
          const int first = static_cast<int>(block) * kSteps;
          const int steps = std::min(kSteps, length - first);
          norm.apply(x + static_cast<std::size_t>(first) * width, steps, normed.data());
          // Column c of the block is gathered into a contiguous run and converted to binary16 at
          // out[c * length + first], which yields the [width, length] layout.
          for (int c = 0; c < width; ++c) {
            for (int t = 0; t < steps; ++t)
              column[t] = normed[static_cast<std::size_t>(t) * width + c];
            kernels::floatToHalf(column.data(), out + static_cast<std::size_t>(c) * length + first,
                                 static_cast<std::size_t>(steps));
          }
        }
      });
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
  // The width must split evenly into heads: 384 over 6 heads gives 64 each, while 384 over 5
  // throws.
  networks::require(d.block.width % d.block.heads == 0, kind,
                    std::to_string(d.block.heads) + " heads do not divide the width " +
                        std::to_string(d.block.width));
  // The output holds frameCount / 2 frames, so an odd count is rejected; 3000 frames give 1500.
  networks::require(
      d.frameCount % 2 == 0, kind,
      "the stride-2 convolution needs an even frame count, not " + std::to_string(d.frameCount));
  return d;
}

MLModelDescription AudioEncoder::expectedDescription(const nlohmann::json& hp) {
  const auto d = Dimensions::read(hp);
  MLModelDescription description;
  // Both features are float16 in the layout [1, channels, 1, frames].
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

// The blocks use bfloat16 products only when the compute units call for reduced weight precision
// and the kernels report bf16 products available; otherwise they use float32.
AudioEncoder::AudioEncoder(const NetworkParts& parts)
    : dimensions_(Dimensions::read(parts.hyperparameters)),
      type_(layers::precisionFor(parts.computeUnits) == layers::WeightPrecision::reduced &&
                    kernels::bf16ProductsAvailable()
                ? kernels::DnnlType::bf16
                : kernels::DnnlType::f32) {
  const layers::Weights weights(*parts.weights);
  const int width = dimensions_.block.width;
  // The convolutions stay in float32: in bfloat16 they take the fixture's logits past their bound.
  conv1_ = convolution(weights, "conv1", width, dimensions_.melCount, 1);
  conv2_ = convolution(weights, "conv2", width, width, 2);
  // There is one position row per output frame; encode adds these rows to the second convolution's
  // output.
  positions_ = weights.floats("positions", {dimensions_.frameCount / 2, width});
  blocks_.reserve(dimensions_.layerCount);
  for (int i = 0; i < dimensions_.layerCount; ++i)
    blocks_.emplace_back(weights, "layers." + std::to_string(i), dimensions_.block, type_);
  norm_ = weights.layerNorm("norm", width);
  // malloc_trim(0) asks glibc to return freed heap memory to the system once loading is done.
  malloc_trim(0);
}

// x must hold whichever is larger: the residual stream (frameCount / 2 rows of width) or the first
// convolution's widened weights within that budget. The blocks' normalised buffer fits the first
// convolution's input or a group of the second's weights, and their shared buffer fits the
// second's input.
AudioEncoder::Workspace::Workspace(const Dimensions& d, kernels::DnnlType type,
                                   const ops::Conv1d& first, const ops::Conv1d& second)
    : x(std::max(
          static_cast<std::size_t>(d.frameCount / 2) * d.block.width,
          first.groupWeightsSize(static_cast<std::size_t>(d.frameCount / 2) * d.block.width))),
      blocks(d.block, d.frameCount / 2, type,
             std::max(first.inputSize(d.frameCount),
                      second.groupWeightsSize(second.inputSize(d.frameCount))) *
                 sizeof(float),
             second.inputSize(d.frameCount) * sizeof(float)) {}

MLDictionaryFeatureProvider AudioEncoder::predict(const MLFeatureProvider& inputs) const {
  // The decoder's values of windows whose encoder output is gone leave before this window's
  // output comes.
  CrossAttentionCache::dropExpired();
  MLDictionaryFeatureProvider outputs;
  outputs.set("encoder_output_embeds",
              MLFeatureValue(encode(networks::inputArray(inputs, "melspectrogram_features"))));
  return outputs;
}

std::shared_ptr<MLMultiArray> AudioEncoder::encode(const MLMultiArray& features) const {
  const int width = dimensions_.block.width;
  const int frameCount = dimensions_.frameCount;
  // The stride-2 convolution fixes the output length used by the blocks and by the output array.
  const int length = conv2_.outputLength(frameCount);
  const auto workspace = workspaces_.take(
      [&] { return std::make_unique<Workspace>(dimensions_, type_, conv1_, conv2_); });
  float* x = workspace->x.data();
  // The convolutions' inputs, each row put in place as it is made, and their weights widened,
  // each where nothing else is yet: the first's input and the second's weights take the blocks'
  // normalised rows in turn, the first's weights the residual stream. The second's weights are
  // widened in groups no larger than its input, the window's largest buffer (all of them at once
  // would make the larger models' windows take a third more memory).
  float* input = reinterpret_cast<float*>(workspace->blocks.normed.data());
  float* secondInput = reinterpret_cast<float*>(workspace->blocks.shared.data());
  // Each convolution input gets its padding before the callbacks place rows into it.
  conv1_.pad(frameCount, input);
  conv2_.pad(frameCount, secondInput);
  networks::channelRows(networks::halfBits(features), dimensions_.melCount, frameCount,
                        [&](int t, const float* row) {
                          conv1_.place(row, t, 0, dimensions_.melCount, frameCount, input);
                        });
  // The first convolution uses x as room for its widened weights and hands over its output in
  // pieces of rows and columns. These pieces go straight into the second's input, and x is free
  // again once it returns.
  conv1_.apply(input, frameCount, x, workspace->x.size(),
               [&](int first, int rows, int column, int columns, const float* out) {
                 for (int r = 0; r < rows; ++r)
                   conv2_.place(out + static_cast<std::size_t>(r) * columns, first + r, column,
                                columns, frameCount, secondInput);
               });
  // The second convolution widens its weights into the first's input buffer, which is no longer
  // needed. Each output piece becomes positions plus convolution output in x, the start of the
  // residual stream.
  conv2_.apply(secondInput, frameCount, input, conv2_.inputSize(frameCount),
               [&](int first, int rows, int column, int columns, const float* out) {
                 for (int r = 0; r < rows; ++r) {
                   const std::size_t at = static_cast<std::size_t>(first + r) * width + column;
                   std::copy_n(positions_ + at, columns, x + at);
                   kernels::addInPlace(x + at, out + static_cast<std::size_t>(r) * columns,
                                       static_cast<std::size_t>(columns));
                 }
               });
  // Only the first block's normalize is called here. Each block's apply is then given the next
  // block, or null for the last.
  if (!blocks_.empty()) blocks_.front().normalize(x, 0, length, workspace->blocks);
  for (std::size_t i = 0; i < blocks_.size(); ++i)
    blocks_[i].apply(x, length, workspace->blocks,
                     i + 1 < blocks_.size() ? &blocks_[i + 1] : nullptr);
  auto output = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, width, 1, length},
                                               MLMultiArrayDataType::float16);
  // The final norm writes binary16 straight into the array's memory in [width, length] order,
  // matching the shape [1, width, 1, length].
  normedChannels(norm_, x, length, width, networks::halfBits(*output));
  return output;
}

}  // namespace platform::ml
