/*
 * Runs one step of the text decoder: from a token, its position, the caller's self-attention
 * caches and the encoder output it makes logits, each layer's new cache column and, when alignment
 * heads are listed, their averaged weights. Dimensions::read validates the hyperparameters; at
 * reduced precision the constructor swaps in an int8 vocabulary and, where bf16 products exist,
 * bfloat16 cross-attention projections. Cross-attention keys and values depend only on the encoder
 * output, so predict takes them from crossCache_, which calls computeCrossKeysValues once per
 * output. Per-thread StepWorkspace buffers and StepThreading decide step by step whether the
 * layers run in parallel.
 */
#include "Platform/ML/Networks/TextDecoder.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "Platform/ML/Kernels/Blas.h"
#include "Platform/ML/Kernels/MatrixProducts.h"
#include "Platform/ML/Kernels/Threads.h"
#include "Platform/ML/Kernels/VectorMath.h"
#include "Platform/ML/MLModelError.h"
#include "Platform/ML/Networks/Hyperparameters.h"
#include "Platform/ML/Networks/NetworkFeatures.h"
#include "Platform/ML/Networks/StepThreading.h"

namespace platform::ml {

namespace {

// Encoder outputs kept with their cross-attention keys and values: as many as the engine decodes
// at once by default.
constexpr std::size_t kCrossCacheCapacity = 16;

// Buffers of one thread's decoding steps, kept between steps so that a step allocates only
// its outputs.
struct StepWorkspace {
  // Sizes per step: x is width, the updates layers·width, probabilities heads·encoderLength,
  // alignment encoderLength, logits vocab_size; all are resized each step.
  std::vector<float> x, keyUpdates, valueUpdates, probabilities, alignment, logits;
  ops::CacheColumns columns;
  layers::DecoderBlock::Workspace block;
  // Compared with the decoder in predict: a thread that last stepped another decoder starts its
  // timings afresh.
  const void* decoder = nullptr;  // whose steps `threading` has timed
  StepThreading threading;
  std::uint64_t loadChanges = 0;  // kernels::loadChanges() when `threading` began
};

StepWorkspace& stepWorkspace() {
  // One per thread, so concurrent predictions on different threads never share buffers and need no
  // lock.
  thread_local StepWorkspace workspace;
  return workspace;
}

// The output widened, still channel-major: the products take it transposed.
kernels::FloatBuffer channelsOf(const MLMultiArray& encoderOutput) {
  // width × encoderLength floats, e.g. 384 × 1500 = 576000.
  kernels::FloatBuffer channels(static_cast<std::size_t>(encoderOutput.count()));
  kernels::halfToFloat(networks::halfBits(encoderOutput), channels.data(), channels.size());
  return channels;
}

}  // namespace

TextDecoder::Dimensions TextDecoder::Dimensions::read(const nlohmann::json& hp) {
  constexpr const char* kind = "TextDecoder";
  // Layers and heads are capped at 1024, width at 65536, ffn_dim at 2^18, the other counts at the
  // default 2^24.
  Dimensions d{networks::positive(hp, "layers", kind, 1 << 10),
               networks::positive(hp, "vocab_size", kind),
               networks::positive(hp, "max_positions", kind),
               networks::positive(hp, "cache_length", kind),
               networks::positive(hp, "encoder_length", kind),
               {networks::positive(hp, "d_model", kind, 1 << 16),
                networks::positive(hp, "heads", kind, 1 << 10),
                networks::positive(hp, "ffn_dim", kind, 1 << 18)},
               {}};
  // The head size is width / heads, e.g. 384 / 6 = 64; a remainder would leave columns outside
  // every head.
  networks::require(d.block.width % d.block.heads == 0, kind,
                    std::to_string(d.block.heads) + " heads do not divide the width " +
                        std::to_string(d.block.width));
  // A step's position must have a learned embedding: cache columns past max_positions could
  // never be used, only allocated and read by every transcription.
  networks::require(d.cacheLength <= d.maxPositions, kind,
                    "cache_length " + std::to_string(d.cacheLength) + " is more than the " +
                        std::to_string(d.maxPositions) + " learned positions (max_positions)");
  // alignment_heads is optional; each entry is [layer, head]. A pair listed twice is summed twice
  // and counted twice in predict's average.
  for (const auto& head : hp.value("alignment_heads", nlohmann::json::array())) {
    const int layer = head.at(0).get<int>();
    const int index = head.at(1).get<int>();
    networks::require(layer >= 0 && layer < d.layerCount && index >= 0 && index < d.block.heads,
                      kind,
                      "alignment head [" + std::to_string(layer) + ", " + std::to_string(index) +
                          "] is outside its " + std::to_string(d.layerCount) + " layers of " +
                          std::to_string(d.block.heads) + " heads");
    d.alignmentHeads.emplace_back(layer, index);
  }
  return d;
}

MLModelDescription TextDecoder::expectedDescription(const nlohmann::json& hp) {
  const auto d = Dimensions::read(hp);
  const std::int64_t width = d.block.width;
  // The self-attention caches stack every layer's width: 4 layers of 384 give 1536 rows, each
  // cache_length columns long.
  const std::int64_t cacheWidth = static_cast<std::int64_t>(d.layerCount) * width;
  const std::int64_t cacheLength = d.cacheLength;
  const std::int64_t encoderLength = d.encoderLength;
  using enum MLMultiArrayDataType;
  MLModelDescription description;
  description.addInput(MLFeatureDescription::multiArray("input_ids", int32, {1}));
  description.addInput(MLFeatureDescription::multiArray("cache_length", int32, {1}));
  description.addInput(
      MLFeatureDescription::multiArray("key_cache", float16, {1, cacheWidth, 1, cacheLength}));
  description.addInput(
      MLFeatureDescription::multiArray("value_cache", float16, {1, cacheWidth, 1, cacheLength}));
  description.addInput(
      MLFeatureDescription::multiArray("kv_cache_update_mask", int32, {1, cacheLength}));
  description.addInput(MLFeatureDescription::multiArray("encoder_output_embeds", float16,
                                                        {1, width, 1, encoderLength}));
  description.addInput(
      MLFeatureDescription::multiArray("decoder_key_padding_mask", float16, {1, cacheLength}));
  description.addOutput(
      MLFeatureDescription::multiArray("logits", float16, {1, 1, d.vocabularySize}));
  description.addOutput(
      MLFeatureDescription::multiArray("key_cache_updates", float16, {1, cacheWidth, 1, 1}));
  description.addOutput(
      MLFeatureDescription::multiArray("value_cache_updates", float16, {1, cacheWidth, 1, 1}));
  // Declared only with alignment heads, as predict sets this output only then.
  if (!d.alignmentHeads.empty())
    description.addOutput(
        MLFeatureDescription::multiArray("alignment_heads_weights", float16, {1, encoderLength}));
  return description;
}

std::unique_ptr<const Network> TextDecoder::make(const NetworkParts& parts) {
  return std::make_unique<TextDecoder>(parts);
}

TextDecoder::TextDecoder(const NetworkParts& parts)
    : dimensions_(Dimensions::read(parts.hyperparameters)),
      halfCrossKeysValues_(parts.computeUnits != MLComputeUnits::cpuOnly),
      crossCache_(kCrossCacheCapacity) {
  const layers::Weights weights(*parts.weights);
  const int width = dimensions_.block.width;
  embedTokens_ = weights.matrix("embed_tokens", dimensions_.vocabularySize, width);
  positions_ = weights.floats("positions", {dimensions_.maxPositions, width});
  const auto precision = layers::precisionFor(parts.computeUnits);
  blocks_.reserve(dimensions_.layerCount);
  for (int i = 0; i < dimensions_.layerCount; ++i)
    blocks_.emplace_back(weights, "layers." + std::to_string(i), dimensions_.block, precision);
  norm_ = weights.layerNorm("norm", width);
  // Logits use the embedding matrix itself unless reduced precision swaps in its int8 copy below.
  logitsWeights_ = embedTokens_;
  if (precision == layers::WeightPrecision::reduced) {
    // The vocabulary holds about a third of a step's weights. A step's token row is read from the
    // file again, a page at a time.
    logitsWeights_ = roundedLogitsWeights_.emplace(embedTokens_, kernels::Int8Product::rows).view();
    weights.release(embedTokens_);
    // Without bf16 products roundedCrossKeysValues_ stays empty and computeCrossKeysValues reads
    // the layers' own float weights.
    if (kernels::bf16ProductsAvailable()) {
      // In panels of whole heads, which the int8 values are rounded by.
      const int headSize = width / dimensions_.block.heads;
      for (const auto& block : blocks_) {
        const kernels::Matrix source = block.crossKeysValues().weight;
        roundedCrossKeysValues_.push_back(std::make_unique<kernels::PackedMatrix>(
            source, kernels::DnnlType::bf16, kernels::Packing{.unit = headSize}));
        weights.release(source);
      }
    }
  }
  // Asks glibc to hand heap memory freed while loading back to the system.
  malloc_trim(0);
}

void TextDecoder::computeCrossKeysValues(const MLMultiArray& encoderOutput,
                                         CrossAttentionCache::Values& keysValues) const {
  const int length = dimensions_.encoderLength;
  const int width = dimensions_.block.width;
  const std::size_t perLayer = crossElementsPerLayer();
  std::vector<kernels::BiasedMatrix> projections;
  projections.reserve(blocks_.size());
  // One projection per layer: the bf16 packing where one was made, the float weight otherwise; the
  // bias is the layer's either way.
  for (std::size_t l = 0; l < blocks_.size(); ++l)
    projections.push_back({roundedCrossKeysValues_.empty() ? blocks_[l].crossKeysValues().weight
                                                           : roundedCrossKeysValues_[l]->view(),
                           blocks_[l].crossKeysValues().bias});
  // All layers in one pass, tile by tile: binary16 keys are narrowed and int8 values rounded while
  // the tile is in cache. Each head's keys and values are kept as runs of their own, which the
  // step reads in order.
  const int headSize = dimensions_.block.width / dimensions_.block.heads;
  if (halfCrossKeysValues_) {
    // The values, weighed by probabilities, take int8's rounding with little effect (the keys
    // would move the alignment weights too far). A window's values are computed into those of an
    // earlier window where they can, already mapped.
    keysValues.halves.resize(perLayer * blocks_.size());
    auto& rounded = keysValues.roundedValues;
    // One int8 matrix per layer and head, encoderLength × headSize: 4 layers of 6 heads give 24 of
    // 1500 × 64. Matrices already of that shape, as in a spare from an earlier window, are kept
    // and overwritten.
    rounded.resize(blocks_.size() * dimensions_.block.heads);
    for (auto& head : rounded)
      if (head.view().rows != length || head.view().columns != headSize)
        head = kernels::Int8Matrix(length, headSize, kernels::Int8Product::transposed);
    // The packed bf16 path takes rows, not channels: channelRows transposes the channel-major
    // output while converting each row to bfloat16.
    if (!roundedCrossKeysValues_.empty()) {
      // The output's rows rounded to bfloat16 straight from binary16.
      kernels::HalfBuffer rows(static_cast<std::size_t>(length) * width);
      networks::channelRows(
          networks::halfBits(encoderOutput), width, length, [&](int t, const float* row) {
            kernels::floatToBf16(row, rows.data() + static_cast<std::size_t>(t) * width,
                                 static_cast<std::size_t>(width));
          });
      kernels::matrixProducts(length, rows.data(), projections, headSize, keysValues.halves.data(),
                              rounded);
      // The products below are the path without bf16 packings.
      return;
    }
    kernels::matrixProducts(length, channelsOf(encoderOutput).data(), projections, headSize,
                            keysValues.halves.data(), rounded);
  } else {
    keysValues.floats.resize(perLayer * blocks_.size());
    kernels::matrixProducts(length, channelsOf(encoderOutput).data(), projections, headSize,
                            keysValues.floats.data());
  }
}

// E.g. 1500 × 384 = 576000 elements per layer in binary16, 1152000 in float32.
std::size_t TextDecoder::crossElementsPerLayer() const {
  // With its values in int8, a layer keeps only its keys in binary16.
  return static_cast<std::size_t>(dimensions_.encoderLength) * (halfCrossKeysValues_ ? 1 : 2) *
         dimensions_.block.width;
}

MLDictionaryFeatureProvider TextDecoder::predict(const MLFeatureProvider& inputs) const {
  const int width = dimensions_.block.width;
  // Both inputs are single int32 values; the token picks a row of embed_tokens and the position a
  // row of positions, so each is checked against its table before use.
  const int token = networks::inputArray(inputs, "input_ids").data<std::int32_t>()[0];
  const int position = networks::inputArray(inputs, "cache_length").data<std::int32_t>()[0];
  if (token < 0 || token >= dimensions_.vocabularySize)
    throw MLModelError(MLModelError::Case::invalidInput,
                       "TextDecoder input_ids holds " + std::to_string(token) +
                           ", outside the vocabulary of " +
                           std::to_string(dimensions_.vocabularySize));
  if (position < 0 || position >= dimensions_.maxPositions)
    throw MLModelError(MLModelError::Case::invalidInput,
                       "TextDecoder cache_length holds " + std::to_string(position) +
                           ", expected 0 to " + std::to_string(dimensions_.maxPositions - 1));
  const std::uint16_t* keyCache = networks::halfBits(networks::inputArray(inputs, "key_cache"));
  const std::uint16_t* valueCache = networks::halfBits(networks::inputArray(inputs, "value_cache"));

  // Reads the padding and update masks for cache_length columns into this thread's columns.
  StepWorkspace& w = stepWorkspace();
  w.columns.read(networks::halfBits(networks::inputArray(inputs, "decoder_key_padding_mask")),
                 networks::inputArray(inputs, "kv_cache_update_mask").data<std::int32_t>(),
                 dimensions_.cacheLength);
  // Computed only on the cache's first sight of this output; the returned pointer keeps the values
  // alive for the whole step even if the cache drops them meanwhile.
  const auto keysValues = crossCache_.valuesFor(
      networks::sharedInputArray(inputs, "encoder_output_embeds"),
      [this](const MLMultiArray& output, CrossAttentionCache::Values& values) {
        computeCrossKeysValues(output, values);
      });

  // Timings start again when the thread moves to another decoder or kernels::loadChanges() differs
  // from its value when they began, since earlier times no longer compare.
  if (w.decoder != this || w.loadChanges != kernels::loadChanges()) {
    w.decoder = this;
    w.loadChanges = kernels::loadChanges();
    w.threading = {};
  }
  // With a single thread there is nothing to choose, so steps are neither chosen nor recorded.
  const bool timed = kernels::threadCount() > 1;
  std::optional<kernels::SerialLoops> alone;
  // alone is made only when the serial way is chosen, and lives until predict returns.
  if (timed && !w.threading.nextInParallel()) alone.emplace();
  // Timing starts after the cross-cache lookup, so a window's first step, which computes the keys
  // and values, is not charged to the way it took.
  const auto start = std::chrono::steady_clock::now();

  const std::size_t cacheWidth = blocks_.size() * width;
  w.x.resize(width);
  // x starts as the token's embedding plus its position's; both indices were checked above.
  kernels::matrixRow(embedTokens_, token, w.x.data());
  kernels::addInPlace(w.x.data(), positions_ + static_cast<long>(position) * width, width);
  w.keyUpdates.resize(cacheWidth);
  w.valueUpdates.resize(cacheWidth);
  w.probabilities.resize(static_cast<std::size_t>(dimensions_.block.heads) *
                         dimensions_.encoderLength);
  // Zeroed each step, since alignment heads are summed into it.
  w.alignment.assign(dimensions_.encoderLength, 0.0f);
  const std::size_t perLayer = crossElementsPerLayer();
  const auto& roundedValues = keysValues->roundedValues;
  const auto runLayers = [&](const auto* crossKeysValues) {
    for (std::size_t l = 0; l < blocks_.size(); ++l) {
      // Layer l's rows begin l · width · cacheLength halves into each cache, which stacks layers
      // of width rows of cacheLength columns.
      const long rows = static_cast<long>(l) * width * dimensions_.cacheLength;
      const layers::LayerCache cache{keyCache + rows, valueCache + rows, dimensions_.cacheLength,
                                     &w.columns};
      // The block advances x, writes its key and value columns at l·width in the updates, and
      // leaves heads × encoderLength probabilities, which the next layer overwrites.
      blocks_[l].apply(
          w.x.data(), cache, crossKeysValues + l * perLayer,
          roundedValues.empty() ? nullptr : &roundedValues[l * dimensions_.block.heads],
          dimensions_.encoderLength, w.block, w.keyUpdates.data() + l * width,
          w.valueUpdates.data() + l * width, w.probabilities.data());
      // Each alignment head's row is added right after its own layer, before the next block
      // overwrites probabilities.
      for (const auto& [layer, head] : dimensions_.alignmentHeads)
        if (layer == static_cast<int>(l))
          kernels::addInPlace(
              w.alignment.data(),
              w.probabilities.data() + static_cast<long>(head) * dimensions_.encoderLength,
              dimensions_.encoderLength);
    }
  };
  if (halfCrossKeysValues_)
    runLayers(keysValues->halves.data());
  else
    runLayers(keysValues->floats.data());
  norm_.apply(w.x.data(), 1, w.x.data());
  w.logits.resize(dimensions_.vocabularySize);
  // beta 0 overwrites the logits rather than adding to them.
  kernels::matrixVector(logitsWeights_, w.x.data(), /*beta=*/0, w.logits.data());
  // Recorded exactly when nextInParallel was asked, keeping each choice paired with its time.
  if (timed) w.threading.record(std::chrono::steady_clock::now() - start);

  MLDictionaryFeatureProvider outputs;
  // Outputs are new float16 arrays; the workspace floats stay with the thread for its next step.
  outputs.set("logits", MLFeatureValue(networks::halfArray({1, 1, dimensions_.vocabularySize},
                                                           w.logits.data())));
  const auto cacheRows = static_cast<std::int64_t>(cacheWidth);
  outputs.set("key_cache_updates",
              MLFeatureValue(networks::halfArray({1, cacheRows, 1, 1}, w.keyUpdates.data())));
  outputs.set("value_cache_updates",
              MLFeatureValue(networks::halfArray({1, cacheRows, 1, 1}, w.valueUpdates.data())));
  if (!dimensions_.alignmentHeads.empty()) {
    // The summed rows are averaged over the listed heads: with 6, each row counts 1/6.
    const float scale = 1.0f / static_cast<float>(dimensions_.alignmentHeads.size());
    for (float& value : w.alignment) value *= scale;
    outputs.set(
        "alignment_heads_weights",
        MLFeatureValue(networks::halfArray({1, dimensions_.encoderLength}, w.alignment.data())));
  }
  return outputs;
}

}  // namespace platform::ml
