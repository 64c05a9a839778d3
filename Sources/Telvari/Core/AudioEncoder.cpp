/*
 * Runs the encoder model on log-mel features through the shared prediction helper, and reads the
 * embedding size and sequence length from the model's output description.
 */
#include "Telvari/Core/AudioEncoder.h"

#include "Telvari/Core/AudioEncoderFeatures.h"
#include "Telvari/Core/ModelStage.h"
#include "Telvari/Utilities/EngineLogging.h"
#include "Telvari/Utilities/WhisperError.h"

namespace telvari {

std::optional<std::int64_t> AudioEncoder::embedSize() const {
  return modelFeatureDimension(model_.get(), FeatureSide::output, "encoder_output_embeds", 1);
}

std::optional<std::int64_t> AudioEncoder::sequenceLength() const {
  return modelFeatureDimension(model_.get(), FeatureSide::output, "encoder_output_embeds", 3);
}

std::shared_ptr<AudioEncoderOutputType> AudioEncoder::encodeFeatures(
    std::shared_ptr<FeatureExtractorOutputType> features) const {
  if (!features) {
    throw WhisperError(WhisperError::Case::audioProcessingFailed,
                       "AudioEncoder input must be MLMultiArray");
  }
  // The local copy keeps this model alive for the whole prediction, even if setModel swaps the
  // member afterwards.
  auto model = model_;
  if (!model) throw WhisperError(WhisperError::Case::modelsUnavailable, "Models are unavailable");
  const AudioEncoderInput input(std::move(features));
  return predictStage(*model, input, "encoder_output_embeds", "EncodeAudio",
                      Logging::AudioEncoding::signposter());
}

}  // namespace telvari
