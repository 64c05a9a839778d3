/*
 * Reads a Hugging Face Whisper configuration into WhisperDimensions, writes one back, and supplies
 * float tensors by their public names either from a safetensors file or from a seeded generator.
 * The converter passes a WhisperDimensions and a CheckpointTensors together, asking for each
 * tensor with the shape the dimensions imply. Both tensor sources return plain float vectors
 * whatever the stored type. RandomCheckpoint needs no file, so the same conversion path can build
 * test models from a seed alone.
 */
#include "tools/WhisperCheckpoint.h"

#include <cmath>
#include <random>

#include "Platform/ML/MLModelError.h"

namespace tools {

using platform::ml::MLModelError;
using platform::ml::MLMultiArray;

WhisperDimensions WhisperDimensions::fromJSON(const nlohmann::json& config,
                                              const nlohmann::json& generationConfig) {
  // Fields that are not read here keep their defaults, but melCount's default of 80 is always
  // overwritten by num_mel_bins.
  WhisperDimensions d;
  // at() throws for a missing key and get<int>() for a value of another type; both are
  // nlohmann::json exceptions, which convertWhisperCheckpoint turns into
  // MLModelError(invalidModel).
  d.melCount = config.at("num_mel_bins").get<int>();
  d.width = config.at("d_model").get<int>();
  d.encoderLayers = config.at("encoder_layers").get<int>();
  d.encoderHeads = config.at("encoder_attention_heads").get<int>();
  d.encoderFeedForward = config.at("encoder_ffn_dim").get<int>();
  d.decoderLayers = config.at("decoder_layers").get<int>();
  d.decoderHeads = config.at("decoder_attention_heads").get<int>();
  d.decoderFeedForward = config.at("decoder_ffn_dim").get<int>();
  d.vocabularySize = config.at("vocab_size").get<int>();
  // These two keys are optional: value() falls back to 1500 and 448, the same numbers as the field
  // defaults.
  d.sourcePositions = config.value("max_source_positions", 1500);
  d.targetPositions = config.value("max_target_positions", 448);
  // The networks compute exact GELU on unscaled embeddings; anything else would convert wrongly.
  if (config.value("activation_function", std::string("gelu")) != "gelu" ||
      config.value("scale_embedding", false))
    throw MLModelError(
        MLModelError::Case::invalidModel,
        "Only Whisper checkpoints with the \"gelu\" activation and unscaled embeddings convert, "
        "not " +
            config.value("activation_function", std::string("gelu")) +
            (config.value("scale_embedding", false) ? " with scaled embeddings" : ""));
  // Each entry must be an array of at least two integers, [decoder layer, head]; a shorter entry
  // makes at() throw. The layer and head numbers are not checked against decoderLayers or
  // decoderHeads.
  for (const auto& head : generationConfig.value("alignment_heads", nlohmann::json::array()))
    d.alignmentHeads.emplace_back(head.at(0).get<int>(), head.at(1).get<int>());
  return d;
}

// melCount stays 80 and the position counts stay 1500 and 448, so only the network sizes shrink.
WhisperDimensions WhisperDimensions::tiny(int vocabularySize) {
  WhisperDimensions dimensions;
  dimensions.width = 8;
  dimensions.encoderLayers = dimensions.decoderLayers = 1;
  dimensions.encoderHeads = dimensions.decoderHeads = 2;
  dimensions.encoderFeedForward = dimensions.decoderFeedForward = 16;
  dimensions.vocabularySize = vocabularySize;
  dimensions.alignmentHeads = {{0, 1}};
  return dimensions;
}

// Writes the same keys that fromJSON reads, with a fixed "gelu" activation and unscaled
// embeddings, so the result always passes fromJSON's check. Alignment heads are not part of it;
// makeRandomWhisperModel writes them to generation_config.json.
nlohmann::json WhisperDimensions::configJSON() const {
  return {{"model_type", "whisper"},
          {"architectures", {"WhisperForConditionalGeneration"}},
          {"d_model", width},
          {"encoder_layers", encoderLayers},
          {"encoder_attention_heads", encoderHeads},
          {"encoder_ffn_dim", encoderFeedForward},
          {"decoder_layers", decoderLayers},
          {"decoder_attention_heads", decoderHeads},
          {"decoder_ffn_dim", decoderFeedForward},
          {"num_mel_bins", melCount},
          {"max_source_positions", sourcePositions},
          {"max_target_positions", targetPositions},
          {"vocab_size", vocabularySize},
          {"activation_function", "gelu"},
          {"scale_embedding", false},
          {"torch_dtype", "float32"}};
}

std::vector<float> SafeTensorsCheckpoint::floats(const std::string& name,
                                                 const std::vector<std::int64_t>& shape) const {
  const auto& view = file_->tensor(name);
  // The comparison is exact and includes rank, so a [8] tensor asked for as [1, 8] is rejected.
  if (view.shape != shape)
    throw MLModelError(MLModelError::Case::invalidWeights,
                       "Checkpoint tensor " + name + " has shape " +
                           MLMultiArray::shapeText(view.shape) + ", expected " +
                           MLMultiArray::shapeText(shape));
  return view.floats();
}

namespace {

// FNV-1a, so that a seed gives the same tensors on every platform.
std::uint64_t hashOf(const std::string& text) {
  // These are the 64-bit FNV offset basis and prime. Each byte is XORed in before multiplying,
  // which is the 1a order.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ull;
  return hash;
}

}  // namespace

std::vector<float> RandomCheckpoint::floats(const std::string& name,
                                            const std::vector<std::int64_t>& shape) const {
  std::int64_t count = 1;
  for (auto d : shape) count *= d;
  // The seed is mixed with the name's hash, so each tensor gets its own stream and a tensor's
  // values do not depend on the order in which tensors are requested.
  std::mt19937_64 generator(seed_ ^ hashOf(name));
  std::vector<float> values(count);
  // Any name containing "layer_norm" counts as a norm: its ".weight" lies in 0.9..1.1 and its bias
  // lies in -0.1..0.1.
  const bool isNorm = name.find("layer_norm") != std::string::npos;
  const bool isWeight = name.ends_with(".weight");
  if (isNorm) {
    std::uniform_real_distribution<float> spread(-0.1f, 0.1f);
    for (float& v : values) v = (isWeight ? 1.0f : 0.0f) + spread(generator);
    return values;
  }
  // For a rank-2 or higher shape, fan-in is the elements per output row. For example, [8, 16] has
  // count 128, fan-in 16 and bound 0.25, and a [8, 80, 3] convolution has fan-in 240. Rank-1
  // tensors such as biases use a fixed bound of 0.1.
  const std::int64_t fanIn = shape.size() >= 2 ? count / shape[0] : 1;
  const float bound = shape.size() >= 2 ? 1.0f / std::sqrt(static_cast<float>(fanIn)) : 0.1f;
  std::uniform_real_distribution<float> uniform(-bound, bound);
  for (float& v : values) v = uniform(generator);
  return values;
}

}  // namespace tools
