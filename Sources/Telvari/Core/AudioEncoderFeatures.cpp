/*
 * Adapts the encoder's input and output to the ML feature-provider interface under the names the
 * model uses. The input answers only for "melspectrogram_features". An output built from an array
 * is wrapped in a one-entry dictionary provider, so it is read the same way as a model's own
 * output.
 */
#include "Telvari/Core/AudioEncoderFeatures.h"

namespace telvari {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;

std::set<std::string> AudioEncoderInput::featureNames() const {
  return {"melspectrogram_features"};
}

std::optional<MLFeatureValue> AudioEncoderInput::featureValue(const std::string& name) const {
  if (name == "melspectrogram_features") return MLFeatureValue(melspectrogram_features);
  // Any other name yields no value.
  return std::nullopt;
}

AudioEncoderOutput::AudioEncoderOutput(
    std::shared_ptr<platform::ml::MLMultiArray> encoder_output_embeds)
    : ModelOutputProvider(
          std::make_shared<MLDictionaryFeatureProvider>(std::map<std::string, MLFeatureValue>{
              {"encoder_output_embeds", MLFeatureValue(encoder_output_embeds)}})) {}

std::shared_ptr<platform::ml::MLMultiArray> AudioEncoderOutput::encoder_output_embeds() const {
  return array("encoder_output_embeds");
}

std::optional<platform::ml::MLShapedArray<platform::ml::Half>>
AudioEncoderOutput::encoder_output_embedsShapedArray() const {
  return halfView("encoder_output_embeds");
}

}  // namespace telvari
