// Parts for testing the transcribe task's window loop: feature and encoder stages that only count
// their calls, and a text decoder that answers each decoding from a script instead of a model.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Telvari/Core/AudioEncoding.h"
#include "Telvari/Core/DecodingInputs.h"
#include "Telvari/Core/FeatureExtracting.h"
#include "Telvari/Core/TextDecoding.h"

namespace telvari::testing {

// A hook a stage runs when called, before it answers; may throw or cancel the task.
using StageHook = std::function<void()>;

class CountingFeatureExtractor : public FeatureExtracting {
 public:
  std::optional<std::int64_t> melCount() const override { return 80; }
  std::optional<std::int64_t> windowSamples() const override { return 480000; }
  std::shared_ptr<FeatureExtractorOutputType> logMelSpectrogram(
      std::shared_ptr<platform::ml::MLMultiArray> fromAudio) const override;

  mutable int calls = 0;
  StageHook hook;
};

class CountingAudioEncoder : public AudioEncoding {
 public:
  std::optional<std::int64_t> embedSize() const override { return 4; }
  std::shared_ptr<AudioEncoderOutputType> encodeFeatures(
      std::shared_ptr<FeatureExtractorOutputType> features) const override;

  mutable int calls = 0;
  StageHook hook;
};

// What the scripted decoder saw at one decoding attempt.
struct ScriptedAttempt {
  int64_t window = 0;   // counted from 0 by the attempts that started at position 0
  int64_t attempt = 0;  // within the window
  int64_t cacheLength = 0;
  std::vector<int64_t> prompt;
  float temperature = 0;
  std::optional<std::string> language;
};

// Decodes nothing: each attempt's result comes from `answer`, which may also write the inputs'
// alignment weights the way a decoding would. Dimensions: E 4, S 224, W 1500.
class ScriptedTextDecoder : public TextDecoding {
 public:
  using Answer = std::function<DecodingResult(const ScriptedAttempt&, DecodingInputs& inputs)>;

  ScriptedTextDecoder(std::shared_ptr<const WhisperTokenizer> tokenizer, Answer answer)
      : tokenizer_(std::move(tokenizer)), answer_(std::move(answer)) {}

  std::shared_ptr<const WhisperTokenizer> tokenizer() const override { return tokenizer_; }
  void setTokenizer(std::shared_ptr<const WhisperTokenizer> tokenizer) override {
    tokenizer_ = std::move(tokenizer);
  }
  bool isModelMultilingual() const override { return multilingual_; }
  void setIsModelMultilingual(bool value) override { multilingual_ = value; }
  const LogitsFilters& logitsFilters() const override { return filters_; }
  void setLogitsFilters(LogitsFilters filters) override { filters_ = std::move(filters); }
  bool supportsWordTimestamps() const override { return true; }
  std::optional<std::int64_t> logitsSize() const override { return 51865; }
  std::optional<std::int64_t> kvCacheEmbedDim() const override { return 4; }
  std::optional<std::int64_t> kvCacheMaxSequenceLength() const override { return 224; }
  std::optional<std::int64_t> windowSize() const override { return 1500; }
  std::optional<std::int64_t> embedSize() const override { return 4; }
  std::unique_ptr<TextDecoderOutputType> predictLogits(const TextDecoderInputType&) const override {
    return nullptr;
  }

  DecodingResult decodeText(const std::shared_ptr<AudioEncoderOutputType>& from,
                            DecodingInputsType& decoderInputs, TokenSampling& sampler,
                            const DecodingOptions& options,
                            const TranscriptionCallback& callback) override;
  // Answers `detectedLanguage`, or fails when it is absent.
  DecodingResult detectLanguage(const std::shared_ptr<AudioEncoderOutputType>& from,
                                DecodingInputsType& decoderInputs, TokenSampling& sampler,
                                const DecodingOptions& options,
                                platform::ml::Half temperature) override;

  std::vector<ScriptedAttempt> attempts() const;
  int detections() const;

  std::optional<std::string> detectedLanguage = "de";

 private:
  std::shared_ptr<const WhisperTokenizer> tokenizer_;
  Answer answer_;
  bool multilingual_ = true;
  LogitsFilters filters_ = std::vector<std::shared_ptr<LogitsFiltering>>{};
  mutable std::mutex mutex_;
  std::vector<ScriptedAttempt> attempts_;
  int64_t windows_ = 0;
  int detections_ = 0;
};

// A result holding `tokens`, each with log-probability -0.1.
DecodingResult resultWithTokens(std::vector<int64_t> tokens);

}  // namespace telvari::testing
