/*
 * Checks the decoding options record: its default values, how an omitted detectLanguage follows
 * usePrefillPrompt, the task and chunking-strategy texts, JSON writing and reading with its error
 * kinds, and how prepareSeekClips turns clip times in seconds into sample ranges. The JSON tests
 * start from encodeJSON of a default record and change one member at a time. Reading goes through
 * decodeJSON, which reports every failure as a JSONCodingError whose kind is checked.
 */
#include <gtest/gtest.h>

#include <limits>
#include <ostream>

#include "Telvari/Core/DecodingOptions.h"

namespace telvari {
namespace {

TEST(DecodingOptionsTest, DefaultRecord) {
  const DecodingOptions o;
  EXPECT_FALSE(o.verbose);
  EXPECT_EQ(o.task, DecodingTask::transcribe);
  EXPECT_FALSE(o.language);
  EXPECT_EQ(o.temperature, 0.0f);
  EXPECT_EQ(o.temperatureIncrementOnFallback, 0.2f);
  EXPECT_EQ(o.temperatureFallbackCount, 5);
  EXPECT_EQ(o.sampleLength, 224);
  EXPECT_EQ(o.topK, 5);
  EXPECT_TRUE(o.usePrefillPrompt);
  EXPECT_FALSE(o.detectLanguage);
  // Each of these flags is false by default, so the OR is false only when all of them are.
  EXPECT_FALSE(o.skipSpecialTokens || o.withoutTimestamps || o.wordTimestamps || o.suppressBlank);
  // These optional members are all empty by default.
  EXPECT_FALSE(o.maxInitialTimestamp || o.maxWindowSeek || o.promptTokens || o.prefixTokens);
  EXPECT_TRUE(o.clipTimestamps.empty());
  EXPECT_EQ(o.windowClipTime, 1.0f);
  EXPECT_TRUE(o.suppressTokens.empty());
  EXPECT_EQ(o.compressionRatioThreshold, 2.4f);
  EXPECT_EQ(o.logProbThreshold, -1.0f);
  EXPECT_EQ(o.firstTokenLogProbThreshold, -1.5f);
  EXPECT_EQ(o.noSpeechThreshold, 0.6f);
  EXPECT_EQ(o.concurrentWorkerCount, 16);
  EXPECT_FALSE(o.chunkingStrategy);
}

TEST(DecodingOptionsTest, DetectLanguageFollowsPrefillOnlyWhenLeftOut) {
  // When detectLanguage is left out it becomes the opposite of usePrefillPrompt; an explicit value
  // is kept as given.
  EXPECT_TRUE((DecodingOptions{.usePrefillPrompt = false}.detectLanguage));
  EXPECT_FALSE(
      (DecodingOptions{.usePrefillPrompt = false, .detectLanguage = false}.detectLanguage));
  EXPECT_TRUE((DecodingOptions{.usePrefillPrompt = true, .detectLanguage = true}.detectLanguage));
  // A worker count of zero is stored as given, not raised to a minimum.
  EXPECT_EQ((DecodingOptions{.concurrentWorkerCount = 0}.concurrentWorkerCount), 0);
}

TEST(DecodingOptionsTest, EnumerationTexts) {
  EXPECT_EQ(description(DecodingTask::transcribe), "transcribe");
  EXPECT_EQ(description(DecodingTask::translate), "translate");
  EXPECT_EQ(chunkingStrategyFromRawValue("vad"), ChunkingStrategy::vad);
  EXPECT_EQ(chunkingStrategyFromRawValue("none"), ChunkingStrategy::none);
  // Raw values are matched case-sensitively, so "VAD" is unknown and gives an empty result.
  EXPECT_FALSE(chunkingStrategyFromRawValue("VAD"));
  EXPECT_EQ(allChunkingStrategies()[0], ChunkingStrategy::none);
}

TEST(DecodingOptionsJSONTest, DefaultRecordHas21MembersAndExactNumbers) {
  const Json json = encodeJSON(DecodingOptions{});
  // Empty optional members are left out of the object rather than written as null, so 21 keys
  // remain.
  EXPECT_EQ(json.size(), 21u);
  for (const char* key : {"language", "maxInitialTimestamp", "maxWindowSeek", "promptTokens",
                          "prefixTokens", "chunkingStrategy"}) {
    EXPECT_FALSE(json.contains(key)) << key;
  }
  // A task is written as an object whose single key is the case name, with an empty object as its
  // value.
  EXPECT_EQ(json["task"].dump(), R"({"transcribe":{}})");
  // 32-bit floats are written as their shortest decimal.
  EXPECT_EQ(json["temperatureIncrementOnFallback"].dump(), "0.2");
  EXPECT_EQ(json["compressionRatioThreshold"].dump(), "2.4");
  EXPECT_EQ(json["noSpeechThreshold"].dump(), "0.6");
}

TEST(DecodingOptionsJSONTest, RoundTripOfAFullRecord) {
  const DecodingOptions full{.verbose = true,
                             .task = DecodingTask::translate,
                             .language = "ko",
                             .temperature = 0.1f,
                             .temperatureFallbackCount = 2,
                             .sampleLength = 100,
                             .topK = 3,
                             .usePrefillPrompt = false,
                             .wordTimestamps = true,
                             .maxInitialTimestamp = 1.0f,
                             .maxWindowSeek = 4000,
                             .clipTimestamps = {0.5f, 2.25f},
                             .windowClipTime = 0.7f,
                             .promptTokens = std::vector<int64_t>{1, 2},
                             .prefixTokens = std::vector<int64_t>{},
                             .suppressBlank = true,
                             .suppressTokens = {-1, 50257},
                             .compressionRatioThreshold = std::nullopt,
                             .noSpeechThreshold = 0.3f,
                             .concurrentWorkerCount = 0,
                             .chunkingStrategy = ChunkingStrategy::vad};
  const Json json = encodeJSON(full);
  EXPECT_EQ(json["chunkingStrategy"], "vad");
  EXPECT_FALSE(json.contains("compressionRatioThreshold"));
  // Going through dump and parse checks that the values survive text form; the empty prefixTokens
  // list must come back as an empty list, not as absent.
  EXPECT_EQ(decodeJSON<DecodingOptions>(Json::parse(json.dump())), full);
  EXPECT_EQ(decodeJSON<DecodingOptions>(encodeJSON(DecodingOptions{})), DecodingOptions{});
}

TEST(DecodingOptionsJSONTest, ReadingFailures) {
  const Json valid = encodeJSON(DecodingOptions{});
  struct Case {
    const char* name;
    Json json;
    JSONCodingError::Case expected;
  };
  // Copies the valid object and drops one key.
  auto without = [&](const char* key) {
    Json json = valid;
    json.erase(key);
    return json;
  };
  // Copies the valid object and replaces one member's value.
  auto with = [&](const char* key, Json value) {
    Json json = valid;
    json[key] = std::move(value);
    return json;
  };
  // A wrong JSON type gives typeMismatch, while a value of the right type that cannot be held,
  // such as a fraction for an integer, 1e300 for a float, or an unknown strategy name, gives
  // dataCorrupted.
  const Case cases[] = {
      {"missing detectLanguage", without("detectLanguage"), JSONCodingError::Case::keyNotFound},
      {"missing suppressTokens", without("suppressTokens"), JSONCodingError::Case::keyNotFound},
      {"missing concurrentWorkerCount", without("concurrentWorkerCount"),
       JSONCodingError::Case::keyNotFound},
      {"text for a number", with("topK", "5"), JSONCodingError::Case::typeMismatch},
      {"number for a bool", with("verbose", 1), JSONCodingError::Case::typeMismatch},
      {"null for a required list", with("clipTimestamps", nullptr),
       JSONCodingError::Case::typeMismatch},
      {"fraction for an integer", with("topK", 1.5), JSONCodingError::Case::dataCorrupted},
      {"float out of range", with("temperature", 1e300), JSONCodingError::Case::dataCorrupted},
      {"unknown strategy", with("chunkingStrategy", "VAD"), JSONCodingError::Case::dataCorrupted},
      {"not an object", Json::array(), JSONCodingError::Case::typeMismatch},
  };
  for (const auto& c : cases) {
    try {
      decodeJSON<DecodingOptions>(c.json);
      // Reached only when no exception is thrown; an exception of another type escapes the loop
      // and fails the test.
      ADD_FAILURE() << c.name << " was read";
    } catch (const JSONCodingError& error) {
      EXPECT_EQ(error.kind(), c.expected) << c.name << ": " << error.what();
    }
  }
}

// A null optional member reads as empty and an unknown key is skipped without error, while the
// other members still read their values.
TEST(DecodingOptionsJSONTest, NullOptionalReadsAbsentAndUnknownMembersAreIgnored) {
  Json json = encodeJSON(DecodingOptions{});
  json["noSpeechThreshold"] = nullptr;
  json["somethingElse"] = 1;
  const auto options = decodeJSON<DecodingOptions>(json);
  EXPECT_FALSE(options.noSpeechThreshold);
  EXPECT_EQ(options.logProbThreshold, -1.0f);
}

TEST(DecodingOptionsJSONTest, TaskObjectNeedsExactlyOneCaseName) {
  // Two known case names, none at all, or only an unknown name all give the same typeMismatch
  // message.
  for (const char* text : {R"({"transcribe":{},"translate":{}})", "{}", R"({"other":{}})"}) {
    try {
      decodeJSON<DecodingTask>(Json::parse(text));
      ADD_FAILURE() << text;
    } catch (const JSONCodingError& error) {
      EXPECT_EQ(error.kind(), JSONCodingError::Case::typeMismatch);
      EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.");
    }
  }
  // Unknown keys beside a single known case name are ignored.
  EXPECT_EQ(decodeJSON<DecodingTask>(Json::parse(R"({"translate":{},"other":1})")),
            DecodingTask::translate);
  // The case's value must be an object; a number is rejected.
  EXPECT_THROW(decodeJSON<DecodingTask>(Json::parse(R"({"translate":1})")), JSONCodingError);
}

// NaN and infinity have no JSON form, so writing fails with an exception instead of producing
// output.
TEST(DecodingOptionsJSONTest, NonFiniteNumbersAreNotWritten) {
  EXPECT_THROW(encodeJSON(DecodingOptions{.temperature = std::numeric_limits<float>::quiet_NaN()}),
               JSONCodingError);
  EXPECT_THROW(
      encodeJSON(DecodingOptions{.clipTimestamps = {std::numeric_limits<float>::infinity()}}),
      JSONCodingError);
}

// One parameterized case: clip times in seconds, the audio length in samples, and the expected
// ranges.
struct ClipCase {
  const char* name;
  std::vector<float> clips;
  int64_t contentFrames;
  std::vector<SeekClip> expected;
};

// Lets googletest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const ClipCase& c, std::ostream* os) {
  *os << c.name;
}

class PrepareSeekClipsTest : public testing::TestWithParam<ClipCase> {};

// Clip times come in start/end pairs at 16000 samples per second; a last start without an end runs
// to contentFrames. For example, {0, 2, 5} gives {0, 32000} and {80000, 480000}.
TEST_P(PrepareSeekClipsTest, TurnsSecondsIntoSampleRanges) {
  const auto& c = GetParam();
  EXPECT_EQ(DecodingOptions{.clipTimestamps = c.clips}.prepareSeekClips(c.contentFrames),
            c.expected);
}

constexpr float inf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Clips, PrepareSeekClipsTest,
    testing::Values(
        ClipCase{"NoClips", {}, 480000, {{0, 480000}}},
        ClipCase{"OpenStart", {1.5f}, 480000, {{24000, 480000}}},
        ClipCase{"PairAndOpenStart", {0, 2, 5}, 480000, {{0, 32000}, {80000, 480000}}},
        ClipCase{"UnsortedKept", {5, 2}, 480000, {{80000, 32000}}},
        ClipCase{"HalfRoundsAwayFromZero", {2.5f / 16000}, 480000, {{3, 480000}}},
        // Boundaries past the audio are limited to it, so no window starts outside the samples.
        ClipCase{"StartPastEnd", {40}, 160000, {{160000, 160000}}},
        ClipCase{"EndPastEnd", {1, 40}, 160000, {{16000, 160000}}},
        ClipCase{"NegativeIsStart", {-2.5f / 16000, -1}, 160000, {{0, 0}}},
        ClipCase{"HugeAndInfinite", {1e30f, inf, -inf}, 160000, {{160000, 160000}, {0, 160000}}},
        ClipCase{
            "NotANumberIsStart", {std::numeric_limits<float>::quiet_NaN()}, 160000, {{0, 160000}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace telvari
