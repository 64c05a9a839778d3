#include "Platform/ML/Networks/MelSpectrogram.h"

#include <vector>

#include "Platform/ML/Layers/Weights.h"
#include "Platform/ML/Networks/NetworkFeatures.h"

namespace platform::ml {

MLModelDescription MelSpectrogram::expectedDescription(const nlohmann::json& hp) {
  MLModelDescription description;
  description.addInput(MLFeatureDescription::multiArray("audio", MLMultiArrayDataType::float32,
                                                        {hp.at("n_samples").get<std::int64_t>()}));
  description.addOutput(MLFeatureDescription::multiArray(
      "melspectrogram_features", MLMultiArrayDataType::float16,
      {1, hp.at("n_mels").get<std::int64_t>(), 1, hp.at("n_frames").get<std::int64_t>()}));
  return description;
}

std::unique_ptr<const Network> MelSpectrogram::make(const NetworkSpec& spec) {
  return std::make_unique<MelSpectrogram>(spec);
}

MelSpectrogram::MelSpectrogram(const NetworkSpec& spec)
    : sampleCount_(spec.hyperparameters.at("n_samples").get<int>()),
      frameCount_(spec.hyperparameters.at("n_frames").get<int>()),
      spectrum_(spec.hyperparameters.at("n_fft").get<int>(), spec.hyperparameters.at("hop_length").get<int>()) {
  const int melCount = spec.hyperparameters.at("n_mels").get<int>();
  const float* filters =
      layers::Weights(*spec.weights).floats("mel_filters", {melCount, spectrum_.binCount()});
  logMel_ = {filters, melCount, spectrum_.binCount()};
}

MLDictionaryFeatureProvider MelSpectrogram::predict(const MLFeatureProvider& inputs) const {
  const float* audio = networks::inputArray(inputs, "audio").data<float>();
  std::vector<float> power(static_cast<std::size_t>(frameCount_) * spectrum_.binCount());
  spectrum_.apply(audio, sampleCount_, frameCount_, power.data());
  std::vector<float> mel(static_cast<std::size_t>(logMel_.melCount) * frameCount_);
  logMel_.apply(power.data(), frameCount_, mel.data());
  MLDictionaryFeatureProvider outputs;
  outputs.set("melspectrogram_features",
              MLFeatureValue(networks::halfArray({1, logMel_.melCount, 1, frameCount_}, mel.data())));
  return outputs;
}

}  // namespace platform::ml
