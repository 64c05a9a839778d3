// Language detection: one prediction at position 0 with only language tokens selectable.
#include <chrono>

#include "Telvari/Core/Text/TextUtilities.h"
#include "Telvari/Core/TextDecoder.h"
#include "Telvari/Utilities/Constants.h"
#include "Telvari/Utilities/EngineLogging.h"
#include "Telvari/Utilities/WhisperError.h"

namespace telvari {

// Feeds the start-of-transcript token at position 0, lets the filter leave only language tokens
// selectable, samples once and records every sampled language token's log-probability. The last
// sampled token names the language.
DecodingResult TextDecoder::detectLanguage(const std::shared_ptr<AudioEncoderOutputType>& from,
                                           DecodingInputsType& decoderInputs,
                                           TokenSampling& sampler,
                                           const DecodingOptions& /*options*/,
                                           platform::ml::Half /*temperature*/) {
  using Clock = std::chrono::steady_clock;
  // A local copy keeps the tokenizer alive for this call even if the member is replaced.
  const auto tokenizer = tokenizer_;
  if (!tokenizer)
    throw WhisperError(WhisperError::Case::tokenizerUnavailable, "Tokenizer is unavailable");
  // The filter is built for this logits width, so an unknown size fails before any prediction
  // runs.
  const auto logitsDim = logitsSize();
  if (!logitsDim) {
    throw WhisperError(WhisperError::Case::modelsUnavailable,
                       "Failed to read logits size from model");
  }
  const auto& special = tokenizer->specialTokens();
  const std::vector<std::int64_t> tokens{special.startOfTranscriptToken};
  const std::vector<float> logProbs{0.0f};
  const auto filter = cachedLanguageFilter(*tokenizer, *logitsDim);

  decoderInputs.inputIds()->setValue(0, static_cast<double>(special.startOfTranscriptToken));
  // Only the input token and position are written, and cacheLength is left at 0 afterwards.
  decoderInputs.cacheLength()->setValue(0, 0);
  const auto predictionStart = Clock::now();
  Logging::debug("Detecting language...");
  if (!from) {
    throw WhisperError(WhisperError::Case::prepareDecoderInputsFailed,
                       "Input must be MLMultiArray");
  }
  auto* inputs = dynamic_cast<DecodingInputs*>(&decoderInputs);
  if (!inputs) {
    throw WhisperError(WhisperError::Case::prepareDecoderInputsFailed,
                       "DecodingInputsType must be DecodingInputs");
  }
  const auto output = predictStep(*inputs, from);
  const auto* arrays = dynamic_cast<const TextDecoderMLMultiArrayOutputType*>(output.get());
  if (!arrays || !arrays->logits) {
    Logging::error("Unable to decode logits");
    throw WhisperError(WhisperError::Case::decodingLogitsFailed,
                       "Unable to decode logits from the model output");
  }
  const auto predictionTime = std::chrono::duration<double>(Clock::now() - predictionStart).count();

  filter->filterLogits(arrays->logits, tokens);
  const auto samplingStart = Clock::now();
  const auto sampled = sampler.update(tokens, *arrays->logits, logProbs);
  const auto samplingTime = std::chrono::duration<double>(Clock::now() - samplingStart).count();
  // Tokens and log-probabilities are read by the same index below, so they must pair one to one.
  if (sampled.tokens.empty() || sampled.tokens.size() != sampled.logProbs.size())
    throw WhisperError(WhisperError::Case::decodingFailed, "Sampler returned no token");

  const auto& languageTokens = tokenizer->allLanguageTokens();
  const auto textOf = [&](std::int64_t token) {
    return trimmingSpecialTokenCharacters(tokenizer->decode({&token, 1}));
  };
  std::map<std::string, float> languageProbs;
  // Non-language tokens are skipped. When two tokens decode to the same name, the later
  // log-probability replaces the earlier one.
  for (std::size_t k = 0; k < sampled.tokens.size(); ++k) {
    if (languageTokens.contains(sampled.tokens[k]))
      languageProbs[textOf(sampled.tokens[k])] = sampled.logProbs[k];
  }
  // An unsupported code is logged and replaced by "en", while languageProbs keeps the entries as
  // sampled.
  auto language = textOf(sampled.tokens.back());
  if (Constants::languageCodes().contains(language)) {
    Logging::debug("Detected language: " + language);
  } else {
    Logging::error("Detected language " + language + " is not supported, defaulting to en");
    language = "en";
  }

  DecodingResult result;
  result.language = language;
  result.languageProbs = std::move(languageProbs);
  // Only prediction and sampling times are set; every other timing keeps its default.
  TranscriptionTimings timings;
  timings.decodingPredictions = predictionTime;
  timings.decodingSampling = samplingTime;
  result.timings = timings;
  return result;
}

}  // namespace telvari
