#include "TranscribeTaskSupport.h"

#include <cmath>

#include "Telvari/Core/Text/GreedyTokenSampler.h"
#include "Telvari/Utilities/WhisperError.h"

namespace telvari::testing {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

std::shared_ptr<FeatureExtractorOutputType> CountingFeatureExtractor::logMelSpectrogram(
    std::shared_ptr<MLMultiArray> fromAudio) const {
  ++calls;
  if (hook) hook();
  // Null unless given exactly one 480000-sample window, the size that windowSamples reports.
  if (!fromAudio || fromAudio->count() != 480000) return nullptr;
  return std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, 1, 4},
                                        MLMultiArrayDataType::float16);
}

std::shared_ptr<AudioEncoderOutputType> CountingAudioEncoder::encodeFeatures(
    std::shared_ptr<FeatureExtractorOutputType> features) const {
  ++calls;
  if (hook) hook();
  if (!features) return nullptr;
  // Shape 1 x 4 x 1 x 1500 matches the embed size 4 and window 1500 that the scripted decoder
  // reports.
  return std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 4, 1, 1500},
                                        MLMultiArrayDataType::float16);
}

DecodingResult ScriptedTextDecoder::decodeText(const std::shared_ptr<AudioEncoderOutputType>&,
                                               DecodingInputsType& decoderInputs,
                                               TokenSampling& sampler,
                                               const DecodingOptions& options,
                                               const TranscriptionCallback&) {
  auto& inputs = dynamic_cast<DecodingInputs&>(decoderInputs);
  ScriptedAttempt attempt;
  attempt.cacheLength = static_cast<int64_t>(inputs.cacheLength()->value(0));
  attempt.prompt = inputs.initialPrompt();
  attempt.language = options.language;
  if (auto* greedy = dynamic_cast<GreedyTokenSampler*>(&sampler))
    attempt.temperature = float(greedy->temperature);
  const float step = options.temperatureIncrementOnFallback;
  // Attempt index comes from the temperature ladder: with base 0 and step 0.2, temperature
  // 0.39990234375 gives 1.9995, which rounds to 2. A non-positive step makes every attempt 0, so
  // each attempt counts as a new window.
  attempt.attempt = step > 0 ? std::lround((attempt.temperature - options.temperature) / step) : 0;
  {
    std::lock_guard lock(mutex_);
    if (attempt.attempt == 0) ++windows_;
    // windows_ counts first attempts, so window indices start at 0 and later attempts share their
    // first attempt's index.
    attempt.window = windows_ - 1;
    attempts_.push_back(attempt);
  }
  // A decoding moves the inputs on; the next window must not start from here.
  inputs.cacheLength()->setValue(0, 7);
  // answer_ runs outside the lock, after cacheLength has been set to 7.
  auto result = answer_(attempt, inputs);
  result.temperature = attempt.temperature;
  return result;
}

DecodingResult ScriptedTextDecoder::detectLanguage(const std::shared_ptr<AudioEncoderOutputType>&,
                                                   DecodingInputsType& decoderInputs,
                                                   TokenSampling&, const DecodingOptions&,
                                                   platform::ml::Half) {
  {
    std::lock_guard lock(mutex_);
    ++detections_;
  }
  // Reset before the possible throw, so a failed detection also leaves the cache length at 0.
  decoderInputs.cacheLength()->setValue(0, 0);
  if (!detectedLanguage)
    throw WhisperError(WhisperError::Case::decodingLogitsFailed, "Unable to decode logits");
  DecodingResult result;
  result.language = *detectedLanguage;
  result.languageProbs = {{*detectedLanguage, -0.5f}};
  TranscriptionTimings timings;
  // Fixed timings let tests check that the task sums them once per detection.
  timings.decodingPredictions = 0.25;
  timings.decodingSampling = 0.125;
  result.timings = timings;
  return result;
}

std::vector<ScriptedAttempt> ScriptedTextDecoder::attempts() const {
  std::lock_guard lock(mutex_);
  return attempts_;
}

int ScriptedTextDecoder::detections() const {
  std::lock_guard lock(mutex_);
  return detections_;
}

DecodingResult resultWithTokens(std::vector<int64_t> tokens) {
  DecodingResult result;
  // Each token gets a one-entry log-probability map.
  for (int64_t token : tokens) result.tokenLogProbs.push_back({{token, -0.1f}});
  result.tokens = std::move(tokens);
  result.avgLogProb = -0.1f;
  result.language = "en";
  return result;
}

}  // namespace telvari::testing
