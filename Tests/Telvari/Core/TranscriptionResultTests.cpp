/*
 * Tests cover TranscriptionResult and DecodingResult, built from small hand-made segments rather
 * than a model run. The accessors, the word and log helpers and copying are checked, and so is
 * whether concurrent setters and getters hand out whole lists. JSON encoding is checked against
 * the plain TranscriptionResultStruct, which differs only in how it treats an absent seek time.
 * Parameterised cases corrupt one member of valid JSON and expect both forms to fail with that
 * member's coding path. The last tests cover toOptionalArrays and DecodingResult::emptyResults.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <ostream>
#include <stdexcept>
#include <thread>

#include "Telvari/Core/DecodingResult.h"
#include "Telvari/Core/TranscriptionResult.h"
#include "Telvari/Utilities/LogCapture.h"

namespace telvari {
namespace {

// Seek, scores and temperature are fixed, so segments built here differ only in id, times, text,
// tokens and words.
TranscriptionSegment segment(int64_t id, float start, float end, std::string text,
                             std::vector<int64_t> tokens,
                             std::optional<std::vector<WordTiming>> words = std::nullopt) {
  return TranscriptionSegment{.id = id,
                              .seek = 0,
                              .start = start,
                              .end = end,
                              .text = std::move(text),
                              .tokens = std::move(tokens),
                              .tokenLogProbs = {},
                              .temperature = 0,
                              .avgLogprob = -0.25f,
                              .compressionRatio = 1.5f,
                              .noSpeechProb = 0.125f,
                              .words = std::move(words)};
}

// A first segment without words and a second with two.
std::vector<TranscriptionSegment> twoSegments() {
  // The token lists hold three and two tokens, five in all, which is the count that logTimings
  // reports.
  return {
      segment(0, 1.5f, 3.25f, " Hello there", {50364, 2425, 456}),
      segment(
          1, 3.25f, 4.0f, " world.", {1002, 13},
          std::vector<WordTiming>{
              {.word = " world",
               .tokens = {1002},
               .start = 3.25f,
               .end = 3.75f,
               .probability = 0.875f},
              {.word = ".", .tokens = {13}, .start = 3.75f, .end = 4.0f, .probability = 0.5f}})};
}

// Tests choose the seek time, so both the null and the set JSON forms can be built.
TranscriptionResult sampleResult(std::optional<float> seekTime) {
  return TranscriptionResult(
      " Hello there world.", twoSegments(), "en",
      TranscriptionTimings{.inputAudioSeconds = 4, .totalDecodingLoops = 5, .fullPipeline = 2},
      seekTime);
}

// It compares all five members that the JSON form holds.
void expectSameResult(const TranscriptionResult& actual, const TranscriptionResult& expected) {
  EXPECT_EQ(actual.text(), expected.text());
  EXPECT_EQ(actual.segments(), expected.segments());
  EXPECT_EQ(actual.language(), expected.language());
  EXPECT_EQ(actual.timings(), expected.timings());
  EXPECT_EQ(actual.seekTime(), expected.seekTime());
}

TEST(TranscriptionResultTest, AllWordsSkipsSegmentsWithoutWords) {
  const auto words = sampleResult(std::nullopt).allWords();
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0].word, " world");
  EXPECT_EQ(words[1].word, ".");
  // A result with no segments yields no words.
  EXPECT_TRUE(TranscriptionResult("", {}, "", {}, std::nullopt).allWords().empty());
}

TEST(TranscriptionResultTest, LogSegmentsWritesOneDebugLinePerSegment) {
  LogCapture log(morvane::Logging::LogLevel::debug);
  sampleResult(std::nullopt).logSegments();
  // An empty result logs nothing, so only the two sample lines are expected.
  TranscriptionResult("", {}, "", {}, std::nullopt).logSegments();
  // The text follows "] " unchanged, so its leading space makes two.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[Segment 0] [1.50 --> 3.25]  Hello there",
                                                   "[Segment 1] [3.25 --> 4.00]  world."}));
}

TEST(TranscriptionResultTest, LogTimingsWritesTheReportWithTheSegmentsTokenCount) {
  const auto result = sampleResult(std::nullopt);
  {
    LogCapture log(morvane::Logging::LogLevel::info);
    result.logTimings();
    ASSERT_EQ(log.lines().size(), 1u);
    // The 5 is the segments' token count, three plus two.
    EXPECT_EQ(log.lines()[0], timingReport(result.timings(), 5));
    EXPECT_NE(log.lines()[0].find("\nTotal Tokens:                  5\n"), std::string::npos);
  }
  // At error level the info-level report is filtered out.
  LogCapture quiet(morvane::Logging::LogLevel::error);
  result.logTimings();
  EXPECT_TRUE(quiet.lines().empty());
}

TEST(TranscriptionResultTest, CopyIsASnapshotThatChangesOnItsOwn) {
  const auto original = sampleResult(1.0f);
  // Changing the copy must leave the original's text and seek time as they were.
  TranscriptionResult copy = original;
  copy.setText("changed");
  copy.setSeekTime(std::nullopt);
  EXPECT_EQ(original.text(), " Hello there world.");
  EXPECT_EQ(original.seekTime(), 1.0f);
}

// Each write replaces a whole list; a reader must never see a mixture of two lists.
TEST(TranscriptionResultTest, ConcurrentReadersSeeWholeValues) {
  auto result = std::make_shared<TranscriptionResult>("", std::vector<TranscriptionSegment>{}, "",
                                                      TranscriptionTimings{}, std::nullopt);
  // Four threads meet at the latch, so readers and writers start together and overlap.
  constexpr int writers = 2;
  constexpr int readers = 2;
  constexpr int rounds = 2000;
  std::latch start(writers + readers);
  std::atomic<int> torn = 0;
  std::vector<std::jthread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      start.arrive_and_wait();
      for (int i = 0; i < rounds; ++i) {
        // Ids are unique across writers: writer 1, round 5 gets 2005. Each list holds 1 to 7
        // copies of one segment whose token list is its own id.
        const int64_t id = w * rounds + i;
        result->setSegments(
            std::vector<TranscriptionSegment>(size_t(1 + i % 7), segment(id, 0, 1, "x", {id})));
        result->setText(std::to_string(id));
      }
    });
  }
  for (int r = 0; r < readers; ++r) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (int i = 0; i < rounds; ++i) {
        const auto segments = result->segments();
        for (const auto& s : segments) {
          // A list counts as torn when any element differs in id from the first, or its tokens are
          // not just its id.
          if (s.id != segments.front().id || s.tokens != std::vector<int64_t>{s.id}) ++torn;
        }
        // The text is read only to race with setText; its value is ignored.
        result->text();
      }
    });
  }
  // Each jthread joins in its destructor, so all rounds finish before torn is read.
  threads.clear();  // joins; every thread runs a fixed number of rounds
  EXPECT_EQ(torn.load(), 0);
}

TEST(TranscriptionResultJSONTest, ResultAlwaysWritesSeekTimeAndTheStructLeavesItOut) {
  const Json result = encodeJSON(sampleResult(std::nullopt));
  // The result form always has five members, with seekTime written as null when absent; the
  // default timings encode 33 members.
  ASSERT_EQ(result.size(), 5u);
  EXPECT_TRUE(result.at("seekTime").is_null());
  EXPECT_EQ(result.at("segments").size(), 2u);
  EXPECT_EQ(result.at("timings").size(), 33u);

  // The struct form leaves seekTime out when absent, giving four members.
  const TranscriptionResultStruct plain{.text = "a", .segments = twoSegments(), .language = "en"};
  const Json plainJson = encodeJSON(plain);
  EXPECT_EQ(plainJson.size(), 4u);
  EXPECT_FALSE(plainJson.contains("seekTime"));

  Json withoutSeekTime = result;
  withoutSeekTime.erase("seekTime");
  // Reading a TranscriptionResult requires the seekTime key, while the struct treats a missing key
  // and a null the same way, as no seek time.
  try {
    decodeJSON<TranscriptionResult>(withoutSeekTime);
    ADD_FAILURE() << "a result without seekTime was read";
  } catch (const JSONCodingError& error) {
    EXPECT_EQ(error.kind(), JSONCodingError::Case::keyNotFound);
    EXPECT_EQ(error.codingPath(), "seekTime");
  }
  EXPECT_FALSE(decodeJSON<TranscriptionResultStruct>(withoutSeekTime).seekTime);
  EXPECT_FALSE(decodeJSON<TranscriptionResultStruct>(result).seekTime);
}

TEST(TranscriptionResultJSONTest, RoundTrips) {
  for (const std::optional<float> seekTime :
       {std::optional<float>(), std::optional<float>(30.5f)}) {
    const auto result = sampleResult(seekTime);
    const Json json = encodeJSON(result);
    if (seekTime) {
      // 30.5 is exact in float, so it prints with no rounding digits.
      EXPECT_EQ(json.at("seekTime").dump(), "30.5");
    }
    // The JSON goes through text and back, so the round trip covers dump and parse as well.
    expectSameResult(decodeJSON<TranscriptionResult>(Json::parse(json.dump())), result);

    const TranscriptionResultStruct plain{result.text(), result.segments(), result.language(),
                                          result.timings(), seekTime};
    const auto again = decodeJSON<TranscriptionResultStruct>(Json::parse(encodeJSON(plain).dump()));
    EXPECT_EQ(again.text, plain.text);
    EXPECT_EQ(again.segments, plain.segments);
    EXPECT_EQ(again.timings, plain.timings);
    EXPECT_EQ(again.seekTime, seekTime);
    // Both forms share every member but the absent seek time.
    Json resultForm = json;
    if (!seekTime) resultForm.erase("seekTime");
    EXPECT_EQ(encodeJSON(plain), resultForm);
  }
}

// One corrupted member: the member to change, its replacement or null to remove it, and the coding
// path the error must give.
struct BadResultCase {
  const char* name;
  const char* member;
  Json value;  // null: the member is removed
  const char* path;
};

// It makes gtest print the case by name.
void PrintTo(const BadResultCase& c, std::ostream* os) {
  *os << c.name;
}

class TranscriptionResultReadingTest : public testing::TestWithParam<BadResultCase> {};

TEST_P(TranscriptionResultReadingTest, FailsAndNamesTheMember) {
  const auto& c = GetParam();
  // It starts from valid JSON with seek time 2.0, so only the changed member can fail.
  Json json = encodeJSON(sampleResult(2.0f));
  if (c.value.is_null()) {
    json.erase(c.member);
  } else {
    json[c.member] = c.value;
  }
  // Both the result and the struct must reject it, naming the same path.
  for (bool plain : {false, true}) {
    try {
      if (plain) {
        decodeJSON<TranscriptionResultStruct>(json);
      } else {
        decodeJSON<TranscriptionResult>(json);
      }
      ADD_FAILURE() << c.name << " was read";
    } catch (const JSONCodingError& error) {
      EXPECT_EQ(error.codingPath(), c.path) << c.name;
    }
  }
}

// Returns default timings encoded as JSON, with one key removed.
Json timingsWithout(const char* key) {
  Json json = encodeJSON(TranscriptionTimings{});
  json.erase(key);
  return json;
}

// The lone segment has only an id, and the expected path names its seek member. The seek time
// written as the string "1.5" must also be rejected.
INSTANTIATE_TEST_SUITE_P(
    Members, TranscriptionResultReadingTest,
    testing::Values(BadResultCase{"MissingText", "text", nullptr, "text"},
                    BadResultCase{"MissingLanguage", "language", nullptr, "language"},
                    BadResultCase{"SegmentsNotAnArray", "segments", Json::object(), "segments"},
                    BadResultCase{"SegmentWithoutTokens", "segments",
                                  Json::array({Json{{"id", 1}}}), "segments[0].seek"},
                    BadResultCase{"TimingsWithoutFullPipeline", "timings",
                                  timingsWithout("fullPipeline"), "timings.fullPipeline"},
                    BadResultCase{"SeekTimeAsText", "seekTime", "1.5", "seekTime"}),
    [](const auto& info) { return std::string(info.param.name); });

// A success keeps its list of the same shared pointers, a failure becomes empty, and an empty
// success stays an empty list.
TEST(TranscriptionResultTest, ToOptionalArraysKeepsSuccessesAndMarksFailures) {
  auto first = std::make_shared<TranscriptionResult>(sampleResult(std::nullopt));
  const std::vector<TranscriptionResultsOutcome> outcomes = {
      TranscriptionResults{first}, std::make_exception_ptr(std::runtime_error("failed")),
      TranscriptionResults{}};
  const auto arrays = toOptionalArrays(outcomes);
  ASSERT_EQ(arrays.size(), 3u);
  ASSERT_TRUE(arrays[0]);
  ASSERT_EQ(arrays[0]->size(), 1u);
  EXPECT_EQ(arrays[0]->front(), first);
  EXPECT_FALSE(arrays[1]);
  ASSERT_TRUE(arrays[2]);
  EXPECT_TRUE(arrays[2]->empty());
}

// Every string and list is empty, every number zero, and every optional part absent.
TEST(DecodingResultTest, EmptyResults) {
  const auto empty = DecodingResult::emptyResults();
  EXPECT_TRUE(empty.language.empty() && empty.text.empty());
  EXPECT_TRUE(empty.languageProbs.empty() && empty.tokens.empty() && empty.tokenLogProbs.empty());
  EXPECT_EQ(empty.avgLogProb, 0);
  EXPECT_EQ(empty.noSpeechProb, 0);
  EXPECT_EQ(empty.temperature, 0);
  EXPECT_EQ(empty.compressionRatio, 0);
  EXPECT_FALSE(empty.cache || empty.timings || empty.fallback);
}

}  // namespace
}  // namespace telvari
