/*
 * Adapts the text decoder's arrays to the model's feature-provider interface. TextDecoderInput
 * answers name lookups with its seven arrays, and TextDecoderOutput wraps results in a dictionary
 * provider and reads them back by name. The snake_case strings here are the only link to the
 * model's input and output names, so a mismatch makes a lookup find nothing.
 */
#include "Telvari/Core/TextDecoderFeatures.h"

namespace telvari {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;

TextDecoderInput::TextDecoderInput(Array input_ids, Array cache_length, Array key_cache,
                                   Array value_cache, Array kv_cache_update_mask,
                                   Array encoder_output_embeds, Array decoder_key_padding_mask)
    : input_ids(std::move(input_ids)),
      cache_length(std::move(cache_length)),
      key_cache(std::move(key_cache)),
      value_cache(std::move(value_cache)),
      kv_cache_update_mask(std::move(kv_cache_update_mask)),
      encoder_output_embeds(std::move(encoder_output_embeds)),
      decoder_key_padding_mask(std::move(decoder_key_padding_mask)) {}

// Converts each shaped array with toMLMultiArray, then delegates to the pointer constructor.
TextDecoderInput::TextDecoderInput(
    const platform::ml::MLShapedArray<std::int32_t>& input_ids,
    const platform::ml::MLShapedArray<std::int32_t>& cache_length,
    const platform::ml::MLShapedArray<float>& key_cache,
    const platform::ml::MLShapedArray<float>& value_cache,
    const platform::ml::MLShapedArray<float>& kv_cache_update_mask,
    const platform::ml::MLShapedArray<float>& encoder_output_embeds,
    const platform::ml::MLShapedArray<float>& decoder_key_padding_mask)
    : TextDecoderInput(
          input_ids.toMLMultiArray(), cache_length.toMLMultiArray(), key_cache.toMLMultiArray(),
          value_cache.toMLMultiArray(), kv_cache_update_mask.toMLMultiArray(),
          encoder_output_embeds.toMLMultiArray(), decoder_key_padding_mask.toMLMultiArray()) {}

// Must list exactly the names in featureValue's table; a name added to one and not the other is
// either never offered or never found.
std::set<std::string> TextDecoderInput::featureNames() const {
  return {"input_ids",
          "cache_length",
          "key_cache",
          "value_cache",
          "kv_cache_update_mask",
          "encoder_output_embeds",
          "decoder_key_padding_mask"};
}

// Linear search over the seven names; any other name gives nullopt.
std::optional<MLFeatureValue> TextDecoderInput::featureValue(const std::string& name) const {
  const std::pair<const char*, const Array*> fields[] = {
      {"input_ids", &input_ids},
      {"cache_length", &cache_length},
      {"key_cache", &key_cache},
      {"value_cache", &value_cache},
      {"kv_cache_update_mask", &kv_cache_update_mask},
      {"encoder_output_embeds", &encoder_output_embeds},
      {"decoder_key_padding_mask", &decoder_key_padding_mask},
  };
  for (const auto& [fieldName, field] : fields) {
    if (name == fieldName) return MLFeatureValue(*field);
  }
  return std::nullopt;
}

// The provider built here holds only three names, so an output made this way has no
// alignment_heads_weights entry, and the argmax array is discarded.
TextDecoderOutput::TextDecoderOutput(Array logits, Array key_cache_updates,
                                     Array value_cache_updates, Array /*logitsArgmax*/)
    : ModelOutputProvider(
          std::make_shared<MLDictionaryFeatureProvider>(std::map<std::string, MLFeatureValue>{
              {"logits", MLFeatureValue(std::move(logits))},
              {"key_cache_updates", MLFeatureValue(std::move(key_cache_updates))},
              {"value_cache_updates", MLFeatureValue(std::move(value_cache_updates))},
          })) {}

// Each accessor pair reads one feature by name: array gives the multi-array, and halfView gives a
// float16 shaped view through ModelOutputProvider.
TextDecoderOutput::Array TextDecoderOutput::logits() const {
  return array("logits");
}
TextDecoderOutput::HalfView TextDecoderOutput::logitsShapedArray() const {
  return halfView("logits");
}
TextDecoderOutput::Array TextDecoderOutput::key_cache_updates() const {
  return array("key_cache_updates");
}
TextDecoderOutput::HalfView TextDecoderOutput::key_cache_updatesShapedArray() const {
  return halfView("key_cache_updates");
}
TextDecoderOutput::Array TextDecoderOutput::value_cache_updates() const {
  return array("value_cache_updates");
}
TextDecoderOutput::HalfView TextDecoderOutput::value_cache_updatesShapedArray() const {
  return halfView("value_cache_updates");
}
// Present only when the wrapped provider has this name, as with outputs built from the model's own
// features.
TextDecoderOutput::Array TextDecoderOutput::alignment_heads_weights() const {
  return array("alignment_heads_weights");
}
TextDecoderOutput::HalfView TextDecoderOutput::alignment_heads_weightsShapedArray() const {
  return halfView("alignment_heads_weights");
}

}  // namespace telvari
