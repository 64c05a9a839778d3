/*
 * Holds the decoder's arrays and rewinds them for a new decoding by writing the position and the
 * two masks in place.
 */
#include "Telvari/Core/DecodingInputs.h"

#include <algorithm>

namespace telvari {

DecodingInputs::DecodingInputs(std::vector<std::int64_t> initialPrompt, Array inputIds,
                               Array cacheLength, Array keyCache, Array valueCache,
                               Array alignmentWeights, Array kvCacheUpdateMask,
                               Array decoderKeyPaddingMask)
    : initialPrompt_(std::move(initialPrompt)),
      inputIds_(std::move(inputIds)),
      cacheLength_(std::move(cacheLength)),
      keyCache_(std::move(keyCache)),
      valueCache_(std::move(valueCache)),
      alignmentWeights_(std::move(alignmentWeights)),
      kvCacheUpdateMask_(std::move(kvCacheUpdateMask)),
      decoderKeyPaddingMask_(std::move(decoderKeyPaddingMask)) {}

void DecodingInputs::reset(std::int64_t maxTokenContext) {
  auto& update = *kvCacheUpdateMask_;
  auto& padding = *decoderKeyPaddingMask_;
  // Position 0 becomes the only write slot and the only key the model may attend to. A cache
  // length of 0 makes the next step the first.
  cacheLength_->setValue(0, 0);
  padding.setValue(0, 0);
  update.setValue(0, 1);
  // A caller's sample length may exceed the masks; positions past them do not exist.
  const auto end = std::min({maxTokenContext, update.count(), padding.count()});
  // Offsets are the index times the last stride, so element i of a [1, S] mask is found whatever
  // the memory layout.
  const auto paddingStride = padding.strides().back();
  const auto updateStride = update.strides().back();
  for (std::int64_t i = 1; i < end; ++i) {
    padding.setValue(i * paddingStride, -10000);
    update.setValue(i * updateStride, 0);
  }
}

}  // namespace telvari
