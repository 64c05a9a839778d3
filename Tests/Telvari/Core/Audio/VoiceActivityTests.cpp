/*
 * Checks how audio is split by voice activity: an energy detector flags fixed-length frames as
 * voiced or silent, the longest run of silent frames is found, and VADAudioChunker cuts a
 * 480000-sample window in the middle of the longest silence in its second half, or at the full
 * window when there is none. Seek clips are chunked one by one, and a remainder shorter than the
 * padding is dropped. toneWithSilences builds the shared input. The last tests check that
 * ChannelMode keeps its value through a JSON round trip.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <ostream>

#include "Telvari/Core/Audio/AudioChunker.h"
#include "Telvari/Core/Audio/AudioInputConfig.h"
#include "Telvari/Core/Audio/AudioProcessor.h"
#include "Telvari/Core/Audio/VoiceActivityDetector.h"
#include "Telvari/Utilities/WhisperError.h"

namespace telvari {
namespace {

// A loud tone with silence over the given frames (1600 samples each) counted from `origin`.
std::vector<float> toneWithSilences(int64_t count, int64_t origin,
                                    std::vector<std::pair<int64_t, int64_t>> frames) {
  std::vector<float> samples(static_cast<size_t>(count));
  // With amplitude 0.5, every frame left unsilenced is loud; at 16000 Hz a 200 Hz tone repeats
  // every 80 samples, so each 1600-sample frame holds 20 whole periods.
  for (int64_t i = 0; i < count; ++i)
    samples[size_t(i)] = float(0.5 * std::sin(2 * std::numbers::pi * 200 * i / 16000.0));
  // Each pair names the first and last frames, both included: {1, 1} with origin 0 zeroes samples
  // 1600..3199. The frames must lie inside the count.
  for (auto [first, last] : frames) {
    std::fill(samples.begin() + origin + first * 1600, samples.begin() + origin + (last + 1) * 1600,
              0.0f);
  }
  return samples;
}

TEST(VoiceActivityTests, LongestSilenceIsTheEarliestOfTheLongest) {
  EnergyVAD vad;
  // Runs of two silent frames at 1..3 and 4..6 tie, and the earlier run wins; the end of the range
  // is one past the last silent frame.
  EXPECT_EQ(vad.findLongestSilence({true, false, false, true, false, false}), (IndexRange{1, 3}));
  EXPECT_EQ(vad.findLongestSilence({false, true, false, false, false}), (IndexRange{2, 5}));
  // No silent frame, or no frame at all, gives no range.
  EXPECT_EQ(vad.findLongestSilence({true, true}), std::nullopt);
  EXPECT_EQ(vad.findLongestSilence({}), std::nullopt);
}

TEST(VoiceActivityTests, ActiveChunksFollowRunsOfVoicedFrames) {
  // Fixes the flags, so only the conversion from frames to sample ranges is checked.
  struct FixedFlags : VoiceActivityDetector {
    FixedFlags() : VoiceActivityDetector(16000, 1600, 0) {}
    std::vector<bool> voiceActivity(std::span<const float>) const override {
      return {false, true, true, false, true};
    }
  };
  std::vector<float> samples(8000);
  // Voiced frames 1 and 2 become samples 1600..4800, and frame 4 becomes 6400..8000, with 1600
  // samples per frame.
  EXPECT_EQ(FixedFlags().calculateActiveChunks(samples),
            (std::vector<IndexRange>{{1600, 4800}, {6400, 8000}}));
}

TEST(VoiceActivityTests, EnergyDetectorJudgesEachFrameAndTheShortLastOne) {
  // 0.1 s at 16000 Hz gives a 1600-sample frame, so flag index 5 starts at 0.5 s.
  auto vad = EnergyVAD::fromSeconds(16000, 0.1f, 0, 0.02f);
  EXPECT_EQ(vad.frameLengthSamples(), 1600);
  EXPECT_FLOAT_EQ(vad.voiceActivityIndexToSeconds(5), 0.5f);
  // 4900 samples are three full frames plus a 100-sample frame; frame 1 is silenced, and the short
  // last frame still gets its own flag.
  auto samples = toneWithSilences(1600 * 3 + 100, 0, {{1, 1}});
  EXPECT_EQ(vad.voiceActivity(samples), (std::vector<bool>{true, false, true, true}));
  EXPECT_TRUE(vad.voiceActivity({}).empty());
  // The last voiced range ends at 4900, the sample count, not at the frame boundary 6400.
  EXPECT_EQ(AudioProcessor::calculateNonSilentChunks(samples),
            (std::vector<std::pair<int64_t, int64_t>>{{0, 1600}, {3200, 4900}}));
}

TEST(ChunkingTests, ShortAudioIsOneChunk) {
  std::vector<float> samples(300000, 0.5f);
  // 300000 samples fit inside one 480000-sample window, so the whole audio is one chunk at offset
  // 0.
  auto chunks = VADAudioChunker().chunkAll(samples, 480000, std::nullopt);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].seekOffsetIndex, 0);
  EXPECT_EQ(chunks[0].audioSamples.size(), samples.size());
}

struct CutCase {
  const char* name;
  std::vector<std::pair<int64_t, int64_t>> silentFrames;  // of the first window's second half
  // The expected length of the first chunk, which is where the first cut falls.
  int64_t firstEnd;
};

void PrintTo(const CutCase& c, std::ostream* os) {
  *os << c.name;
}

class ChunkCutTests : public testing::TestWithParam<CutCase> {};

TEST_P(ChunkCutTests, CutsAtTheMiddleOfTheLongestSilence) {
  // Silences are placed from 240000, the middle of the first window, so they fall where the cut is
  // searched for.
  auto samples = toneWithSilences(1000000, 240000, GetParam().silentFrames);
  auto chunks = VADAudioChunker(16000).chunkAll(samples, 480000, std::nullopt);
  ASSERT_GE(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].seekOffsetIndex, 0);
  EXPECT_EQ(int64_t(chunks[0].audioSamples.size()), GetParam().firstEnd);
  int64_t next = 0;
  for (const auto& chunk : chunks) {
    EXPECT_EQ(chunk.seekOffsetIndex, next);
    EXPECT_LE(int64_t(chunk.audioSamples.size()), 480000);
    // A chunk's first sample must equal the sample at its offset, which shows that each chunk is
    // taken from the right place.
    EXPECT_EQ(chunk.audioSamples.front(), samples[size_t(chunk.seekOffsetIndex)]);
    next = chunk.seekOffsetIndex + int64_t(chunk.audioSamples.size());
  }
  EXPECT_EQ(next, 1000000);
}

INSTANTIATE_TEST_SUITE_P(
    Silences, ChunkCutTests,
    testing::Values(CutCase{"oneSilence", {{100, 119}}, 240000 + 110 * 1600},
                    CutCase{"noSilence", {}, 480000},
                    CutCase{
                        "equalSilencesTakeTheEarlier", {{10, 14}, {50, 54}}, 240000 + 12 * 1600},
                    CutCase{"longerLaterSilenceWins", {{10, 12}, {50, 59}}, 240000 + 55 * 1600}),
    [](const auto& info) { return std::string(info.param.name); });

// After the last cut, less than the padding is left: it goes into no chunk.
TEST(ChunkingTests, RemainderShorterThanThePaddingIsLeftOut) {
  // With no silence the cuts fall at 480000 and 960000, which leaves 10000 samples, fewer than the
  // padding of 16000.
  auto samples = toneWithSilences(970000, 0, {});
  auto chunks = VADAudioChunker(16000).chunkAll(samples, 480000, std::nullopt);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[1].seekOffsetIndex, 480000);
  EXPECT_EQ(chunks[1].audioSamples.size(), 480000u);
}

// Each seek clip is cut on its own; the audio between clips goes into no chunk.
TEST(ChunkingTests, ClipsAreChunkedOneByOne) {
  auto samples = toneWithSilences(1000000, 0, {});
  DecodingOptions options;
  options.clipTimestamps = {0, 20, 40};  // clips 0 ..< 320000 and 640000 ..< the end
  auto chunks = VADAudioChunker(16000).chunkAll(samples, 480000, options);
  // 20 s and 40 s times 16000 are 320000 and 640000; the last clip runs to the end, giving 1000000
  // - 640000 = 360000 samples.
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].seekOffsetIndex, 0);
  EXPECT_EQ(chunks[0].audioSamples.size(), 320000u);
  EXPECT_EQ(chunks[1].seekOffsetIndex, 640000);
  EXPECT_EQ(chunks[1].audioSamples.size(), 360000u);
}

TEST(ChunkingTests, ClipStartingAtTheEndOfTheSamplesFails) {
  auto samples = toneWithSilences(500000, 0, {});
  DecodingOptions options;
  options.clipTimestamps = {100};  // one clip from the end of the samples to the end
  try {
    // With a padding of -16000, a clip starting past the samples throws audioProcessingFailed,
    // where StartPastTheAudio, with a padding of 16000, gives no chunks.
    VADAudioChunker(/*windowPadding=*/-16000).chunkAll(samples, 480000, options);
    FAIL() << "chunked";
  } catch (const WhisperError& error) {
    EXPECT_EQ(error.kind(), WhisperError::Case::audioProcessingFailed);
    EXPECT_EQ(error.message(), "startIndex is outside the buffer size");
  }
}

struct ModeJsonCase {
  const char* name;
  // The case name is the only key of the object, and it holds the case's value under "_0".
  const char* json;
  AudioInputConfig::ChannelMode mode;
};

void PrintTo(const ModeJsonCase& c, std::ostream* os) {
  *os << c.name;
}

class ChannelModeJsonTests : public testing::TestWithParam<ModeJsonCase> {};

TEST_P(ChannelModeJsonTests, RoundTrips) {
  // Decoding, encoding back and hashing must all agree with the expected mode.
  auto decoded = decodeJSON<AudioInputConfig::ChannelMode>(Json::parse(GetParam().json));
  EXPECT_EQ(decoded, GetParam().mode);
  EXPECT_EQ(encodeJSON(decoded), Json::parse(GetParam().json));
  EXPECT_EQ(std::hash<AudioInputConfig::ChannelMode>{}(decoded),
            std::hash<AudioInputConfig::ChannelMode>{}(GetParam().mode));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ChannelModeJsonTests,
    testing::Values(ModeJsonCase{"specific", R"({"specificChannel":{"_0":1}})",
                                 AudioInputConfig::ChannelMode::specificChannel(1)},
                    ModeJsonCase{"sumAbsent", R"({"sumChannels":{}})",
                                 AudioInputConfig::ChannelMode::sumChannels()},
                    ModeJsonCase{
                        "sumList", R"({"sumChannels":{"_0":[0,2]}})",
                        AudioInputConfig::ChannelMode::sumChannels(std::vector<int64_t>{0, 2})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChannelModeJsonTests, NullListReadsAsAbsentAndWrongKeyCountsFail) {
  // A null list decodes the same as an absent one, yet an absent list and an empty list are
  // different values.
  EXPECT_EQ(
      decodeJSON<AudioInputConfig::ChannelMode>(Json::parse(R"({"sumChannels":{"_0":null}})")),
      AudioInputConfig::ChannelMode::sumChannels());
  EXPECT_NE(AudioInputConfig::ChannelMode::sumChannels(),
            AudioInputConfig::ChannelMode::sumChannels(std::vector<int64_t>{}));
  for (const char* text :
       {R"({"sumChannels":{},"specificChannel":{"_0":1}})", R"({"other":{}})", "{}"}) {
    try {
      decodeJSON<AudioInputConfig::ChannelMode>(Json::parse(text));
      FAIL() << text;
    } catch (const JSONCodingError& error) {
      EXPECT_EQ(error.kind(), JSONCodingError::Case::typeMismatch);
      EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.");
    }
  }
}

}  // namespace
}  // namespace telvari
