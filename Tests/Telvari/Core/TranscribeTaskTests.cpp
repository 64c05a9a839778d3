/*
 * Drives TranscribeTask's window loop with the counting stages and a scripted decoder. It checks
 * where windows start, how far they move, and how clips, caps and end margins limit them. It
 * checks how temperature fallback and language detection repeat attempts, and how cancellation, a
 * missing tokenizer or a negative fallback count ends a run. Each TaskRun wires fresh stages to a
 * WatchedTask, which records every window's seek and size and throws past a window limit, so a
 * loop that never ends fails. Result finalization and word times read from alignment weights are
 * checked last.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "Platform/Concurrency/Cancellation.h"
#include "Telvari/Core/Audio/AudioProcessor.h"
#include "Telvari/Core/Text/SegmentSeeker.h"
#include "Telvari/Core/TranscribeTask.h"
#include "Telvari/Utilities/LogCapture.h"
#include "Telvari/Utilities/SignpostRecorder.h"
#include "Telvari/Utilities/WhisperError.h"
#include "TranscribeTaskSupport.h"
#include "WhisperTestTokenizer.h"

namespace telvari {
namespace {

using testing::CountingAudioEncoder;
using testing::CountingFeatureExtractor;
using testing::resultWithTokens;
using testing::ScriptedAttempt;
using testing::ScriptedTextDecoder;
using testing::textTokens;
using testing::whisperTestTokenizer;

const SpecialTokens& special() {
  return whisperTestTokenizer()->specialTokens();
}
// Timestamp token steps after timeTokenBegin. The tests read one step as 0.02 s, which is 320
// samples at 16 kHz, so ts(50) is 1 s and ts(100) is 2 s.
int64_t ts(int64_t steps) {
  return special().timeTokenBegin + steps;
}
int64_t hello() {
  // First token of the encoded text, computed once.
  static const int64_t token = textTokens(" hello").front();
  return token;
}
int64_t world() {
  static const int64_t token = textTokens(" world").front();
  return token;
}

// Counts its windows and stops a run that passes `windowLimit`, so that a loop that does not
// end fails the test instead of hanging it.
class WatchedTask : public TranscribeTask {
 public:
  using TranscribeTask::TranscribeTask;

  void windowPreprocess(const AudioProcessorOutputType& window, int64_t seek,
                        int64_t segmentSize) override {
    // The seek is recorded before the limit check, so the window that passes the limit is still
    // listed. runtime_error is not a WhisperError, so the loop test's catch lets it fail the test.
    seeks.push_back(seek);
    sizes.push_back(segmentSize);
    if (static_cast<int64_t>(seeks.size()) > windowLimit)
      throw std::runtime_error("more than " + std::to_string(windowLimit) + " windows");
    // Every window reaches preprocessing at the full 480000 samples, even for shorter audio.
    EXPECT_EQ(window.count(), 480000);
    if (preprocessHook) preprocessHook();
  }
  std::vector<TranscriptionSegment> windowPostProcess(
      int64_t seek, int64_t segmentSize, std::vector<TranscriptionSegment> segments) override {
    // Only windows that reach post-processing are listed here.
    postProcessed.push_back(seek);
    return TranscribeTask::windowPostProcess(seek, segmentSize, std::move(segments));
  }

  int64_t windowLimit = 100000;
  std::function<void()> preprocessHook;
  std::vector<int64_t> seeks, sizes, postProcessed;
};

// Fresh stages, progress and task for each run. The decoder and the task share one test tokenizer.
struct TaskRun {
  std::shared_ptr<CountingFeatureExtractor> extractor =
      std::make_shared<CountingFeatureExtractor>();
  std::shared_ptr<CountingAudioEncoder> encoder = std::make_shared<CountingAudioEncoder>();
  std::shared_ptr<ScriptedTextDecoder> decoder;
  std::shared_ptr<morvane::Progress> progress = std::make_shared<morvane::Progress>(0);
  std::unique_ptr<WatchedTask> task;

  explicit TaskRun(ScriptedTextDecoder::Answer answer)
      : decoder(std::make_shared<ScriptedTextDecoder>(whisperTestTokenizer(), std::move(answer))),
        task(std::make_unique<WatchedTask>(
            TranscriptionTimings{}, progress, std::make_shared<AudioProcessor>(), encoder,
            extractor, std::make_shared<SegmentSeeker>(), decoder, whisperTestTokenizer())) {}

  std::shared_ptr<TranscriptionResult> operator()(int64_t samples,
                                                  std::optional<DecodingOptions> options = {}) {
    // Constant samples of 0.01. Only the length matters to the scripted stages.
    const std::vector<float> audio(static_cast<size_t>(samples), 0.01f);
    return task->run(audio, options, nullptr);
  }
};

// Answers the same tokens for every window.
ScriptedTextDecoder::Answer always(std::vector<int64_t> tokens) {
  return [tokens](const ScriptedAttempt&, DecodingInputs&) { return resultWithTokens(tokens); };
}

// High no-speech probability with a low average log-probability. The tests use this result for
// windows that the task skips.
DecodingResult skippedResult() {
  auto result = resultWithTokens({special().startOfTranscriptToken, hello(), special().endToken});
  result.noSpeechProb = 0.9f;
  result.avgLogProb = -2.0f;
  return result;
}

DecodingResult fallbackResult(const ScriptedAttempt& attempt) {
  auto result = resultWithTokens(
      {special().startOfTranscriptToken, ts(0), hello(), ts(50), special().endToken});
  result.fallback = DecodingFallback{true, "compressionRatioThreshold"};
  // Scored by attempt index, so the kept result shows which attempt it came from: the sixth
  // attempt gives -0.5.
  result.avgLogProb = -0.1f * static_cast<float>(attempt.attempt);
  return result;
}

// Random token lists: text, timestamps anywhere in the window, end tokens, random scores and
// fallback verdicts.
ScriptedTextDecoder::Answer randomAnswers(uint32_t seed) {
  // Shared engine: copies of the lambda draw from one stream, and the seed makes runs repeatable.
  auto random = std::make_shared<std::mt19937>(seed);
  return [random](const ScriptedAttempt&, DecodingInputs&) {
    std::uniform_int_distribution<int> length(0, 12), kind(0, 9), step(0, 1500);
    std::vector<int64_t> tokens = {special().startOfTranscriptToken};
    for (int i = length(*random); i > 0; --i) {
      const int k = kind(*random);
      // Kinds 0-4 give text, 5-8 a timestamp of up to 1500 steps, and 9 an end token.
      tokens.push_back(k < 5 ? hello() : k < 9 ? ts(step(*random)) : special().endToken);
    }
    auto result = resultWithTokens(tokens);
    std::uniform_real_distribution<float> unit(0, 1);
    result.noSpeechProb = unit(*random);
    result.avgLogProb = -2 * unit(*random);
    if (unit(*random) < 0.3f) result.fallback = DecodingFallback{true, "logProbThreshold"};
    return result;
  };
}

enum class Script { random, windowStart, alwaysFallback, alwaysSkip };

ScriptedTextDecoder::Answer answersOf(Script script, uint32_t seed) {
  switch (script) {
    case Script::random:
      return randomAnswers(seed);
    case Script::windowStart:
      // Two timestamps at the window's own start give no advance, so the task must move on by the
      // window size.
      return always({special().startOfTranscriptToken, special().englishToken,
                     special().transcribeToken, ts(0), ts(0), special().endToken});
    case Script::alwaysFallback:
      return
          [](const ScriptedAttempt& attempt, DecodingInputs&) { return fallbackResult(attempt); };
    case Script::alwaysSkip:
      return [](const ScriptedAttempt&, DecodingInputs&) { return skippedResult(); };
  }
  return {};
}

// Every window moves on by at least one timestamp step (320 samples) or to its clip's end.
int64_t windowBound(const std::vector<SeekClip>& clips) {
  int64_t bound = 0;
  // Each clip allows its length divided by 320, rounded down, plus one window. A clip of 16000
  // samples allows 51 windows, and an empty or reversed clip allows 1.
  for (const auto& [start, end] : clips) bound += std::max<int64_t>(0, end - start) / 320 + 1;
  return bound;
}

TEST(TranscribeTaskLoopTest, EndsOnEveryInputWithinBoundedWindows) {
  // A fixed seed keeps every drawn combination repeatable.
  std::mt19937 random(20261212);
  // Lengths around empty audio, one second and one 480000-sample window, plus a long input.
  const int64_t lengths[] = {0, 1, 16000, 16001, 480000, 480001, 2000000};
  const std::optional<int64_t> windowSeeks[] = {std::nullopt, 0, -3, 8000, 160000};
  const float clipTimes[] = {1.0f, 0.0f, -1.0f, NAN, INFINITY, 0.5f};
  const int64_t fallbackCounts[] = {5, 0, 2, -1};
  for (const int64_t length : lengths) {
    for (const Script script :
         {Script::random, Script::windowStart, Script::alwaysFallback, Script::alwaysSkip}) {
      for (int round = 0; round < 3; ++round) {
        DecodingOptions options;
        const float seconds = static_cast<float>(length) / 16000.0f;
        // Clip seconds may fall before the start or past the end of the audio, and are left
        // unsorted half of the time.
        std::uniform_real_distribution<float> clipSecond(-1.0f, seconds + 2.0f);
        for (int i = std::uniform_int_distribution<int>(0, 4)(random); i > 0; --i)
          options.clipTimestamps.push_back(clipSecond(random));
        if (random() % 2) std::sort(options.clipTimestamps.begin(), options.clipTimestamps.end());
        options.maxWindowSeek = windowSeeks[random() % std::size(windowSeeks)];
        options.windowClipTime = clipTimes[random() % std::size(clipTimes)];
        options.temperatureFallbackCount = fallbackCounts[random() % std::size(fallbackCounts)];
        options.usePrefillPrompt = random() % 2;
        SCOPED_TRACE(::testing::Message()
                     << "length " << length << ", script " << static_cast<int>(script) << ", round "
                     << round << ", clip time " << options.windowClipTime << ", fallbacks "
                     << options.temperatureFallbackCount);

        TaskRun run(answersOf(script, static_cast<uint32_t>(random())));
        const auto clips = options.prepareSeekClips(length);
        // More windows than the clips' bound throw from windowPreprocess and fail the test.
        run.task->windowLimit = windowBound(clips);
        try {
          const auto result = run(length, options);
          for (const auto& segment : result->segments()) {
            EXPECT_GE(segment.seek, 0);
            // max keeps the bound at 1 for empty audio.
            EXPECT_LT(segment.seek, std::max<int64_t>(length, 1));
          }
          EXPECT_EQ(run.progress->completedUnitCount(), run.progress->totalUnitCount());
        } catch (const WhisperError& error) {
          // Only a window with no temperature to try may fail.
          EXPECT_EQ(error.message(), "Decoding failed");
          EXPECT_LT(options.temperatureFallbackCount, 0);
          // The failure comes on the first window.
          EXPECT_EQ(run.task->seeks.size(), 1u);
        }
        for (size_t i = 1; i < run.task->seeks.size(); ++i) {
          // Within a clip the windows move forward.
          if (run.task->seeks[i] > run.task->seeks[i - 1]) continue;
          bool newClip = false;
          // A step back, or a step in place, is allowed only where a window starts a clip.
          for (const auto& clip : clips) newClip |= run.task->seeks[i] == clip.first;
          EXPECT_TRUE(newClip) << "window " << i << " at " << run.task->seeks[i];
        }
        for (const int64_t size : run.task->sizes) EXPECT_GT(size, 0);
      }
    }
  }
}

TEST(TranscribeTaskLoopTest, AWindowThatPointsAtItsOwnStartMovesOnByItsSize) {
  // 640000 samples: the first window is 480000 long. Its text points at its own start, so the next
  // window starts at 480000 with the remaining 160000.
  TaskRun run(answersOf(Script::windowStart, 0));
  run.task->windowLimit = 10;
  const auto result = run(640000);
  EXPECT_EQ(run.task->seeks, (std::vector<int64_t>{0, 480000}));
  EXPECT_EQ(run.task->sizes, (std::vector<int64_t>{480000, 160000}));
  EXPECT_EQ(result->segments().size(), 2u);
}

TEST(TranscribeTaskLoopTest, EveryWindowStartsFromResetInputsAlsoAfterASkippedOne) {
  int calls = 0;
  TaskRun run([&](const ScriptedAttempt&, DecodingInputs&) {
    // Odd calls skip. With no fallbacks each window decodes once, so the windows at 0 and 960000
    // are skipped and those at 480000 and 1440000 are kept.
    return ++calls % 2
               ? skippedResult()
               : resultWithTokens({special().startOfTranscriptToken, hello(), special().endToken});
  });
  DecodingOptions options;
  options.temperatureFallbackCount = 0;
  // 1600000 samples give windows at 0, 480000, 960000 and 1440000.
  const auto result = run(1600000, options);
  const auto attempts = run.decoder->attempts();
  ASSERT_EQ(attempts.size(), 4u);
  // Each window, including the one after a skip, starts from cache length 0, not from the 7 that
  // the scripted decoder leaves.
  for (const auto& attempt : attempts) EXPECT_EQ(attempt.cacheLength, 0);
  // Skipped windows leave no segments, no post-processing and no window count.
  EXPECT_EQ(result->segments().size(), 2u);
  EXPECT_EQ(run.task->postProcessed, (std::vector<int64_t>{480000, 1440000}));
  EXPECT_EQ(result->timings().totalDecodingWindows, 2);
  // Every window is encoded, even when its decoding is then skipped.
  EXPECT_EQ(result->timings().totalEncodingRuns, 4);
}

struct WindowSeekCase {
  std::string name;
  std::optional<int64_t> maxWindowSeek;
  std::vector<int64_t> seeks;
};

class MaxWindowSeekTest : public ::testing::TestWithParam<WindowSeekCase> {};

TEST_P(MaxWindowSeekTest, CapsTheAdvanceOnlyWhenPositive) {
  // Each window's text ends at 2 s.
  TaskRun run(always({special().startOfTranscriptToken, ts(0), hello(), ts(50), ts(50), world(),
                      ts(100), special().endToken}));
  DecodingOptions options;
  options.maxWindowSeek = GetParam().maxWindowSeek;
  // 80000 samples is 5 s. Without a positive cap, each window advances to its last timestamp, 2 s
  // later. A 1 s cap moves on by 16000 samples, so each window keeps only its first segment.
  const auto segments = run(80000, options)->segments();
  EXPECT_EQ(run.task->seeks, GetParam().seeks);
  // What lies past a cap is decoded again by the next window, not given twice.
  ASSERT_EQ(segments.size(), 4u);
  for (size_t i = 1; i < segments.size(); ++i) EXPECT_GE(segments[i].start, segments[i - 1].end);
  // Four segments of 1 s each end at 4 s.
  EXPECT_FLOAT_EQ(segments.back().end, 4.0f);
}

INSTANTIATE_TEST_SUITE_P(Caps, MaxWindowSeekTest,
                         ::testing::Values(WindowSeekCase{"Absent", std::nullopt, {0, 32000}},
                                           WindowSeekCase{"Zero", 0, {0, 32000}},
                                           WindowSeekCase{"Negative", -16000, {0, 32000}},
                                           WindowSeekCase{
                                               "OneSecond", 16000, {0, 16000, 32000, 48000}}),
                         [](const auto& info) { return info.param.name; });

struct ClipTimeCase {
  std::string name;
  float windowClipTime;
  int64_t samples;
  std::vector<int64_t> seeks;
};

class WindowClipTimeTest : public ::testing::TestWithParam<ClipTimeCase> {};

TEST_P(WindowClipTimeTest, LeavesTheEndMarginUndecoded) {
  TaskRun run(answersOf(Script::windowStart, 0));
  DecodingOptions options;
  options.windowClipTime = GetParam().windowClipTime;
  const auto result = run(GetParam().samples, options);
  EXPECT_EQ(run.task->seeks, GetParam().seeks);
  // Progress reaches the full length even when no window is decoded.
  EXPECT_EQ(run.progress->completedUnitCount(), GetParam().samples);
  if (GetParam().seeks.empty()) {
    EXPECT_EQ(result->text(), "");
    // With no window decoded, the language defaults to en.
    EXPECT_EQ(result->language(), "en");
    EXPECT_TRUE(result->segments().empty());
  }
}

// With a 1 s margin, 16000 samples hold no window and 16001 hold one. 496000 samples leave a 1 s
// tail after the first window, and that tail is dropped. A margin that is not finite or does not
// fit 64 bits decodes nothing, while -1 s still gives the one window that 16000 samples need.
INSTANTIATE_TEST_SUITE_P(
    Margins, WindowClipTimeTest,
    ::testing::Values(ClipTimeCase{"EmptyAudio", 1.0f, 0, {}},
                      ClipTimeCase{"OneSecondIsAllMargin", 1.0f, 16000, {}},
                      ClipTimeCase{"OneSampleMore", 1.0f, 16001, {0}},
                      // The tail of 1 s after the first window is never decoded on its own.
                      ClipTimeCase{"ShortTailIsDropped", 1.0f, 496000, {0}},
                      ClipTimeCase{"NegativeMarginKeepsWindowsInsideTheAudio", -1.0f, 16000, {0}},
                      ClipTimeCase{"NotANumber", NAN, 960000, {}},
                      ClipTimeCase{"Infinite", INFINITY, 960000, {}},
                      ClipTimeCase{"NegativeInfinity", -INFINITY, 960000, {}},
                      ClipTimeCase{"BeyondSixtyFourBits", 1e30f, 960000, {}}),
    [](const auto& info) { return info.param.name; });

TEST(TranscribeTaskLoopTest, NegativeFallbackCountFailsTheWindowWithDecodingFailed) {
  TaskRun run(answersOf(Script::windowStart, 0));
  DecodingOptions options;
  options.temperatureFallbackCount = -1;
  try {
    run(480000, options);
    FAIL() << "a window without temperatures was decoded";
  } catch (const WhisperError& error) {
    EXPECT_EQ(error.kind(), WhisperError::Case::decodingFailed);
    EXPECT_EQ(error.message(), "Decoding failed");
  }
  // The task fails before asking the decoder for any attempt.
  EXPECT_TRUE(run.decoder->attempts().empty());
}

TEST(TranscribeTaskLoopTest, WithoutATokenizerTheRunFailsBeforeAnyWindow) {
  TaskRun run(answersOf(Script::windowStart, 0));
  run.task->setTokenizer(nullptr);
  try {
    run(480000);
    FAIL() << "a run without a tokenizer went on";
  } catch (const WhisperError& error) {
    EXPECT_EQ(error.kind(), WhisperError::Case::tokenizerUnavailable);
  }
  // No window was reached.
  EXPECT_TRUE(run.task->seeks.empty());
}

TEST(TranscribeTaskLoopTest, ClipsAreWalkedOnTheirOwnAndCountedInProgressAndTimings) {
  TaskRun run(always({special().startOfTranscriptToken, ts(0), hello(), ts(50), ts(50), world(),
                      ts(100), special().endToken}));
  DecodingOptions options;
  // Clip seconds 5, 10 and 37 form one clip from 5 to 10 s and another from 37 s to the end of the
  // 40 s audio.
  options.clipTimestamps = {5, 10, 37};
  const auto result = run(640000, options);
  // The window at 5 s ends its text 2 s later, at 7 s (112000). The clip from 37 s gets a single
  // window at 592000.
  EXPECT_EQ(run.task->seeks, (std::vector<int64_t>{80000, 112000, 592000}));
  // Progress counts only clip samples: 5 s and 3 s.
  EXPECT_EQ(run.progress->totalUnitCount(), 80000 + 48000);
  EXPECT_EQ(run.progress->completedUnitCount(), 128000);
  const auto timings = result->timings();
  // Input audio is measured from the first clip's start to the end.
  EXPECT_DOUBLE_EQ(timings.inputAudioSeconds, 40.0 - 5.0);
  EXPECT_EQ(timings.totalAudioProcessingRuns, 3);
  EXPECT_EQ(timings.totalLogmelRuns, 3);
  EXPECT_EQ(timings.totalEncodingRuns, 3);
  EXPECT_EQ(timings.totalDecodingWindows, 3);
  EXPECT_GT(timings.fullPipeline, 0);
  EXPECT_GE(timings.fullPipeline, timings.decodingLoop);
  EXPECT_EQ(run.extractor->calls, 3);
  EXPECT_EQ(run.encoder->calls, 3);
  // Segments carry their window's start, and times past it.
  for (const auto& segment : result->segments()) {
    EXPECT_GE(segment.start, static_cast<float>(segment.seek) / 16000.0f);
    EXPECT_LE(segment.start, segment.end);
  }
}

TEST(TranscribeTaskLoopTest, SegmentTimesStayInsideTheWindowsAudio) {
  // A 10 s window whose text claims to run to 25 s.
  TaskRun run(always({special().startOfTranscriptToken, ts(0), hello(), ts(400), ts(400), world(),
                      ts(1250), special().endToken}));
  // ts(400) is 8 s and ts(1250) is 25 s. The second segment's end is cut to the 10 s of audio,
  // 160000 samples.
  const auto result = run(160000);
  const auto segments = result->segments();
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_FLOAT_EQ(segments[0].end, 8.0f);
  EXPECT_FLOAT_EQ(segments[1].start, 8.0f);
  EXPECT_FLOAT_EQ(segments[1].end, 10.0f);
}

struct CancelCase {
  std::string name;
  int stage;  // 0 after audio processing, 1 after the mel spectrogram, 2 after the encoder
  int melCalls, encoderCalls;
};

class TranscribeTaskCancelTest : public ::testing::TestWithParam<CancelCase> {};

TEST_P(TranscribeTaskCancelTest, EndsAtTheNextCheckWithTheCancellationError) {
  TaskRun run(answersOf(Script::windowStart, 0));
  std::stop_source stop;
  // Cancellation is read from this scope's token, so each hook stops the run at the task's next
  // check.
  platform::CancellationScope scope(stop.get_token());
  auto cancel = [&] { stop.request_stop(); };
  if (GetParam().stage == 0) run.task->preprocessHook = cancel;
  if (GetParam().stage == 1) run.extractor->hook = cancel;
  if (GetParam().stage == 2) run.encoder->hook = cancel;
  SignpostRecorder recorder;
  EXPECT_THROW(run(960000), platform::CancellationError);
  EXPECT_EQ(run.extractor->calls, GetParam().melCalls);
  EXPECT_EQ(run.encoder->calls, GetParam().encoderCalls);
  EXPECT_TRUE(run.decoder->attempts().empty());
  // The signpost interval still closes when cancellation ends the run.
  EXPECT_EQ(recorder.lines(), (std::vector<std::string>{"begin TranscribeAudio TranscribeTask",
                                                        "end TranscribeAudio TranscribeTask"}));
}

// A cancel in preprocessing stops the run before the mel spectrogram, one in the extractor stops
// it before the encoder, and one in the encoder stops it before any decoding.
INSTANTIATE_TEST_SUITE_P(Checks, TranscribeTaskCancelTest,
                         ::testing::Values(CancelCase{"AfterAudioProcessing", 0, 0, 0},
                                           CancelCase{"AfterTheMelSpectrogram", 1, 1, 0},
                                           CancelCase{"AfterTheEncoder", 2, 1, 1}),
                         [](const auto& info) { return info.param.name; });

TEST(TranscribeTaskFallbackTest, TriesEveryTemperatureAndKeepsTheLastResult) {
  // Info-level logs hold the fallback and temperature lines counted below.
  LogCapture log(morvane::Logging::LogLevel::info);
  TaskRun run(
      [](const ScriptedAttempt& attempt, DecodingInputs&) { return fallbackResult(attempt); });
  const auto result = run(480000);
  std::vector<float> temperatures;
  for (const auto& attempt : run.decoder->attempts()) temperatures.push_back(attempt.temperature);
  // Six attempts from 0 to 1 in steps of 0.2, each stored in half precision, which is why 0.2
  // appears as 0.199951171875.
  EXPECT_EQ(temperatures, (std::vector<float>{0.0f, 0.199951171875f, 0.39990234375f, 0.599609375f,
                                              0.7998046875f, 1.0f}));
  // Each attempt starts from reset inputs.
  for (const auto& attempt : run.decoder->attempts()) EXPECT_EQ(attempt.cacheLength, 0);
  EXPECT_EQ(result->timings().totalDecodingFallbacks, 5);
  ASSERT_FALSE(result->segments().empty());
  EXPECT_EQ(result->segments()[0].temperature, 1.0f);
  // The kept result is the last attempt's: -0.1 x 5 = -0.5.
  EXPECT_FLOAT_EQ(result->segments()[0].avgLogprob, -0.5f);
  std::vector<std::string> fallbackLines, temperatureLines;
  for (const auto& line : log.lines()) {
    if (line.starts_with("Fallback #")) fallbackLines.push_back(line);
    if (line.starts_with("Decoding Temperature: ")) temperatureLines.push_back(line);
  }
  EXPECT_EQ(fallbackLines.size(), 6u);
  // Every attempt logs a fallback line, the last one included, while only five count as fallbacks.
  EXPECT_EQ(fallbackLines.back(), "Fallback #6 (compressionRatioThreshold)");
  ASSERT_EQ(temperatureLines.size(), 6u);
  EXPECT_EQ(temperatureLines[3], "Decoding Temperature: 0.5996");
  EXPECT_EQ(temperatureLines[5], "Decoding Temperature: 1.0");
}

TEST(TranscribeTaskFallbackTest, WithoutFurtherTemperaturesTheFirstResultIsKept) {
  TaskRun run(
      [](const ScriptedAttempt& attempt, DecodingInputs&) { return fallbackResult(attempt); });
  DecodingOptions options;
  options.temperatureFallbackCount = 0;
  // Count 0 leaves only the first attempt, which is kept although it asks for a fallback.
  const auto result = run(480000, options);
  EXPECT_EQ(run.decoder->attempts().size(), 1u);
  EXPECT_EQ(result->timings().totalDecodingFallbacks, 0);
  EXPECT_FALSE(result->segments().empty());
}

TEST(TranscribeTaskFallbackTest, CountsPastTheLadderBoundTryTheBoundsTemperatures) {
  for (const int64_t count :
       {int64_t{2048}, int64_t{2049}, int64_t{1} << 40, std::numeric_limits<int64_t>::max()}) {
    SCOPED_TRACE(count);
    int calls = 0;
    TaskRun run([&calls](const ScriptedAttempt& attempt, DecodingInputs&) {
      // Guard, so a ladder that does not stop throws instead of hanging.
      if (++calls > 5000) throw std::runtime_error("the ladder does not end");
      return fallbackResult(attempt);
    });
    DecodingOptions options;
    options.temperatureFallbackCount = count;
    const auto result = run(480000, options);
    const auto attempts = run.decoder->attempts();
    // Counts from 2048 upward all stop at 2048 fallbacks, which is 2049 attempts.
    EXPECT_EQ(attempts.size(), 2049u);
    ASSERT_FALSE(attempts.empty());
    EXPECT_EQ(attempts.back().temperature, 409.5f);  // 2048 steps of 0.2 in half precision
    EXPECT_EQ(result->timings().totalDecodingFallbacks, 2048);
  }
  // A window whose first attempt is accepted decodes once, whatever the count.
  TaskRun run(answersOf(Script::windowStart, 0));
  DecodingOptions options;
  options.temperatureFallbackCount = std::numeric_limits<int64_t>::max();
  run(480000, options);
  EXPECT_EQ(run.decoder->attempts().size(), 1u);
}

TEST(TranscribeTaskFallbackTest, DetectsTheLanguageOnEveryAttemptUnlessOneIsGiven) {
  int calls = 0;
  TaskRun run([&](const ScriptedAttempt& attempt, DecodingInputs&) {
    // calls keeps counting across runs. Only the very first attempt falls back, so later runs
    // decode each window once.
    return ++calls == 1
               ? fallbackResult(attempt)
               : resultWithTokens({special().startOfTranscriptToken, hello(), special().endToken});
  });
  DecodingOptions options{.detectLanguage = true};
  // 960000 samples give two windows.
  auto result = run(960000, options);
  EXPECT_EQ(run.decoder->detections(), 3);  // two attempts in the first window, one in the next
  for (const auto& attempt : run.decoder->attempts()) {
    EXPECT_EQ(attempt.language, "de");
    // The prefill follows the detected language.
    EXPECT_NE(std::find(attempt.prompt.begin(), attempt.prompt.end(),
                        *whisperTestTokenizer()->convertTokenToId("<|de|>")),
              attempt.prompt.end());
  }
  EXPECT_EQ(result->language(), "de");
  // Each detection adds its 0.25 s of predictions.
  EXPECT_DOUBLE_EQ(result->timings().decodingPredictions, 3 * 0.25);

  // A failed detection clears the language: the decoded result's own language stands.
  run.decoder->detectedLanguage.reset();
  result = run(960000, options);
  // The failed detection is caught and the attempt runs without a language, so the result keeps en
  // from resultWithTokens.
  EXPECT_EQ(run.decoder->attempts().back().language, std::nullopt);
  EXPECT_EQ(result->language(), "en");

  options.language = "ja";
  const int detectionsBefore = run.decoder->detections();
  run(960000, options);
  // A given language skips detection altogether.
  EXPECT_EQ(run.decoder->detections(), detectionsBefore);
}

TEST(TranscribeTaskResultTest, TextHoldsOnlyTextTokensTrimmedOfSpacesAndTabs) {
  TaskRun run(answersOf(Script::windowStart, 0));
  const auto tokens = textTokens(" \thello\n");
  std::vector<int64_t> all = {special().startOfTranscriptToken, ts(3)};
  all.insert(all.end(), tokens.begin(), tokens.end());
  all.push_back(special().endToken);
  // Start and timestamp tokens are dropped. The decoded text loses its leading space and tab,
  // while the trailing newline stays.
  const auto result = run.task->finalizeTranscriptionResult(all, {}, std::nullopt, {});
  EXPECT_EQ(result->text(), "hello\n");
  EXPECT_EQ(result->language(), "en");
  EXPECT_FALSE(result->seekTime());
  // A given language is reported as is, and no tokens give empty text.
  EXPECT_EQ(run.task->finalizeTranscriptionResult({}, {}, "ko", {})->language(), "ko");
  EXPECT_EQ(run.task->finalizeTranscriptionResult({}, {}, "ko", {})->text(), "");
}

// Alignment weights as a decoding leaves them: row p + 1 per step at position p, from the
// start-of-transcript token's position on; the completing step writes none. Row r of `rows`
// holds weight 1 over columns [from, to).
void writeAlignment(DecodingInputs& inputs, int64_t firstPosition,
                    const std::vector<std::pair<int64_t, int64_t>>& rows) {
  // The row index is the position, firstPosition + r. Columns come from the weights' second
  // dimension.
  auto& weights = *inputs.alignmentWeights();
  const int64_t columns = weights.shape()[1];
  for (size_t r = 0; r < rows.size(); ++r) {
    for (int64_t c = rows[r].first; c < rows[r].second; ++c)
      weights.setValue((firstPosition + static_cast<int64_t>(r)) * columns + c, 1);
  }
}

int64_t sotPosition(const DecodingInputs& inputs) {
  // Index of the start-of-transcript token in the prompt, or the prompt's size if it is absent.
  // const_cast is needed because initialPrompt is not const.
  const auto& prompt = const_cast<DecodingInputs&>(inputs).initialPrompt();
  return std::find(prompt.begin(), prompt.end(), special().startOfTranscriptToken) - prompt.begin();
}

DecodingResult withCache(DecodingResult result, DecodingInputs& inputs) {
  // Hands the inputs' own caches to the task, which reads the alignment from them.
  result.cache = DecodingCache{inputs.keyCache(), inputs.valueCache(), inputs.alignmentWeights()};
  return result;
}

TEST(TranscribeTaskWordsTest, ReadsTheAlignmentRowsFromTheStartOfTranscriptOn) {
  TaskRun run([](const ScriptedAttempt&, DecodingInputs& inputs) {
    const int64_t sot = sotPosition(inputs);
    EXPECT_EQ(sot, 3);  // after the previous-text marker and two prompt tokens
    // Seven rows from sot: sot, en, transcribe, ts0, hello on columns 10-30, world on 30-50, and
    // ts50. The end token gets no row.
    writeAlignment(inputs, sot, {{0, 1}, {1, 2}, {2, 3}, {3, 10}, {10, 30}, {30, 50}, {50, 60}});
    return withCache(resultWithTokens({special().startOfTranscriptToken, special().englishToken,
                                       special().transcribeToken, ts(0), hello(), world(), ts(50),
                                       special().endToken}),
                     inputs);
  });
  DecodingOptions options{.wordTimestamps = true, .promptTokens = std::vector{hello(), world()}};
  const auto segments = run(480000, options)->segments();
  ASSERT_EQ(segments.size(), 1u);
  const auto& words = segments[0].words.value();
  ASSERT_EQ(words.size(), 2u);
  // The word times follow each word's alignment row, and the segment spans both words.
  EXPECT_FLOAT_EQ(words[0].start, 0.18f);
  EXPECT_FLOAT_EQ(words[0].end, 0.58f);
  EXPECT_FLOAT_EQ(words[1].start, 0.58f);
  EXPECT_FLOAT_EQ(words[1].end, 0.98f);
  EXPECT_FLOAT_EQ(segments[0].start, 0.18f);
  EXPECT_FLOAT_EQ(segments[0].end, 0.98f);
}

TEST(TranscribeTaskWordsTest, TheEndTokensRowHoldsNothingFromAnEarlierAttempt) {
  TaskRun run([](const ScriptedAttempt& attempt, DecodingInputs& inputs) {
    const int64_t sot = sotPosition(inputs);
    const std::vector<int64_t> tokens = {special().startOfTranscriptToken,
                                         special().englishToken,
                                         special().transcribeToken,
                                         ts(0),
                                         hello(),
                                         world(),
                                         special().endToken};
    // The first attempt writes a stale row and is rejected. The retry writes the real rows.
    if (attempt.attempt == 0) {
      // A rejected attempt whose seventh token was text, with its weight where world's lies.
      auto& weights = *inputs.alignmentWeights();
      // Row sot + 6 is the end token's row in the accepted attempt, which writes only six rows.
      // 1500 is the weight width.
      for (int64_t c = 30; c < 40; ++c) weights.setValue((sot + 6) * 1500 + c, 100);
      auto result = withCache(resultWithTokens(tokens), inputs);
      result.fallback = DecodingFallback{true, "logProbThreshold"};
      return result;
    }
    writeAlignment(inputs, sot, {{0, 1}, {1, 2}, {2, 3}, {3, 10}, {10, 30}, {30, 50}});
    return withCache(resultWithTokens(tokens), inputs);
  });
  DecodingOptions options{.wordTimestamps = true};
  const auto segments = run(480000, options)->segments();
  ASSERT_EQ(segments.size(), 1u);
  const auto& words = segments[0].words.value();
  ASSERT_EQ(words.size(), 2u);
  // world keeps the same times it has without the earlier attempt, so its stale row was not read.
  EXPECT_FLOAT_EQ(words[1].start, 0.58f);
  EXPECT_FLOAT_EQ(words[1].end, 0.98f);
}

}  // namespace
}  // namespace telvari
