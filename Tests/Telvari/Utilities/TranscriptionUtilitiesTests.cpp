// Operations on finished results: time shifting, lines, word-sequence comparison and merging.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Telvari/Utilities/TranscriptionUtilities.h"

namespace telvari {
namespace {

// Every test word carries the single token 1 and probability 1, so only its text and times vary
// between cases.
WordTiming word(std::string text, float start = 0, float end = 0) {
  return {.word = std::move(text), .tokens = {1}, .start = start, .end = end, .probability = 1};
}

std::vector<WordTiming> words(const std::vector<std::string>& texts) {
  std::vector<WordTiming> list;
  // Each word starts at its index in the list (0, 1, 2, ...) and ends at 0; the prefix cases
  // compare texts only, so the times just keep the words distinct.
  for (const auto& text : texts) list.push_back(word(text, float(list.size())));
  return list;
}

// Reduces words to their texts so EXPECT_EQ compares plain string vectors and prints them on a
// mismatch.
std::vector<std::string> texts(const std::vector<WordTiming>& list) {
  std::vector<std::string> result;
  for (const auto& w : list) result.push_back(w.word);
  return result;
}

TEST(TranscriptionUtilitiesTest, UpdateSegmentTimingsShiftsSeekTimesAndWords) {
  TranscriptionSegment segment{.id = 3, .seek = 100, .start = 0.5f, .end = 2, .text = " hi"};
  segment.words = std::vector<WordTiming>{word(" hi", 0.5f, 1), word(" there", 1, 2)};
  const auto moved = TranscriptionUtilities::updateSegmentTimings(segment, 1.5f);
  // Seek is counted at 16000 per second here: 1.5 s adds 24000, so 100 becomes 24100.
  EXPECT_EQ(moved.seek, 24100);
  // Times move by the offset itself: start 0.5 + 1.5 = 2, end 2 + 1.5 = 3.5, and each word's times
  // move the same way.
  EXPECT_EQ(moved.start, 2.0f);
  EXPECT_EQ(moved.end, 3.5f);
  ASSERT_TRUE(moved.words);
  EXPECT_EQ((*moved.words)[0].start, 2.0f);
  EXPECT_EQ((*moved.words)[1].end, 3.5f);
  // Fields other than the times and seek are carried over unchanged.
  EXPECT_EQ(moved.id, 3);
  EXPECT_EQ(moved.text, " hi");
  // The argument stays as it was, and a segment without words stays without.
  EXPECT_EQ(segment.start, 0.5f);
  // With the words reset, the shifted copy has no words either, rather than an empty list.
  segment.words.reset();
  EXPECT_FALSE(TranscriptionUtilities::updateSegmentTimings(segment, 1).words);
}

TEST(TranscriptionUtilitiesTest, FormatSegmentsWithAndWithoutTimestamps) {
  std::vector<TranscriptionSegment> segments{{.start = 0.5f, .end = 2.25f, .text = " Hello"},
                                             {.start = 2.25f, .end = 10, .text = "world"}};
  // Each line is "[start --> end] " with two decimals, then the text as it is, so the leading
  // space of " Hello" gives two spaces after the bracket and 10 prints as 10.00.
  EXPECT_EQ(TranscriptionUtilities::formatSegments(segments, true),
            (std::vector<std::string>{"[0.50 --> 2.25]  Hello", "[2.25 --> 10.00] world"}));
  EXPECT_EQ(TranscriptionUtilities::formatSegments(segments, false),
            (std::vector<std::string>{" Hello", "world"}));
  EXPECT_TRUE(TranscriptionUtilities::formatSegments({}, true).empty());
}

// One prefix case: `prefix` is the expected common prefix, `suffix` the expected rest of `second`
// after it, and `name` becomes the test's name.
struct PrefixCase {
  std::string name;
  std::vector<std::string> first;
  std::vector<std::string> second;
  std::vector<std::string> prefix;
  std::vector<std::string> suffix;
};

class WordPrefixTest : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(WordPrefixTest, PrefixAndSuffix) {
  const auto& c = GetParam();
  // The prefix comes back in the second list's spelling: " Hello," matched against " hello" yields
  // " hello".
  EXPECT_EQ(texts(TranscriptionUtilities::findLongestCommonPrefix(words(c.first), words(c.second))),
            c.prefix);
  EXPECT_EQ(
      texts(TranscriptionUtilities::findLongestDifferentSuffix(words(c.first), words(c.second))),
      c.suffix);
}

// The lambda names each test after its case, so every case name must be a valid test name of
// letters and digits only.
INSTANTIATE_TEST_SUITE_P(
    Words, WordPrefixTest,
    ::testing::Values(
        PrefixCase{"CaseAndPunctuationIgnored",
                   {" Hello,", " world"},
                   {" hello", " world", " again"},
                   {" hello", " world"},
                   {" again"}},
        PrefixCase{"HyphenIsASpace", {" well-known"}, {" well known"}, {" well known"}, {}},
        PrefixCase{"StopsAtTheFirstDifference",
                   {" a", " b", " c"},
                   {" a", " x", " c"},
                   {" a"},
                   {" x", " c"}},
        PrefixCase{"IdenticalLeavesNoSuffix", {" a", " b"}, {" a", " b"}, {" a", " b"}, {}},
        PrefixCase{"NoCommonFirstWord", {" a", " b"}, {" b", " a"}, {}, {" b", " a"}},
        PrefixCase{"ShorterFirstBoundsThePrefix", {" a"}, {" a", " b"}, {" a"}, {" b"}},
        PrefixCase{"EmptyFirst", {}, {" a"}, {}, {" a"}},
        // Spaces collapse; an accent written as a combining mark equals the composed letter.
        PrefixCase{"SpacesAndCanonicalForms",
                   {"  caf\u00e9!  ", " \u00c9T\u00c9"},
                   {" cafe\u0301", " e\u0301te\u0301"},
                   {" cafe\u0301", " e\u0301te\u0301"},
                   {}}),
    [](const auto& info) { return info.param.name; });

TEST(TranscriptionUtilitiesTest, NormalizedWordDropsPunctuationAndExtraSpaces) {
  // Lowercases, drops the apostrophe, comma and "!", turns the hyphen into a space, and trims and
  // collapses spaces.
  EXPECT_EQ(TranscriptionUtilities::normalizedWord(" Don't-Stop,  NOW! "), "dont stop now");
  // Non-ASCII punctuation such as the inverted question mark is dropped too, while the accented
  // letter is kept.
  EXPECT_EQ(TranscriptionUtilities::normalizedWord("\u00bfQu\u00e9?"), "qu\u00e9");
}

// Segments get ids from 40 and each spans [i, i+1] seconds, so renumbering and the absence of any
// time shift during a merge are visible.
std::shared_ptr<TranscriptionResult> result(std::string text, int segmentCount,
                                            std::string language, TranscriptionTimings timings) {
  std::vector<TranscriptionSegment> segments;
  for (int i = 0; i < segmentCount; ++i)
    segments.push_back({.id = 40 + i, .start = float(i), .end = float(i + 1), .text = "s"});
  return std::make_shared<TranscriptionResult>(std::move(text), std::move(segments),
                                               std::move(language), timings, 2.0f);
}

TEST(TranscriptionUtilitiesTest, MergingNothingGivesAnEmptyEnglishResult) {
  const auto merged = TranscriptionUtilities::mergeTranscriptionResults({});
  EXPECT_EQ(merged->text(), "");
  EXPECT_TRUE(merged->segments().empty());
  EXPECT_EQ(merged->language(), "en");
  EXPECT_FALSE(merged->seekTime());
  // The expected timings are a default struct with pipeline start, first token time and input
  // audio seconds set to 0 explicitly.
  TranscriptionTimings zero;
  zero.pipelineStart = 0;
  zero.firstTokenTime = 0;
  zero.inputAudioSeconds = 0;
  EXPECT_EQ(merged->timings(), zero);
}

TEST(TranscriptionUtilitiesTest, MergingCombinesSegmentsTextLanguageAndTimings) {
  TranscriptionTimings a;
  a.pipelineStart = 10;
  a.firstTokenTime = 11;
  a.inputAudioSeconds = 30;
  a.modelLoading = 2;
  a.encoderSpecializationTime = 7;
  a.encoding = 1;
  a.totalDecodingWindows = 1;
  a.fullPipeline = 5;
  TranscriptionTimings b = a;
  b.pipelineStart = 12;
  b.firstTokenTime = 12.5;
  b.modelLoading = 3;
  b.fullPipeline = 6;
  // The absent middle entry checks that merging accepts a null result pointer.
  const std::vector<std::shared_ptr<TranscriptionResult>> input{
      result("first", 3, "de", a), nullptr, result("second", 2, "fr", b)};

  const auto merged = TranscriptionUtilities::mergeTranscriptionResults(input);
  // An absent entry joins as an empty text.
  EXPECT_EQ(merged->text(), "first  second");
  std::vector<int64_t> ids;
  for (const auto& segment : merged->segments()) ids.push_back(segment.id);
  EXPECT_EQ(ids, (std::vector<int64_t>{0, 1, 2, 1, 2}));
  // The third input's first segment keeps its start of 0 although the first result covered 0 to 3
  // s.
  EXPECT_EQ(merged->segments()[3].start, 0.0f);  // not moved in time
  // Language is the first result's, "de", not the later "fr".
  EXPECT_EQ(merged->language(), "de");
  EXPECT_FALSE(merged->seekTime());
  const auto t = merged->timings();
  // Timings combine per field: earliest pipeline start (10 vs 12) and first token (11 vs 12.5),
  // summed audio seconds (30 + 30), largest model loading (3), summed encoding and windows (1 +
  // 1), and encoder specialization 0 although both were 7.
  EXPECT_EQ(t.pipelineStart, 10);
  EXPECT_EQ(t.firstTokenTime, 11);
  EXPECT_EQ(t.inputAudioSeconds, 60);
  EXPECT_EQ(t.modelLoading, 3);
  EXPECT_EQ(t.encoderSpecializationTime, 0);
  EXPECT_EQ(t.encoding, 2);
  EXPECT_EQ(t.totalDecodingWindows, 2);
  // The runs overlapped: from 10 to 18, less than the 11 s of their sum.
  EXPECT_EQ(t.fullPipeline, 8);

  const auto confirmed = TranscriptionUtilities::mergeTranscriptionResults(
      input, std::vector<WordTiming>{word(" Hello"), word(" there.")});
  // Given confirmed words, the text is those words concatenated as they are, in place of the
  // joined result texts.
  EXPECT_EQ(confirmed->text(), " Hello there.");
  // The inputs are left as they were.
  EXPECT_EQ(input[0]->segments()[0].id, 40);
}

}  // namespace
}  // namespace telvari
