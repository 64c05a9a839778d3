// The text decoder model: its dimensions, one prediction, and the filters of a decoding.
#include "Telvari/Core/TextDecoder.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "MorvaneCore/MLModelExtensions.h"
#include "MorvaneCore/NumberText.h"
#include "Platform/Concurrency/Cancellation.h"
#include "Telvari/Core/Text/SuppressBlankFilter.h"
#include "Telvari/Core/Text/SuppressTokensFilter.h"
#include "Telvari/Core/Text/TimestampRulesFilter.h"
#include "Telvari/Core/TextDecoderFeatures.h"
#include "Telvari/Utilities/EngineLogging.h"
#include "Telvari/Utilities/WhisperError.h"

namespace telvari {

using platform::ml::MLMultiArray;

// Queues a task on the progress worker's thread that sets that thread's niceness to 19, the lowest
// priority. With a thread id, PRIO_PROCESS reaches just that thread on Linux.
TextDecoder::TextDecoder() {
  // Progress reports must not take time from the decodings they report on.
  progressWorker_.async(
      [] { setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19); });
}

TextDecoder::~TextDecoder() = default;

bool TextDecoder::supportsWordTimestamps() const {
  return modelFeatureDimension(model_.get(), FeatureSide::output, "alignment_heads_weights", 0)
      .has_value();
}

std::optional<std::int64_t> TextDecoder::logitsSize() const {
  return modelFeatureDimension(model_.get(), FeatureSide::output, "logits", 2);
}

std::optional<std::int64_t> TextDecoder::kvCacheEmbedDim() const {
  return modelFeatureDimension(model_.get(), FeatureSide::input, "key_cache", 1);
}

std::optional<std::int64_t> TextDecoder::kvCacheMaxSequenceLength() const {
  return modelFeatureDimension(model_.get(), FeatureSide::input, "key_cache", 3);
}

std::optional<std::int64_t> TextDecoder::windowSize() const {
  return modelFeatureDimension(model_.get(), FeatureSide::input, "encoder_output_embeds", 3);
}

std::optional<std::int64_t> TextDecoder::embedSize() const {
  return modelFeatureDimension(model_.get(), FeatureSide::input, "encoder_output_embeds", 1);
}

// The language filter is cleared under the mutex because cachedLanguageFilter may be creating one
// at the same time.
void TextDecoder::unloadModel() {
  model_ = nullptr;
  std::lock_guard lock(languageFilterMutex_);
  languageLogitsFilter_ = nullptr;
}

// A copy of the pointer is taken under the lock, so the caller keeps the filter alive after
// unloadModel.
std::shared_ptr<const LanguageLogitsFilter> TextDecoder::languageLogitsFilter() const {
  std::lock_guard lock(languageFilterMutex_);
  return languageLogitsFilter_;
}

// The first caller builds the filter, with sampleBegin 0. Later callers get that same filter,
// whatever tokenizer and logitsSize they pass, until unloadModel clears it.
std::shared_ptr<const LanguageLogitsFilter> TextDecoder::cachedLanguageFilter(
    const WhisperTokenizer& tokenizer, std::int64_t logitsSize) {
  std::lock_guard lock(languageFilterMutex_);
  if (!languageLogitsFilter_) {
    languageLogitsFilter_ = std::make_shared<const LanguageLogitsFilter>(
        tokenizer.allLanguageTokens(), logitsSize, /*sampleBegin=*/0);
  }
  return languageLogitsFilter_;
}

void TextDecoder::debugCaches(DecodingInputs& decoderInputs, std::int64_t /*tokenIndex*/,
                              std::int64_t prefillSize) const {
  // Returns before any formatting work when debug logging is off.
  if (!Logging::loggingEnabled(Logging::LogLevel::debug)) return;
  using morvane::NumberText;
  Logging::debug("--------------- DECODER INPUTS DEBUG ---------------");
  Logging::debug(
      "Cache Length: " + NumberText::formatted("%2.0f", decoderInputs.cacheLength()->value(0)) +
      " Input Token: " + NumberText::formatted("%4.0f", decoderInputs.inputIds()->value(0)));
  Logging::debug("Key Cache | Val Cache | Align Cache | Update Mask | Decoder Mask | Position");
  const auto& keys = *decoderInputs.keyCache();
  const auto& values = *decoderInputs.valueCache();
  const auto& alignment = *decoderInputs.alignmentWeights();
  const auto& update = *decoderInputs.kvCacheUpdateMask();
  const auto& padding = *decoderInputs.decoderKeyPaddingMask();
  // The prefill rows plus four more, at most 224.
  const auto rows = std::min<std::int64_t>(prefillSize + 4, 224);
  for (std::int64_t i = 0; i < rows; ++i) {
    // Rows past any of the arrays are not there to show.
    if (i >= keys.count() || i >= values.count() || i * 1500 >= alignment.count() ||
        i >= update.count() || i >= padding.count())
      break;
    Logging::debug(NumberText::formatted("%9.6f", keys.value(i)) + " | " +
                   NumberText::formatted("%9.6f", values.value(i)) + " | " +
                   NumberText::formatted("%9.6f", alignment.value(i * 1500)) + " | " +
                   NumberText::formatted("%11.0f", update.value(i)) + " | " +
                   NumberText::formatted("%12.0f", padding.value(i)) + " | " + std::to_string(i));
  }
}

std::unique_ptr<TextDecoderOutputType> TextDecoder::predictLogits(
    const TextDecoderInputType& input) const {
  // Other input types cannot give the seven arrays.
  const auto* arrays = dynamic_cast<const TextDecoderMLMultiArrayInputType*>(&input);
  if (!arrays) {
    throw WhisperError(WhisperError::Case::transcriptionFailed,
                       "Input must be TextDecoderMLMultiArrayInputType");
  }
  auto output = predictLogits(arrays->inputIds, arrays->cacheLength, arrays->keyCache,
                              arrays->valueCache, arrays->kvCacheUpdateMask,
                              arrays->encoderOutputEmbeds, arrays->decoderKeyPaddingMask);
  // With no model loaded, the output has null logits and no cache.
  if (!output) return std::make_unique<TextDecoderMLMultiArrayOutputType>(nullptr, std::nullopt);
  return std::make_unique<TextDecoderMLMultiArrayOutputType>(std::move(*output));
}

std::optional<TextDecoderMLMultiArrayOutputType> TextDecoder::predictLogits(
    std::shared_ptr<MLMultiArray> inputIds, std::shared_ptr<MLMultiArray> cacheLength,
    std::shared_ptr<MLMultiArray> keyCache, std::shared_ptr<MLMultiArray> valueCache,
    std::shared_ptr<MLMultiArray> kvCacheUpdateMask,
    std::shared_ptr<MLMultiArray> encoderOutputEmbeds,
    std::shared_ptr<MLMultiArray> decoderKeyPaddingMask) const {
  // A local copy of the pointer keeps the model alive for this prediction even if unloadModel runs
  // meanwhile.
  const auto model = model_;
  if (!model) return std::nullopt;
  const TextDecoderInput input(std::move(inputIds), std::move(cacheLength), std::move(keyCache),
                               std::move(valueCache), std::move(kvCacheUpdateMask),
                               std::move(encoderOutputEmbeds), std::move(decoderKeyPaddingMask));
  // Throws when the task is cancelled, before any model work starts.
  platform::checkCancellation();
  const TextDecoderOutput output(morvane::asyncPrediction(*model, input));
  auto logits = output.logits();
  auto keys = output.key_cache_updates();
  auto values = output.value_cache_updates();
  if (!logits)
    throw WhisperError(WhisperError::Case::decodingLogitsFailed, "Unable to decode logits");
  // Alignment weights are not checked, so models without word timestamps still decode.
  if (!keys || !values)
    throw WhisperError(WhisperError::Case::decodingLogitsFailed, "Invalid model output");
  return TextDecoderMLMultiArrayOutputType(
      std::move(logits),
      DecodingCache{std::move(keys), std::move(values), output.alignment_heads_weights()});
}

std::unique_ptr<TextDecoderOutputType> TextDecoder::predictStep(
    DecodingInputs& inputs, const std::shared_ptr<AudioEncoderOutputType>& from) const {
  // The audio encoder's output is passed as encoderOutputEmbeds.
  return predictLogits(TextDecoderMLMultiArrayInputType(
      inputs.inputIds(), inputs.cacheLength(), inputs.keyCache(), inputs.valueCache(),
      inputs.kvCacheUpdateMask(), from, inputs.decoderKeyPaddingMask()));
}

std::vector<std::shared_ptr<LogitsFiltering>> TextDecoder::createLogitsFilters(
    const DecodingOptions& options, std::int64_t /*prefilledIndex*/,
    std::int64_t initialPromptIndex, const WhisperTokenizer& tokenizer) const {
  // Copies the decoder's own filters so that appending below never changes logitsFilters_. An
  // unset value gives an empty list.
  auto filters = logitsFilters_.value_or(std::vector<std::shared_ptr<LogitsFiltering>>{});
  const auto& special = tokenizer.specialTokens();
  // The blank rule belongs to the first sampled position, where the tokens are the prompt.
  if (options.suppressBlank)
    filters.push_back(std::make_shared<SuppressBlankFilter>(special, initialPromptIndex));
  if (!options.suppressTokens.empty()) {
    // Only text ids that exist in the logits can be suppressed.
    const auto end = std::min(special.specialTokenBegin, logitsSize().value_or(INT64_MAX));
    std::vector<std::int64_t> kept;
    std::copy_if(options.suppressTokens.begin(), options.suppressTokens.end(),
                 std::back_inserter(kept), [&](std::int64_t id) { return id >= 0 && id < end; });
    filters.push_back(std::make_shared<SuppressTokensFilter>(std::move(kept)));
  }
  // Without timestamps there are no timestamp rules to keep.
  if (options.withoutTimestamps) return filters;
  std::optional<std::int64_t> maxInitialTimestampIndex;
  if (options.maxInitialTimestamp) {
    // Timestamps are 0.02 s apart, so 1.0 s becomes index 50. The cast below truncates toward
    // zero.
    const float index = *options.maxInitialTimestamp / 0.02f;
    // A limit no index can hold is no limit.
    if (std::isfinite(index) && std::abs(index) < 9.2e18f)
      maxInitialTimestampIndex = static_cast<std::int64_t>(index);
  }
  // The timestamp rules count sampled tokens from the same first sampled position as blank
  // suppression.
  filters.push_back(std::make_shared<TimestampRulesFilter>(
      special, initialPromptIndex, maxInitialTimestampIndex, isModelMultilingual_));
  return filters;
}

}  // namespace telvari
