// The default audio encoder: runs the audio encoder model on one window's features.
#pragma once

#include "Telvari/Core/AudioEncoding.h"
#include "Telvari/Core/WhisperMLModel.h"

namespace telvari {

// One encoder may serve several transcriptions at once; its model is replaced only while no
// prediction runs.
class AudioEncoder : public AudioEncoding, public WhisperMLModel {
 public:
  AudioEncoder() = default;

  std::shared_ptr<const platform::ml::MLModel> model() const override { return model_; }
  void setModel(std::shared_ptr<const platform::ml::MLModel> model) override {
    model_ = std::move(model);
  }

  // Output "encoder_output_embeds", dimension 1.
  std::optional<std::int64_t> embedSize() const override;
  // Output "encoder_output_embeds", dimension 3.
  std::optional<std::int64_t> sequenceLength() const;

  // Errors in this order: a null input, "AudioEncoder input must be MLMultiArray"
  // (audioProcessingFailed); no model, "Models are unavailable" (modelsUnavailable); a cancelled
  // task (platform::CancellationError); then the prediction's own error. Null when the model
  // returns no "encoder_output_embeds" array.
  std::shared_ptr<AudioEncoderOutputType> encodeFeatures(
      std::shared_ptr<FeatureExtractorOutputType> features) const override;

 private:
  std::shared_ptr<const platform::ml::MLModel> model_;
};

}  // namespace telvari
