/*
 * Loads the three compiled models of a converted folder, turns audio into mel features and encoder
 * output through their named features, and drives the text decoder one token at a time.
 * DecoderSteps owns every decoder input except the encoder output: key and value caches shaped
 * like the model's key_cache input, a one-hot update mask and a padding mask that opens one slot
 * per step. step() predicts at the current position, copies the returned cache updates into that
 * position's column of both caches, moves the masks on one slot and advances the position, while
 * predict() alone changes none of that state.
 */
#include "WhisperModelFixture.h"

#include "Platform/ML/MLFeatureProvider.h"

using namespace platform::ml;

namespace {

// Expects the outputs to hold a feature of that name whose value is a multi-array.
std::shared_ptr<MLMultiArray> outputArray(const MLFeatureProvider& outputs,
                                          const std::string& name) {
  return outputs.featureValue(name).value().multiArrayValue();
}

}  // namespace

// Reads through value(i) one flat index at a time, so the result does not depend on the array's
// data type.
std::vector<float> floatsOf(const MLMultiArray& array) {
  std::vector<float> values(array.count());
  for (std::int64_t i = 0; i < array.count(); ++i) values[i] = static_cast<float>(array.value(i));
  return values;
}

// Only the encoder and decoder get `units`; the mel model is loaded with its default
// configuration.
WhisperModels WhisperModels::load(const std::filesystem::path& folder, MLComputeUnits units) {
  return {MLModel::load(folder / "MelSpectrogram.mlmodelc"),
          MLModel::load(folder / "AudioEncoder.mlmodelc", MLModelConfiguration{units}),
          MLModel::load(folder / "TextDecoder.mlmodelc", MLModelConfiguration{units})};
}

std::shared_ptr<MLMultiArray> WhisperModels::mel(const std::shared_ptr<MLMultiArray>& audio) const {
  MLDictionaryFeatureProvider inputs;
  inputs.set("audio", MLFeatureValue(audio));
  return outputArray(*melSpectrogram->prediction(inputs), "melspectrogram_features");
}

std::shared_ptr<MLMultiArray> WhisperModels::encode(
    const std::shared_ptr<MLMultiArray>& mel) const {
  MLDictionaryFeatureProvider inputs;
  inputs.set("melspectrogram_features", MLFeatureValue(mel));
  return outputArray(*audioEncoder->prediction(inputs), "encoder_output_embeds");
}

DecoderSteps::DecoderSteps(const MLModel& decoder, std::shared_ptr<MLMultiArray> encoderOutput)
    : decoder_(decoder), encoderOutput_(std::move(encoderOutput)) {
  const auto& inputs = decoder.modelDescription().inputDescriptionsByName;
  const auto cacheShape = inputs.at("key_cache").multiArrayConstraint->shape;
  // The last dimension of the cache input is its length in token slots; both masks get one entry
  // per slot.
  const std::int64_t length = cacheShape[3];
  inputIds_ =
      std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
  cacheLength_ =
      std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
  keyCache_ = std::make_shared<MLMultiArray>(cacheShape, MLMultiArrayDataType::float16);
  valueCache_ = std::make_shared<MLMultiArray>(cacheShape, MLMultiArrayDataType::float16);
  updateMask_ = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, length},
                                               MLMultiArrayDataType::int32);
  paddingMask_ = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, length},
                                                MLMultiArrayDataType::float16);
  // Every slot starts masked with -10000 except slot 0, which is open for the first token, and the
  // update mask marks slot 0 as the one the first step writes.
  for (std::int64_t i = 0; i < length; ++i) paddingMask_->setValue(i, -10000);
  paddingMask_->setValue(0, 0);
  updateMask_->setValue(0, 1);
}

std::unique_ptr<MLFeatureProvider> DecoderSteps::predict(std::int32_t token,
                                                         std::int32_t position) {
  inputIds_->setValue(0, token);
  cacheLength_->setValue(0, position);
  MLDictionaryFeatureProvider inputs;
  inputs.set("input_ids", MLFeatureValue(inputIds_));
  inputs.set("cache_length", MLFeatureValue(cacheLength_));
  inputs.set("key_cache", MLFeatureValue(keyCache_));
  inputs.set("value_cache", MLFeatureValue(valueCache_));
  inputs.set("kv_cache_update_mask", MLFeatureValue(updateMask_));
  inputs.set("encoder_output_embeds", MLFeatureValue(encoderOutput_));
  inputs.set("decoder_key_padding_mask", MLFeatureValue(paddingMask_));
  return decoder_.prediction(inputs);
}

DecoderSteps::Output DecoderSteps::step(std::int32_t token) {
  const auto outputs = predict(token, position_);
  const auto keys = outputArray(*outputs, "key_cache_updates");
  const auto values = outputArray(*outputs, "value_cache_updates");
  // The cache update holds one value per row, written into column position_ of a cache whose last
  // dimension is `length`. For example, with length 224, row 2 at position 5 lands at index 2 *
  // 224 + 5 = 453.
  const std::int64_t length = keyCache_->shape()[3];
  for (std::int64_t row = 0; row < keys->count(); ++row) {
    keyCache_->span<Half>()[row * length + position_] = keys->span<Half>()[row];
    valueCache_->span<Half>()[row * length + position_] = values->span<Half>()[row];
  }
  // While a next slot exists, it is unmasked for attention and the update mark moves from the
  // current slot to it.
  if (position_ + 1 < length) {
    paddingMask_->setValue(position_ + 1, 0);
    updateMask_->setValue(position_, 0);
    updateMask_->setValue(position_ + 1, 1);
  }
  ++position_;
  // alignment stays empty when the decoder has no alignment_heads_weights output.
  Output output{floatsOf(*outputArray(*outputs, "logits")), {}};
  if (auto alignment = outputs->featureValue("alignment_heads_weights"))
    output.alignment = floatsOf(*alignment->multiArrayValue());
  return output;
}
