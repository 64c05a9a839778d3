// Operations on finished results: moving segments onto a longer recording's time line, rendering
// them as lines, comparing word sequences and merging the results of several pieces.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Telvari/Core/TranscriptionResult.h"
#include "Telvari/Core/TranscriptionSegment.h"

namespace telvari {

class TranscriptionUtilities {
 public:
  TranscriptionUtilities() = delete;

  // A copy moved later by `seekTime` seconds: seek by whole samples, start, end and word times.
  static TranscriptionSegment updateSegmentTimings(const TranscriptionSegment& segment,
                                                   float seekTime);
  // One line per segment: "[0.50 --> 2.25] " + text with timestamps, else the text alone.
  static std::vector<std::string> formatSegments(const std::vector<TranscriptionSegment>& segments,
                                                 bool withTimestamps);
  // The words of `words2` from the start while both agree, compared without case, punctuation,
  // hyphens or extra spaces.
  static std::vector<WordTiming> findLongestCommonPrefix(const std::vector<WordTiming>& words1,
                                                         const std::vector<WordTiming>& words2);
  // `words2` after the common prefix of the two.
  static std::vector<WordTiming> findLongestDifferentSuffix(const std::vector<WordTiming>& words1,
                                                            const std::vector<WordTiming>& words2);
  // One result of all present ones: their segments (ids set to result index + segment index, so
  // they can repeat), the first language ("en" without any), combined timings; the text is the
  // confirmed words run together when given, else every entry's text joined by a space.
  static std::shared_ptr<TranscriptionResult> mergeTranscriptionResults(
      const std::vector<std::shared_ptr<TranscriptionResult>>& results,
      const std::optional<std::vector<WordTiming>>& confirmedWords = std::nullopt);
  // A word as the prefix comparison sees it.
  static std::string normalizedWord(const std::string& word);
};

}  // namespace telvari
