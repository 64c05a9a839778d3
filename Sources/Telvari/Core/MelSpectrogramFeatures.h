// What the mel-spectrogram model is fed ("audio") and what it returns ("melspectrogram_features").
#pragma once

#include <memory>

#include "Platform/ML/MLShapedArray.h"
#include "Telvari/Core/ModelOutputProvider.h"

namespace telvari {

// Hands the model the very array it holds; the array is not copied.
class MelSpectrogramInput : public platform::ml::MLFeatureProvider {
 public:
  explicit MelSpectrogramInput(std::shared_ptr<platform::ml::MLMultiArray> audio)
      : audio(std::move(audio)) {}
  // Copies the scalars into a new float32 array.
  explicit MelSpectrogramInput(const platform::ml::MLShapedArray<float>& audio)
      : audio(audio.toMLMultiArray()) {}

  std::shared_ptr<platform::ml::MLMultiArray> audio;

  std::set<std::string> featureNames() const override;
  std::optional<platform::ml::MLFeatureValue> featureValue(const std::string& name) const override;
};

class MelSpectrogramOutput : public ModelOutputProvider {
 public:
  explicit MelSpectrogramOutput(
      std::shared_ptr<platform::ml::MLMultiArray> melspectrogram_features);
  explicit MelSpectrogramOutput(std::shared_ptr<const platform::ml::MLFeatureProvider> features)
      : ModelOutputProvider(std::move(features)) {}

  // Null when the model produced no such array.
  std::shared_ptr<platform::ml::MLMultiArray> melspectrogramFeatures() const;
  std::optional<platform::ml::MLShapedArray<platform::ml::Half>>
  melspectrogram_featuresShapedArray() const;
};

}  // namespace telvari
