#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "QuibrantCore/Segmenter.h"

namespace quibrant {
namespace {

// The application's configuration.
constexpr SegmenterConfig kAppConfig{16000, 0.01f, 0.4, 2.0, 0.3};

SegmenterConfig withChanges(void (*change)(SegmenterConfig&)) {
  SegmenterConfig config = kAppConfig;
  change(config);
  return config;
}

// One step of a script: 'V' feeds a voiced chunk (every sample 0.1), 'S' a silent one (zeros),
// 'H' a chunk of 0.5 samples (loudness exactly 0.5), 'N' a chunk holding a NaN, 'E' an empty
// chunk, 'F' calls flush().
std::vector<float> chunkFor(char step, std::size_t size) {
  switch (step) {
    case 'V':
      return std::vector<float>(size, 0.1f);
    case 'S':
      return std::vector<float>(size, 0.0f);
    case 'H':
      return std::vector<float>(size, 0.5f);
    case 'N': {
      std::vector<float> chunk(size, 0.1f);
      chunk[0] = std::numeric_limits<float>::quiet_NaN();
      return chunk;
    }
    case 'E':
      return {};
  }
  ADD_FAILURE() << "unknown step " << step;
  return {};
}

struct ScriptCase {
  const char* name;
  SegmenterConfig config;
  std::size_t chunkSize;
  std::string script;
  // Steps (0-based) that hand out an utterance, with its sample count; every other step hands out
  // nothing.
  std::vector<std::pair<std::size_t, std::size_t>> utterances;
};

void PrintTo(const ScriptCase& c, std::ostream* os) {
  *os << c.name << " " << c.script;
}

class SegmenterScriptTests : public testing::TestWithParam<ScriptCase> {};

TEST_P(SegmenterScriptTests, HandsOutUtterancesWhereExpected) {
  const ScriptCase& c = GetParam();
  Segmenter segmenter(c.config);
  std::vector<std::pair<std::size_t, std::size_t>> utterances;
  for (std::size_t step = 0; step < c.script.size(); ++step) {
    if (c.script[step] == 'F') {
      if (auto remainder = segmenter.flush()) utterances.emplace_back(step, remainder->size());
      continue;
    }
    auto result = segmenter.feed(chunkFor(c.script[step], c.chunkSize));
    ASSERT_LE(result.size(), 1u);
    for (const auto& utterance : result) utterances.emplace_back(step, utterance.size());
  }
  EXPECT_EQ(utterances, c.utterances);
}

// A trailing "VVVVVF" (0.3125 s of sound, then flush) shows that the segmenter was empty before
// it: the flush returns exactly 5000 samples.
INSTANTIATE_TEST_SUITE_P(
    Scripts, SegmenterScriptTests,
    testing::Values(
        ScriptCase{"LeadingSilenceIsDropped", kAppConfig, 1000, "SSSSSSSSSSF", {}},
        ScriptCase{"PauseAfterEnoughSoundEmitsWithTrailingSilence",
                   kAppConfig,
                   1000,
                   "VVVVVSSSSSSS"
                   "VVVVVF",
                   {{11, 12000}, {17, 5000}}},
        ScriptCase{"PauseAfterTooLittleSoundDiscards",
                   kAppConfig,
                   1000,
                   "VVVVSSSSSSS"
                   "VVVVVF",
                   {{16, 5000}}},
        ScriptCase{"LengthLimitEmitsExactlyAtTwoSeconds",
                   kAppConfig,
                   1000,
                   std::string(32, 'V') + "VVVVVF",
                   {{31, 32000}, {37, 5000}}},
        ScriptCase{
            "SilenceShortOfAPauseIsFlushed", kAppConfig, 1000, "VVVVVSSSSSSF", {{11, 11000}}},
        ScriptCase{
            "FlushMeasuresTheWholeBufferNotOnlyTheSound", kAppConfig, 1000, "VVVVSSF", {{6, 6000}}},
        ScriptCase{"FlushDropsAShortRemainderAndEmpties",
                   kAppConfig,
                   1000,
                   "VVVVF"
                   "VVVVVF",
                   {{10, 5000}}},
        ScriptCase{"VoicedChunkKeepsEarlierSilenceInsideTheUtterance",
                   kAppConfig,
                   1000,
                   "VVVVVSSSSSSVSSSSSSS",
                   {{18, 19000}}},
        ScriptCase{
            "EmptyChunkIsSilentAndAddsNoTime", kAppConfig, 1000, "EVVVVVSSSSSSEEF", {{14, 11000}}},
        ScriptCase{"SilenceEqualToThePauseIsAPause",
                   withChanges([](SegmenterConfig& c) { c.silenceDuration = 0.375; }),
                   1000,
                   "VVVVVSSSSSS",
                   {{10, 11000}}},
        ScriptCase{"SoundEqualToTheMinimumIsHandedOut",
                   withChanges([](SegmenterConfig& c) { c.minUtterance = 0.3125; }),
                   1000,
                   "VVVVVSSSSSSS",
                   {{11, 12000}}},
        ScriptCase{"LoudnessEqualToTheThresholdIsVoiced",
                   withChanges([](SegmenterConfig& c) { c.silenceThreshold = 0.5f; }),
                   1000,
                   "HHHHHF",
                   {{5, 5000}}},
        ScriptCase{"FlushNeverHandsOutAnEmptyUtterance",
                   withChanges([](SegmenterConfig& c) { c.minUtterance = 0; }),
                   1000,
                   "FSFVF",
                   {{4, 1000}}},
        ScriptCase{"NaNLoudnessIsVoiced", kAppConfig, 1000, "NNNNNF", {{5, 5000}}},
        // 0.7 - 0.4 is 0.29999999999999993 in 64-bit arithmetic: below the minimum.
        ScriptCase{"DurationsAreSixtyFourBitQuotientsAndSums",
                   kAppConfig,
                   1600,
                   "VVVSSSS"
                   "VVVVF",
                   {{11, 6400}}}),
    [](const testing::TestParamInfo<ScriptCase>& info) { return info.param.name; });

// The squares are summed one after another in 32-bit float: behind a sample of 1.0, squares of
// 1e-8 vanish, while summed first they count. A double or reordered (vectorised) sum would judge
// both chunks alike.
TEST(SegmenterTests, LoudnessIsTheSequentialThirtyTwoBitSum) {
  constexpr std::size_t kTiny = 1000;
  const float quietLoudness = static_cast<float>(std::sqrt(1.0 / (kTiny + 1)));
  SegmenterConfig config = kAppConfig;
  config.silenceThreshold = quietLoudness * (1 + 2.5e-6f);  // between the two orders' loudness
  config.minUtterance = 0;

  std::vector<float> loudFirst(kTiny + 1, 1e-4f);
  loudFirst.front() = 1.0f;
  std::vector<float> loudLast(kTiny + 1, 1e-4f);
  loudLast.back() = 1.0f;

  Segmenter segmenter(config);
  EXPECT_TRUE(segmenter.feed(loudFirst).empty());
  EXPECT_FALSE(segmenter.flush().has_value()) << "1.0 first: judged silent and dropped";
  EXPECT_TRUE(segmenter.feed(loudLast).empty());
  auto remainder = segmenter.flush();
  ASSERT_TRUE(remainder.has_value()) << "1.0 last: judged voiced and buffered";
  EXPECT_EQ(*remainder, loudLast);
}

TEST(SegmenterTests, UtteranceHoldsTheChunksInArrivalOrder) {
  Segmenter segmenter(kAppConfig);
  std::vector<float> expected;
  std::vector<std::vector<float>> result;
  for (int i = 0; i < 32; ++i) {
    ASSERT_TRUE(result.empty()) << "handed out early, before chunk " << i;
    std::vector<float> chunk(1000, 0.05f + 0.001f * static_cast<float>(i));
    expected.insert(expected.end(), chunk.begin(), chunk.end());
    result = segmenter.feed(chunk);
  }
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result.front(), expected);
}

}  // namespace
}  // namespace quibrant
