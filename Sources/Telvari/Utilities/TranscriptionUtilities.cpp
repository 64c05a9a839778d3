/*
 * Implements the result operations on top of a word normalizer and a timing merge kept in this
 * file. The prefix comparisons run every word through normalize. mergeTranscriptionResults gathers
 * the present results' segments, renumbers them, and folds their timings with mergeTimings. There,
 * each field is combined by minimum, sum or maximum according to what it measures.
 */
#include "Telvari/Utilities/TranscriptionUtilities.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "Platform/Text/Unicode.h"
#include "Platform/Text/Utf8.h"

namespace telvari {

namespace {

using platform::text::GeneralCategory;

// Lower case, hyphens as spaces, punctuation dropped, runs of spaces as one, trimmed.
std::string normalize(const std::string& word) {
  // Lowered before decoding, so the comparison ignores case.
  const std::string lower = platform::text::toLower(word);
  std::string kept;
  for (size_t offset = 0; offset < lower.size();) {
    const auto decoded = platform::text::decodeScalar(lower, offset);
    const std::string_view bytes(lower.data() + offset, decoded.length);
    offset += decoded.length;
    if (decoded.scalar == U'-') {
      kept += ' ';
    } else if (platform::text::generalCategory(decoded.scalar) != GeneralCategory::punctuation) {
      // A space is dropped when the kept text already ends in a space, so "a  b" becomes "a b". A
      // hyphen always adds its space.
      if (!(decoded.scalar == U' ' && !kept.empty() && kept.back() == ' ')) kept += bytes;
    }
  }
  // Trimmed of white space and line breaks at both ends.
  size_t first = kept.size(), last = 0;
  // first ends at the offset of the first non-white scalar and last just after the last one. With
  // none found, first stays at the size and last at 0.
  for (size_t offset = 0; offset < kept.size();) {
    const auto decoded = platform::text::decodeScalar(kept, offset);
    if (!platform::text::isWhiteSpace(decoded.scalar)) {
      first = std::min(first, offset);
      last = offset + decoded.length;
    }
    offset += decoded.length;
  }
  if (first >= last) return "";
  // NFC makes equal words compare equal, whichever composed or decomposed form the input used.
  return platform::text::normalize(kept.substr(first, last - first),
                                   platform::text::NormalizationForm::nfc);
}

// Over the present values; an empty set counts as 0.
double combine(const std::vector<double>& values, double (*pick)(double, double)) {
  if (values.empty()) return 0;
  double combined = values.front();
  for (size_t i = 1; i < values.size(); ++i) combined = pick(combined, values[i]);
  return combined;
}
double sumOf(double a, double b) {
  return a + b;
}
double minOf(double a, double b) {
  return std::min(a, b);
}
double maxOf(double a, double b) {
  return std::max(a, b);
}

TranscriptionTimings mergeTimings(const std::vector<TranscriptionTimings>& all) {
  // Gathers one member from every timings entry and folds it with pick.
  auto field = [&](double TranscriptionTimings::*member, double (*pick)(double, double)) {
    std::vector<double> values;
    for (const auto& timings : all) values.push_back(timings.*member);
    return combine(values, pick);
  };
  using T = TranscriptionTimings;
  T merged;
  // The earliest start and the earliest first token among the pieces.
  merged.pipelineStart = field(&T::pipelineStart, minOf);
  merged.firstTokenTime = field(&T::firstTokenTime, minOf);
  merged.inputAudioSeconds = field(&T::inputAudioSeconds, sumOf);
  // Load times are taken as the longest, not summed.
  for (auto member : {&T::modelLoading, &T::prewarmLoadTime, &T::encoderLoadTime,
                      &T::decoderLoadTime, &T::tokenizerLoadTime})
    merged.*member = field(member, maxOf);
  merged.encoderSpecializationTime = 0;
  merged.decoderSpecializationTime = 0;
  // Work durations and run counts add up across pieces.
  for (auto member : {&T::audioLoading,
                      &T::audioProcessing,
                      &T::logmels,
                      &T::encoding,
                      &T::decodingInit,
                      &T::decodingLoop,
                      &T::decodingPredictions,
                      &T::decodingFiltering,
                      &T::decodingSampling,
                      &T::decodingFallback,
                      &T::decodingWindowing,
                      &T::decodingKvCaching,
                      &T::decodingWordTimestamps,
                      &T::decodingNonPrediction,
                      &T::totalAudioProcessingRuns,
                      &T::totalLogmelRuns,
                      &T::totalEncodingRuns,
                      &T::totalDecodingLoops,
                      &T::totalKVUpdateRuns,
                      &T::totalTimestampAlignmentRuns,
                      &T::totalDecodingFallbacks,
                      &T::totalDecodingWindows})
    merged.*member = field(member, sumOf);
  std::vector<double> ends;
  // Each piece's end, on the same clock as pipelineStart.
  for (const auto& timings : all) ends.push_back(timings.pipelineStart + timings.fullPipeline);
  // The smaller of the summed durations and the span from the earliest start to the latest end.
  // For example, pieces at 0–10 and 5–12 sum to 17 but span 12, giving 12.
  merged.fullPipeline =
      std::min(field(&T::fullPipeline, sumOf), combine(ends, maxOf) - merged.pipelineStart);
  return merged;
}

}  // namespace

std::string TranscriptionUtilities::normalizedWord(const std::string& word) {
  return normalize(word);
}

TranscriptionSegment TranscriptionUtilities::updateSegmentTimings(
    const TranscriptionSegment& segment, float seekTime) {
  TranscriptionSegment updated = segment;
  // At 16000 samples per second, the float product is truncated toward zero, so 1.25 s adds 20000
  // samples.
  updated.seek += static_cast<int64_t>(seekTime * 16000.0f);
  updated.start += seekTime;
  updated.end += seekTime;
  if (updated.words) {
    for (auto& word : *updated.words) {
      word.start += seekTime;
      word.end += seekTime;
    }
  }
  return updated;
}

std::vector<std::string> TranscriptionUtilities::formatSegments(
    const std::vector<TranscriptionSegment>& segments, bool withTimestamps) {
  std::vector<std::string> lines;
  for (const auto& segment : segments) {
    lines.push_back(withTimestamps ? fmt::format("[{:.2f} --> {:.2f}] {}", segment.start,
                                                 segment.end, segment.text)
                                   : segment.text);
  }
  return lines;
}

std::vector<WordTiming> TranscriptionUtilities::findLongestCommonPrefix(
    const std::vector<WordTiming>& words1, const std::vector<WordTiming>& words2) {
  std::vector<WordTiming> prefix;
  // Stops at the shorter list's length or at the first normalized mismatch. The timings kept are
  // those of words2.
  for (size_t i = 0; i < std::min(words1.size(), words2.size()); ++i) {
    if (normalize(words1[i].word) != normalize(words2[i].word)) break;
    prefix.push_back(words2[i]);
  }
  return prefix;
}

std::vector<WordTiming> TranscriptionUtilities::findLongestDifferentSuffix(
    const std::vector<WordTiming>& words1, const std::vector<WordTiming>& words2) {
  // The prefix is never longer than words2, so this offset stays within range.
  const size_t common = findLongestCommonPrefix(words1, words2).size();
  return {words2.begin() + ptrdiff_t(common), words2.end()};
}

std::shared_ptr<TranscriptionResult> TranscriptionUtilities::mergeTranscriptionResults(
    const std::vector<std::shared_ptr<TranscriptionResult>>& results,
    const std::optional<std::vector<WordTiming>>& confirmedWords) {
  std::string text;
  if (confirmedWords) {
    // Confirmed words are concatenated as they are, with no separator added.
    for (const auto& word : *confirmedWords) text += word.word;
  } else {
    // A null entry adds its separating space but no text.
    for (size_t i = 0; i < results.size(); ++i) {
      if (i > 0) text += ' ';
      if (results[i]) text += results[i]->text();
    }
  }
  std::vector<TranscriptionSegment> segments;
  std::vector<TranscriptionTimings> timings;
  std::optional<std::string> language;
  int64_t position = 0;
  // position counts only present results, and each result's ids start at its position. Results of
  // 3 and 2 segments therefore give ids 0, 1, 2 and then 1, 2.
  for (const auto& result : results) {
    if (!result) continue;
    int64_t index = 0;
    for (auto segment : result->segments()) {
      segment.id = position + index++;
      segments.push_back(std::move(segment));
    }
    timings.push_back(result->timings());
    // The first present result sets the language; later ones are not checked.
    if (!language) language = result->language();
    ++position;
  }
  // With no present result, segments are empty, the language is "en", and each timing field merged
  // above is 0.
  return std::make_shared<TranscriptionResult>(std::move(text), std::move(segments),
                                               language.value_or("en"), mergeTimings(timings),
                                               std::nullopt);
}

}  // namespace telvari
