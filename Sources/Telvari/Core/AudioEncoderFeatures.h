// What the audio encoder model is fed ("melspectrogram_features") and returns
// ("encoder_output_embeds").
#pragma once

#include <memory>

#include "Platform/ML/MLShapedArray.h"
#include "Telvari/Core/ModelOutputProvider.h"

namespace telvari {

// Hands the model the very array it holds; the array is not copied.
class AudioEncoderInput : public platform::ml::MLFeatureProvider {
 public:
  explicit AudioEncoderInput(std::shared_ptr<platform::ml::MLMultiArray> melspectrogram_features)
      : melspectrogram_features(std::move(melspectrogram_features)) {}
  // Copies the scalars into a new float32 array.
  explicit AudioEncoderInput(const platform::ml::MLShapedArray<float>& melspectrogram_features)
      : melspectrogram_features(melspectrogram_features.toMLMultiArray()) {}

  std::shared_ptr<platform::ml::MLMultiArray> melspectrogram_features;

  std::set<std::string> featureNames() const override;
  std::optional<platform::ml::MLFeatureValue> featureValue(const std::string& name) const override;
};

class AudioEncoderOutput : public ModelOutputProvider {
 public:
  explicit AudioEncoderOutput(std::shared_ptr<platform::ml::MLMultiArray> encoder_output_embeds);
  explicit AudioEncoderOutput(std::shared_ptr<const platform::ml::MLFeatureProvider> features)
      : ModelOutputProvider(std::move(features)) {}

  // Null when the model produced no such array.
  std::shared_ptr<platform::ml::MLMultiArray> encoder_output_embeds() const;
  std::optional<platform::ml::MLShapedArray<platform::ml::Half>> encoder_output_embedsShapedArray()
      const;
};

}  // namespace telvari
