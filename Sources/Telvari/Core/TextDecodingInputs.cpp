// Preparing and prefilling a decoding's inputs.
#include <algorithm>

#include "MorvaneCore/MLMultiArrayExtensions.h"
#include "Telvari/Core/TextDecoding.h"
#include "Telvari/Utilities/WhisperError.h"

namespace telvari {

using platform::ml::Half;
using platform::ml::MLMultiArrayDataType;

namespace {

// An absent dimension becomes a prepareDecoderInputsFailed error carrying `message`.
std::int64_t requireDimension(std::optional<std::int64_t> value, const char* message) {
  if (!value) throw WhisperError(WhisperError::Case::prepareDecoderInputsFailed, message);
  return *value;
}

// The last `count` ids (all when fewer), without special ids.
std::vector<std::int64_t> textTail(const std::vector<std::int64_t>& ids, std::size_t count,
                                   std::int64_t specialTokenBegin) {
  std::vector<std::int64_t> kept;
  // The count is applied before special ids are dropped, so the result can be shorter than
  // `count`. Example: ids [a, b, S, c] with count 3 and S special keeps [b, c].
  const auto first =
      ids.size() > count ? ids.end() - static_cast<std::ptrdiff_t>(count) : ids.begin();
  std::copy_if(first, ids.end(), std::back_inserter(kept),
               [&](std::int64_t id) { return id < specialTokenBegin; });
  return kept;
}

}  // namespace

// Sizes every array from the decoder's cache embedding dimension, maximum sequence length and
// window size, and throws when any of them is unknown. The cache shape puts embedding on dimension
// 1 and sequence position on dimension 3, matching the indexing in updateKVCache.
std::shared_ptr<DecodingInputsType> TextDecoding::prepareDecoderInputs(
    std::span<const std::int64_t> withPrompt) const {
  const auto embedDim = requireDimension(kvCacheEmbedDim(), "Unable to determine kvCacheEmbedDim");
  const auto length =
      requireDimension(kvCacheMaxSequenceLength(), "Unable to determine kvCacheMaxSequenceLength");
  const auto window = requireDimension(windowSize(), "Unable to determine encoderOutputDim");

  // Alignment weights have one row per sequence position and one column per window frame.
  const std::vector<std::int64_t> scalar{1}, cache{1, embedDim, 1, length},
      alignment{length, window}, mask{1, length};
  auto inputIds = morvane::makeMLMultiArray(scalar, MLMultiArrayDataType::int32, std::int32_t{0});
  auto cacheLength =
      morvane::makeMLMultiArray(scalar, MLMultiArrayDataType::int32, std::int32_t{0});
  auto keyCache = morvane::makeMLMultiArray(cache, MLMultiArrayDataType::float16, Half(0.0f));
  auto valueCache = morvane::makeMLMultiArray(cache, MLMultiArrayDataType::float16, Half(0.0f));
  auto alignmentWeights =
      morvane::makeMLMultiArray(alignment, MLMultiArrayDataType::float16, Half(0.0f));
  auto updateMask = morvane::makeMLMultiArray(mask, MLMultiArrayDataType::int32, std::int32_t{0});
  // Every position starts masked with -10000, so the decoder attends to none of them until each is
  // opened.
  auto paddingMask =
      morvane::makeMLMultiArray(mask, MLMultiArrayDataType::float16, Half(-10000.0f));
  // A zero-length cache has no element 0 to set.
  if (length > 0) {
    updateMask->setValue(0, 1);
    paddingMask->setValue(0, 0);
  }
  // The prompt is copied into the new inputs; the arrays are moved in.
  return std::make_shared<DecodingInputs>(
      std::vector<std::int64_t>(withPrompt.begin(), withPrompt.end()), std::move(inputIds),
      std::move(cacheLength), std::move(keyCache), std::move(valueCache),
      std::move(alignmentWeights), std::move(updateMask), std::move(paddingMask));
}

// Builds the prompt in this order: an optional previous-text block (startOfPrevious, then prompt
// text), start-of-transcript, language and task for multilingual models, the timestamp token, then
// prefix text. It then replaces the inputs' initial prompt with it.
std::shared_ptr<DecodingInputsType> TextDecoding::prefillDecoderInputs(
    std::shared_ptr<DecodingInputsType> decoderInputs, const DecodingOptions* withOptions) const {
  const auto tokenizer = this->tokenizer();
  if (!tokenizer)
    throw WhisperError(WhisperError::Case::tokenizerUnavailable, "Tokenizer is unavailable");
  // Only the concrete DecodingInputs type can be prefilled; any other implementation throws.
  auto* inputs = dynamic_cast<DecodingInputs*>(decoderInputs.get());
  if (!inputs) {
    throw WhisperError(WhisperError::Case::prepareDecoderInputsFailed,
                       "Unable to cast decoderInputs to DecodingInputs");
  }
  const auto& special = tokenizer->specialTokens();
  std::vector<std::int64_t> prefill{special.startOfTranscriptToken};
  if (withOptions) {
    const auto& options = *withOptions;
    if (isModelMultilingual()) {
      // With no language, "en" is used. A language with no such token in the vocabulary falls back
      // to englishToken; for example "xx" yields englishToken.
      const auto language = options.language.value_or("en");
      prefill.push_back(
          tokenizer->convertTokenToId("<|" + language + "|>").value_or(special.englishToken));
      const std::string task = options.task == DecodingTask::translate ? "translate" : "transcribe";
      prefill.push_back(
          tokenizer->convertTokenToId("<|" + task + "|>").value_or(special.transcribeToken));
    }
    // When timestamps are wanted, timeTokenBegin is placed as the first timestamp of the prompt.
    prefill.push_back(options.withoutTimestamps ? special.noTimestampsToken
                                                : special.timeTokenBegin);
    if (options.promptTokens) {
      // The previous text is kept to its last 111 text ids and goes in front of
      // start-of-transcript.
      auto prompt = textTail(*options.promptTokens, 111, special.specialTokenBegin);
      prompt.insert(prompt.begin(), special.startOfPreviousToken);
      prefill.insert(prefill.begin(), prompt.begin(), prompt.end());
    }
    if (options.prefixTokens) {
      const auto prefix = textTail(*options.prefixTokens, 112, special.specialTokenBegin);
      prefill.insert(prefill.end(), prefix.begin(), prefix.end());
    }
  }
  // Without options the prompt is just start-of-transcript.
  inputs->initialPrompt() = std::move(prefill);
  // Position 0 is opened again, in the same way prepareDecoderInputs opens it, and only if the
  // masks have any elements.
  if (inputs->kvCacheUpdateMask()->count() > 0) inputs->kvCacheUpdateMask()->setValue(0, 1);
  if (inputs->decoderKeyPaddingMask()->count() > 0) inputs->decoderKeyPaddingMask()->setValue(0, 0);
  return decoderInputs;
}

}  // namespace telvari
