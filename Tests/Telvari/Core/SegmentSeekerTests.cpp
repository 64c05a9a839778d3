/*
 * Tests how SegmentSeeker cuts one decoded window into timed segments and where it moves the seek
 * point. Token scripts become decoding results with fixed scores and are sought in a 30 s window
 * that starts 2 s into the audio, at 16000 samples a second. The cases cover consecutive timestamp
 * pairs, open and unfinished endings, windows without timestamps, the skipping of a silent window,
 * segment text with and without special tokens, and the fixture tokenizer's fixed ids.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Telvari/Core/Text/SegmentSeeker.h"
#include "WhisperTestTokenizer.h"

namespace telvari {
namespace {

using testing::textTokens;
using testing::whisperTestTokenizer;

// At the 16000 samples a second that seek passes, this gives the 2.0 s offset added to every
// segment time below.
constexpr int64_t windowStart = 32000;  // 2 s into the audio
// 480000 samples are 30 s at that rate, the end a segment gets when the window offers no later
// timestamp.
constexpr int64_t windowSize = 480000;

// Token lists written as words: "tK" is the timestamp K × 0.02 s, "x" a text token, "eot",
// "sot", "en" and "transcribe" the special tokens.
std::vector<int64_t> tokensOf(const std::string& script) {
  const auto& special = whisperTestTokenizer()->specialTokens();
  // Looked up once: every "x" is the first token of " hello", whose text the segment text test
  // expects.
  static const int64_t text = textTokens(" hello").front();
  std::vector<int64_t> tokens;
  std::istringstream words(script);
  // Any word other than the named ones is a timestamp, so "t9" becomes timeTokenBegin + 9, which
  // stands for 0.18 s.
  for (std::string word; words >> word;) {
    if (word == "x")
      tokens.push_back(text);
    else if (word == "eot")
      tokens.push_back(special.endToken);
    else if (word == "sot")
      tokens.push_back(special.startOfTranscriptToken);
    else if (word == "en")
      tokens.push_back(special.englishToken);
    else if (word == "transcribe")
      tokens.push_back(special.transcribeToken);
    else
      tokens.push_back(special.timeTokenBegin + std::stoll(word.substr(1)));
  }
  return tokens;
}

// Position i gets a single-entry log-prob map of -0.01 × i, so every slice of the maps is distinct
// and a segment's maps show which positions it took; the four window-wide scores are fixed so each
// segment can be checked for copying them.
DecodingResult resultOf(const std::vector<int64_t>& tokens) {
  DecodingResult result;
  result.tokens = tokens;
  for (size_t i = 0; i < tokens.size(); ++i)
    result.tokenLogProbs.push_back({{tokens[i], -0.01f * static_cast<float>(i)}});
  result.avgLogProb = -0.2f;
  result.noSpeechProb = 0.1f;
  result.temperature = 0.4f;
  result.compressionRatio = 1.5f;
  return result;
}

// allSegmentsCount numbers the first new segment; the sample rate is 16000, and the tokenizer's
// own timestamp and special-token boundaries are passed along.
SeekPointAndSegments seek(const DecodingResult& result, const DecodingOptions& options = {},
                          int64_t allSegmentsCount = 0) {
  const auto tokenizer = whisperTestTokenizer();
  const auto& special = tokenizer->specialTokens();
  return SegmentSeeker().findSeekPointAndSegments(result, options, allSegmentsCount, windowStart,
                                                  windowSize, 16000, special.timeTokenBegin,
                                                  special.specialTokenBegin, *tokenizer);
}

// Token positions are half-open, [begin, end); end_ has a trailing underscore only because end is
// already taken.
struct Piece {
  size_t begin, end;  // token positions
  float start, end_;  // seconds after the window start
};

struct SeekCase {
  std::string name;
  std::string tokens;
  int64_t advance;  // samples past the window start
  std::vector<Piece> pieces;
};

class FindSeekPointTest : public ::testing::TestWithParam<SeekCase> {};

TEST_P(FindSeekPointTest, CutsSegmentsAndMovesTheSeekPoint) {
  const auto& c = GetParam();
  const auto result = resultOf(tokensOf(c.tokens));
  // With allSegmentsCount 7 the segments are numbered 7, 8 and so on, and each records the window
  // start as its seek, not the new seek point.
  const auto [newSeek, segments] = seek(result, {}, /*allSegmentsCount=*/7);
  EXPECT_EQ(newSeek, windowStart + c.advance);
  ASSERT_TRUE(segments);
  ASSERT_EQ(segments->size(), c.pieces.size());
  const float offset = 2.0f;
  for (size_t i = 0; i < c.pieces.size(); ++i) {
    const auto& segment = (*segments)[i];
    const auto& piece = c.pieces[i];
    SCOPED_TRACE("segment " + std::to_string(i));
    EXPECT_EQ(segment.id, 7 + static_cast<int64_t>(i));
    EXPECT_EQ(segment.seek, windowStart);
    EXPECT_FLOAT_EQ(segment.start, offset + piece.start);
    EXPECT_FLOAT_EQ(segment.end, offset + piece.end_);
    EXPECT_EQ(segment.tokens, std::vector<int64_t>(result.tokens.begin() + piece.begin,
                                                   result.tokens.begin() + piece.end));
    using LogProbs = std::vector<std::map<int64_t, float>>;
    EXPECT_EQ(segment.tokenLogProbs,
              LogProbs(result.tokenLogProbs.begin() + static_cast<std::ptrdiff_t>(piece.begin),
                       result.tokenLogProbs.begin() + static_cast<std::ptrdiff_t>(piece.end)));
    EXPECT_EQ(segment.temperature, 0.4f);
    EXPECT_EQ(segment.avgLogprob, -0.2f);
    EXPECT_EQ(segment.compressionRatio, 1.5f);
    EXPECT_EQ(segment.noSpeechProb, 0.1f);
    EXPECT_FALSE(segment.words);
  }
}

// A pair of equal timestamps closes one segment and opens the next; in "t0 x t5 t5 x t9 eot" the
// first segment is tokens 0 to 3, from 0 to 0.1 s. A lone final timestamp moves the seek to it.
// After a pair, an ending without a timestamp takes the whole window, and its segment starts and
// ends at the pair's time. In the unfinished case the rest after the last pair, "t8 x", is dropped
// and the seek goes to 8 × 0.02 s × 16000 = 2560; "t3 t3" likewise gives 960.
INSTANTIATE_TEST_SUITE_P(
    Windows, FindSeekPointTest,
    ::testing::Values(
        // 9 steps are 0.18 s in 32-bit floats, which is just short of 2880 samples.
        SeekCase{"SingleTimestampEnding",
                 "t0 x t5 t5 x t9 eot",
                 2879,
                 {{0, 3, 0.0f, 0.1f}, {3, 6, 0.1f, 0.18f}}},
        SeekCase{"OpenEndingTakesTheWholeWindow",
                 "t0 x t5 t5 x x eot",
                 windowSize,
                 {{0, 3, 0.0f, 0.1f}, {3, 7, 0.1f, 0.1f}}},
        SeekCase{"UnfinishedRestIsDroppedAndReadAgain",
                 "t0 x t5 t5 x t8 t8 x",
                 2560,
                 {{0, 3, 0.0f, 0.1f}, {3, 6, 0.1f, 0.16f}}},
        SeekCase{
            "NoTimestampsIsOneSegmentOfTheWindow", "x x eot", windowSize, {{0, 3, 0.0f, 30.0f}}},
        SeekCase{"OnlyTheZeroTimestampFallsBackToTheWindowLength",
                 "t0 x x eot",
                 windowSize,
                 {{0, 4, 0.0f, 30.0f}}},
        SeekCase{"LastTimestampAboveZeroGivesTheDuration",
                 "t0 x t7 eot",
                 windowSize,
                 {{0, 4, 0.0f, 0.14f}}},
        SeekCase{"OneTokenIsOneSegment", "x", windowSize, {{0, 1, 0.0f, 30.0f}}},
        SeekCase{"TwoTokensMatchNoEndingPattern", "t3 t3", 960, {{0, 1, 0.06f, 0.06f}}},
        // The seeker itself may answer the window start; the task moves on regardless.
        SeekCase{"PairOfZeroTimestampsPointsAtTheWindowStart",
                 "sot en transcribe t0 t0 eot",
                 0,
                 {{0, 4, 0.0f, 0.0f}}}),
    [](const auto& info) { return info.param.name; });

// The fixture's vocabulary has no timestamp tokens and no plain space: the tokenizer adapter
// must take the fixed ids, not the id of the vocabulary's unknown token.
TEST(FindSeekPointTest, FixtureTokenizerTakesTheFixedTimestampAndSpaceIds) {
  const auto& special = whisperTestTokenizer()->specialTokens();
  EXPECT_EQ(special.timeTokenBegin, 50364);
  EXPECT_EQ(special.whitespaceToken, 220);
  EXPECT_EQ(special.endToken, 50257);
}

TEST(FindSeekPointTest, SkipsASilentWindowUnlessItsTextIsLikelyEnough) {
  // A no-speech probability of 0.9, over the 0.6 threshold, together with an average log
  // probability of -1.5, under -1.0, makes the window count as silent.
  DecodingOptions options{.logProbThreshold = -1.0f, .noSpeechThreshold = 0.6f};
  auto result = resultOf(tokensOf("t0 x t5 t5 x t9 eot"));
  result.noSpeechProb = 0.9f;
  result.avgLogProb = -1.5f;
  const auto skipped = seek(result, options);
  // A skipped window moves the seek a whole window on and yields no segments at all.
  EXPECT_EQ(skipped.first, windowStart + windowSize);
  EXPECT_FALSE(skipped.second);

  // At -0.5 the text is likely enough, so the window is kept despite its no-speech probability.
  result.avgLogProb = -0.5f;
  EXPECT_TRUE(seek(result, options).second);

  // Without a log-prob threshold the no-speech probability alone skips the window; without either
  // threshold nothing is skipped, even at -1.5.
  options.logProbThreshold.reset();
  EXPECT_FALSE(seek(result, options).second);
  options.noSpeechThreshold.reset();
  result.avgLogProb = -1.5f;
  EXPECT_TRUE(seek(result, options).second);
}

TEST(FindSeekPointTest, SegmentTextKeepsSpecialTokensUnlessAskedToSkipThem) {
  const auto result = resultOf(tokensOf("t0 x t5 t5 x x eot"));
  const auto kept = seek(result, {.skipSpecialTokens = false}).second.value();
  const auto skipped = seek(result, {.skipSpecialTokens = true}).second.value();
  // The end token closing segment 1 is written out as text unless special tokens are skipped; with
  // skipping on, segment 0, "t0 x t5", keeps only the text token's " hello".
  EXPECT_EQ(kept[1].text, " hello hello<|endoftext|>");
  EXPECT_EQ(skipped[1].text, " hello hello");
  EXPECT_EQ(skipped[0].text, " hello");
}

}  // namespace
}  // namespace telvari
