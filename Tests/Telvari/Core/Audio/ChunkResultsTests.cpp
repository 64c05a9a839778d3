// Seek clips reaching past the audio, and moving chunk results back onto the whole time line.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <stdexcept>

#include "Telvari/Core/Audio/AudioChunker.h"
#include "Telvari/Utilities/LogCapture.h"
#include "Telvari/Utilities/WhisperError.h"

namespace telvari {
namespace {

// One seek-clip scenario: clip times in seconds, and the sample range the chunks must cover, from
// firstStart to lastEnd, at 16000 samples per second.
struct ClipCase {
  const char* name;
  std::vector<float> clipTimestamps;
  int64_t firstStart;  // -1: no chunk
  // The sample index where the last chunk must end; it is 0 in the cases with no chunk.
  int64_t lastEnd;
};

// Lets googletest print the case name instead of the raw bytes of the struct.
void PrintTo(const ClipCase& c, std::ostream* os) {
  *os << c.name;
}

class ClipsPastTheAudioTest : public testing::TestWithParam<ClipCase> {};

// 62.5 s of sound: a clip reaching past it must neither fail the whole chunking nor cut windows
// outside the samples.
TEST_P(ClipsPastTheAudioTest, StayWithinTheSamples) {
  const auto& c = GetParam();
  // 1000000 samples at 16000 per second are 62.5 s, so a clip at 70 s starts past the end of the
  // audio.
  const std::vector<float> samples(1000000, 0.5f);
  const auto chunks = VADAudioChunker(16000).chunkAll(
      samples, 480000, DecodingOptions{.clipTimestamps = c.clipTimestamps});
  if (c.firstStart < 0) {
    EXPECT_TRUE(chunks.empty());
    return;
  }
  ASSERT_FALSE(chunks.empty());
  EXPECT_EQ(chunks.front().seekOffsetIndex, c.firstStart);
  // The chunks must follow one another without gaps, each as long as a 480000-sample window or
  // what is left before lastEnd; for EndPastTheAudio that gives 160000..640000 and then
  // 640000..1000000.
  int64_t next = c.firstStart;
  for (const auto& chunk : chunks) {
    EXPECT_EQ(chunk.seekOffsetIndex, next);
    EXPECT_EQ(int64_t(chunk.audioSamples.size()), std::min<int64_t>(480000, c.lastEnd - next));
    next += int64_t(chunk.audioSamples.size());
  }
  EXPECT_EQ(next, c.lastEnd);
}

// Clip times times 16000 give sample indices: {10, 100} starts at 160000 and its end is held at
// the 1000000 samples, while in SecondClipPastTheAudio only the 0..40 s clip (0..640000) yields
// chunks, of 480000 and 160000 samples.
INSTANTIATE_TEST_SUITE_P(Clips, ClipsPastTheAudioTest,
                         testing::Values(ClipCase{"EndPastTheAudio", {10, 100}, 160000, 1000000},
                                         ClipCase{"OpenClipFromInside", {10}, 160000, 1000000},
                                         ClipCase{"StartPastTheAudio", {70}, -1, 0},
                                         ClipCase{"WholeClipPastTheAudio", {70, 80}, -1, 0},
                                         ClipCase{
                                             "SecondClipPastTheAudio", {0, 40, 70, 80}, 0, 640000}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every result has the same text, language and timings, so a test can check that moving seek
// offsets leaves these alone.
std::shared_ptr<TranscriptionResult> resultWith(std::vector<TranscriptionSegment> segments) {
  return std::make_shared<TranscriptionResult>("text", std::move(segments), "en",
                                               TranscriptionTimings{}, std::nullopt);
}

// Only start, end and words vary; seek is fixed at 100, so a shift by a chunk's offset shows up as
// 100 plus that offset.
TranscriptionSegment segmentAt(float start, float end,
                               std::optional<std::vector<WordTiming>> words = {}) {
  return TranscriptionSegment{.id = 7,
                              .seek = 100,
                              .start = start,
                              .end = end,
                              .text = " a",
                              .tokens = {1, 2},
                              .tokenLogProbs = {{{1, -0.5f}}, {{2, -0.25f}}},
                              .temperature = 0.2f,
                              .avgLogprob = -0.375f,
                              .compressionRatio = 1.25f,
                              .noSpeechProb = 0.0625f,
                              .words = std::move(words)};
}

// Chunk offsets of 0, 480000 and 800000 samples are 0, 30 and 50 s at 16000 per second; the
// samples are left empty.
std::vector<AudioChunk> threeChunks() {
  return {AudioChunk{0, {}}, AudioChunk{480000, {}}, AudioChunk{800000, {}}};
}

TEST(SeekOffsetTest, FailedChunkIsLeftOutAndTheOthersMoveByTheirOwnOffsets) {
  // Captures log lines from debug level up, so the error reported for the failed chunk can be
  // looked up at the end.
  LogCapture log(morvane::Logging::LogLevel::debug);
  const std::vector<WordTiming> words = {
      {.word = " a", .tokens = {1, 2}, .start = 1.25f, .end = 2.5f, .probability = 0.75f}};
  auto first = resultWith({segmentAt(1, 2)});
  auto last = resultWith({segmentAt(1.25f, 3, words), segmentAt(3, 4)});
  // A copy taken before the update, used to build the expected shifted segments.
  const auto originalLast = last->segments();
  const std::vector<TranscriptionResultsOutcome> outcomes = {
      TranscriptionResults{first},
      std::make_exception_ptr(
          WhisperError(WhisperError::Case::transcriptionFailed, "Mel output is nil")),
      TranscriptionResults{last}};

  // The outcome at index 1 is an exception, so it is dropped and logged, and each remaining result
  // moves by the offset of the chunk at its own index (0 and 800000), not by its position in the
  // output.
  const auto updated = VADAudioChunker().updateSeekOffsetsForResults(outcomes, threeChunks());

  ASSERT_EQ(updated.size(), 2u);
  EXPECT_EQ(updated[0], first);  // the same objects, changed in place
  EXPECT_EQ(updated[1], last);
  EXPECT_EQ(first->seekTime(), 0.0f);
  EXPECT_EQ(first->segments(), std::vector<TranscriptionSegment>{segmentAt(1, 2)});
  // 800000 / 16000 = 50 s is added to segment start and end and to each word's times (1.25 becomes
  // 51.25), while seek grows by the raw 800000.
  EXPECT_EQ(last->seekTime(), 50.0f);
  auto expected = originalLast;
  for (auto& segment : expected) {
    segment.seek += 800000;
    segment.start += 50;
    segment.end += 50;
  }
  expected[0].words->front().start = 51.25f;
  expected[0].words->front().end = 52.5f;
  EXPECT_EQ(last->segments(), expected);
  EXPECT_EQ(last->text(), "text");
  const auto lines = log.lines();
  EXPECT_NE(std::ranges::find(lines, "Error transcribing chunk 1: Mel output is nil"), lines.end());
}

TEST(SeekOffsetTest, EveryResultOfAChunkMoves) {
  auto a = resultWith({segmentAt(0, 1)});
  // A result with no segments still gets its seek time set.
  auto b = resultWith({});
  // Chunk 0 yields no results and chunk 1 yields two, so a and b both move by 480000 samples,
  // which is 30 s.
  const auto updated = VADAudioChunker().updateSeekOffsetsForResults(
      {TranscriptionResults{}, TranscriptionResults{a, b}},
      {AudioChunk{0, {}}, AudioChunk{480000, {}}});
  ASSERT_EQ(updated, (TranscriptionResults{a, b}));
  EXPECT_EQ(a->segments()[0].start, 30.0f);
  EXPECT_EQ(a->segments()[0].seek, 100 + 480000);
  EXPECT_EQ(b->seekTime(), 30.0f);
}

TEST(SeekOffsetTest, UnbalancedListsFailAndChangeNothing) {
  auto result = resultWith({segmentAt(1, 2)});
  try {
    // There are two outcomes for one chunk, so the call throws transcriptionFailed before touching
    // any result: start stays 1 and seekTime stays unset.
    VADAudioChunker().updateSeekOffsetsForResults(
        {TranscriptionResults{result}, TranscriptionResults{result}}, {AudioChunk{480000, {}}});
    ADD_FAILURE() << "unbalanced lists were accepted";
  } catch (const WhisperError& error) {
    EXPECT_EQ(error.kind(), WhisperError::Case::transcriptionFailed);
  }
  EXPECT_EQ(result->segments()[0].start, 1.0f);
  EXPECT_FALSE(result->seekTime());
}

}  // namespace
}  // namespace telvari
