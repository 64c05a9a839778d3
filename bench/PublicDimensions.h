// Whisper dimensions of public model sizes, for the random-weight models the benchmarks run on:
// random weights cost per token what real ones do.
#pragma once

#include "Platform/ML/Conversion/WhisperCheckpoint.h"

namespace bench {

// As in the public models: feed-forward layers four times as wide, and every other head of the
// last decoder layer aligning words.
inline platform::ml::WhisperDimensions completed(platform::ml::WhisperDimensions d) {
  d.encoderFeedForward = d.decoderFeedForward = 4 * d.width;
  for (int head = 0; head < d.decoderHeads; head += 2)
    d.alignmentHeads.emplace_back(d.decoderLayers - 1, head);
  return d;
}

// The "base" size: 80 mel bands, width 512, 6 + 6 layers of 8 heads.
inline platform::ml::WhisperDimensions baseDimensions() {
  platform::ml::WhisperDimensions d;
  d.melCount = 80, d.width = 512, d.encoderHeads = d.decoderHeads = 8;
  d.encoderLayers = d.decoderLayers = 6, d.vocabularySize = 51865;
  return completed(d);
}

// The "large-v3 turbo" size: 128 mel bands, width 1280, 32 encoder and 4 decoder layers of 20
// heads.
inline platform::ml::WhisperDimensions turboDimensions() {
  platform::ml::WhisperDimensions d;
  d.melCount = 128, d.width = 1280, d.encoderHeads = d.decoderHeads = 20;
  d.encoderLayers = 32, d.decoderLayers = 4, d.vocabularySize = 51866;
  return completed(d);
}

}  // namespace bench
