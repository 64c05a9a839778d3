// What one text decoder prediction takes and returns, as arrays.
#pragma once

#include <optional>

#include "Platform/ML/MLMultiArray.h"
#include "Telvari/Core/DecodingCache.h"

namespace telvari {

// What a prediction takes; TextDecoderMLMultiArrayInputType is the one form TextDecoder reads.
class TextDecoderInputType {
 public:
  virtual ~TextDecoderInputType() = default;
};

// What a prediction returns; TextDecoderMLMultiArrayOutputType is the one form the loop reads.
class TextDecoderOutputType {
 public:
  virtual ~TextDecoderOutputType() = default;
};

// One field per model input.
struct TextDecoderMLMultiArrayInputType : TextDecoderInputType {
  using Array = std::shared_ptr<platform::ml::MLMultiArray>;

  TextDecoderMLMultiArrayInputType(Array inputIds, Array cacheLength, Array keyCache,
                                   Array valueCache, Array kvCacheUpdateMask,
                                   Array encoderOutputEmbeds, Array decoderKeyPaddingMask)
      : inputIds(std::move(inputIds)),
        cacheLength(std::move(cacheLength)),
        keyCache(std::move(keyCache)),
        valueCache(std::move(valueCache)),
        kvCacheUpdateMask(std::move(kvCacheUpdateMask)),
        encoderOutputEmbeds(std::move(encoderOutputEmbeds)),
        decoderKeyPaddingMask(std::move(decoderKeyPaddingMask)) {}

  Array inputIds;
  Array cacheLength;
  Array keyCache;
  Array valueCache;
  Array kvCacheUpdateMask;
  Array encoderOutputEmbeds;
  Array decoderKeyPaddingMask;
};

struct TextDecoderMLMultiArrayOutputType : TextDecoderOutputType {
  TextDecoderMLMultiArrayOutputType(std::shared_ptr<platform::ml::MLMultiArray> logits,
                                    std::optional<DecodingCache> cache)
      : logits(std::move(logits)), cache(std::move(cache)) {}

  // float16 [1, 1, vocabulary]; null when no model answered.
  std::shared_ptr<platform::ml::MLMultiArray> logits;
  // This step's key and value entries ([1, E, 1, 1]) and alignment weights ([1, W]) when the
  // model has them.
  std::optional<DecodingCache> cache;
};

}  // namespace telvari
