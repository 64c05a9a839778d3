#include "Platform/ML/Networks/AudioEncoder.h"

#include "Platform/ML/Kernels/VectorMath.h"
#include "Platform/ML/Networks/NetworkFeatures.h"
#include "Platform/ML/Ops/Gelu.h"

namespace platform::ml {

namespace {

layers::EncoderDimensions dimensionsOf(const nlohmann::json& hp) {
  return {hp.at("d_model").get<int>(), hp.at("heads").get<int>(), hp.at("ffn_dim").get<int>()};
}

ops::Conv1d convolution(const layers::Weights& weights, const std::string& name, int out, int in, int stride) {
  return {weights.floats(name + ".weight", {out, 3, in}), weights.floats(name + ".bias", {out}), out, in, stride};
}

}  // namespace

MLModelDescription AudioEncoder::expectedDescription(const nlohmann::json& hp) {
  const auto frames = hp.at("n_frames").get<std::int64_t>();
  MLModelDescription description;
  description.addInput(MLFeatureDescription::multiArray(
      "melspectrogram_features", MLMultiArrayDataType::float16, {1, hp.at("n_mels").get<std::int64_t>(), 1, frames}));
  description.addOutput(MLFeatureDescription::multiArray(
      "encoder_output_embeds", MLMultiArrayDataType::float16, {1, hp.at("d_model").get<std::int64_t>(), 1, frames / 2}));
  return description;
}

std::unique_ptr<const Network> AudioEncoder::make(const NetworkSpec& spec) {
  return std::make_unique<AudioEncoder>(spec);
}

AudioEncoder::AudioEncoder(const NetworkSpec& spec)
    : melCount_(spec.hyperparameters.at("n_mels").get<int>()),
      frameCount_(spec.hyperparameters.at("n_frames").get<int>()),
      dimensions_(dimensionsOf(spec.hyperparameters)) {
  const layers::Weights weights(*spec.weights);
  const int width = dimensions_.width;
  conv1_ = convolution(weights, "conv1", width, melCount_, 1);
  conv2_ = convolution(weights, "conv2", width, width, 2);
  positions_ = weights.floats("positions", {frameCount_ / 2, width});
  const int layerCount = spec.hyperparameters.at("layers").get<int>();
  blocks_.reserve(layerCount);
  for (int i = 0; i < layerCount; ++i) blocks_.emplace_back(weights, "layers." + std::to_string(i), dimensions_);
  norm_ = weights.layerNorm("norm", width);
}

MLDictionaryFeatureProvider AudioEncoder::predict(const MLFeatureProvider& inputs) const {
  const int width = dimensions_.width;
  const int length = conv2_.outputLength(frameCount_);
  const MLMultiArray& features = networks::inputArray(inputs, "melspectrogram_features");

  std::vector<float> mel(static_cast<std::size_t>(melCount_) * frameCount_);
  kernels::halfToFloat(networks::halfBits(features), mel.data(), mel.size());
  std::vector<float> frames(mel.size());
  networks::transpose(mel.data(), melCount_, frameCount_, frames.data());

  std::vector<float> convolved(static_cast<std::size_t>(frameCount_) * width);
  conv1_.apply(frames.data(), frameCount_, convolved.data());
  ops::gelu(convolved.data(), convolved.size());
  std::vector<float> x(static_cast<std::size_t>(length) * width);
  conv2_.apply(convolved.data(), frameCount_, x.data());
  ops::gelu(x.data(), x.size());
  kernels::addInPlace(x.data(), positions_, x.size());

  layers::EncoderBlock::Workspace workspace(dimensions_, length);
  for (const auto& block : blocks_) block.apply(x.data(), length, workspace);
  norm_.apply(x.data(), length, x.data());

  std::vector<float> channels(x.size());
  networks::transpose(x.data(), length, width, channels.data());
  MLDictionaryFeatureProvider outputs;
  outputs.set("encoder_output_embeds", MLFeatureValue(networks::halfArray({1, width, 1, length}, channels.data())));
  return outputs;
}

}  // namespace platform::ml
