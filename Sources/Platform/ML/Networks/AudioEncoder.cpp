#include "Platform/ML/Networks/AudioEncoder.h"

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

// A convolution in float32, its matrix borrowed from the weights file.
ops::Conv1d convolution(const layers::Weights& weights, const std::string& name, int out, int in,
                        int stride) {
  return {std::make_unique<kernels::PackedMatrix>(weights.matrix(name + ".weight", {out, 3, in}),
                                                  kernels::DnnlType::f32),
          weights.floats(name + ".bias", {out}), out, in, stride};
}

// Where the second convolution's columns start, in floats, after the first's.
std::size_t secondColumnsOffset(int melCount, int frameCount) {
  constexpr std::size_t kLine = 16;
  return (static_cast<std::size_t>(frameCount) * 3 * melCount + kLine - 1) / kLine * kLine;
}

// The features[channels, length] in binary16, row by row, each handed to place(row, t): a block
// of steps at a time, a channel's run widened at once.
template <class Place>
void featureRows(const std::uint16_t* features, int channels, int length, const Place& place) {
  constexpr int kSteps = 64;
  kernels::parallelFor(
      (length + kSteps - 1) / kSteps, 1, [&](std::int64_t begin, std::int64_t end) {
        thread_local kernels::FloatBuffer widened, row;
        widened.resize(static_cast<std::size_t>(channels) * kSteps);
        row.resize(static_cast<std::size_t>(channels));
        for (auto block = begin; block < end; ++block) {
          const int first = static_cast<int>(block) * kSteps;
          const int steps = std::min(kSteps, length - first);
          for (int c = 0; c < channels; ++c)
            kernels::halfToFloat(features + static_cast<std::size_t>(c) * length + first,
                                 widened.data() + static_cast<std::size_t>(c) * kSteps,
                                 static_cast<std::size_t>(steps));
          for (int t = 0; t < steps; ++t) {
            for (int c = 0; c < channels; ++c)
              row[c] = widened[static_cast<std::size_t>(c) * kSteps + t];
            place(row.data(), first + t);
          }
        }
      });
}

// out[width, length] in binary16 = the normalised rows x[length, width], turned: a block of rows
// normalised at a time and written out from the cache.
void normedChannels(const ops::LayerNorm& norm, const float* x, int length, int width,
                    std::uint16_t* out) {
  constexpr int kSteps = 32;
  kernels::parallelFor(
      (length + kSteps - 1) / kSteps, 1, [&](std::int64_t begin, std::int64_t end) {
        thread_local kernels::FloatBuffer normed, column;
        normed.resize(static_cast<std::size_t>(kSteps) * width);
        column.resize(kSteps);
        for (auto block = begin; block < end; ++block) {
          const int first = static_cast<int>(block) * kSteps;
          const int steps = std::min(kSteps, length - first);
          norm.apply(x + static_cast<std::size_t>(first) * width, steps, normed.data());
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
  positions_ = weights.floats("positions", {dimensions_.frameCount / 2, width});
  blocks_.reserve(dimensions_.layerCount);
  for (int i = 0; i < dimensions_.layerCount; ++i)
    blocks_.emplace_back(weights, "layers." + std::to_string(i), dimensions_.block, type_);
  norm_ = weights.layerNorm("norm", width);
}

AudioEncoder::Workspace::Workspace(const Dimensions& d, kernels::DnnlType type)
    : x(static_cast<std::size_t>(d.frameCount / 2) * d.block.width),
      blocks(d.block, d.frameCount / 2, type,
             (secondColumnsOffset(d.melCount, d.frameCount) +
              static_cast<std::size_t>(d.frameCount / 2) * 3 * d.block.width) *
                 sizeof(float)) {}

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
  const int length = conv2_.outputLength(frameCount);
  const auto workspace =
      workspaces_.take([&] { return std::make_unique<Workspace>(dimensions_, type_); });
  float* x = workspace->x.data();
  // The convolutions' columns: each output step's three input rows side by side, put in place
  // as the rows are made.
  float* columns = reinterpret_cast<float*>(workspace->blocks.shared.data());
  float* secondColumns = columns + secondColumnsOffset(dimensions_.melCount, frameCount);
  conv1_.pad(frameCount, columns);
  conv2_.pad(frameCount, secondColumns);
  featureRows(networks::halfBits(features), dimensions_.melCount, frameCount,
              [&](const float* row, int t) {
                conv1_.place(row, t, 0, dimensions_.melCount, frameCount, columns);
              });
  const int panelWidth = conv1_.weight->panelWidth();
  conv1_.apply(
      columns, frameCount, [&](std::size_t, int first, int rows, int panel, const void* out) {
        const int count = conv1_.weight->panelColumns(panel);
        for (int r = 0; r < rows; ++r)
          conv2_.place(static_cast<const float*>(out) + static_cast<std::size_t>(r) * count,
                       first + r, panel * panelWidth, count, frameCount, secondColumns);
      });
  conv2_.apply(secondColumns, frameCount, kernels::addedTo(*conv2_.weight, positions_, x));
  for (const auto& block : blocks_) block.apply(x, length, workspace->blocks);
  auto output = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, width, 1, length},
                                               MLMultiArrayDataType::float16);
  normedChannels(norm_, x, length, width, networks::halfBits(*output));
  return output;
}

}  // namespace platform::ml
