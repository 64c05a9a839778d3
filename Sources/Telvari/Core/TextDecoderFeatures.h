// What the text decoder model is fed (seven arrays) and what it returns (logits, this step's
// cache entries and, when the model has them, the alignment weights).
#pragma once

#include <cstdint>
#include <memory>

#include "Platform/ML/MLShapedArray.h"
#include "Telvari/Core/ModelOutputProvider.h"

namespace telvari {

// Hands the model the very arrays it holds, so caches updated in place are not copied.
class TextDecoderInput : public platform::ml::MLFeatureProvider {
 public:
  using Array = std::shared_ptr<platform::ml::MLMultiArray>;

  TextDecoderInput(Array input_ids, Array cache_length, Array key_cache, Array value_cache,
                   Array kv_cache_update_mask, Array encoder_output_embeds,
                   Array decoder_key_padding_mask);
  // Copies each shaped array into a new array of its element type.
  TextDecoderInput(const platform::ml::MLShapedArray<std::int32_t>& input_ids,
                   const platform::ml::MLShapedArray<std::int32_t>& cache_length,
                   const platform::ml::MLShapedArray<float>& key_cache,
                   const platform::ml::MLShapedArray<float>& value_cache,
                   const platform::ml::MLShapedArray<float>& kv_cache_update_mask,
                   const platform::ml::MLShapedArray<float>& encoder_output_embeds,
                   const platform::ml::MLShapedArray<float>& decoder_key_padding_mask);

  Array input_ids;
  Array cache_length;
  Array key_cache;
  Array value_cache;
  Array kv_cache_update_mask;
  Array encoder_output_embeds;
  Array decoder_key_padding_mask;

  std::set<std::string> featureNames() const override;
  std::optional<platform::ml::MLFeatureValue> featureValue(const std::string& name) const override;
};

class TextDecoderOutput : public ModelOutputProvider {
 public:
  using Array = std::shared_ptr<platform::ml::MLMultiArray>;
  using HalfView = std::optional<platform::ml::MLShapedArray<platform::ml::Half>>;

  // Keeps the first three arrays; the index-of-the-maximum output is accepted and dropped.
  TextDecoderOutput(Array logits, Array key_cache_updates, Array value_cache_updates,
                    Array logitsArgmax);
  explicit TextDecoderOutput(std::shared_ptr<const platform::ml::MLFeatureProvider> features)
      : ModelOutputProvider(std::move(features)) {}

  // Each null (or nothing) when the model produced no such array.
  Array logits() const;
  HalfView logitsShapedArray() const;
  Array key_cache_updates() const;
  HalfView key_cache_updatesShapedArray() const;
  Array value_cache_updates() const;
  HalfView value_cache_updatesShapedArray() const;
  Array alignment_heads_weights() const;
  HalfView alignment_heads_weightsShapedArray() const;
};

}  // namespace telvari
