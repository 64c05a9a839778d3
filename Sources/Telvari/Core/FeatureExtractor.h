// The default feature extractor: runs the mel-spectrogram model on one window.
#pragma once

#include "Telvari/Core/FeatureExtracting.h"
#include "Telvari/Core/WhisperMLModel.h"

namespace telvari {

// One extractor may serve several transcriptions at once; its model is replaced only while no
// prediction runs.
class FeatureExtractor : public FeatureExtracting, public WhisperMLModel {
 public:
  FeatureExtractor() = default;

  std::shared_ptr<const platform::ml::MLModel> model() const override { return model_; }
  void setModel(std::shared_ptr<const platform::ml::MLModel> model) override {
    model_ = std::move(model);
  }

  // Output "melspectrogram_features", dimension 1.
  std::optional<std::int64_t> melCount() const override;
  // Input "audio", dimension 0.
  std::optional<std::int64_t> windowSamples() const override;

  // Errors in this order: a null input, "FeatureExtractor input must be MLMultiArray"
  // (audioProcessingFailed); no model, "Models are unavailable" (modelsUnavailable); a cancelled
  // task (platform::CancellationError); then the prediction's own error. Null when the model
  // returns no "melspectrogram_features" array.
  std::shared_ptr<FeatureExtractorOutputType> logMelSpectrogram(
      std::shared_ptr<platform::ml::MLMultiArray> fromAudio) const override;

 private:
  std::shared_ptr<const platform::ml::MLModel> model_;
};

}  // namespace telvari
