/*
 * Tests SegmentSeeker's word-timing steps one by one and then end to end: dynamic time warping
 * over an alignment matrix, the median and maximum word durations, cutting long words at sentence
 * marks, merging punctuation into words, spreading word timings over segments, and
 * addWordTimestamps on a full set of weights. The helpers matrix, word and segmentOf build small
 * inputs so that each expected time or index can be traced by hand. Tests that need real token ids
 * use the shared fixture tokenizer.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "MorvaneCore/MLMultiArrayExtensions.h"
#include "Telvari/Core/Text/SegmentSeeker.h"
#include "Telvari/Utilities/Constants.h"
#include "Telvari/Utilities/WhisperError.h"
#include "WhisperTestTokenizer.h"

namespace telvari {
namespace {

using platform::ml::Half;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using testing::textTokens;
using testing::whisperTestTokenizer;

constexpr float inf = std::numeric_limits<float>::infinity();

// Builds a rows × columns float16 array and writes values into it in order, so a value list
// shorter than the array leaves the remaining cells unwritten.
std::shared_ptr<MLMultiArray> matrix(int64_t rows, int64_t columns,
                                     const std::vector<float>& values) {
  auto array = std::make_shared<MLMultiArray>(std::vector<int64_t>{rows, columns},
                                              MLMultiArrayDataType::float16);
  // The flat index is row-major: cell (r, c) is values[r * columns + c].
  for (size_t i = 0; i < values.size(); ++i) array->setValue(static_cast<int64_t>(i), values[i]);
  return array;
}

struct WarpCase {
  std::string name;
  int64_t rows, columns;
  std::vector<float> values;
  // The expected path is two vectors of the same length, one entry per cell: the matrix row (text)
  // and column (time).
  std::vector<int64_t> textIndices, timeIndices;
};

class DynamicTimeWarpingTest : public ::testing::TestWithParam<WarpCase> {};

TEST_P(DynamicTimeWarpingTest, FindsThePathOfMostWeight) {
  const auto& c = GetParam();
  // Weights act as negative costs (an infinite weight is the cheapest cell), so the path seeks the
  // highest weights while still joining the first cell to the last corner.
  const auto path = SegmentSeeker().dynamicTimeWarping(*matrix(c.rows, c.columns, c.values));
  EXPECT_EQ(path.textIndices, c.textIndices);
  EXPECT_EQ(path.timeIndices, c.timeIndices);
}

INSTANTIATE_TEST_SUITE_P(
    Matrices, DynamicTimeWarpingTest,
    ::testing::Values(
        // All three neighbours of the last cell cost the same: the tie goes left.
        WarpCase{"DiagonalTieGoesAlongTime", 2, 2, {1, 0, 0, 1}, {0, 1, 1}, {0, 0, 1}},
        // The path steps down at the last column of the first row's weight (the tie goes left,
        // and a free step along the text costs nothing).
        WarpCase{"WeightPullsTheBoundary",
                 2,
                 4,
                 {1, 1, 1, 0, 0, 0, 0, 1},
                 {0, 0, 0, 1, 1},
                 {0, 1, 2, 2, 3}},
        WarpCase{"OneTokenRow", 1, 3, {0, inf, 0}, {0, 0, 0}, {0, 1, 2}},
        // An infinite weight makes an infinitely cheap cell; the path still ends at the corner.
        WarpCase{"InfiniteWeightBelowTheDiagonal", 2, 2, {0, 0, inf, 0}, {0, 1, 1}, {0, 0, 1}},
        WarpCase{"NegativeInfiniteWeightIsAvoided",
                 2,
                 3,
                 {0, -inf, 0, 0, 0, 0},
                 {0, 1, 1, 1},
                 {0, 0, 1, 2}},
        WarpCase{"NaNWeightsStillEndTheWalk", 1, 2, {NAN, 0}, {0, 0}, {0, 1}}),
    [](const auto& info) { return info.param.name; });

TEST(DynamicTimeWarpingTest, AlignsAWholeWindowAndRefusesOtherRanks) {
  // 3 × 1500 is the shape of one whole window; the path must run from text row 0 to the last row
  // and the last column, 1499.
  const auto path = SegmentSeeker().dynamicTimeWarping(*matrix(3, 1500, {}));
  ASSERT_FALSE(path.textIndices.empty());
  EXPECT_EQ(path.textIndices.size(), path.timeIndices.size());
  EXPECT_EQ(path.textIndices.front(), 0);
  EXPECT_EQ(path.textIndices.back(), 2);
  EXPECT_EQ(path.timeIndices.back(), 1499);

  // A rank-3 array is refused even though its last two dimensions match a valid matrix.
  const MLMultiArray cube({1, 3, 1500}, MLMultiArrayDataType::float16);
  try {
    SegmentSeeker().dynamicTimeWarping(cube);
    FAIL() << "a rank-3 matrix was aligned";
  } catch (const WhisperError& error) {
    EXPECT_EQ(error.kind(), WhisperError::Case::segmentingFailed);
    EXPECT_EQ(error.message(), "Invalid alignment matrix shape");
  }
}

// Makes a word with probability 0.5 and, unless given, the single token 1.
WordTiming word(std::string text, float start, float end, std::vector<int64_t> tokens = {1}) {
  return {.word = std::move(text),
          .tokens = std::move(tokens),
          .start = start,
          .end = end,
          .probability = 0.5f};
}

struct DurationCase {
  std::string name;
  std::vector<float> durations;
  float median, max;
};

class WordDurationTest : public ::testing::TestWithParam<DurationCase> {};

TEST_P(WordDurationTest, MedianOfPositiveDurationsCappedAt07) {
  std::vector<WordTiming> words;
  float at = 0;
  // Each word starts 1 s after the previous one, whatever its duration, so a zero or negative
  // duration gives a word with end <= start.
  for (float duration : GetParam().durations) {
    words.push_back(word(" w", at, at + duration));
    at += 1;
  }
  const auto constraints = SegmentSeeker().calculateWordDurationConstraints(words);
  // Only positive durations count. For {0.3, 0, 0.5, 0.9} the median of 0.3, 0.5 and 0.9 is 0.5,
  // and in every case max is twice the median, so 0.5 gives 1.
  EXPECT_FLOAT_EQ(constraints.median, GetParam().median);
  EXPECT_FLOAT_EQ(constraints.max, GetParam().max);
}

INSTANTIATE_TEST_SUITE_P(
    Words, WordDurationTest,
    ::testing::Values(DurationCase{"OddCount", {0.3f, 0, 0.5f, 0.9f}, 0.5f, 1},
                      DurationCase{"EvenCountTakesTheUpperMiddle", {0.2f, 0.4f}, 0.4f, 0.8f},
                      DurationCase{"NonePositive", {0, -0.5f}, 0, 0},
                      DurationCase{"None", {}, 0, 0}, DurationCase{"Capped", {1.2f}, 0.7f, 1.4f}),
    [](const auto& info) { return info.param.name; });

TEST(WordTimestampsTest, TruncatesLongWordsOnlyAtSentenceMarks) {
  const std::vector<WordTiming> words = {word(".", 0, 5),       word(" Hi", 0, 1),
                                         word(".", 1, 4),       word(" long", 4, 8),
                                         word(" again", 8, 12), word("？", 12, 15)};
  // The maximum here is 1 s, so a word longer than that is cut to 1 s when it is a sentence mark
  // or follows one.
  const auto truncated = SegmentSeeker().truncateLongWordsAtSentenceBoundaries(words, 1.0f);
  EXPECT_EQ(truncated[0].end, 5);  // the first word is never shortened
  EXPECT_EQ(truncated[2].end, 2);  // a long full stop ends after the maximum
  EXPECT_EQ(truncated[3].start,
            7);  // a long word after a full stop starts the maximum before its end
  EXPECT_EQ(truncated[4].start, 8);  // elsewhere a long word stays
  // The full-width question mark also counts as a sentence mark: 12 + 1 = 13.
  EXPECT_EQ(truncated[5].end, 13);
}

struct MergeCase {
  std::string name;
  std::vector<std::string> words;
  std::vector<std::string> merged;
  std::vector<std::vector<int64_t>> tokens;
  std::vector<float> starts;
};

class MergePunctuationsTest : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergePunctuationsTest, JoinsPunctuationToItsWord) {
  std::vector<WordTiming> words;
  for (size_t i = 0; i < GetParam().words.size(); ++i) {
    // Word i spans i to i + 0.5 and carries the single token i, so the merged tokens and start
    // times show which words were joined.
    words.push_back(word(GetParam().words[i], static_cast<float>(i), static_cast<float>(i) + 0.5f,
                         {static_cast<int64_t>(i)}));
  }
  // The test passes the library's default prepend and append punctuation sets.
  const auto merged = SegmentSeeker().mergePunctuations(
      words, Constants::defaultPrependPunctuations, Constants::defaultAppendPunctuations);
  std::vector<std::string> texts;
  std::vector<std::vector<int64_t>> tokens;
  std::vector<float> starts;
  for (const auto& w : merged) {
    texts.push_back(w.word);
    tokens.push_back(w.tokens);
    starts.push_back(w.start);
  }
  EXPECT_EQ(texts, GetParam().merged);
  EXPECT_EQ(tokens, GetParam().tokens);
  EXPECT_EQ(starts, GetParam().starts);
}

INSTANTIATE_TEST_SUITE_P(Words, MergePunctuationsTest,
                         ::testing::Values(MergeCase{"Empty", {}, {}, {}, {}},
                                           MergeCase{"OpeningBracketTakesTheWordsTiming",
                                                     {" Hi", " (", "there"},
                                                     {" Hi", " (there"},
                                                     {{0}, {1, 2}},
                                                     {0, 2}},
                                           MergeCase{"BracketAndQuoteOpenTheFirstWord",
                                                     {" (", " \"", "word"},
                                                     {" ( \"word"},
                                                     {{0, 1, 2}},
                                                     {2}},
                                           MergeCase{"CommaAndFullStopCloseTheWord",
                                                     {" word", ",", "."},
                                                     {" word,."},
                                                     {{0, 1, 2}},
                                                     {0}},
                                           MergeCase{"PunctuationAfterASpaceIsDropped",
                                                     {" word ", ",", " next"},
                                                     {" word ", " next"},
                                                     {{0}, {2}},
                                                     {0, 2}}),
                         [](const auto& info) { return info.param.name; });

// Builds a segment with one log-prob map per token, each holding only that token at -0.1, so a
// word's probability comes out as e^-0.1 for each token.
TranscriptionSegment segmentOf(const std::vector<int64_t>& tokens, float start, float end) {
  TranscriptionSegment segment;
  segment.tokens = tokens;
  segment.start = start;
  segment.end = end;
  for (int64_t token : tokens) segment.tokenLogProbs.push_back({{token, -0.1f}});
  return segment;
}

TEST(WordTimestampsTest, UpdatedSegmentsTakeTheirWordsShiftedByTheWindowStart) {
  const auto tokenizer = whisperTestTokenizer();
  const auto hello = textTokens(" hello");
  const auto world = textTokens(" world");
  const std::vector<WordTiming> words = {
      {.word = " hello", .tokens = hello, .start = 0.123f, .end = 0.456f, .probability = 0.876f},
      {.word = " world", .tokens = world, .start = 0.5f, .end = 0.9f, .probability = 0.5f}};
  // At 16 kHz, seek 16000 is 1 s, and that second is added to every word: 0.123 + 1 gives 1.123,
  // shown with two decimals as 1.12.
  const auto segments = SegmentSeeker().updateSegmentsWithWordTimings(
      {segmentOf(hello, 1.1f, 1.5f), segmentOf(world, 1.5f, 1.9f), segmentOf({}, 1.9f, 2.5f)},
      words, /*seek=*/16000, /*lastSpeechTimestamp=*/1.0f, /*constrainedMedianDuration=*/0.4f,
      /*maxDuration=*/0.8f, *tokenizer);
  ASSERT_EQ(segments.size(), 3u);
  ASSERT_EQ(segments[0].words->size(), 1u);
  EXPECT_FLOAT_EQ((*segments[0].words)[0].start, 1.12f);
  EXPECT_FLOAT_EQ((*segments[0].words)[0].end, 1.46f);
  EXPECT_FLOAT_EQ((*segments[0].words)[0].probability, 0.88f);
  // A segment with words takes its bounds from its first word's start and its last word's end.
  EXPECT_FLOAT_EQ(segments[0].start, 1.12f);
  EXPECT_FLOAT_EQ(segments[0].end, 1.46f);
  ASSERT_EQ(segments[1].words->size(), 1u);
  EXPECT_FLOAT_EQ(segments[1].start, 1.5f);
  EXPECT_FLOAT_EQ(segments[1].end, 1.9f);
  // No word is left for the last segment: its bounds stay.
  EXPECT_EQ(segments[2].words, std::vector<WordTiming>{});
  EXPECT_FLOAT_EQ(segments[2].start, 1.9f);
  EXPECT_FLOAT_EQ(segments[2].end, 2.5f);
}

TEST(WordTimestampsTest, AVeryShortWordAfterAPauseStartsEarlier) {
  const auto tokenizer = whisperTestTokenizer();
  const auto hello = textTokens(" hello");
  const auto world = textTokens(" world");
  std::vector<int64_t> both = hello;
  both.insert(both.end(), world.begin(), world.end());
  const std::vector<WordTiming> words = {
      {.word = " hello", .tokens = hello, .start = 0.5f, .end = 1.0f, .probability = 1},
      {.word = " world", .tokens = world, .start = 1.3f, .end = 1.35f, .probability = 1}};
  // Seek is 0, so no shift applies; " world" lasts only 0.05 s, after 0.3 s of silence following "
  // hello".
  const auto segments = SegmentSeeker().updateSegmentsWithWordTimings(
      {segmentOf(both, 0.5f, 1.35f)}, words, 0, 0.5f, /*constrainedMedianDuration=*/0.4f,
      /*maxDuration=*/0.8f, *tokenizer);
  // The short word's start moves back from 1.3 to 1.1 while its end stays at 1.35.
  EXPECT_FLOAT_EQ((*segments[0].words)[1].start, 1.1f);
  EXPECT_FLOAT_EQ((*segments[0].words)[1].end, 1.35f);
}

TEST(WordTimestampsTest, AddsWordsFromAlignmentWeights) {
  const auto tokenizer = whisperTestTokenizer();
  const auto& special = tokenizer->specialTokens();
  const auto hello = textTokens(" hello");
  const auto world = textTokens(" world");
  ASSERT_EQ(hello.size(), 1u);
  ASSERT_EQ(world.size(), 1u);
  // Rows: sot, 0.00, hello, world, 1.00; the weights put hello at 0.2 s and world at 0.6 s.
  // The path steps to a row in the column before its weight begins (ties go along time).
  const std::vector<int64_t> tokens = {special.startOfTranscriptToken, special.timeTokenBegin,
                                       hello[0], world[0], special.timeTokenBegin + 50};
  const int64_t columns = 60;
  // Only 5 rows of values are built; the matrix below has 8 rows, so rows 5 to 7 are never
  // written.
  std::vector<float> weights(tokens.size() * columns, 0);
  auto mark = [&](size_t row, int64_t from, int64_t to) {
    for (int64_t c = from; c < to; ++c) weights[row * columns + static_cast<size_t>(c)] = 1;
  };
  mark(0, 0, 1);
  mark(1, 1, 10);
  mark(2, 10, 30);
  mark(3, 30, 50);
  mark(4, 50, 60);
  // Spare rows below the segments' tokens are not read.
  auto alignment = matrix(8, columns, weights);
  // Seek 32000 is 2 s at 16 kHz. Each column is 0.02 s, so hello starts in column 9, which is 2 +
  // 9 × 0.02 = 2.18, and ends in column 29, which is 2.58.
  const auto segments = SegmentSeeker().addWordTimestamps(
      {segmentOf(tokens, 0.0f, 1.0f)}, *alignment, *tokenizer, /*seek=*/32000, 480000,
      Constants::defaultPrependPunctuations, Constants::defaultAppendPunctuations, 2.0f,
      DecodingOptions{}, TranscriptionTimings{});
  ASSERT_TRUE(segments);
  const auto& words = (*segments)[0].words.value();
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0].word, " hello");
  EXPECT_EQ(words[0].tokens, hello);
  EXPECT_FLOAT_EQ(words[0].start, 2.18f);
  EXPECT_FLOAT_EQ(words[0].end, 2.58f);
  EXPECT_FLOAT_EQ(words[0].probability, 0.9f);  // e^-0.1, rounded
  EXPECT_EQ(words[1].word, " world");
  EXPECT_FLOAT_EQ(words[1].start, 2.58f);
  // world runs from column 29 to column 49: 2.58 to 2.98.
  EXPECT_FLOAT_EQ(words[1].end, 2.98f);
  EXPECT_FLOAT_EQ((*segments)[0].start, 2.18f);
  EXPECT_FLOAT_EQ((*segments)[0].end, 2.98f);
}

TEST(WordTimestampsTest, RefusesWeightsItCannotRead) {
  const auto tokenizer = whisperTestTokenizer();
  const auto segment = segmentOf(textTokens(" hello world"), 0, 1);
  // An array with no dimensions at all has no rows and no columns to read.
  const MLMultiArray noDimensions({}, MLMultiArrayDataType::float16);
  const auto tooFewRows = matrix(1, 1500, {});
  for (const MLMultiArray* weights :
       std::vector<const MLMultiArray*>{&noDimensions, tooFewRows.get()}) {
    try {
      SegmentSeeker().addWordTimestamps({segment}, *weights, *tokenizer, 0, 480000, "", "", 0,
                                        DecodingOptions{}, TranscriptionTimings{});
      // The message names the shape of the weights that were read by mistake.
      FAIL() << "weights of shape " << MLMultiArray::shapeText(weights->shape()) << " were read";
    } catch (const WhisperError& error) {
      EXPECT_EQ(error.kind(), WhisperError::Case::segmentingFailed);
    }
  }
}

}  // namespace
}  // namespace telvari
