// Word timings: dynamic time warping of tokens against audio frames, duration limits, and
// punctuation merging.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "MorvaneCore/FloatExtensions.h"
#include "MorvaneCore/MLMultiArrayExtensions.h"
#include "MorvaneCore/Tokenizers/UnicodeScalars.h"
#include "Telvari/Core/Text/SegmentSeeker.h"
#include "Telvari/Core/Text/WhisperTokenizer.h"
#include "Telvari/Utilities/EngineLogging.h"
#include "Telvari/Utilities/WhisperError.h"

namespace telvari {

namespace {

using platform::ml::MLMultiArray;

// Each alignment column spans this many seconds, so time index 50 becomes 1.0 s.
constexpr float secondsPerTimeStep = 0.02f;
constexpr std::array<std::string_view, 6> sentenceMarks = {".", "。", "!", "！", "?", "？"};

// Compares the whole word with each mark, so a word carrying a blank, such as " .", does not
// count.
bool isSentenceMark(const std::string& text) {
  return std::find(sentenceMarks.begin(), sentenceMarks.end(), text) != sentenceMarks.end();
}

// Spaces and tabs: the white space words carry, line breaks excluded.
std::string trimmingBlanks(std::string_view text) {
  // Leading blanks go first, then trailing ones; the result is a new string.
  return std::string(morvane::trimTrailing(morvane::trimLeading(text, morvane::isSpaceOrTab),
                                           morvane::isSpaceOrTab));
}

// Tests the first scalar, not the first byte, so a multi-byte first character is read whole.
bool beginsWithBlank(std::string_view text) {
  return !text.empty() && morvane::isSpaceOrTab(morvane::firstScalar(text));
}

// An empty text is found nowhere.
bool isFound(const std::string& text, std::string_view in) {
  // A plain substring search: a run of several marks counts if it appears unbroken in the list.
  return !text.empty() && in.find(text) != std::string_view::npos;
}

// With `wordFirst` the word's text and tokens go before those of `into`, otherwise after; the
// start, end and probability of `into` are left as they were.
void appendWord(WordTiming& into, const WordTiming& word, bool wordFirst) {
  if (wordFirst) {
    into.word = word.word + into.word;
    into.tokens.insert(into.tokens.begin(), word.tokens.begin(), word.tokens.end());
  } else {
    into.word += word.word;
    into.tokens.insert(into.tokens.end(), word.tokens.begin(), word.tokens.end());
  }
}

// Element `flat` of the array in row-major order, through its strides.
double elementAt(const MLMultiArray& array, int64_t flat) {
  const auto& shape = array.shape();
  const auto& strides = array.strides();
  int64_t offset = 0;
  for (size_t d = shape.size(); d-- > 0;) {
    offset += (flat % shape[d]) * strides[d];
    flat /= shape[d];
  }
  return array.value(offset);
}

}  // namespace

// Subtracting the weight makes heavy cells cheap, so the cheapest total path is the one with the
// most weight; the trace code names the neighbour chosen (0 diagonal, 1 up, 2 left).
SegmentSeeker::CostAndTrace SegmentSeeker::minCostAndTrace(double costDiagonal, double costUp,
                                                           double costLeft,
                                                           double matrixValue) const {
  if (costDiagonal < costUp && costDiagonal < costLeft) return {costDiagonal - matrixValue, 0};
  if (costUp < costDiagonal && costUp < costLeft) return {costUp - matrixValue, 1};
  return {costLeft - matrixValue, 2};
}

SegmentSeeker::AlignmentPath SegmentSeeker::dynamicTimeWarping(
    const MLMultiArray& withMatrix) const {
  const auto& shape = withMatrix.shape();
  if (shape.size() != 2)
    throw WhisperError(WhisperError::Case::segmentingFailed, "Invalid alignment matrix shape");
  const int64_t n = shape[0];
  const int64_t m = shape[1];
  const auto width = static_cast<size_t>(m + 1);
  // Every cell except the origin starts at infinity, so a path can only grow out of the top-left
  // corner.
  std::vector<double> cost(static_cast<size_t>(n + 1) * width,
                           std::numeric_limits<double>::infinity());
  TraceMatrix trace{n, m, std::vector<int8_t>(cost.size(), -1)};
  cost[0] = 0;
  // Row 0 points left and column 0 points up, so a walk that reaches an edge runs along it
  // straight to the origin.
  for (int64_t j = 1; j <= m; ++j) trace.at(0, j) = 2;
  for (int64_t i = 1; i <= n; ++i) trace.at(i, 0) = 1;
  auto costAt = [&](int64_t i, int64_t j) -> double& {
    return cost[static_cast<size_t>(i) * width + static_cast<size_t>(j)];
  };
  for (int64_t i = 1; i <= n; ++i) {
    for (int64_t j = 1; j <= m; ++j) {
      // Cell (i, j) reads token row i - 1 at frame j - 1 through the array's strides, so a
      // non-contiguous matrix reads correctly.
      const double x = elementAt(withMatrix, (i - 1) * m + (j - 1));
      const auto step =
          minCostAndTrace(costAt(i - 1, j - 1), costAt(i - 1, j), costAt(i, j - 1), x);
      costAt(i, j) = step.cost;
      trace.at(i, j) = step.trace;
    }
  }
  return backtrace(trace);
}

// Walks from the bottom-right corner and records (i - 1, j - 1) before each step, so a cell on row
// 0 or column 0 yields an index of -1. The origin itself is never recorded.
SegmentSeeker::AlignmentPath SegmentSeeker::backtrace(const TraceMatrix& fromTraceMatrix) const {
  AlignmentPath path;
  int64_t i = fromTraceMatrix.rows;
  int64_t j = fromTraceMatrix.columns;
  while (i > 0 || j > 0) {
    path.textIndices.push_back(i - 1);
    path.timeIndices.push_back(j - 1);
    switch (fromTraceMatrix.at(i, j)) {
      case 0:
        --i;
        --j;
        break;
      case 1:
        --i;
        break;
      case 2:
        --j;
        break;
      default:
        // An unset cell lies off every path that the warping builds; stepping back along both
        // axes still ends the walk.
        i = std::max<int64_t>(i - 1, 0);
        j = std::max<int64_t>(j - 1, 0);
        break;
    }
  }
  // The walk runs backwards in time; reversing both lists together keeps each text index paired
  // with its time index.
  std::reverse(path.textIndices.begin(), path.textIndices.end());
  std::reverse(path.timeIndices.begin(), path.timeIndices.end());
  return path;
}

std::vector<WordTiming> SegmentSeeker::findAlignment(const std::vector<int64_t>& wordTokenIds,
                                                     const MLMultiArray& alignmentWeights,
                                                     const std::vector<float>& tokenLogProbs,
                                                     const WhisperTokenizer& tokenizer,
                                                     const TranscriptionTimings&) const {
  const auto path = dynamicTimeWarping(alignmentWeights);
  // The tokens are regrouped into words; the alignment needs a path even when the split then finds
  // too few words.
  auto [words, wordTokens] = tokenizer.splitToWordTokens(wordTokenIds);
  if (words.size() <= 1) return {};

  // One boundary at each time column where the path moves to a new token row. Example: text
  // indices 0, 0, 1, 1, 2 with time indices 0, 1, 2, 3, 4 give boundaries 0.04 s and 0.08 s.
  std::vector<float> boundaries;
  for (size_t k = 1; k < path.textIndices.size(); ++k) {
    if (path.textIndices[k] != path.textIndices[k - 1])
      boundaries.push_back(static_cast<float>(path.timeIndices[k]) * secondsPerTimeStep);
  }
  // Token k runs from startTimes[k] to endTimes[k]: it starts at zero or the boundary before it,
  // and ends at the next boundary or the path's final column.
  std::vector<float> startTimes = {0.0f};
  startTimes.insert(startTimes.end(), boundaries.begin(), boundaries.end());
  std::vector<float> endTimes = boundaries;
  const int64_t lastTime = path.timeIndices.empty() ? 1500 : path.timeIndices.back();
  endTimes.push_back(static_cast<float>(lastTime) * secondsPerTimeStep);

  // Weights with infinities or NaNs can bend the path off one boundary per token row; reading
  // stays inside the lists.
  auto timeAt = [](const std::vector<float>& times, size_t index) {
    return times[std::min(index, times.size() - 1)];
  };
  std::vector<WordTiming> alignment;
  size_t position = 0;
  // Words consume the token sequence in order; `position` is the index of the current word's first
  // token.
  for (size_t w = 0; w < words.size(); ++w) {
    const size_t count = wordTokens[w].size();
    float sum = 0;
    // Log probabilities past the end of the list count as zero.
    for (size_t k = position; k < position + count; ++k)
      sum += k < tokenLogProbs.size() ? tokenLogProbs[k] : 0.0f;
    WordTiming word;
    word.word = words[w];
    word.tokens = wordTokens[w];
    word.start = timeAt(startTimes, position);
    word.end = timeAt(endTimes, position + count - 1);
    // The exponential of the mean log probability, that is the geometric mean. Example: -0.1 and
    // -0.3 average -0.2, giving about 0.82.
    word.probability = std::exp(sum / static_cast<float>(count));
    alignment.push_back(std::move(word));
    position += count;
  }
  return alignment;
}

std::optional<std::vector<TranscriptionSegment>> SegmentSeeker::addWordTimestamps(
    const std::vector<TranscriptionSegment>& segments, const MLMultiArray& alignmentWeights,
    const WhisperTokenizer& tokenizer, int64_t seek, int64_t, std::string_view prependPunctuations,
    std::string_view appendPunctuations, float lastSpeechTimestamp, const DecodingOptions&,
    const TranscriptionTimings& timings) const {
  // Tokens of all segments are laid end to end, so row r of the weights belongs to the r-th token
  // overall.
  std::vector<int64_t> wordTokenIds;
  std::vector<float> tokenLogProbs;
  for (const auto& segment : segments) {
    for (size_t k = 0; k < segment.tokens.size(); ++k) {
      const int64_t token = segment.tokens[k];
      wordTokenIds.push_back(token);
      // A log probability is kept only when the segment has a map at position k and that map holds
      // the chosen token.
      if (k < segment.tokenLogProbs.size()) {
        auto found = segment.tokenLogProbs[k].find(token);
        if (found != segment.tokenLogProbs[k].end()) tokenLogProbs.push_back(found->second);
      }
    }
  }
  const auto& shape = alignmentWeights.shape();
  if (shape.empty())
    throw WhisperError(WhisperError::Case::segmentingFailed, "Invalid shape in alignmentWeights");
  // The last dimension is taken as frames and all leading ones are flattened into rows. Example:
  // shape {1, 40, 1500} holds 60000 / 1500 = 40 rows.
  const int64_t columns = shape.back();
  const auto rows = static_cast<int64_t>(wordTokenIds.size());
  if (columns <= 0 || alignmentWeights.count() / columns < rows)
    throw WhisperError(
        WhisperError::Case::segmentingFailed,
        "Alignment weights hold fewer rows than the segments' " + std::to_string(rows) + " tokens");

  // Copies the first `rows` rows into a fresh two-dimensional array, which gives
  // `dynamicTimeWarping` the exact shape it requires; any extra rows are dropped.
  const std::vector<int64_t> windowShape = {rows, columns};
  auto weights = morvane::makeMLMultiArray(windowShape, alignmentWeights.dataType(), 0);
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t c = 0; c < columns; ++c)
      weights->setValue(r * columns + c, elementAt(alignmentWeights, r * columns + c));
  Logging::debug("Alignment weights shape: " + MLMultiArray::shapeText(weights->shape()));

  auto alignment = findAlignment(wordTokenIds, *weights, tokenLogProbs, tokenizer, timings);
  // The limits come from the raw alignment, before any word is shortened or merged.
  const auto constraints = calculateWordDurationConstraints(alignment);
  alignment = truncateLongWordsAtSentenceBoundaries(alignment, constraints.max);
  // An empty alignment skips merging and still reaches the update, which leaves every segment
  // without words.
  if (!alignment.empty())
    alignment = mergePunctuations(alignment, prependPunctuations, appendPunctuations);
  return updateSegmentsWithWordTimings(segments, alignment, seek, lastSpeechTimestamp,
                                       constraints.median, constraints.max, tokenizer);
}

// Only positive durations count; with an even count the upper middle is taken. Example: 0.2, 0.4,
// 0.6, 0.8 give median 0.6 and max 1.2. With no positive duration both are 0.
SegmentSeeker::WordDurationConstraints SegmentSeeker::calculateWordDurationConstraints(
    const std::vector<WordTiming>& alignment) const {
  std::vector<float> durations;
  for (const auto& word : alignment) {
    const float duration = word.end - word.start;
    if (duration > 0) durations.push_back(duration);
  }
  std::sort(durations.begin(), durations.end());
  float median = durations.empty() ? 0.0f : durations[durations.size() / 2];
  // The negated test also turns a NaN median into 0.7.
  if (!(median <= 0.7f)) median = 0.7f;
  return {median, median * 2};
}

std::vector<WordTiming> SegmentSeeker::truncateLongWordsAtSentenceBoundaries(
    const std::vector<WordTiming>& alignment, float maxDuration) const {
  auto words = alignment;
  // The first word is never shortened. Example with max 1.0: a "." from 3.0 to 5.0 ends at 4.0; a
  // word from 3.0 to 5.0 after a "." starts at 4.0.
  for (size_t i = 1; i < words.size(); ++i) {
    if (!(words[i].end - words[i].start > maxDuration)) continue;
    if (isSentenceMark(words[i].word))
      words[i].end = words[i].start + maxDuration;
    else if (isSentenceMark(words[i - 1].word))
      words[i].start = words[i].end - maxDuration;
  }
  return words;
}

std::vector<WordTiming> SegmentSeeker::mergePunctuations(const std::vector<WordTiming>& alignment,
                                                         std::string_view prepended,
                                                         std::string_view appended) const {
  if (alignment.empty()) return {};
  std::vector<WordTiming> prependMerged;
  if (!isFound(trimmingBlanks(alignment[0].word), prepended)) prependMerged.push_back(alignment[0]);
  for (size_t i = 1; i < alignment.size(); ++i) {
    const auto& previous = alignment[i - 1];
    WordTiming word = alignment[i];
    // Opening punctuation joins only when it begins with a blank. The entry holding the previous
    // word is folded in front of the current word and replaced, so a run of opening marks chains
    // onto the word that follows.
    if (beginsWithBlank(previous.word) && isFound(trimmingBlanks(previous.word), prepended)) {
      if (prependMerged.empty()) {
        appendWord(word, previous, /*wordFirst=*/true);
        prependMerged.push_back(std::move(word));
      } else {
        appendWord(word, prependMerged.back(), /*wordFirst=*/true);
        prependMerged.back() = std::move(word);
      }
    } else {
      prependMerged.push_back(std::move(word));
    }
  }
  if (prependMerged.empty()) return {};

  std::vector<WordTiming> appendMerged = {prependMerged[0]};
  for (size_t i = 1; i < prependMerged.size(); ++i) {
    const auto& previous = prependMerged[i - 1];
    const auto& word = prependMerged[i];
    // Closing punctuation joins the last kept entry unless the word before it ends with a space,
    // so "word", ".", "\"" become "word.\"".
    if (previous.word.ends_with(' ') || !isFound(trimmingBlanks(word.word), appended))
      appendMerged.push_back(word);
    else
      appendWord(appendMerged.back(), word, /*wordFirst=*/false);
  }

  std::vector<WordTiming> merged;
  for (auto& word : appendMerged) {
    // The whole untrimmed text is searched, so only leftover punctuation without blanks, and empty
    // words, are dropped.
    if (word.word.empty() || isFound(word.word, prepended) || isFound(word.word, appended))
      continue;
    merged.push_back(std::move(word));
  }
  return merged;
}

// One cursor `w` runs across all segments: each segment takes words in order until it holds as
// many text tokens as its own, and the next segment resumes at the following word.
std::vector<TranscriptionSegment> SegmentSeeker::updateSegmentsWithWordTimings(
    const std::vector<TranscriptionSegment>& segments,
    const std::vector<WordTiming>& mergedAlignment, int64_t seek, float lastSpeechTimestamp,
    float constrainedMedianDuration, float maxDuration, const WhisperTokenizer& tokenizer) const {
  const int64_t specialTokenBegin = tokenizer.specialTokens().specialTokenBegin;
  const float median = constrainedMedianDuration;
  // `seek` counts samples at 16000 per second, so seek 480000 moves every word by 30.0 s.
  const float offset = static_cast<float>(seek) / 16000.0f;
  auto round2 = [](float value) { return morvane::rounded(value, 2); };
  size_t w = 0;
  float last = lastSpeechTimestamp;
  std::optional<float> previousSegmentEnd;
  std::vector<TranscriptionSegment> updated = segments;
  for (auto& segment : updated) {
    const auto textTokenCount = static_cast<size_t>(
        std::count_if(segment.tokens.begin(), segment.tokens.end(),
                      [&](int64_t token) { return token < specialTokenBegin; }));
    std::vector<WordTiming> words;
    size_t collected = 0;
    // A word's tokens may overshoot the count; the surplus still belongs to this segment.
    for (; w < mergedAlignment.size() && collected < textTokenCount; ++w) {
      const auto& timing = mergedAlignment[w];
      std::vector<int64_t> textTokens;
      for (int64_t token : timing.tokens)
        if (token < specialTokenBegin) textTokens.push_back(token);
      // Words made only of special tokens are skipped and add nothing to the count.
      if (textTokens.empty()) continue;
      WordTiming word;
      // The text is decoded again only when special tokens were removed from the word.
      word.word =
          textTokens.size() == timing.tokens.size() ? timing.word : tokenizer.decode(textTokens);
      word.start = round2(offset + timing.start);
      word.end = round2(offset + timing.end);
      const std::optional<float> previousEnd =
          words.empty() ? previousSegmentEnd : std::optional<float>(words.back().end);
      // A very short word after a gap is moved back by up to half a median, never past the
      // previous end. Example: median 0.4, previous end 1.0, word 1.5 to 1.55: 0.05 < 0.1, so
      // start becomes 1.5 - min(0.2, 0.5) = 1.3.
      if (word.end - word.start < 0.25f * median && previousEnd && *previousEnd < word.start)
        word.start = round2(word.start - std::min(0.5f * median, word.start - *previousEnd));
      word.probability = round2(timing.probability);
      word.tokens = std::move(textTokens);
      collected += word.tokens.size();
      words.push_back(std::move(word));
    }
    if (!words.empty()) {
      auto& first = words.front();
      // A first word ending long after the last speech, and too long alone or together with the
      // second word, starts at most `maxDuration` before its end. Example: last 0, median 0.5, max
      // 1.0, word 2.0 to 5.0 gives start 4.0.
      if (first.end - last > 4 * median &&
          (first.end - first.start > maxDuration ||
           (words.size() >= 2 && words[1].end - first.start > 2 * maxDuration))) {
        if (words.size() >= 2 && words[1].end - words[1].start > maxDuration) {
          // When the second word is also too long, its start and the first word's end move to the
          // later of its half end and its end less `maxDuration`.
          const float boundary = std::max(words[1].end / 2, words[1].end - maxDuration);
          first.end = words[1].start = boundary;
        }
        first.start = std::max(last, first.end - maxDuration);
      }
      // A word starting over 0.5 s before a segment that starts before the word ends is pulled to
      // the earlier of the segment start and a median before its end, not below 0; otherwise the
      // segment adopts the word's start.
      if (segment.start < first.end && first.start < segment.start - 0.5f)
        first.start = std::max(0.0f, std::min(segment.start, first.end - median));
      else
        segment.start = first.start;
      auto& lastWord = words.back();
      // The same rule mirrored at the end: the word is shortened toward the segment end, or the
      // segment takes the word's end.
      if (segment.end > lastWord.start && segment.end + 0.5f < lastWord.end)
        lastWord.end = std::max(segment.end, lastWord.start + median);
      else
        segment.end = lastWord.end;
      // Only segments with words move `last`; a segment without words still passes its unchanged
      // end on as `previousSegmentEnd`.
      last = segment.end;
    }
    segment.words = std::move(words);
    previousSegmentEnd = segment.end;
  }
  return updated;
}

}  // namespace telvari
