// The text decoder's working state for one transcription run, in model-ready arrays: the prompt,
// the token and position of the current step, the key and value caches, the alignment weights
// and the two masks. Written in place at every decoding step.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/ML/MLMultiArray.h"

namespace telvari {

class DecodingInputsType {
 public:
  using Array = std::shared_ptr<platform::ml::MLMultiArray>;

  virtual ~DecodingInputsType() = default;
  // Tokens fed to the model, one per step, before any sampled token is used.
  virtual std::vector<std::int64_t>& initialPrompt() = 0;
  // int32 [1]: the token read at the current step.
  virtual Array& inputIds() = 0;
  // int32 [1]: the position of the current step.
  virtual Array& cacheLength() = 0;
  // Opens position 0 and closes positions 1 ..< maxTokenContext again (at most the cache
  // length); caches and prompt are kept, their stale columns hidden by the padding mask.
  virtual void reset(std::int64_t maxTokenContext) = 0;
};

// E = the decoder's kvCacheEmbedDim, S = kvCacheMaxSequenceLength, W = windowSize. One decoding
// uses it at a time.
class DecodingInputs : public DecodingInputsType {
 public:
  DecodingInputs(std::vector<std::int64_t> initialPrompt, Array inputIds, Array cacheLength,
                 Array keyCache, Array valueCache, Array alignmentWeights, Array kvCacheUpdateMask,
                 Array decoderKeyPaddingMask);

  std::vector<std::int64_t>& initialPrompt() override { return initialPrompt_; }
  Array& inputIds() override { return inputIds_; }
  Array& cacheLength() override { return cacheLength_; }
  // float16 [1, E, 1, S]: column p holds the keys written at position p.
  Array& keyCache() { return keyCache_; }
  // float16 [1, E, 1, S].
  Array& valueCache() { return valueCache_; }
  // float16 [S, W]: row r holds the cross-attention weights of token position r.
  Array& alignmentWeights() { return alignmentWeights_; }
  // int32 [1, S]: 1 at the one position the model writes at this step.
  Array& kvCacheUpdateMask() { return kvCacheUpdateMask_; }
  // float16 [1, S]: 0 where the model may attend, -10000 where nothing is written yet.
  Array& decoderKeyPaddingMask() { return decoderKeyPaddingMask_; }

  void reset(std::int64_t maxTokenContext) override;

 private:
  std::vector<std::int64_t> initialPrompt_;
  Array inputIds_;
  Array cacheLength_;
  Array keyCache_;
  Array valueCache_;
  Array alignmentWeights_;
  Array kvCacheUpdateMask_;
  Array decoderKeyPaddingMask_;
};

}  // namespace telvari
