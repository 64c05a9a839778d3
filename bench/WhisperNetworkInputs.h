// Inputs of the Whisper networks as the engine feeds them, for the benchmarks: a window of noise
// through the mel spectrogram and the encoder, and the decoder's inputs of one window.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include "Platform/ML/MLFeatureProvider.h"
#include "Platform/ML/MLModel.h"

namespace bench {

// An empty array of the model's input `name`, of its declared shape and data type.
inline std::shared_ptr<platform::ml::MLMultiArray> inputArray(const platform::ml::MLModel& model,
                                                              const std::string& name) {
  const auto& constraint =
      *model.modelDescription().inputDescriptionsByName.at(name).multiArrayConstraint;
  return std::make_shared<platform::ml::MLMultiArray>(constraint.shape, constraint.dataType);
}

inline std::shared_ptr<platform::ml::MLMultiArray> outputArray(
    const platform::ml::MLFeatureProvider& outputs, const std::string& name) {
  return outputs.featureValue(name)->multiArrayValue();
}

// A window of quiet noise for the mel spectrogram model.
inline std::shared_ptr<platform::ml::MLMultiArray> noise(const platform::ml::MLModel& melModel) {
  auto audio = inputArray(melModel, "audio");
  std::mt19937 generator(3);
  std::normal_distribution<float> normal(0.0f, 0.1f);
  for (float& sample : audio->span<float>()) sample = normal(generator);
  return audio;
}

// The encoder output of `audio`.
inline std::shared_ptr<platform::ml::MLMultiArray> encodeWindow(
    const platform::ml::MLModel& melModel, const platform::ml::MLModel& encoder,
    const std::shared_ptr<platform::ml::MLMultiArray>& audio) {
  using platform::ml::MLFeatureValue;
  platform::ml::MLDictionaryFeatureProvider melInputs;
  melInputs.set("audio", MLFeatureValue(audio));
  platform::ml::MLDictionaryFeatureProvider encoderInputs;
  encoderInputs.set(
      "melspectrogram_features",
      MLFeatureValue(outputArray(*melModel.prediction(melInputs), "melspectrogram_features")));
  return outputArray(*encoder.prediction(encoderInputs), "encoder_output_embeds");
}

// The decoder's inputs of one window, as the engine holds them.
struct DecoderInputs {
  std::shared_ptr<platform::ml::MLMultiArray> inputIds, cacheLength, keyCache, valueCache,
      updateMask, paddingMask, encoded;
  platform::ml::MLDictionaryFeatureProvider provider;

  DecoderInputs(const platform::ml::MLModel& decoder,
                std::shared_ptr<platform::ml::MLMultiArray> encoderOutput)
      : inputIds(inputArray(decoder, "input_ids")),
        cacheLength(inputArray(decoder, "cache_length")),
        keyCache(inputArray(decoder, "key_cache")),
        valueCache(inputArray(decoder, "value_cache")),
        updateMask(inputArray(decoder, "kv_cache_update_mask")),
        paddingMask(inputArray(decoder, "decoder_key_padding_mask")),
        encoded(std::move(encoderOutput)) {
    using platform::ml::MLFeatureValue;
    provider.set("input_ids", MLFeatureValue(inputIds));
    provider.set("cache_length", MLFeatureValue(cacheLength));
    provider.set("key_cache", MLFeatureValue(keyCache));
    provider.set("value_cache", MLFeatureValue(valueCache));
    provider.set("kv_cache_update_mask", MLFeatureValue(updateMask));
    provider.set("encoder_output_embeds", MLFeatureValue(encoded));
    provider.set("decoder_key_padding_mask", MLFeatureValue(paddingMask));
    moveTo(0);
  }

  // Masks and position of step `position`.
  void moveTo(std::int64_t position) {
    const std::int64_t length = updateMask->count();
    for (std::int64_t i = 0; i < length; ++i) {
      updateMask->setValue(i, i == position ? 1 : 0);
      paddingMask->setValue(i, i <= position ? 0 : -10000);
    }
    inputIds->setValue(0, static_cast<double>(50258 + position % 100));
    cacheLength->setValue(0, static_cast<double>(position));
  }
};

}  // namespace bench
