/*
 * Runs the feature-extractor model on one window of audio through the shared prediction helper,
 * with the same null-input and missing-model checks as the encoder. It reads the mel count and the
 * window size from the model's feature descriptions.
 */
#include "Telvari/Core/FeatureExtractor.h"

#include "Telvari/Core/MelSpectrogramFeatures.h"
#include "Telvari/Core/ModelStage.h"
#include "Telvari/Utilities/EngineLogging.h"
#include "Telvari/Utilities/WhisperError.h"

namespace telvari {

std::optional<std::int64_t> FeatureExtractor::melCount() const {
  return modelFeatureDimension(model_.get(), FeatureSide::output, "melspectrogram_features", 1);
}

std::optional<std::int64_t> FeatureExtractor::windowSamples() const {
  // The window size is dimension 0 of the model's input "audio", while the mel count is dimension
  // 1 of its output.
  return modelFeatureDimension(model_.get(), FeatureSide::input, "audio", 0);
}

std::shared_ptr<FeatureExtractorOutputType> FeatureExtractor::logMelSpectrogram(
    std::shared_ptr<platform::ml::MLMultiArray> fromAudio) const {
  if (!fromAudio) {
    throw WhisperError(WhisperError::Case::audioProcessingFailed,
                       "FeatureExtractor input must be MLMultiArray");
  }
  auto model = model_;
  if (!model) throw WhisperError(WhisperError::Case::modelsUnavailable, "Models are unavailable");
  const MelSpectrogramInput input(std::move(fromAudio));
  return predictStage(*model, input, "melspectrogram_features", "ExtractAudioFeatures",
                      Logging::FeatureExtractor::signposter());
}

}  // namespace telvari
