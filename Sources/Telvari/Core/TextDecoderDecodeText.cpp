// The decoding loop: one window of encoded audio to tokens, one model prediction per step.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <numeric>
#include <random>

#include "MorvaneCore/FloatExtensions.h"
#include "Telvari/Core/Text/GreedyTokenSampler.h"
#include "Telvari/Core/Text/TextUtilities.h"
#include "Telvari/Core/TextDecoder.h"
#include "Telvari/Utilities/AbsoluteTime.h"
#include "Telvari/Utilities/EngineLogging.h"
#include "Telvari/Utilities/WhisperError.h"

namespace telvari {

namespace {

using Clock = std::chrono::steady_clock;

// Seconds from start to now on the steady clock, so adjusting the wall clock during a step never
// skews or negates a step's time.
double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A random version-4 UUID text: the key of one decoding's stop flag.
std::string newDecodingIdentifier() {
  // One generator per thread, seeded once from random_device, so decodings started on different
  // threads never share generator state.
  thread_local std::mt19937_64 random{std::random_device{}()};
  const auto high = random(), low = random();
  // 37 bytes hold the 36 characters of the 8-4-4-4-12 layout plus the terminating null.
  char text[37];
  // The third group is forced to start with 4, and OR-ing 0x8000 into 14 bits forces the fourth
  // group's top bits to binary 10; for example, bits 0x3FFF give 0xBFFF, so that group always
  // starts with 8, 9, A or B.
  std::snprintf(text, sizeof text, "%08X-%04X-4%03X-%04X-%012llX",
                static_cast<unsigned>(high >> 32), static_cast<unsigned>((high >> 16) & 0xFFFF),
                static_cast<unsigned>(high & 0xFFF),
                static_cast<unsigned>(0x8000 | ((low >> 48) & 0x3FFF)),
                static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFull));
  return text;
}

// Checked before building debug strings, so textOf's decode calls run only when debug output is
// on.
bool debugEnabled() {
  return Logging::loggingEnabled(Logging::LogLevel::debug);
}

// Positions a decoding may write: the caches' columns and both masks.
std::int64_t sequenceLength(DecodingInputs& inputs) {
  // The smallest of the four bounds wins; for example, caches with 448 columns and masks of 224
  // entries allow 224 positions.
  return std::min({inputs.keyCache()->shape().back(), inputs.valueCache()->shape().back(),
                   inputs.kvCacheUpdateMask()->count(), inputs.decoderKeyPaddingMask()->count()});
}

// Moves the mask markers on after step i: position i + 1 becomes readable and the next write.
void advanceMasks(DecodingInputs& inputs, std::int64_t i) {
  // Offsets are flat element indexes, so each position is multiplied by the last stride. After
  // step 5, padding[6] becomes 0, update[5] becomes 0 and update[6] becomes 1, leaving one write
  // position marked.
  auto& padding = *inputs.decoderKeyPaddingMask();
  auto& update = *inputs.kvCacheUpdateMask();
  padding.setValue((i + 1) * padding.strides().back(), 0);
  update.setValue(i * update.strides().back(), 0);
  update.setValue((i + 1) * update.strides().back(), 1);
}

// Running sums of per-step seconds, plus step and cache-update counts, kept as doubles for
// TranscriptionTimings.
struct Totals {
  double loop = 0, predictions = 0, filtering = 0, sampling = 0, kvCaching = 0, nonPrediction = 0,
         steps = 0, cacheUpdates = 0;
};

}  // namespace

// Each step feeds one token at position i, runs a prediction, filters and samples the next token,
// writes the caches' column i and opens i + 1. After the loop, the sampler finalizes and the
// result is cut from the start-of-transcript token through the first end token.
DecodingResult TextDecoder::decodeText(const std::shared_ptr<AudioEncoderOutputType>& from,
                                       DecodingInputsType& decoderInputs, TokenSampling& sampler,
                                       const DecodingOptions& options,
                                       const TranscriptionCallback& callback) {
  // A local copy keeps the tokenizer alive for this call and for the progress tasks that capture
  // it, even if the member is replaced meanwhile.
  const auto tokenizer = tokenizer_;
  if (!tokenizer)
    throw WhisperError(WhisperError::Case::tokenizerUnavailable, "Tokenizer is unavailable");
  const auto& special = tokenizer->specialTokens();
  // Decodes a single token through a one-element span over the argument.
  const auto textOf = [&](std::int64_t token) { return tokenizer->decode({&token, 1}); };

  // The position where this decoding resumes; a prefilled prompt puts it past 0.
  const auto prefilledIndex = static_cast<std::int64_t>(decoderInputs.cacheLength()->value(0));
  const auto& prompt = decoderInputs.initialPrompt();
  if (prompt.empty())
    throw WhisperError(WhisperError::Case::decodingFailed, "Decoder inputs hold no prompt");
  if (prefilledIndex < 0) {
    throw WhisperError(WhisperError::Case::decodingFailed,
                       "Decoder inputs start at a negative position");
  }
  const auto promptLength = static_cast<std::int64_t>(prompt.size());
  // Prompt tokens get log-probability 0, so tokens and log-probabilities stay paired one to one
  // through the loop and finalize.
  std::vector<std::int64_t> currentTokens = prompt;
  std::vector<float> logProbs(prompt.size(), 0.0f);
  // The first step's input when it starts at or after the prompt's end; otherwise the prompt
  // branch overwrites it.
  auto nextToken = prompt.back();
  const auto filters = createLogitsFilters(options, prefilledIndex, promptLength, *tokenizer);
  // Null for other input types; the loop then throws on its first step, and loopCount falls back
  // to 223.
  auto* inputs = dynamic_cast<DecodingInputs*>(&decoderInputs);
  // Every step writes the masks at its position + 1, so the last step must stay inside them.
  const auto loopCount = std::min({options.sampleLength, std::int64_t{223},
                                   inputs ? sequenceLength(*inputs) - 1 : std::int64_t{223}});
  // Predictions before this position are replaced by the next prompt token.
  const auto firstSampledIndex = std::max(prefilledIndex, promptLength - 1);
  Logging::debug("Running main loop for a maximum of " + std::to_string(loopCount) +
                 " iterations, starting at index " + std::to_string(prefilledIndex));

  const auto decodingIdentifier = newDecodingIdentifier();
  earlyStopActor_.set(false, decodingIdentifier);

  double firstTokenTime = std::numeric_limits<double>::max();
  bool alignmentWritten = false;
  bool isFirstTokenLogProbTooLow = false;
  Totals totals;

  // Example: a 4-token prompt with prefilledIndex 0 forces prompt tokens at steps 0 to 2 and first
  // keeps a prediction at step 3.
  for (auto i = prefilledIndex; i < loopCount; ++i) {
    const auto stepStart = Clock::now();
    // Here nextToken is the model's prediction from the previous step. At the last prompt
    // position, a predicted time token replaces the prompt's time token, so the model's own
    // timestamp is kept and fed.
    if (i < promptLength) {
      const auto p = currentTokens[i];
      if (i == promptLength - 1 && p >= special.timeTokenBegin &&
          nextToken >= special.timeTokenBegin) {
        currentTokens[i] = nextToken;
        if (debugEnabled()) {
          Logging::debug("Skipping prompt tokenIndex: " + std::to_string(i) +
                         ", token: " + std::to_string(nextToken) + ", text: " + textOf(nextToken));
        }
      } else {
        nextToken = p;
        if (debugEnabled()) {
          Logging::debug("Forcing prompt tokenIndex: " + std::to_string(i) +
                         ", token: " + std::to_string(p) + ", text: " + textOf(p));
        }
      }
    }
    // Checked inside the loop, so a run with no steps (prefilledIndex at or past loopCount) never
    // throws here.
    if (!inputs) {
      throw WhisperError(WhisperError::Case::prepareDecoderInputsFailed,
                         "DecodingInputsType must be DecodingInputs");
    }
    inputs->inputIds()->setValue(0, static_cast<double>(nextToken));
    // Rewritten each step so the model's position always equals i, whatever the inputs held
    // before.
    inputs->cacheLength()->setValue(0, static_cast<double>(i));
    // Cache dumps cover only the first four steps from the start position.
    if (i <= prefilledIndex + 3) debugCaches(*inputs, i, prefilledIndex);

    const auto predictionStart = Clock::now();
    if (!from) {
      throw WhisperError(WhisperError::Case::prepareDecoderInputsFailed,
                         "Input must be MLMultiArray");
    }
    const auto output = predictStep(*inputs, from);
    // Only the array form carries logits and cache entries; any other output type, or an empty
    // output, fails the decoding.
    const auto* arrays = dynamic_cast<const TextDecoderMLMultiArrayOutputType*>(output.get());
    if (!arrays || !arrays->logits)
      throw WhisperError(WhisperError::Case::decodingLogitsFailed, "Unable to decode logits");
    const auto predictionTime = secondsSince(predictionStart);

    const auto nonPredictionStart = Clock::now();
    // Filters edit the logits in place, in list order, each seeing the tokens kept so far.
    for (const auto& filter : filters) filter->filterLogits(arrays->logits, currentTokens);
    const auto filteringTime = secondsSince(nonPredictionStart);

    const auto samplingStart = Clock::now();
    // Only the last token and log-probability returned are taken as this step's choice.
    const auto sampled = sampler.update(currentTokens, *arrays->logits, logProbs);
    if (sampled.tokens.empty() || sampled.logProbs.empty())
      throw WhisperError(WhisperError::Case::decodingFailed, "Sampler returned no token");
    nextToken = sampled.tokens.back();
    const auto nextLogProb = sampled.logProbs.back();
    if (debugEnabled()) {
      Logging::debug("Predicted next tokenIndex: " + std::to_string(i + 1) +
                     ", token: " + std::to_string(nextToken) + ", text: " + textOf(nextToken));
    }
    totals.sampling += secondsSince(samplingStart);

    const bool isSampledPosition = i >= firstSampledIndex;
    // Example: with a threshold of -1.5, a first sampled log-probability of -2.0 sets the flag,
    // ends the loop at this step and is passed to the fallback verdict.
    if (i == firstSampledIndex && options.firstTokenLogProbThreshold &&
        nextLogProb < *options.firstTokenLogProbThreshold)
      isFirstTokenLogProbTooLow = true;
    // The sampler's completion counts only at sampled positions, so a completed verdict while the
    // prompt is still being forced is ignored.
    const bool isComplete = (isSampledPosition && sampled.completed) ||
                            currentTokens.size() >= 223 || isFirstTokenLogProbTooLow;
    // The step's times are added, but no cache update is counted and the sampled token is not
    // appended; finalize receives the sequence as it stands.
    if (isComplete) {
      totals.loop += secondsSince(stepStart);
      totals.predictions += predictionTime;
      totals.filtering += filteringTime;
      totals.nonPrediction += secondsSince(nonPredictionStart);
      totals.steps += 1;
      break;
    }

    // Predictions at forced positions are dropped, since the prompt already holds those tokens.
    if (isSampledPosition) {
      currentTokens.push_back(nextToken);
      logProbs.push_back(nextLogProb);
    }
    if (!arrays->cache || !arrays->cache->keyCache || !arrays->cache->valueCache)
      throw WhisperError(WhisperError::Case::decodingLogitsFailed, "Invalid model output");
    const auto cacheStart = Clock::now();
    // The model's entries for position i fill column i; advanceMasks then opens i + 1 for the next
    // step.
    updateKVCache(*inputs->keyCache(), *arrays->cache->keyCache, *inputs->valueCache(),
                  *arrays->cache->valueCache, i);
    advanceMasks(*inputs, i);
    if (arrays->cache->alignmentWeights) {
      updateAlignmentWeights(*inputs->alignmentWeights(), *arrays->cache->alignmentWeights, i);
      // Lets the result carry the alignment matrix only when some step wrote into it.
      alignmentWritten = true;
    }
    const auto cacheTime = secondsSince(cacheStart);

    if (callback) {
      TranscriptionTimings timings;
      // Totals hold steps before this one, so this step's prediction, filtering and cache times
      // and its cache update are added in. Loop, sampling and non-prediction time still lag one
      // step.
      timings.firstTokenTime = firstTokenTime;
      timings.decodingLoop = totals.loop;
      timings.decodingPredictions = totals.predictions + predictionTime;
      timings.decodingFiltering = totals.filtering + filteringTime;
      timings.decodingSampling = totals.sampling;
      timings.decodingKvCaching = totals.kvCaching + cacheTime;
      timings.decodingNonPrediction = totals.nonPrediction;
      timings.totalDecodingLoops = totals.steps;
      timings.totalKVUpdateRuns = totals.cacheUpdates + 1;
      // The text and measures are made on the worker, so the loop never waits for them.
      progressWorker_.async([this, callback, tokenizer, timings, tokens = currentTokens, logProbs,
                             skipSpecialTokens = options.skipSpecialTokens,
                             mayStop = isSampledPosition, decodingIdentifier] {
        TranscriptionProgress progress;
        progress.timings = timings;
        std::vector<std::int64_t> shown;
        const auto begin = tokenizer->specialTokens().specialTokenBegin;
        std::copy_if(tokens.begin(), tokens.end(), std::back_inserter(shown),
                     [&](std::int64_t id) { return !skipSpecialTokens || id < begin; });
        progress.text = tokenizer->decode(shown);
        // The average includes the prompt's zero log-probabilities.
        progress.avgLogprob =
            std::accumulate(logProbs.begin(), logProbs.end(), 0.0f) / float(logProbs.size());
        progress.compressionRatio = TextUtilities::compressionRatio(tokens);
        progress.tokens = tokens;
        try {
          const auto answer = callback(progress);
          // Only an explicit false requests a stop. The flag is set on the worker, so the loop may
          // see it one or more steps later.
          if (answer == false && mayStop) {
            Logging::debug("Early stopping");
            earlyStopActor_.set(true, decodingIdentifier);
          }
        } catch (const std::exception& error) {
          // Nobody awaits a progress report, so a failing callback can only be told.
          Logging::error("Progress callback failed: " + std::string(error.what()));
        }
      });
    }
    const auto nonPredictionTime = secondsSince(nonPredictionStart);
    const auto loopTime = secondsSince(stepStart);
    // Stamped once, after the first step completes, as an absolute time rather than a steady-clock
    // reading.
    if (i == prefilledIndex) {
      if (debugEnabled()) Logging::debug("Found first token at: " + currentDateText());
      firstTokenTime = absoluteTimeNow();
    }
    const bool shouldStop = earlyStopActor_.get(decodingIdentifier);
    // Added after the callback snapshot, so the snapshot above never counts this step twice.
    totals.predictions += predictionTime;
    totals.filtering += filteringTime;
    totals.kvCaching += cacheTime;
    totals.nonPrediction += nonPredictionTime;
    totals.loop += loopTime;
    totals.steps += 1;
    totals.cacheUpdates += 1;
    if (shouldStop) break;
  }

  // Removing the entry keeps the shared actor from holding flags of finished decodings; a missing
  // entry is only logged.
  if (!earlyStopActor_.remove(decodingIdentifier))
    Logging::error("Early stop flag not found for window: " + decodingIdentifier);

  std::optional<DecodingCache> cache;
  if (inputs) {
    // The alignment matrix is attached only when some step wrote into it; otherwise its slot is
    // null.
    cache = DecodingCache{inputs->keyCache(), inputs->valueCache(),
                          alignmentWritten ? inputs->alignmentWeights() : nullptr};
  }

  const auto finalized = sampler.finalize(currentTokens, logProbs);
  const auto& tokens = finalized.tokens;
  // The segment below slices both lists by the same indexes, so they must pair one to one.
  if (tokens.size() != finalized.logProbs.size())
    throw WhisperError(WhisperError::Case::decodingFailed, "Sampler returned unpaired tokens");
  // Example: [start, language, task, t0, text, t1, end] gives start 0 and end 6, keeping all 7
  // tokens. Without a start token the segment begins at index 0.
  const auto startOf = std::find(tokens.begin(), tokens.end(), special.startOfTranscriptToken);
  const auto start = startOf == tokens.end() ? 0 : startOf - tokens.begin();
  const auto endOf = std::find(tokens.begin(), tokens.end(), special.endToken);
  // The first end token is searched over the whole list, so an end token placed before the start
  // token fails the decoding even if a later one exists.
  if (endOf == tokens.end() || endOf - tokens.begin() < start)
    throw WhisperError(WhisperError::Case::decodingFailed, "Decoded tokens have no end token");
  const auto end = endOf - tokens.begin();
  const std::vector<std::int64_t> segmentTokens(tokens.begin() + start, tokens.begin() + end + 1);
  const std::vector<float> segmentLogProbs(finalized.logProbs.begin() + start,
                                           finalized.logProbs.begin() + end + 1);

  DecodingResult result;
  result.tokens = segmentTokens;
  // The segment holds at least the end token, so the division never divides by zero.
  result.avgLogProb = std::accumulate(segmentLogProbs.begin(), segmentLogProbs.end(), 0.0f) /
                      static_cast<float>(segmentLogProbs.size());
  for (std::size_t k = 0; k < segmentTokens.size(); ++k)
    result.tokenLogProbs.push_back({{segmentTokens[k], segmentLogProbs[k]}});
  std::vector<std::int64_t> textTokens;
  // The compression ratio counts only tokens below specialTokenBegin.
  std::copy_if(segmentTokens.begin(), segmentTokens.end(), std::back_inserter(textTokens),
               [&](std::int64_t id) { return id < special.specialTokenBegin; });
  result.compressionRatio = TextUtilities::compressionRatio(textTokens);
  // A greedy sampler reports its own temperature rounded to three decimals; other samplers report
  // the options' temperature.
  if (const auto* greedy = dynamic_cast<const GreedyTokenSampler*>(&sampler))
    result.temperature = morvane::rounded(static_cast<float>(greedy->temperature), 3);
  else
    result.temperature = options.temperature;

  // A requested language is reported with log-probability 0. Otherwise the first language token in
  // the segment names the language and carries its log-probability, and "en" is used when there is
  // none.
  if (options.language) {
    result.language = *options.language;
    result.languageProbs = {{*options.language, 0.0f}};
  } else {
    const auto& languageTokens = tokenizer->allLanguageTokens();
    const auto found = std::find_if(segmentTokens.begin(), segmentTokens.end(),
                                    [&](std::int64_t id) { return languageTokens.contains(id); });
    if (found != segmentTokens.end()) {
      result.language = trimmingSpecialTokenCharacters(textOf(*found));
      result.languageProbs = {{result.language, segmentLogProbs[found - segmentTokens.begin()]}};
    } else {
      result.language = "en";
      result.languageProbs = {{"en", 0.0f}};
    }
  }
  result.text = tokenizer->decode(segmentTokens);
  Logging::debug("Completed window: " + result.text);
  // Fixed at 0 here, and the same 0 goes into the fallback verdict.
  result.noSpeechProb = 0;
  result.cache = std::move(cache);
  result.fallback =
      DecodingFallback::verdict(options, isFirstTokenLogProbTooLow,
                                /*noSpeechProb=*/0, result.compressionRatio, result.avgLogProb);
  // Built only from totals, so the early-exit step's partial times are included and cacheUpdates
  // counts only steps that wrote the caches.
  TranscriptionTimings timings;
  timings.firstTokenTime = firstTokenTime;
  timings.decodingLoop = totals.loop;
  timings.decodingPredictions = totals.predictions;
  timings.decodingFiltering = totals.filtering;
  timings.decodingSampling = totals.sampling;
  timings.decodingKvCaching = totals.kvCaching;
  timings.decodingNonPrediction = totals.nonPrediction;
  timings.totalDecodingLoops = totals.steps;
  timings.totalKVUpdateRuns = totals.cacheUpdates;
  result.timings = timings;
  return result;
}

}  // namespace telvari
