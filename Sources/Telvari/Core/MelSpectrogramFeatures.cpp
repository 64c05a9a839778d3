/*
 * Wraps the mel-spectrogram model's input and output as feature providers. The input answers only
 * the name "audio" with the array it holds. The output either adopts a prediction's provider or
 * builds a one-entry dictionary around a given array, and reads "melspectrogram_features" back
 * through the base class's lookups.
 */
#include "Telvari/Core/MelSpectrogramFeatures.h"

namespace telvari {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;

std::set<std::string> MelSpectrogramInput::featureNames() const {
  return {"audio"};
}

std::optional<MLFeatureValue> MelSpectrogramInput::featureValue(const std::string& name) const {
  // Any other name gives nothing, so the model is offered exactly one input feature.
  if (name == "audio") return MLFeatureValue(audio);
  return std::nullopt;
}

MelSpectrogramOutput::MelSpectrogramOutput(
    std::shared_ptr<platform::ml::MLMultiArray> melspectrogram_features)
    : ModelOutputProvider(
          std::make_shared<MLDictionaryFeatureProvider>(std::map<std::string, MLFeatureValue>{
              {"melspectrogram_features", MLFeatureValue(melspectrogram_features)}})) {}

std::shared_ptr<platform::ml::MLMultiArray> MelSpectrogramOutput::melspectrogramFeatures() const {
  return array("melspectrogram_features");
}

std::optional<platform::ml::MLShapedArray<platform::ml::Half>>
MelSpectrogramOutput::melspectrogram_featuresShapedArray() const {
  return halfView("melspectrogram_features");
}

}  // namespace telvari
