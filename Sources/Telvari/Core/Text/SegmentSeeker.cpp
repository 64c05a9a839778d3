/*
 * Turns one window's decoded tokens into transcript segments and the sample where the next window
 * should start. Tokens at or above timeToken are timestamps, and two in a row mark a segment
 * boundary. Each slice between boundaries becomes a segment timed by its first and last
 * timestamps, offset by the window's start in seconds. The seek advances by the whole window when
 * the window is skipped as silence, has no boundary, or ends in text; otherwise it stops at the
 * last timestamp so the unfinished speech is decoded again.
 */
#include "Telvari/Core/Text/SegmentSeeker.h"

#include <algorithm>

#include "Telvari/Core/Text/WhisperTokenizer.h"

namespace telvari {

namespace {

// One timestamp step in seconds, as the 32-bit float the times are computed with.
constexpr float secondsPerTimeToken = 0.02f;

bool isWindowSkipped(const DecodingResult& result, const DecodingOptions& options) {
  // NaN comparisons are false, so a NaN noSpeechProb never skips. A window is skipped only when
  // noSpeechProb exceeds its threshold and the average log-probability is not above its own
  // threshold, or that threshold is unset.
  if (!options.noSpeechThreshold || !(result.noSpeechProb > *options.noSpeechThreshold))
    return false;
  return !options.logProbThreshold || !(result.avgLogProb > *options.logProbThreshold);
}

std::string segmentText(const std::vector<int64_t>& tokens, const DecodingOptions& options,
                        int64_t specialToken, const WhisperTokenizer& tokenizer) {
  if (!options.skipSpecialTokens) return tokenizer.decode(tokens);
  std::vector<int64_t> textTokens;
  // Ids at or above specialToken, timestamps included, are left out of the text.
  for (int64_t token : tokens)
    if (token < specialToken) textTokens.push_back(token);
  return tokenizer.decode(textTokens);
}

}  // namespace

SeekPointAndSegments SegmentSeeker::findSeekPointAndSegments(
    const DecodingResult& decodingResult, const DecodingOptions& options, int64_t allSegmentsCount,
    int64_t currentSeek, int64_t segmentSize, int64_t sampleRate, int64_t timeToken,
    int64_t specialToken, const WhisperTokenizer& tokenizer) const {
  if (isWindowSkipped(decodingResult, options)) return {currentSeek + segmentSize, std::nullopt};

  const auto& tokens = decodingResult.tokens;
  const size_t n = tokens.size();
  const float timeOffset = static_cast<float>(currentSeek) / static_cast<float>(sampleRate);
  std::vector<bool> isTimestamp(n);
  for (size_t i = 0; i < n; ++i) isTimestamp[i] = tokens[i] >= timeToken;
  // Pattern text, timestamp, non-timestamp at the end, such as a final timestamp followed by an
  // end token.
  const bool singleTimestampEnding =
      n >= 3 && !isTimestamp[n - 3] && isTimestamp[n - 2] && !isTimestamp[n - 1];
  const bool openEnding =
      n >= 3 && !isTimestamp[n - 3] && !isTimestamp[n - 2] && !isTimestamp[n - 1];

  std::vector<size_t> cutPoints;
  // A cut at i splits between two adjacent timestamps, so the earlier one closes a segment and the
  // later one opens the next.
  for (size_t i = 1; i < n; ++i)
    if (isTimestamp[i - 1] && isTimestamp[i]) cutPoints.push_back(i);

  auto makeSegment = [&](size_t begin, size_t end, int64_t id, float start, float endTime) {
    TranscriptionSegment segment;
    segment.id = id;
    segment.seek = currentSeek;
    segment.start = start;
    segment.end = endTime;
    segment.tokens.assign(tokens.begin() + begin, tokens.begin() + end);
    const auto& logProbs = decodingResult.tokenLogProbs;
    // The log-probability range is clamped to its own length, so a shorter tokenLogProbs yields a
    // shorter or empty slice instead of overrunning.
    segment.tokenLogProbs.assign(logProbs.begin() + std::min(begin, logProbs.size()),
                                 logProbs.begin() + std::min(end, logProbs.size()));
    segment.text = segmentText(segment.tokens, options, specialToken, tokenizer);
    segment.temperature = decodingResult.temperature;
    segment.avgLogprob = decodingResult.avgLogProb;
    segment.compressionRatio = decodingResult.compressionRatio;
    segment.noSpeechProb = decodingResult.noSpeechProb;
    return segment;
  };
  auto timeOf = [&](int64_t token) {
    return static_cast<float>(token - timeToken) * secondsPerTimeToken;
  };

  std::vector<TranscriptionSegment> segments;
  if (cutPoints.empty()) {
    // The fallback duration is the whole window: 480000 samples at 16000 Hz gives 30 s.
    float duration = static_cast<float>(segmentSize) / static_cast<float>(sampleRate);
    for (size_t i = n; i-- > 0;) {
      // A strict > skips a bare zero timestamp, so only a later timestamp sets the duration.
      if (tokens[i] > timeToken) {
        duration = timeOf(tokens[i]);
        break;
      }
    }
    segments.push_back(makeSegment(0, n, allSegmentsCount, timeOffset, timeOffset + duration));
    return {currentSeek + segmentSize, std::move(segments)};
  }

  if (singleTimestampEnding) {
    size_t lastTimestamp = n;
    // singleTimestampEnding guarantees a timestamp at n - 2, so this backward scan always stops in
    // range.
    while (!isTimestamp[--lastTimestamp]) {
    }
    // The final slice ends just after that timestamp. The tokens after it, such as the end token,
    // belong to no segment.
    cutPoints.push_back(lastTimestamp + 1);
  } else if (openEnding) {
    cutPoints.push_back(n);
  }

  size_t sliceStart = 0;
  for (size_t cut : cutPoints) {
    std::optional<int64_t> first, last;
    for (size_t i = sliceStart; i < cut; ++i) {
      if (!isTimestamp[i]) continue;
      if (!first) first = tokens[i];
      last = tokens[i];
    }
    // Every cut point follows a timestamp and every later piece starts with one.
    const int64_t id = allSegmentsCount + static_cast<int64_t>(segments.size());
    // Example: tokens [T+0, a, b, T+50, T+50, c, T+100, end] cut at 4 and 7 give segments 0.0–1.0
    // s and 1.0–2.0 s, where T is timeToken.
    segments.push_back(makeSegment(sliceStart, cut, id,
                                   timeOffset + timeOf(first.value_or(timeToken)),
                                   timeOffset + timeOf(last.value_or(timeToken))));
    sliceStart = cut;
  }

  if (openEnding) return {currentSeek + segmentSize, std::move(segments)};
  // After the loop, sliceStart is the last cut. For a single-timestamp ending the token before it
  // is that last timestamp; otherwise the token at the cut is the timestamp opening the unfinished
  // piece. In the example above this is T+100, which is 2.0 s.
  const int64_t seekToken = singleTimestampEnding ? tokens[sliceStart - 1] : tokens[sliceStart];
  const float seekSeconds = timeOf(seekToken);
  // Seconds become samples by truncation: 2.0 s at 16000 Hz advances the seek by 32000 samples.
  const auto advance = static_cast<int64_t>(seekSeconds * static_cast<float>(sampleRate));
  return {currentSeek + advance, std::move(segments)};
}

}  // namespace telvari
