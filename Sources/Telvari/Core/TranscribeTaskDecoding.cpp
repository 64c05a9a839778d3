// The transcribe task's decoding of one window at rising temperatures, and the result of a run.
#include <algorithm>
#include <chrono>

#include "MorvaneCore/Tokenizers/UnicodeScalars.h"
#include "Platform/Concurrency/Cancellation.h"
#include "Telvari/Core/DecodingInputs.h"
#include "Telvari/Core/Text/GreedyTokenSampler.h"
#include "Telvari/Core/Text/WhisperTokenizer.h"
#include "Telvari/Core/TranscribeTask.h"
#include "Telvari/Core/TranscribeTaskSupport.h"
#include "Telvari/Utilities/Constants.h"
#include "Telvari/Utilities/EngineLogging.h"
#include "Telvari/Utilities/WhisperError.h"

namespace telvari {

using platform::ml::Half;

// Tries temperatures base + i × increment, computed in half precision, and returns the first
// result that does not ask for a fallback. If every attempt asks for one, it returns the last
// attempt's result. Each attempt builds a fresh greedy sampler, may detect the language and
// prefill again, clears alignment rows, and decodes. A fallback resets the inputs before the next
// attempt.
DecodingResult TranscribeTask::decodeWithFallback(
    const std::shared_ptr<AudioEncoderOutputType>& encoderSegment,
    const DecodingOptions& decodingOptions, std::shared_ptr<DecodingInputsType>& decoderInputs,
    std::optional<std::string>& detectedLanguage, const TranscriptionCallback& callback) {
  using Clock = std::chrono::steady_clock;
  SignpostInterval interval("Decode", Logging::TranscribeTask::signposter());
  // A negative fallback count leaves no temperature to try: "Decoding failed" below. Past 2048
  // steps a half-precision step number no longer counts by ones, so larger counts only repeat
  // temperatures (and would never end): they try 2048 steps.
  constexpr int64_t maxFallbackCount = 2048;
  // Example: a fallback count of 5 gives 6 attempts; -3 clamps to -1 and gives 0 attempts.
  const int64_t attempts =
      std::clamp<int64_t>(decodingOptions.temperatureFallbackCount, -1, maxFallbackCount) + 1;
  const Half baseTemperature(decodingOptions.temperature);
  const Half increment(decodingOptions.temperatureIncrementOnFallback);
  // Example: base 0.0 and increment 0.2 give about 0.6 at i = 3, rounded to half precision.
  auto temperatureAt = [&](int64_t i) {
    return Half(static_cast<float>(i)) * increment + baseTemperature;
  };
  if (Logging::loggingEnabled(Logging::LogLevel::debug)) {
    std::string ladder = "[";
    for (int64_t i = 0; i < attempts; ++i)
      ladder += (i > 0 ? ", " : "") + halfDescription(temperatureAt(i));
    Logging::debug("Decoding with temperatures " + ladder + "]");
  }

  const SpecialTokens specialTokens = tokenizer_->specialTokens();
  std::optional<DecodingResult> decodingResult;
  for (int64_t i = 0; i < attempts; ++i) {
    const Half temperature = temperatureAt(i);
    Logging::info("Decoding Temperature: " + halfDescription(temperature));
    const auto attemptStart = Clock::now();
    GreedyTokenSampler sampler(temperature, specialTokens.endToken, decodingOptions);
    DecodingOptions attemptOptions = decodingOptions;

    // Runs only for multilingual models with no language given and detection on, and it runs again
    // on every attempt.
    if (textDecoder_->isModelMultilingual() && !decodingOptions.language &&
        decodingOptions.detectLanguage) {
      std::optional<DecodingResult> detection;
      // Cancellation still propagates. Any other failure is only logged and leaves no detected
      // language.
      try {
        detection = textDecoder_->detectLanguage(encoderSegment, *decoderInputs, sampler,
                                                 attemptOptions, temperature);
      } catch (const platform::CancellationError&) {
        throw;
      } catch (const std::exception& error) {
        Logging::debug("Language detection failed:", error.what());
      }
      // Overwritten on each attempt, so a failed detection clears a language found by an earlier
      // attempt.
      detectedLanguage = detection ? std::optional(detection->language) : std::nullopt;
      attemptOptions.language = detectedLanguage;
      // The prompt is rebuilt with the detected language token, or with "en" when detection found
      // none.
      if (decodingOptions.usePrefillPrompt)
        decoderInputs = textDecoder_->prefillDecoderInputs(decoderInputs, &attemptOptions);
      if (Logging::loggingEnabled(Logging::LogLevel::debug))
        Logging::debug("Prefill prompt updated to: " +
                       tokenTextsDescription(decoderInputs->initialPrompt(), *tokenizer_));
      if (detection && detection->timings) {
        timings_.decodingPredictions += detection->timings->decodingPredictions;
        timings_.decodingSampling += detection->timings->decodingSampling;
      }
    }

    // Rows this attempt does not write (the completing step's) must not show an earlier
    // window's or attempt's weights.
    if (auto* inputs = dynamic_cast<DecodingInputs*>(decoderInputs.get());
        inputs && inputs->alignmentWeights())
      clearRows(*inputs->alignmentWeights(), static_cast<int64_t>(inputs->cacheLength()->value(0)));

    // Decodes from the inputs as they now stand, including any prefill that language detection has
    // just redone.
    auto result =
        textDecoder_->decodeText(encoderSegment, *decoderInputs, sampler, attemptOptions, callback);
    // The decoder's own language is used only when detection left none.
    if (!detectedLanguage) detectedLanguage = result.language;
    if (result.timings) {
      const auto& t = *result.timings;
      // The first-token time keeps the earliest value; the other timings are summed over all
      // attempts.
      timings_.firstTokenTime = std::min(timings_.firstTokenTime, t.firstTokenTime);
      timings_.decodingNonPrediction += t.decodingNonPrediction;
      timings_.decodingPredictions += t.decodingPredictions;
      timings_.decodingFiltering += t.decodingFiltering;
      timings_.decodingSampling += t.decodingSampling;
      timings_.decodingKvCaching += t.decodingKvCaching;
      timings_.totalDecodingLoops += t.totalDecodingLoops;
      timings_.totalKVUpdateRuns += t.totalKVUpdateRuns;
    }
    decodingResult = std::move(result);
    // A result without fallback information ends the loop as well.
    if (!decodingResult->fallback || !decodingResult->fallback->needsFallback) break;
    timings_.decodingFallback += std::chrono::duration<double>(Clock::now() - attemptStart).count();
    // Assigned the attempt index, not added to.
    timings_.totalDecodingFallbacks = static_cast<double>(i);
    // The next attempt starts from the prompt again, with the caller's sampleLength.
    decoderInputs->reset(decodingOptions.sampleLength);
    Logging::info("Fallback #" + std::to_string(i + 1) + " (" +
                  decodingResult->fallback->fallbackReason + ")");
  }
  // Reached only when there were no attempts at all.
  if (!decodingResult) throw WhisperError(WhisperError::Case::decodingFailed, "Decoding failed");
  return std::move(*decodingResult);
}

// Keeps only ids below specialTokenBegin, decodes them, and trims spaces and tabs from both ends;
// the last result field is left empty.
std::shared_ptr<TranscriptionResult> TranscribeTask::finalizeTranscriptionResult(
    const std::vector<int64_t>& tokens, std::vector<TranscriptionSegment> segments,
    const std::optional<std::string>& language, const TranscriptionTimings& timings) const {
  const int64_t specialTokenBegin = tokenizer_->specialTokens().specialTokenBegin;
  std::vector<int64_t> textTokens;
  std::copy_if(tokens.begin(), tokens.end(), std::back_inserter(textTokens),
               [&](int64_t token) { return token < specialTokenBegin; });
  return std::make_shared<TranscriptionResult>(
      std::string(morvane::trimTrailing(
          morvane::trimLeading(tokenizer_->decode(textTokens), morvane::isSpaceOrTab),
          morvane::isSpaceOrTab)),
      std::move(segments), language.value_or(std::string(Constants::defaultLanguageCode)), timings,
      std::nullopt);
}

}  // namespace telvari
