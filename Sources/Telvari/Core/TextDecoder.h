// The default text decoder: wraps the text decoder model and runs the decoding loop and language
// detection over it.
#pragma once

#include <mutex>
#include <string>

#include "MorvaneCore/EarlyStopActor.h"
#include "Platform/Concurrency/SerialExecutor.h"
#include "Telvari/Core/Text/LanguageLogitsFilter.h"
#include "Telvari/Core/TextDecoding.h"
#include "Telvari/Core/WhisperMLModel.h"

namespace telvari {

// Several decodings and language detections may run at once on one decoder; its model,
// tokenizer and filters are replaced only while none runs.
class TextDecoder : public TextDecoding, public WhisperMLModel {
 public:
  TextDecoder();
  ~TextDecoder() override;

  std::shared_ptr<const platform::ml::MLModel> model() const override { return model_; }
  void setModel(std::shared_ptr<const platform::ml::MLModel> model) override {
    model_ = std::move(model);
  }
  std::shared_ptr<const WhisperTokenizer> tokenizer() const override { return tokenizer_; }
  void setTokenizer(std::shared_ptr<const WhisperTokenizer> tokenizer) override {
    tokenizer_ = std::move(tokenizer);
  }
  bool isModelMultilingual() const override { return isModelMultilingual_; }
  void setIsModelMultilingual(bool isModelMultilingual) override {
    isModelMultilingual_ = isModelMultilingual;
  }
  const LogitsFilters& logitsFilters() const override { return logitsFilters_; }
  void setLogitsFilters(LogitsFilters logitsFilters) override {
    logitsFilters_ = std::move(logitsFilters);
  }
  // The language filter kept since the first detection, or null.
  std::shared_ptr<const LanguageLogitsFilter> languageLogitsFilter() const;

  // Read from the model description on every call: "alignment_heads_weights" present;
  // "logits" dimension 2; "key_cache" dimensions 1 and 3; "encoder_output_embeds" dimensions 3
  // and 1.
  bool supportsWordTimestamps() const override;
  std::optional<std::int64_t> logitsSize() const override;
  std::optional<std::int64_t> kvCacheEmbedDim() const override;
  std::optional<std::int64_t> kvCacheMaxSequenceLength() const override;
  std::optional<std::int64_t> windowSize() const override;
  std::optional<std::int64_t> embedSize() const override;

  // Drops the model and the kept language filter (a model of another vocabulary needs another).
  void unloadModel() override;

  // Logs the first rows of the inputs' arrays at debug level.
  void debugCaches(DecodingInputs& decoderInputs, std::int64_t tokenIndex,
                   std::int64_t prefillSize) const;

  // Input not TextDecoderMLMultiArrayInputType: WhisperError(transcriptionFailed). No model: an
  // output with null logits and no cache. A cancelled task: platform::CancellationError. An
  // output without logits or cache updates: WhisperError(decodingLogitsFailed). Prediction
  // errors pass unchanged.
  std::unique_ptr<TextDecoderOutputType> predictLogits(
      const TextDecoderInputType& input) const override;
  // The same on seven arrays; nothing when no model is loaded.
  std::optional<TextDecoderMLMultiArrayOutputType> predictLogits(
      std::shared_ptr<platform::ml::MLMultiArray> inputIds,
      std::shared_ptr<platform::ml::MLMultiArray> cacheLength,
      std::shared_ptr<platform::ml::MLMultiArray> keyCache,
      std::shared_ptr<platform::ml::MLMultiArray> valueCache,
      std::shared_ptr<platform::ml::MLMultiArray> kvCacheUpdateMask,
      std::shared_ptr<platform::ml::MLMultiArray> encoderOutputEmbeds,
      std::shared_ptr<platform::ml::MLMultiArray> decoderKeyPaddingMask) const;

  DecodingResult decodeText(const std::shared_ptr<AudioEncoderOutputType>& from,
                            DecodingInputsType& decoderInputs, TokenSampling& sampler,
                            const DecodingOptions& options,
                            const TranscriptionCallback& callback) override;
  DecodingResult detectLanguage(const std::shared_ptr<AudioEncoderOutputType>& from,
                                DecodingInputsType& decoderInputs, TokenSampling& sampler,
                                const DecodingOptions& options,
                                platform::ml::Half temperature) override;

  // A decoding's filters, in order: the decoder's own, blank suppression (from the first
  // sampled position, `initialPromptIndex`), token suppression (ids in
  // [0, min(specialTokenBegin, vocabulary))), and timestamp rules unless timestamps are off.
  // `prefilledIndex` is the decoding's first position.
  std::vector<std::shared_ptr<LogitsFiltering>> createLogitsFilters(
      const DecodingOptions& options, std::int64_t prefilledIndex, std::int64_t initialPromptIndex,
      const WhisperTokenizer& tokenizer) const;

 private:
  // One prediction on the inputs' arrays as they stand.
  std::unique_ptr<TextDecoderOutputType> predictStep(
      DecodingInputs& inputs, const std::shared_ptr<AudioEncoderOutputType>& from) const;
  std::shared_ptr<const LanguageLogitsFilter> cachedLanguageFilter(
      const WhisperTokenizer& tokenizer, std::int64_t logitsSize);

  std::shared_ptr<const platform::ml::MLModel> model_;
  std::shared_ptr<const WhisperTokenizer> tokenizer_;
  bool isModelMultilingual_ = false;
  LogitsFilters logitsFilters_ = std::vector<std::shared_ptr<LogitsFiltering>>{};
  morvane::EarlyStopActor earlyStopActor_;
  mutable std::mutex languageFilterMutex_;
  std::shared_ptr<const LanguageLogitsFilter> languageLogitsFilter_;
  // Runs progress callbacks at low priority, in order; declared last so it drains before the
  // stop flags it writes go away.
  platform::SerialExecutor progressWorker_;
};

}  // namespace telvari
