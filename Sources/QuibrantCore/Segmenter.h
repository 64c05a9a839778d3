// Cuts a stream of mono chunks into utterances at pauses and at a length limit.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "QuibrantCore/SegmenterConfig.h"

namespace quibrant {

// Judges each chunk as a whole by its loudness; never splits a chunk. Not synchronised: one task
// at a time feeds and flushes it.
class Segmenter {
 public:
  explicit Segmenter(const SegmenterConfig& config);
  Segmenter(const Segmenter&) = delete;
  Segmenter& operator=(const Segmenter&) = delete;

  // Takes one chunk; returns the completed utterance, if this chunk completed one (at most one).
  std::vector<std::vector<float>> feed(std::span<const float> chunk);

  // Hands out what is buffered when it lasts at least minUtterance (never an empty utterance);
  // always leaves the segmenter empty.
  std::optional<std::vector<float>> flush();

 private:
  double durationOf(std::size_t sampleCount) const;
  std::vector<float> takeBuffer();

  const SegmenterConfig config_;
  std::vector<float> buffer_;
  double trailingSilence_ = 0;  // seconds of silent chunks appended since the last voiced one
};

}  // namespace quibrant
