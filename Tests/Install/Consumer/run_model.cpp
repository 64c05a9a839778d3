// run-model <model folder>: a second of a 440 Hz tone through the model folder's networks, the
// mel spectrogram and the encoder as the engine's stages, then five greedy decoder steps.
#include <Platform/ML/MLFeatureProvider.h>
#include <Platform/ML/MLFeatureValue.h>
#include <Platform/ML/MLModel.h>
#include <Telvari/Core/AudioEncoder.h>
#include <Telvari/Core/FeatureExtractor.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>
#include <numbers>

using namespace platform::ml;

namespace {

std::shared_ptr<MLMultiArray> inputArray(const MLModel& model, const std::string& name) {
  const auto& constraint =
      *model.modelDescription().inputDescriptionsByName.at(name).multiArrayConstraint;
  return std::make_shared<MLMultiArray>(constraint.shape, constraint.dataType);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: run-model <model folder>\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  telvari::FeatureExtractor melStage;
  melStage.setModel(MLModel::load(folder / "MelSpectrogram.mlmodelc"));
  telvari::AudioEncoder encoderStage;
  encoderStage.setModel(MLModel::load(folder / "AudioEncoder.mlmodelc"));
  const auto decoder = MLModel::load(folder / "TextDecoder.mlmodelc");

  auto audio = inputArray(*melStage.model(), "audio");
  for (std::int64_t i = 0; i < 16000; ++i)
    audio->setValue(i, 0.5 * std::sin(2 * std::numbers::pi * 440.0 * i / 16000.0));
  const auto encoded = encoderStage.encodeFeatures(melStage.logMelSpectrogram(audio));

  std::map<std::string, std::shared_ptr<MLMultiArray>> in;
  MLDictionaryFeatureProvider inputs;
  for (const char* name : {"input_ids", "cache_length", "key_cache", "value_cache",
                           "kv_cache_update_mask", "decoder_key_padding_mask"}) {
    in[name] = inputArray(*decoder, name);
    inputs.set(name, MLFeatureValue(in[name]));
  }
  inputs.set("encoder_output_embeds", MLFeatureValue(std::shared_ptr<MLMultiArray>(encoded)));
  const std::int64_t columns = in["kv_cache_update_mask"]->count();
  std::int64_t token = 0;
  std::cout << "tokens:";
  for (std::int64_t position = 0; position < 5; ++position) {
    for (std::int64_t column = 0; column < columns; ++column) {
      in["kv_cache_update_mask"]->setValue(column, column == position ? 1 : 0);
      in["decoder_key_padding_mask"]->setValue(column, column <= position ? 0 : -10000);
    }
    in["input_ids"]->setValue(0, static_cast<double>(token));
    in["cache_length"]->setValue(0, static_cast<double>(position));
    const auto outputs = decoder->prediction(inputs);
    const auto logits = outputs->featureValue("logits")->multiArrayValue();
    for (std::int64_t i = 1; i < logits->count(); ++i)
      if (logits->value(i) > logits->value(token)) token = i;
    for (const char* cache : {"key_cache", "value_cache"}) {
      const auto updates =
          outputs->featureValue(std::string(cache) + "_updates")->multiArrayValue();
      for (std::int64_t row = 0; row < updates->count(); ++row)
        in[cache]->setValue(row * columns + position, updates->value(row));
    }
    std::cout << ' ' << token;
  }
  std::cout << '\n';
  return 0;
}
