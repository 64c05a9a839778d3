// The engine's text-decoder interface. Its default class is TextDecoder.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Platform/ML/Half.h"
#include "Telvari/Core/AudioEncoding.h"
#include "Telvari/Core/DecodingInputs.h"
#include "Telvari/Core/DecodingOptions.h"
#include "Telvari/Core/DecodingResult.h"
#include "Telvari/Core/Text/LogitsFiltering.h"
#include "Telvari/Core/Text/TokenSampling.h"
#include "Telvari/Core/Text/WhisperTokenizer.h"
#include "Telvari/Core/TextDecoderMLMultiArray.h"
#include "Telvari/Core/TranscriptionProgress.h"

namespace telvari {

// One decoder serves several decodings at once, each with its own DecodingInputs.
class TextDecoding {
 public:
  using LogitsFilters = std::optional<std::vector<std::shared_ptr<LogitsFiltering>>>;

  virtual ~TextDecoding() = default;

  virtual std::shared_ptr<const WhisperTokenizer> tokenizer() const = 0;
  virtual void setTokenizer(std::shared_ptr<const WhisperTokenizer> tokenizer) = 0;
  virtual bool isModelMultilingual() const = 0;
  virtual void setIsModelMultilingual(bool isModelMultilingual) = 0;
  // Filters applied before each decoding's own; the engine facade replaces them with the
  // configuration's list when it has one.
  virtual const LogitsFilters& logitsFilters() const = 0;
  virtual void setLogitsFilters(LogitsFilters logitsFilters) = 0;

  // Whether predictions return alignment weights.
  virtual bool supportsWordTimestamps() const = 0;
  // Vocabulary size V of the logits.
  virtual std::optional<std::int64_t> logitsSize() const = 0;
  // E: rows of the key and value caches (layers × width).
  virtual std::optional<std::int64_t> kvCacheEmbedDim() const = 0;
  // S: positions of the caches.
  virtual std::optional<std::int64_t> kvCacheMaxSequenceLength() const = 0;
  // W: frames of the encoder output.
  virtual std::optional<std::int64_t> windowSize() const = 0;
  // D: width of the encoder output.
  virtual std::optional<std::int64_t> embedSize() const = 0;

  // One model prediction. Null when the decoder cannot answer (no model).
  virtual std::unique_ptr<TextDecoderOutputType> predictLogits(
      const TextDecoderInputType& input) const = 0;

  // New inputs for the decoder's dimensions: position 0 open, every other masked, caches zero.
  // Throws WhisperError(prepareDecoderInputsFailed) when a dimension is unknown.
  virtual std::shared_ptr<DecodingInputsType> prepareDecoderInputs(
      std::span<const std::int64_t> withPrompt) const;
  // Sets the inputs' prompt from the options (start of transcript alone without options) and
  // opens position 0; returns the same inputs. Throws WhisperError: tokenizerUnavailable, or
  // prepareDecoderInputsFailed for inputs that are not DecodingInputs; the inputs are then
  // unchanged.
  virtual std::shared_ptr<DecodingInputsType> prefillDecoderInputs(
      std::shared_ptr<DecodingInputsType> decoderInputs, const DecodingOptions* withOptions) const;

  // Decodes one window from the position in the inputs' cacheLength. Blocks the calling task;
  // `callback` runs on another thread and is never waited for.
  virtual DecodingResult decodeText(const std::shared_ptr<AudioEncoderOutputType>& from,
                                    DecodingInputsType& decoderInputs, TokenSampling& sampler,
                                    const DecodingOptions& options,
                                    const TranscriptionCallback& callback) = 0;
  // The language of one window from a single prediction at position 0; writes nothing into the
  // inputs' caches or masks.
  virtual DecodingResult detectLanguage(const std::shared_ptr<AudioEncoderOutputType>& from,
                                        DecodingInputsType& decoderInputs, TokenSampling& sampler,
                                        const DecodingOptions& options,
                                        platform::ml::Half temperature) = 0;

  // Copies one step's key and value entries (float16 [1, E, 1, K]) into columns p ..< p + K of
  // the caches (float16 [1, E, 1, S]) through the arrays' strides. Arrays of another rank or
  // element size are left alone; columns and rows outside either array are skipped.
  static void updateKVCache(platform::ml::MLMultiArray& keyTensor,
                            const platform::ml::MLMultiArray& keySlice,
                            platform::ml::MLMultiArray& valueTensor,
                            const platform::ml::MLMultiArray& valueSlice,
                            std::int64_t insertAtIndex);
  // Copies one step's alignment weights (float16, W along dimension 1) into row p + 1 of the
  // alignment matrix (float16 [S, W]): the row of the token this step predicts. Nothing is
  // written when that row or the arrays' ranks do not fit.
  static void updateAlignmentWeights(platform::ml::MLMultiArray& alignmentTensor,
                                     const platform::ml::MLMultiArray& alignmentSlice,
                                     std::int64_t insertAtIndex);
};

}  // namespace telvari
