/*
 * Turns a Whisper config.json and generation_config.json into WhisperDimensions, refusing any
 * field that is absent, out of 1..INT_MAX, or a setting the converter cannot represent. It also
 * serves checkpoint tensors as float32 vectors. fromJSON() reads each field, then validate()
 * checks how they relate: heads must divide the width and alignment heads must lie within the
 * decoder. SafeTensorsCheckpoint checks name, shape and floating dtype before decoding a tensor
 * from the file, while RandomCheckpoint makes repeatable values from a seed and the tensor's name.
 * elementCount() bounds each shape so buffers can be sized, and inMemory() turns allocation
 * failures into ConversionError(outOfMemory).
 */
#include "Platform/ML/Conversion/WhisperCheckpoint.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <sstream>
#include <stdexcept>

#include "Platform/ML/Conversion/ConversionError.h"

namespace platform::ml {

namespace {

[[noreturn]] void failField(const std::string& file, const std::string& field,
                            const std::string& expected, const std::string& found) {
  throw ConversionError(
      ConversionError::Case::invalidCheckpoint,
      file + ": field \"" + field + "\": expected " + expected + ", found " + found);
}

// A JSON value as a message shows it, cut short when long.
std::string shown(const nlohmann::json& value) {
  // Text longer than 40 characters keeps its first 37 plus "...", so a shown value is at most 40
  // characters.
  auto text = value.dump();
  if (text.size() > 40) text = text.substr(0, 37) + "...";
  return text;
}

bool isPositiveInt(const nlohmann::json& value) {
  // An unsigned JSON number is compared as uint64, so e.g. 3000000000 is refused rather than
  // wrapped; zero is refused too. Signed numbers must lie in 1..INT_MAX, so -4 fails.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= INT_MAX && value != 0;
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    return number >= 1 && number <= INT_MAX;
  }
  return false;
}

// A size field: a whole number from 1 to INT_MAX; `fallback` when absent, if there is one.
int sizeField(const nlohmann::json& object, const std::string& file, const char* field,
              const int* fallback = nullptr) {
  static const std::string kExpected = "a whole number from 1 to " + std::to_string(INT_MAX);
  const auto found = object.find(field);
  // An explicit null counts as absent, so it takes the fallback as well.
  if (found == object.end() || found->is_null()) {
    if (fallback) return *fallback;
    failField(file, field, kExpected, "no value");
  }
  if (!isPositiveInt(*found)) failField(file, field, kExpected, shown(*found));
  // isPositiveInt() has bounded the value, so get<int>() cannot narrow it.
  return found->get<int>();
}

bool isWholeNumber(const nlohmann::json& value) {
  // Accepts 0 to INT_MAX. Floats such as 1.0 fail is_number_integer(). An unsigned value is
  // compared with INT_MAX before get<int64_t>(), so one above INT64_MAX is never read as negative.
  return value.is_number_integer() && (!value.is_number_unsigned() || value <= INT_MAX) &&
         value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= INT_MAX;
}

// Runs `make`, reporting a tensor too large for memory as ConversionError(outOfMemory).
template <class Make>
std::vector<float> inMemory(const std::string& name, const std::vector<std::int64_t>& shape,
                            Make make) {
  // The count is taken first, so a shape whose bytes overflow is refused as outOfMemory before
  // anything is allocated.
  const auto count = elementCount(name, shape);
  try {
    return make(count);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  // Reached only after bad_alloc or length_error; both give the same message with the element
  // count.
  throw ConversionError(ConversionError::Case::outOfMemory,
                        "Tensor \"" + name + "\" of shape " + MLMultiArray::shapeText(shape) +
                            " does not fit in memory (" + std::to_string(count) +
                            " float32 elements)");
}

// Refuses a float64 tensor holding a finite value beyond binary32's range, which narrowing would
// turn into an infinity; values that are not finite are refused where every dtype's are.
void refuseBeyondBinary32(const CheckpointTensors& tensors, const SafeTensorView& view) {
  constexpr double kLargest = std::numeric_limits<float>::max();
  // Each 8-byte element is copied out with memcpy, whatever the alignment of the bytes; a trailing
  // partial element is not read. For example 1e39 is finite and above float's largest value (about
  // 3.4e38), so it is refused, while an infinity or NaN passes here.
  for (std::size_t offset = 0; offset + sizeof(double) <= view.bytes.size();
       offset += sizeof(double)) {
    double value;
    std::memcpy(&value, view.bytes.data() + offset, sizeof value);
    if (std::isfinite(value) && std::abs(value) > kLargest) {
      std::ostringstream found, expected;
      found << value;
      expected << "finite numbers within binary32's range (±" << kLargest << ")";
      tensors.refuse(view.name, expected.str(), found.str());
    }
  }
}

}  // namespace

std::int64_t elementCount(const std::string& name, const std::vector<std::int64_t>& shape) {
  // Counted as float32 bytes too, so that every buffer of the tensor can be sized.
  std::int64_t count = 1, bytes = 0;
  // Each dimension is multiplied in with overflow checks, and so is the running count times four
  // bytes, so every float32 buffer's size fits int64. Shape [51865, 384] gives count 19916160 and
  // 79664640 bytes. A negative dimension is refused the same way; an empty shape counts 1 and a
  // zero dimension 0.
  for (auto d : shape)
    if (d < 0 || __builtin_mul_overflow(count, d, &count) ||
        __builtin_mul_overflow(count, std::int64_t{sizeof(float)}, &bytes))
      throw ConversionError(ConversionError::Case::outOfMemory,
                            "Tensor \"" + name + "\" of shape " + MLMultiArray::shapeText(shape) +
                                " has more bytes than 64 bits can count");
  return count;
}

WhisperDimensions WhisperDimensions::fromJSON(const nlohmann::json& config,
                                              const nlohmann::json& generationConfig,
                                              const std::string& configName,
                                              const std::string& generationConfigName) {
  if (!config.is_object()) failField(configName, "", "a JSON object", shown(config));
  WhisperDimensions d;
  d.melCount = sizeField(config, configName, "num_mel_bins");
  d.width = sizeField(config, configName, "d_model");
  d.encoderLayers = sizeField(config, configName, "encoder_layers");
  d.encoderHeads = sizeField(config, configName, "encoder_attention_heads");
  d.encoderFeedForward = sizeField(config, configName, "encoder_ffn_dim");
  d.decoderLayers = sizeField(config, configName, "decoder_layers");
  d.decoderHeads = sizeField(config, configName, "decoder_attention_heads");
  d.decoderFeedForward = sizeField(config, configName, "decoder_ffn_dim");
  d.vocabularySize = sizeField(config, configName, "vocab_size");
  // Absent max positions keep d's initial values, copied here to serve as fallbacks.
  const int sourcePositions = d.sourcePositions, targetPositions = d.targetPositions;
  d.sourcePositions = sizeField(config, configName, "max_source_positions", &sourcePositions);
  d.targetPositions = sizeField(config, configName, "max_target_positions", &targetPositions);
  // The networks compute exact GELU on unscaled embeddings; anything else would convert wrongly.
  const auto activation = config.value("activation_function", nlohmann::json("gelu"));
  if (activation != "gelu")
    failField(configName, "activation_function", "\"gelu\"", shown(activation));
  const auto scaled = config.value("scale_embedding", nlohmann::json(false));
  if (scaled != false) failField(configName, "scale_embedding", "false", shown(scaled));

  // A generation config that is not an object yields null, refused below; an object without
  // alignment_heads yields an empty list.
  const auto heads = generationConfig.is_object()
                         ? generationConfig.value("alignment_heads", nlohmann::json::array())
                         : nlohmann::json(nullptr);
  if (!heads.is_array())
    failField(generationConfigName, "alignment_heads", "a list of [layer, head] pairs",
              shown(heads));
  for (const auto& head : heads) {
    // Each pair must be two whole numbers within int before get<int>() reads them; whether they
    // fit the decoder is left to validate().
    if (!head.is_array() || head.size() != 2 || !isWholeNumber(head[0]) || !isWholeNumber(head[1]))
      failField(generationConfigName, "alignment_heads", "[layer, head] pairs of whole numbers",
                shown(head));
    d.alignmentHeads.emplace_back(head[0].get<int>(), head[1].get<int>());
  }
  // validate() runs after every field is read, so a relation between fields is checked only once
  // each field alone is sound.
  d.validate(configName, generationConfigName);
  return d;
}

void WhisperDimensions::validate(const std::string& configName,
                                 const std::string& generationConfigName) const {
  // The sizes are checked again here whatever set them, so dimensions built without fromJSON are
  // held to the same rule.
  const std::pair<const char*, int> sizes[] = {{"num_mel_bins", melCount},
                                               {"d_model", width},
                                               {"encoder_layers", encoderLayers},
                                               {"encoder_attention_heads", encoderHeads},
                                               {"encoder_ffn_dim", encoderFeedForward},
                                               {"decoder_layers", decoderLayers},
                                               {"decoder_attention_heads", decoderHeads},
                                               {"decoder_ffn_dim", decoderFeedForward},
                                               {"vocab_size", vocabularySize},
                                               {"max_source_positions", sourcePositions},
                                               {"max_target_positions", targetPositions}};
  for (const auto& [field, size] : sizes)
    if (size < 1) failField(configName, field, "a whole number above 0", std::to_string(size));
  // The width must split evenly over the heads: d_model 384 with 6 heads gives 64 each, while 5
  // heads is refused.
  for (const auto& [field, heads] : {std::pair{"encoder_attention_heads", encoderHeads},
                                     std::pair{"decoder_attention_heads", decoderHeads}})
    if (width % heads != 0)
      failField(configName, field, "a divisor of d_model " + std::to_string(width),
                std::to_string(heads));
  // Alignment heads count layers and heads from 0: with 4 decoder layers and 6 heads, [3, 5]
  // passes and [4, 0] is refused.
  for (const auto& [layer, head] : alignmentHeads)
    if (layer < 0 || layer >= decoderLayers || head < 0 || head >= decoderHeads) {
      // Appended rather than prefixed: GCC 12 warns falsely (-Wrestrict) on "[" + string at -O3.
      std::string shown = "[";
      shown += std::to_string(layer) + ", " + std::to_string(head) + "]";
      failField(generationConfigName, "alignment_heads",
                "layers below " + std::to_string(decoderLayers) + " and heads below " +
                    std::to_string(decoderHeads),
                shown);
    }
}

// A minimal valid shape: width 8 over 2 heads, one layer on each side, feed-forward 16. The one
// alignment head [0, 1] fits since 0 < 1 layer and 1 < 2 heads. melCount and positions keep their
// initial values.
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

// Writes the fields fromJSON reads, with the only activation and scaling values it accepts;
// alignment heads are not written here.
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

void CheckpointTensors::refuse(const std::string& name, const std::string& expected,
                               const std::string& found) const {
  // origin() begins the message, so it names the source the tensor came from.
  throw ConversionError(
      ConversionError::Case::invalidCheckpoint,
      origin() + ": tensor \"" + name + "\": expected " + expected + ", found " + found);
}

void SafeTensorsCheckpoint::check(const std::string& name,
                                  const std::vector<std::int64_t>& shape) const {
  const auto fail = [&](const std::string& expected, const std::string& found) {
    refuse(name, expected, found);
  };
  // A missing tensor, another shape, or a dtype other than the four float ones ends in refuse(),
  // which throws, so view is dereferenced only when found.
  const auto* view = file_->find(name);
  if (!view) fail("shape " + MLMultiArray::shapeText(shape), "no such tensor");
  if (view->shape != shape)
    fail("shape " + MLMultiArray::shapeText(shape), MLMultiArray::shapeText(view->shape));
  switch (view->dtype) {
    case SafeTensorDType::F16:
    case SafeTensorDType::BF16:
    case SafeTensorDType::F32:
    case SafeTensorDType::F64:
      return;
    default:
      fail("a floating-point dtype (F16, BF16, F32, F64)", std::string(dtypeName(view->dtype)));
  }
}

std::vector<float> SafeTensorsCheckpoint::floats(const std::string& name,
                                                 const std::vector<std::int64_t>& shape) const {
  check(name, shape);
  const auto& view = file_->tensor(name);
  // Only F64 can hold a finite value beyond float's range; F16, BF16 and F32 elements all fit.
  if (view.dtype == SafeTensorDType::F64) refuseBeyondBinary32(*this, view);
  // The count argument is unused here; inMemory() still bounds the shape first and maps allocation
  // failures.
  return inMemory(name, shape, [&](std::int64_t) { return view.floats(); });
}

namespace {

// FNV-1a, so that a seed gives the same tensors on every platform.
std::uint64_t hashOf(const std::string& text) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  // Bytes are hashed as unsigned char, so characters above 127 give the same hash whether char is
  // signed or not.
  for (unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ull;
  return hash;
}

}  // namespace

void RandomCheckpoint::check(const std::string& name,
                             const std::vector<std::int64_t>& shape) const {
  // A random tensor exists for any name; only a shape whose byte size overflows is refused.
  elementCount(name, shape);
}

std::vector<float> RandomCheckpoint::floats(const std::string& name,
                                            const std::vector<std::int64_t>& shape) const {
  // The buffer is allocated zeroed inside inMemory(), so an allocation failure becomes outOfMemory
  // before any value is drawn.
  auto values = inMemory(name, shape, [](std::int64_t count) {
    return std::vector<float>(static_cast<std::size_t>(count));
  });
  const auto count = static_cast<std::int64_t>(values.size());
  // Seeding with seed_ xor the name's hash gives each tensor its own stream, the same whatever
  // order tensors are asked for.
  std::mt19937_64 generator(seed_ ^ hashOf(name));
  // Layer-norm weights are drawn around 1 and biases around 0, each within ±0.1.
  const bool isNorm = name.find("layer_norm") != std::string::npos;
  const bool isWeight = name.ends_with(".weight");
  if (isNorm) {
    std::uniform_real_distribution<float> spread(-0.1f, 0.1f);
    for (float& v : values) v = (isWeight ? 1.0f : 0.0f) + spread(generator);
    return values;
  }
  // Other matrices draw within ±1/sqrt(fan-in), fan-in being the elements per first-dimension row:
  // shape [1536, 384] has fan-in 384 and bound about 0.051. Tensors with fewer than two dimensions
  // use ±0.1.
  const std::int64_t fanIn = shape.size() >= 2 ? count / shape[0] : 1;
  const float bound = shape.size() >= 2 ? 1.0f / std::sqrt(static_cast<float>(fanIn)) : 0.1f;
  std::uniform_real_distribution<float> uniform(-bound, bound);
  for (float& v : values) v = uniform(generator);
  return values;
}

}  // namespace platform::ml
