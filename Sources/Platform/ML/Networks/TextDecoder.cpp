#include "Platform/ML/Networks/TextDecoder.h"

#include <algorithm>
#include <string>

#include "Platform/ML/Kernels/Blas.h"
#include "Platform/ML/Kernels/VectorMath.h"
#include "Platform/ML/MLModelError.h"
#include "Platform/ML/Networks/NetworkFeatures.h"

namespace platform::ml {

namespace {

// Encoder outputs kept with their cross-attention keys and values: enough for several
// transcriptions decoding at once.
constexpr std::size_t kCrossCacheCapacity = 4;

// Buffers of one thread's decoding steps, kept between steps so that a step allocates only
// its outputs.
struct StepWorkspace {
  std::vector<float> x, keyUpdates, valueUpdates, probabilities, alignment, logits;
  ops::CacheColumns columns;
  layers::DecoderBlock::Workspace block;
};

StepWorkspace& stepWorkspace() {
  thread_local StepWorkspace workspace;
  return workspace;
}

std::int64_t integer(const nlohmann::json& hp, const char* name) { return hp.at(name).get<std::int64_t>(); }

}  // namespace

MLModelDescription TextDecoder::expectedDescription(const nlohmann::json& hp) {
  const std::int64_t width = integer(hp, "d_model");
  const std::int64_t cacheWidth = integer(hp, "layers") * width;
  const std::int64_t cacheLength = integer(hp, "cache_length");
  const std::int64_t encoderLength = integer(hp, "encoder_length");
  using enum MLMultiArrayDataType;
  MLModelDescription d;
  d.addInput(MLFeatureDescription::multiArray("input_ids", int32, {1}));
  d.addInput(MLFeatureDescription::multiArray("cache_length", int32, {1}));
  d.addInput(MLFeatureDescription::multiArray("key_cache", float16, {1, cacheWidth, 1, cacheLength}));
  d.addInput(MLFeatureDescription::multiArray("value_cache", float16, {1, cacheWidth, 1, cacheLength}));
  d.addInput(MLFeatureDescription::multiArray("kv_cache_update_mask", int32, {1, cacheLength}));
  d.addInput(MLFeatureDescription::multiArray("encoder_output_embeds", float16, {1, width, 1, encoderLength}));
  d.addInput(MLFeatureDescription::multiArray("decoder_key_padding_mask", float16, {1, cacheLength}));
  d.addOutput(MLFeatureDescription::multiArray("logits", float16, {1, 1, integer(hp, "vocab_size")}));
  d.addOutput(MLFeatureDescription::multiArray("key_cache_updates", float16, {1, cacheWidth, 1, 1}));
  d.addOutput(MLFeatureDescription::multiArray("value_cache_updates", float16, {1, cacheWidth, 1, 1}));
  if (!hp.value("alignment_heads", nlohmann::json::array()).empty())
    d.addOutput(MLFeatureDescription::multiArray("alignment_heads_weights", float16, {1, encoderLength}));
  return d;
}

std::unique_ptr<const Network> TextDecoder::make(const NetworkSpec& spec) {
  return std::make_unique<TextDecoder>(spec);
}

TextDecoder::TextDecoder(const NetworkSpec& spec)
    : dimensions_{static_cast<int>(integer(spec.hyperparameters, "d_model")),
                  static_cast<int>(integer(spec.hyperparameters, "heads")),
                  static_cast<int>(integer(spec.hyperparameters, "ffn_dim"))},
      vocabularySize_(static_cast<int>(integer(spec.hyperparameters, "vocab_size"))),
      maxPositions_(static_cast<int>(integer(spec.hyperparameters, "max_positions"))),
      cacheLength_(static_cast<int>(integer(spec.hyperparameters, "cache_length"))),
      encoderLength_(static_cast<int>(integer(spec.hyperparameters, "encoder_length"))),
      crossCache_(kCrossCacheCapacity) {
  const int layerCount = static_cast<int>(integer(spec.hyperparameters, "layers"));
  for (const auto& head : spec.hyperparameters.value("alignment_heads", nlohmann::json::array())) {
    const int layer = head.at(0).get<int>();
    const int index = head.at(1).get<int>();
    if (layer < 0 || layer >= layerCount || index < 0 || index >= dimensions_.heads)
      throw MLModelError(MLModelError::Case::invalidModel,
                         "TextDecoder alignment head [" + std::to_string(layer) + ", " + std::to_string(index) +
                             "] is outside its " + std::to_string(layerCount) + " layers of " +
                             std::to_string(dimensions_.heads) + " heads");
    alignmentHeads_.emplace_back(layer, index);
  }
  const layers::Weights weights(*spec.weights);
  embedTokens_ = weights.floats("embed_tokens", {vocabularySize_, dimensions_.width});
  positions_ = weights.floats("positions", {maxPositions_, dimensions_.width});
  blocks_.reserve(layerCount);
  for (int i = 0; i < layerCount; ++i) blocks_.emplace_back(weights, "layers." + std::to_string(i), dimensions_);
  norm_ = weights.layerNorm("norm", dimensions_.width);
}

void TextDecoder::computeCrossKeysValues(const MLMultiArray& encoderOutput, std::vector<float>& keysValues) const {
  const int width = dimensions_.width;
  std::vector<float> channels(static_cast<std::size_t>(width) * encoderLength_);
  kernels::halfToFloat(networks::halfBits(encoderOutput), channels.data(), channels.size());
  std::vector<float> positions(channels.size());
  networks::transpose(channels.data(), width, encoderLength_, positions.data());
  const std::size_t perLayer = static_cast<std::size_t>(encoderLength_) * 2 * width;
  keysValues.resize(perLayer * blocks_.size());
  for (std::size_t l = 0; l < blocks_.size(); ++l)
    blocks_[l].crossKeysValues(positions.data(), encoderLength_, keysValues.data() + l * perLayer);
}

MLDictionaryFeatureProvider TextDecoder::predict(const MLFeatureProvider& inputs) const {
  const int width = dimensions_.width;
  const int token = networks::inputArray(inputs, "input_ids").data<std::int32_t>()[0];
  const int position = networks::inputArray(inputs, "cache_length").data<std::int32_t>()[0];
  if (token < 0 || token >= vocabularySize_)
    throw MLModelError(MLModelError::Case::invalidInput, "TextDecoder input_ids holds " + std::to_string(token) +
                                                             ", outside the vocabulary of " +
                                                             std::to_string(vocabularySize_));
  if (position < 0 || position >= maxPositions_)
    throw MLModelError(MLModelError::Case::invalidInput, "TextDecoder cache_length holds " +
                                                             std::to_string(position) + ", expected 0 to " +
                                                             std::to_string(maxPositions_ - 1));
  const std::uint16_t* keyCache = networks::halfBits(networks::inputArray(inputs, "key_cache"));
  const std::uint16_t* valueCache = networks::halfBits(networks::inputArray(inputs, "value_cache"));

  StepWorkspace& w = stepWorkspace();
  w.columns.read(networks::halfBits(networks::inputArray(inputs, "decoder_key_padding_mask")),
                 networks::inputArray(inputs, "kv_cache_update_mask").data<std::int32_t>(), cacheLength_);
  const auto keysValues = crossCache_.valuesFor(
      networks::inputArray(inputs, "encoder_output_embeds"),
      [this](const MLMultiArray& output, std::vector<float>& values) { computeCrossKeysValues(output, values); });

  const std::size_t cacheWidth = blocks_.size() * width;
  w.x.assign(embedTokens_ + static_cast<long>(token) * width, embedTokens_ + static_cast<long>(token + 1) * width);
  kernels::addInPlace(w.x.data(), positions_ + static_cast<long>(position) * width, width);
  w.keyUpdates.resize(cacheWidth);
  w.valueUpdates.resize(cacheWidth);
  w.probabilities.resize(static_cast<std::size_t>(dimensions_.heads) * encoderLength_);
  w.alignment.assign(encoderLength_, 0.0f);
  const std::size_t perLayer = static_cast<std::size_t>(encoderLength_) * 2 * width;
  for (std::size_t l = 0; l < blocks_.size(); ++l) {
    const long rows = static_cast<long>(l) * width * cacheLength_;
    const layers::LayerCache cache{keyCache + rows, valueCache + rows, cacheLength_, &w.columns};
    blocks_[l].apply(w.x.data(), cache, keysValues->data() + l * perLayer, encoderLength_, w.block,
                     w.keyUpdates.data() + l * width, w.valueUpdates.data() + l * width, w.probabilities.data());
    for (const auto& [layer, head] : alignmentHeads_)
      if (layer == static_cast<int>(l))
        kernels::addInPlace(w.alignment.data(), w.probabilities.data() + static_cast<long>(head) * encoderLength_,
                            encoderLength_);
  }
  norm_.apply(w.x.data(), 1, w.x.data());
  w.logits.resize(vocabularySize_);
  kernels::gemv(kernels::Transpose::no, vocabularySize_, width, 1, embedTokens_, width, w.x.data(), 0,
                w.logits.data());

  MLDictionaryFeatureProvider outputs;
  outputs.set("logits", MLFeatureValue(networks::halfArray({1, 1, vocabularySize_}, w.logits.data())));
  const auto cacheRows = static_cast<std::int64_t>(cacheWidth);
  outputs.set("key_cache_updates", MLFeatureValue(networks::halfArray({1, cacheRows, 1, 1}, w.keyUpdates.data())));
  outputs.set("value_cache_updates",
              MLFeatureValue(networks::halfArray({1, cacheRows, 1, 1}, w.valueUpdates.data())));
  if (!alignmentHeads_.empty()) {
    const float scale = 1.0f / static_cast<float>(alignmentHeads_.size());
    for (float& value : w.alignment) value *= scale;
    outputs.set("alignment_heads_weights",
                MLFeatureValue(networks::halfArray({1, encoderLength_}, w.alignment.data())));
  }
  return outputs;
}

}  // namespace platform::ml
