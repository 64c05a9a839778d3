// The default segment seeker: cuts a window's tokens at pairs of timestamps into timed segments,
// finds where the next window starts, and times words by aligning tokens with audio frames.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Telvari/Core/Text/SegmentSeeking.h"

namespace telvari {

class SegmentSeeker : public SegmentSeeking {
 public:
  // The monotonic path through an alignment matrix: one entry per step, text row and time
  // column, running forward in time.
  struct AlignmentPath {
    std::vector<int64_t> textIndices;
    std::vector<int64_t> timeIndices;
    friend bool operator==(const AlignmentPath&, const AlignmentPath&) = default;
  };

  // (rows + 1) × (columns + 1) steps of the warping: 0 diagonal, 1 along the text, 2 along
  // time, -1 unset.
  struct TraceMatrix {
    int64_t rows = 0;
    int64_t columns = 0;
    std::vector<int8_t> values;

    int8_t& at(int64_t i, int64_t j) { return values[static_cast<size_t>(i * (columns + 1) + j)]; }
    int8_t at(int64_t i, int64_t j) const {
      return values[static_cast<size_t>(i * (columns + 1) + j)];
    }
  };

  struct CostAndTrace {
    double cost;
    int8_t trace;
  };

  // In seconds: the median positive word duration (at most 0.7) and twice that.
  struct WordDurationConstraints {
    float median;
    float max;
  };

  SegmentSeeker() = default;

  SeekPointAndSegments findSeekPointAndSegments(const DecodingResult& decodingResult,
                                                const DecodingOptions& options,
                                                int64_t allSegmentsCount, int64_t currentSeek,
                                                int64_t segmentSize, int64_t sampleRate,
                                                int64_t timeToken, int64_t specialToken,
                                                const WhisperTokenizer& tokenizer) const override;

  // The path that collects the most weight through an N × M matrix. Throws
  // WhisperError(segmentingFailed) unless the matrix has exactly two dimensions.
  virtual AlignmentPath dynamicTimeWarping(const platform::ml::MLMultiArray& withMatrix) const;
  // The cheapest of the three neighbours (ties go to the later one) less the cell's value.
  virtual CostAndTrace minCostAndTrace(double costDiagonal, double costUp, double costLeft,
                                       double matrixValue) const;
  virtual AlignmentPath backtrace(const TraceMatrix& fromTraceMatrix) const;
  // Joins opening punctuation to the word after it and closing punctuation to the word before.
  virtual std::vector<WordTiming> mergePunctuations(const std::vector<WordTiming>& alignment,
                                                    std::string_view prepended,
                                                    std::string_view appended) const;
  // Words with times relative to the window; empty for one word or none. `alignmentWeights`
  // holds one row per id of `wordTokenIds`.
  virtual std::vector<WordTiming> findAlignment(const std::vector<int64_t>& wordTokenIds,
                                                const platform::ml::MLMultiArray& alignmentWeights,
                                                const std::vector<float>& tokenLogProbs,
                                                const WhisperTokenizer& tokenizer,
                                                const TranscriptionTimings& timings) const;

  std::optional<std::vector<TranscriptionSegment>> addWordTimestamps(
      const std::vector<TranscriptionSegment>& segments,
      const platform::ml::MLMultiArray& alignmentWeights, const WhisperTokenizer& tokenizer,
      int64_t seek, int64_t segmentSize, std::string_view prependPunctuations,
      std::string_view appendPunctuations, float lastSpeechTimestamp,
      const DecodingOptions& options, const TranscriptionTimings& timings) const override;

  virtual WordDurationConstraints calculateWordDurationConstraints(
      const std::vector<WordTiming>& alignment) const;
  // Shortens words longer than `maxDuration` that are, or follow, a sentence mark.
  virtual std::vector<WordTiming> truncateLongWordsAtSentenceBoundaries(
      const std::vector<WordTiming>& alignment, float maxDuration) const;
  // Hands the words to the segments whose text tokens they hold, moving times by the window's
  // start and taming implausible word and segment bounds.
  virtual std::vector<TranscriptionSegment> updateSegmentsWithWordTimings(
      const std::vector<TranscriptionSegment>& segments,
      const std::vector<WordTiming>& mergedAlignment, int64_t seek, float lastSpeechTimestamp,
      float constrainedMedianDuration, float maxDuration, const WhisperTokenizer& tokenizer) const;
};

}  // namespace telvari
