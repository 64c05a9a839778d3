// The engine's segment-seeker interface: where the next window starts and which segments a
// window's tokens hold. Its default class is SegmentSeeker.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/ML/MLMultiArray.h"
#include "Telvari/Core/DecodingOptions.h"
#include "Telvari/Core/DecodingResult.h"
#include "Telvari/Core/TranscriptionSegment.h"
#include "Telvari/Core/TranscriptionTimings.h"

namespace telvari {

class WhisperTokenizer;

// The next window's first sample, and the window's segments (absent when it was skipped as
// silent).
using SeekPointAndSegments = std::pair<int64_t, std::optional<std::vector<TranscriptionSegment>>>;

class SegmentSeeking {
 public:
  virtual ~SegmentSeeking() = default;

  // `currentSeek` and `segmentSize` are the window's first sample and length; `timeToken` the
  // id of the 0.00 s timestamp; ids below `specialToken` are text. Never throws.
  virtual SeekPointAndSegments findSeekPointAndSegments(
      const DecodingResult& decodingResult, const DecodingOptions& options,
      int64_t allSegmentsCount, int64_t currentSeek, int64_t segmentSize, int64_t sampleRate,
      int64_t timeToken, int64_t specialToken, const WhisperTokenizer& tokenizer) const = 0;

  // The segments with word timings, from alignment weights of one row per token of the
  // segments (in order) and one column per 0.02 s. `lastSpeechTimestamp` is in seconds. Throws
  // WhisperError(segmentingFailed) for weights of a shape it cannot read.
  virtual std::optional<std::vector<TranscriptionSegment>> addWordTimestamps(
      const std::vector<TranscriptionSegment>& segments,
      const platform::ml::MLMultiArray& alignmentWeights, const WhisperTokenizer& tokenizer,
      int64_t seek, int64_t segmentSize, std::string_view prependPunctuations,
      std::string_view appendPunctuations, float lastSpeechTimestamp,
      const DecodingOptions& options, const TranscriptionTimings& timings) const = 0;
};

}  // namespace telvari
