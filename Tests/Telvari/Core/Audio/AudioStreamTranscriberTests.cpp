// The streaming transcriber: its pass and confirmation rules over an in-memory front end, and
// whole recordings from a private sound server with a random-weight model.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Concurrency/Task.h"
#include "Platform/ML/Conversion/WhisperConverter.h"
#include "Platform/ML/MLComputeUnits.h"
#include "Support/Audio/AudioFixtures.h"
#include "Support/Audio/PrivateSoundServer.h"
#include "Support/Files/TemporaryFolder.h"
#include "Telvari/Core/Audio/AudioProcessor.h"
#include "Telvari/Core/Audio/AudioStreamTranscriber.h"
#include "Telvari/Core/AudioEncoder.h"
#include "Telvari/Core/FeatureExtractor.h"
#include "Telvari/Core/Text/SegmentSeeker.h"
#include "Telvari/Core/TextDecoder.h"
#include "Telvari/Utilities/WhisperError.h"
#include "WhisperTestTokenizer.h"

namespace telvari {
namespace {

using State = AudioStreamTranscriber::State;

// Upper bound for every wait in this file, so a hang fails the test instead of blocking it.
constexpr auto kBound = std::chrono::seconds(60);

// Every state report, with a bounded wait for a condition on the newest one.
class StateLog {
 public:
  // The returned callback captures this StateLog, which must outlive any transcriber holding it.
  // Each report is stored under the mutex and wakes the waiters.
  AudioStreamTranscriber::StateChangeCallback callback() {
    return [this](const State& oldState, const State& newState) {
      std::lock_guard lock(mutex_);
      changes_.emplace_back(oldState, newState);
      changed_.notify_all();
    };
  }
  // Returns a copy taken under the lock, since reports may arrive from the transcriber's thread
  // meanwhile.
  std::vector<std::pair<State, State>> changes() const {
    std::lock_guard lock(mutex_);
    return changes_;
  }
  // Tests only the newest report's new state, and returns false if none satisfies the condition
  // within the bound. The condition runs with the mutex held.
  bool waitFor(const std::function<bool(const State&)>& condition,
               std::chrono::milliseconds bound = kBound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(
        lock, bound, [&] { return !changes_.empty() && condition(changes_.back().second); });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<State, State>> changes_;
};

// An in-memory front end: the test sets what has been "recorded".
class ScriptedFrontEnd : public AudioProcessing {
 public:
  // Copies are taken under the lock because the transcriber reads from its own thread while the
  // test calls record().
  std::vector<float> audioSamples() const override {
    std::lock_guard lock(mutex);
    return samples;
  }
  // Purging is ignored, so the buffer changes only through record() or a new start.
  void purgeAudioSamples(int64_t) override {}
  std::vector<float> relativeEnergy() const override {
    std::lock_guard lock(mutex);
    return energy;
  }
  int64_t relativeEnergyWindow() const override { return 20; }
  void setRelativeEnergyWindow(int64_t) override {}
  // With startError set it throws before counting the start. Otherwise it fills
  // nextRecordingSeconds of constant 0.1 samples (2 s gives 32000), marks itself recording and
  // keeps the callback, which is never called here.
  void startRecordingLive(std::optional<uint32_t>, AudioBufferCallback callback) override {
    std::lock_guard lock(mutex);
    if (startError) throw WhisperError(WhisperError::Case::microphoneUnavailable, "no input");
    ++starts;
    samples.assign(size_t(nextRecordingSeconds * 16000), 0.1f);
    recording = true;
    bufferCallback = std::move(callback);
  }
  std::pair<AudioSampleStream, AudioSampleContinuation> startStreamingRecordingLive(
      std::optional<uint32_t>) override {
    // Throws to show that this entry point is not reached by these tests.
    throw std::logic_error("not used");
  }
  void pauseRecording() override {}
  void stopRecording() override {
    std::lock_guard lock(mutex);
    recording = false;
  }
  void resumeRecordingLive(std::optional<uint32_t>, AudioBufferCallback) override {}
  std::shared_ptr<AudioProcessorOutputType> padOrTrim(std::span<const float> audio, int64_t startAt,
                                                      int64_t length) override {
    return padOrTrimAudio(audio, startAt, length);
  }

  // Replaces the whole buffer rather than appending: record(8) then record(10) leaves 160000
  // samples.
  void record(double seconds) {
    std::lock_guard lock(mutex);
    samples.assign(size_t(seconds * 16000), 0.1f);
  }

  mutable std::mutex mutex;
  std::vector<float> samples;
  std::vector<float> energy;
  AudioBufferCallback bufferCallback;
  // What a recording holds as soon as it starts.
  double nextRecordingSeconds = 0;
  bool startError = false;
  bool recording = false;
  int starts = 0;
};

// The text carries the start time, so each segment reads differently.
TranscriptionSegment segment(float start, float end) {
  return {.start = start, .end = end, .text = " at " + std::to_string(start)};
}

std::vector<TranscriptionSegment> segments(std::initializer_list<std::pair<float, float>> times) {
  std::vector<TranscriptionSegment> list;
  for (const auto& [start, end] : times) list.push_back(segment(start, end));
  return list;
}

// Passes return scripted segments (or throw) instead of running a model.
class ScriptedTranscriber : public AudioStreamTranscriber {
 public:
  // The model parts are all null because passes are scripted. Confirmation needs two segments
  // beyond the confirmed ones, the silence threshold is 0.3, and VAD is off unless asked for.
  ScriptedTranscriber(std::shared_ptr<AudioProcessing> frontEnd,
                      AudioStreamTranscriber::StateChangeCallback callback, bool useVAD = false)
      : AudioStreamTranscriber(nullptr, nullptr, nullptr, nullptr, nullptr, frontEnd,
                               DecodingOptions{}, /*requiredSegmentsForConfirmation=*/2,
                               /*silenceThreshold=*/0.3f, /*compressionCheckWindow=*/20, useVAD,
                               std::move(callback)) {}

  using AudioStreamTranscriber::onProgressCallback;
  using AudioStreamTranscriber::transcribeCurrentBuffer;

  std::shared_ptr<TranscriptionResult> transcribeAudioSamples(
      const std::vector<float>& samples) override {
    // Counts the passes running at this moment and keeps the highest count seen.
    const int running = ++runningPasses;
    int most = mostRunningPasses;
    // On failure compare_exchange_weak reloads `most`, so the loop retries until it stores
    // `running` or sees a count at least as high.
    while (most < running && !mostRunningPasses.compare_exchange_weak(most, running)) {
    }
    // Decrements the running count on every exit from the pass, including the throw below.
    struct PassEnd {
      std::atomic<int>& running;
      ~PassEnd() { --running; }
    } passEnd{runningPasses};
    // The hook runs before this object's mutex is taken, so it can wait on other threads without
    // blocking those that lock the mutex.
    if (duringPass) duringPass();
    std::lock_guard lock(mutex);
    // Each pass records the samples it got and the confirmed end at that moment, even when it then
    // throws.
    passes.push_back({int64_t(samples.size()), state().lastConfirmedSegmentEndSeconds});
    if (passError) throw WhisperError(WhisperError::Case::transcriptionFailed, "pass failed");
    return std::make_shared<TranscriptionResult>("", next, "en", TranscriptionTimings{},
                                                 std::nullopt);
  }

  // One pass seen by the transcriber: the number of samples it received, and the confirmed end in
  // seconds (clip) at that time.
  struct Pass {
    int64_t samples;
    float clip;
  };
  std::mutex mutex;
  std::vector<TranscriptionSegment> next;
  std::vector<Pass> passes;
  bool passError = false;
  // Runs as each pass begins.
  std::function<void()> duringPass;
  std::atomic<int> runningPasses = 0;
  std::atomic<int> mostRunningPasses = 0;
};

class StreamingTest : public ::testing::Test {
 protected:
  // One private sound server serves the whole suite, created here and deleted in
  // TearDownTestSuite.
  static void SetUpTestSuite() { server_ = new testsupport::PrivateSoundServer; }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    // Every test in the suite, scripted ones included, is skipped when the server cannot run.
    if (!server_->available()) GTEST_SKIP() << "pulseaudio is not available";
  }

  static testsupport::PrivateSoundServer* server_;
  StateLog log;
  // A fresh front end for each test.
  std::shared_ptr<ScriptedFrontEnd> frontEnd = std::make_shared<ScriptedFrontEnd>();
};

testsupport::PrivateSoundServer* StreamingTest::server_ = nullptr;

TEST_F(StreamingTest, ConfirmsAllButTheNewestSegmentsAndNeverAgain) {
  ScriptedTranscriber transcriber(frontEnd, log.callback());
  frontEnd->record(8);
  transcriber.next = segments({{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}});
  // From 8 s of audio and five segments, with two held back for confirmation, the first three are
  // confirmed, ending at 3 s, and the last two stay unconfirmed. The buffer size is 128000.
  transcriber.transcribeCurrentBuffer();
  auto state = transcriber.state();
  EXPECT_EQ(state.confirmedSegments, segments({{0, 1}, {1, 2}, {2, 3}}));
  EXPECT_EQ(state.unconfirmedSegments, segments({{3, 4}, {4, 5}}));
  EXPECT_EQ(state.lastConfirmedSegmentEndSeconds, 3);
  EXPECT_EQ(state.lastBufferSize, 8 * 16000);

  // Two segments: nothing more to confirm; the next pass starts at the confirmed end.
  frontEnd->record(10);
  transcriber.next = segments({{3, 4.5f}, {4.5f, 6}});
  transcriber.transcribeCurrentBuffer();
  state = transcriber.state();
  EXPECT_EQ(state.confirmedSegments.size(), 3u);
  EXPECT_EQ(state.unconfirmedSegments, transcriber.next);
  // The pass began at the confirmed end of 3 s.
  EXPECT_EQ(transcriber.passes.back().clip, 3);

  // The last confirmable segment ends before the confirmed end: nothing is confirmed.
  frontEnd->record(12);
  // The only candidate for confirmation, {1, 2.5}, ends before 3 s, so it is dropped and nothing
  // is confirmed. The two newest segments stay unconfirmed.
  transcriber.next = segments({{1, 2.5f}, {4, 5}, {5, 6}});
  transcriber.transcribeCurrentBuffer();
  state = transcriber.state();
  EXPECT_EQ(state.confirmedSegments.size(), 3u);
  EXPECT_EQ(state.lastConfirmedSegmentEndSeconds, 3);
  EXPECT_EQ(state.unconfirmedSegments, segments({{4, 5}, {5, 6}}));

  // Confirmed segments only ever grow: every report starts with the earlier ones.
  for (const auto& [before, after] : log.changes()) {
    ASSERT_GE(after.confirmedSegments.size(), before.confirmedSegments.size());
    EXPECT_TRUE(std::equal(before.confirmedSegments.begin(), before.confirmedSegments.end(),
                           after.confirmedSegments.begin()));
  }
}

TEST_F(StreamingTest, WaitsWithoutAPassUntilMoreThanASecondOfVoiceHasArrived) {
  {
    ScriptedTranscriber transcriber(frontEnd, log.callback());
    // Exactly 16000 samples does not start a pass; the text shows the waiting placeholder instead.
    frontEnd->record(1.0);  // exactly one second: not enough
    transcriber.transcribeCurrentBuffer();
    EXPECT_TRUE(transcriber.passes.empty());
    EXPECT_EQ(transcriber.state().currentText, AudioStreamTranscriber::waitingForSpeech);
    // 1.1 s, or 17600 samples, is enough for one pass.
    frontEnd->record(1.1);
    transcriber.transcribeCurrentBuffer();
    EXPECT_EQ(transcriber.passes.size(), 1u);
  }
  // Under VAD a silent recording runs no pass; a text in progress is not replaced.
  ScriptedTranscriber transcriber(frontEnd, log.callback(), /*useVAD=*/true);
  frontEnd->record(3);
  // All-zero energy is below the 0.3 silence threshold, so the recording counts as silent.
  frontEnd->energy.assign(30, 0.0f);
  transcriber.modifyState([](State& state) { state.currentText = " partial"; });
  transcriber.transcribeCurrentBuffer();
  EXPECT_TRUE(transcriber.passes.empty());
  EXPECT_EQ(transcriber.state().currentText, " partial");
  transcriber.modifyState([](State& state) { state.currentText.clear(); });
  // With the text empty, a silent buffer sets the waiting placeholder.
  transcriber.transcribeCurrentBuffer();
  EXPECT_EQ(transcriber.state().currentText, AudioStreamTranscriber::waitingForSpeech);
  // One energy value above 0.3 is enough to start a pass.
  frontEnd->energy[5] = 0.9f;
  transcriber.transcribeCurrentBuffer();
  EXPECT_EQ(transcriber.passes.size(), 1u);
}

TEST_F(StreamingTest, ProgressKeepsFinishedWindowsButNeverThePlaceholder) {
  ScriptedTranscriber transcriber(frontEnd, log.callback());
  // Builds a progress step with the given text and fallback count.
  auto progress = [](std::string text, double fallbacks) {
    TranscriptionProgress step;
    step.text = std::move(text);
    step.timings.totalDecodingFallbacks = fallbacks;
    return step;
  };
  // Starts from the placeholder text, which must never be kept as finished text.
  transcriber.modifyState([](State& state) {
    state.currentText = std::string(AudioStreamTranscriber::waitingForSpeech);
  });
  transcriber.onProgressCallback(progress(" Hi", 0));
  // The first step replaced the placeholder without keeping it.
  EXPECT_TRUE(transcriber.state().unconfirmedText.empty());
  transcriber.onProgressCallback(progress(" Hi there", 0));
  transcriber.onProgressCallback(progress(" And", 0));  // a new window
  transcriber.onProgressCallback(progress(" An", 1));   // a fallback, no new window
  const auto state = transcriber.state();
  // Only " Hi there", the last text of the first window, was kept. " And" was replaced by the
  // fallback's " An" without being kept.
  EXPECT_EQ(state.unconfirmedText, std::vector<std::string>{" Hi there"});
  EXPECT_EQ(state.currentText, " An");
  EXPECT_EQ(state.currentFallbacks, 1);
}

// A shouldStopEarly case. The cases show a repetitive or unlikely window gives false and anything
// else gives nullopt.
struct EarlyStopCase {
  std::string name;
  std::vector<int64_t> tokens;
  std::optional<float> avgLogprob;
  std::optional<float> compressionRatioThreshold;
  std::optional<bool> expected;
};

class EarlyStopTest : public ::testing::TestWithParam<EarlyStopCase> {};

TEST_P(EarlyStopTest, StopsOnlyOnARepetitiveOrUnlikelyWindow) {
  const auto& c = GetParam();
  TranscriptionProgress progress;
  progress.tokens = c.tokens;
  progress.avgLogprob = c.avgLogprob;
  DecodingOptions options;
  options.compressionRatioThreshold = c.compressionRatioThreshold;
  // The last argument is the compression check window of 10 tokens.
  EXPECT_EQ(AudioStreamTranscriber::shouldStopEarly(progress, options, 10), c.expected);
}

// Thirty copies of one token, which compress well and so exceed a 2.4 ratio threshold.
const std::vector<int64_t> kRepeated(30, 400);
// Thirty distinct tokens spaced 37 apart, which stay under the 2.4 threshold.
const std::vector<int64_t> kVaried = [] {
  std::vector<int64_t> tokens;
  for (int64_t i = 0; i < 30; ++i) tokens.push_back(1000 + i * 37);
  return tokens;
}();

INSTANTIATE_TEST_SUITE_P(
    Progress, EarlyStopTest,
    ::testing::Values(EarlyStopCase{"RepetitiveAboveThreshold", kRepeated, -0.1f, 2.4f, false},
                      EarlyStopCase{"VariedBelowThreshold", kVaried, -0.1f, 2.4f, std::nullopt},
                      // Without a threshold the ratio decides nothing.
                      EarlyStopCase{"NoThreshold", kRepeated, -0.1f, std::nullopt, std::nullopt},
                      // No more tokens than the window: only the log-probability counts.
                      EarlyStopCase{"ShortAndLikely", {400, 400, 400}, -0.5f, 2.4f, std::nullopt},
                      EarlyStopCase{"ShortAndUnlikely", {400, 400, 400}, -1.5f, 2.4f, false},
                      EarlyStopCase{"NoLogProbability", {400}, std::nullopt, 2.4f, std::nullopt}),
    [](const auto& info) { return info.param.name; });

// Runs startStreamTranscription() on a task of its own.
platform::Task<void> startOnTask(AudioStreamTranscriber& transcriber) {
  // The task holds a reference, so the transcriber must outlive it. Each test waits for the task
  // and calls value(), which rethrows the loop's exception.
  return platform::Task<void>([&transcriber] { transcriber.startStreamTranscription(); });
}

TEST_F(StreamingTest, APassErrorStopsRecordingAndReachesTheCaller) {
  ScriptedTranscriber transcriber(frontEnd, log.callback());
  // Every pass will throw.
  transcriber.passError = true;
  // Two seconds are present at start, over the one-second minimum, so a pass runs at once and
  // fails.
  frontEnd->nextRecordingSeconds = 2;
  auto task = startOnTask(transcriber);
  ASSERT_TRUE(task.waitFor(kBound));
  EXPECT_THROW(task.value(), WhisperError);
  EXPECT_FALSE(transcriber.state().isRecording);
  EXPECT_FALSE(frontEnd->recording);
  // The final report also shows recording stopped.
  EXPECT_FALSE(log.changes().back().second.isRecording);
}

TEST_F(StreamingTest, StopsFromItsOwnStateCallback) {
  // The callback needs the transcriber, which exists only after construction, hence the pointer
  // set just below.
  ScriptedTranscriber* self = nullptr;
  auto report = log.callback();
  ScriptedTranscriber transcriber(frontEnd, [&](const State& oldState, const State& newState) {
    report(oldState, newState);
    // Once the first pass leaves its single segment unconfirmed (two are needed), the report calls
    // stop from inside the transcriber's own callback. This must end the loop without a second
    // pass.
    if (newState.isRecording && !newState.unconfirmedSegments.empty())
      self->stopStreamTranscription();
  });
  self = &transcriber;
  transcriber.next = segments({{0, 1}});
  frontEnd->nextRecordingSeconds = 2;
  auto task = startOnTask(transcriber);
  ASSERT_TRUE(task.waitFor(kBound));
  task.value();
  EXPECT_EQ(transcriber.passes.size(), 1u);
  EXPECT_FALSE(frontEnd->recording);
  EXPECT_EQ(log.changes().back().second.unconfirmedSegments, transcriber.next);
}

TEST_F(StreamingTest, AStartErrorLeavesTheTranscriberReadyToStartAgain) {
  ScriptedTranscriber transcriber(frontEnd, log.callback());
  frontEnd->startError = true;
  // The front end throws on the caller's thread, and the state never shows recording.
  EXPECT_THROW(transcriber.startStreamTranscription(), WhisperError);
  EXPECT_FALSE(transcriber.state().isRecording);
}

TEST_F(StreamingTest, ASecondRecordingStartsItsCountersAfresh) {
  ScriptedTranscriber transcriber(frontEnd, log.callback());
  // Four segments with two held back: the first recording confirms {0, 1} and {1, 2}.
  transcriber.next = segments({{0, 1}, {1, 2}, {2, 3}, {3, 4}});
  for (int recording = 0; recording < 2; ++recording) {
    SCOPED_TRACE(recording);
    const size_t passesBefore = transcriber.passes.size();
    // The second recording is 1.5 s, still over the one-second minimum.
    frontEnd->nextRecordingSeconds = recording == 0 ? 6 : 1.5;
    auto task = startOnTask(transcriber);
    ASSERT_TRUE(log.waitFor([](const State& state) { return state.isRecording; }));
    // A second start while recording returns at once.
    transcriber.startStreamTranscription();
    ASSERT_TRUE(log.waitFor([](const State& state) { return !state.unconfirmedSegments.empty(); }));
    transcriber.stopStreamTranscription();
    ASSERT_TRUE(task.waitFor(kBound));
    task.value();
    // Held until the end of the iteration while the pass records are read and `next` is replaced.
    std::lock_guard lock(transcriber.mutex);
    ASSERT_EQ(transcriber.passes.size(), passesBefore + 1);
    // The new recording is transcribed from its own start.
    EXPECT_EQ(transcriber.passes.back().clip, 0);
    EXPECT_EQ(frontEnd->starts, recording + 1);
    // Unconfirmed segments of the first recording are gone as the second starts.
    transcriber.next = segments({{0, 0.5f}, {0.5f, 1}, {1, 1.5f}});
  }
  const auto state = transcriber.state();
  // Of the second recording's three segments, only {0, 0.5} is confirmed.
  EXPECT_EQ(state.confirmedSegments.size(), 3u);  // 2 from the first recording, 1 from the second
  EXPECT_FALSE(state.isRecording);
}

// The capture front end, with a hook that runs as a recording starts, before the sound server is
// asked for it.
class HookedCapture : public AudioProcessor {
 public:
  // The hook runs before the real capture is asked to start.
  void startRecordingLive(std::optional<uint32_t> device, AudioBufferCallback callback) override {
    if (beforeStart) beforeStart();
    AudioProcessor::startRecordingLive(device, std::move(callback));
  }
  std::function<void()> beforeStart;
};

// Uses the real capture, so a stop racing the start must still leave the audio engine released and
// no pass run.
TEST_F(StreamingTest, AStopWhileTheStartIsUnderWayLeavesTheMicrophoneClosed) {
  // Stopped from the report that recording has begun, or from another thread while the capture
  // starts.
  for (const bool whileTheCaptureStarts : {false, true}) {
    SCOPED_TRACE(whileTheCaptureStarts ? "while the capture starts" : "as recording is reported");
    StateLog states;
    auto report = states.callback();
    auto capture = std::make_shared<HookedCapture>();
    ScriptedTranscriber* self = nullptr;
    ScriptedTranscriber transcriber(capture, [&](const State& oldState, const State& newState) {
      report(oldState, newState);
      // Variant one: stop from the very report in which recording switches on.
      if (!whileTheCaptureStarts && newState.isRecording && !oldState.isRecording)
        self->stopStreamTranscription();
    });
    self = &transcriber;
    std::optional<platform::Task<void>> stopper;
    if (whileTheCaptureStarts) {
      // Variant two: the hook launches the stop on another task and waits for it.
      capture->beforeStart = [&] {
        stopper.emplace([&] { transcriber.stopStreamTranscription(); });
        // The capture starts once the stop has returned, or after half a second if it waits.
        stopper->waitFor(std::chrono::milliseconds(500));
      };
    }
    auto task = startOnTask(transcriber);
    ASSERT_TRUE(task.waitFor(kBound));
    task.value();
    if (stopper) {
      ASSERT_TRUE(stopper->waitFor(kBound));
      stopper->value();
    }
    // A null engine means the capture was shut down despite the racing stop.
    EXPECT_EQ(capture->audioEngine(), nullptr);
    EXPECT_FALSE(transcriber.state().isRecording);
    EXPECT_TRUE(transcriber.passes.empty());
  }
}

TEST_F(StreamingTest, AStartRightAfterAStopRunsOneLoopAndEveryStartReturns) {
  // The real capture records from the private sound server.
  auto capture = std::make_shared<AudioProcessor>();
  ScriptedTranscriber transcriber(capture, log.callback());
  transcriber.next = segments({{0, 1}});
  std::atomic<int> passesBegun = 0;
  transcriber.duringPass = [&] {
    // Only the first pass blocks; later passes run straight through.
    if (passesBegun++ > 0) return;
    // The first pass lasts until the restart below has stopped its recording and, if that stop
    // returns at once, started the next one; or half a second past the stop.
    EXPECT_TRUE(log.waitFor([](const State& state) { return !state.isRecording; }));
    log.waitFor([](const State& state) { return state.isRecording; },
                std::chrono::milliseconds(500));
  };
  auto first = startOnTask(transcriber);
  // Waits until the first recording has reported a buffer.
  ASSERT_TRUE(log.waitFor([](const State& state) { return state.lastBufferSize > 0; }));
  // Stops and starts again from another thread while the first pass is held open.
  platform::Task<void> restart([&] {
    transcriber.stopStreamTranscription();
    transcriber.startStreamTranscription();
  });
  // The first recording's loop ends after its pass, and only then does the next one begin.
  ASSERT_TRUE(first.waitFor(kBound));
  first.value();
  // The second recording is running and has reported a buffer.
  ASSERT_TRUE(log.waitFor(
      [](const State& state) { return state.isRecording && state.lastBufferSize > 0; }));
  transcriber.stopStreamTranscription();
  // The stop returns only once no pass is running.
  EXPECT_EQ(transcriber.runningPasses, 0);  // no pass runs once the stop has returned
  ASSERT_TRUE(restart.waitFor(kBound));
  restart.value();
  // Passes of the old and new recordings never overlapped.
  EXPECT_EQ(transcriber.mostRunningPasses, 1);
  EXPECT_EQ(capture->audioEngine(), nullptr);
  EXPECT_FALSE(transcriber.state().isRecording);
}

// A random-weight model of the smallest size with the real tokenizer, loaded once.
class LiveStreamingTest : public StreamingTest {
 protected:
  // Builds the random-weight model files once per suite in a temporary folder, seeded so the
  // weights repeat between runs.
  static void SetUpTestSuite() {
    StreamingTest::SetUpTestSuite();
    folder_ = new testsupport::TemporaryFolder;
    platform::ml::makeRandomWhisperModel(
        platform::ml::WhisperDimensions::tiny(/*vocabularySize=*/51865), /*seed=*/21,
        folder_->path());
  }
  // Tears down in reverse order of setup: the model folder, then the sound server.
  static void TearDownTestSuite() {
    delete folder_;
    StreamingTest::TearDownTestSuite();
  }

  // With loaded false the three models are left unloaded, so the first pass fails. The tokenizer
  // and the multilingual flag are set either way.
  std::unique_ptr<AudioStreamTranscriber> makeTranscriber(
      bool loaded, std::shared_ptr<AudioProcessor> processor) {
    using platform::ml::MLComputeUnits;
    auto extractor = std::make_shared<FeatureExtractor>();
    auto encoder = std::make_shared<AudioEncoder>();
    auto decoder = std::make_shared<TextDecoder>();
    if (loaded) {
      extractor->loadModel(folder_->path() / "MelSpectrogram.mlmodelc", MLComputeUnits::cpuOnly,
                           false);
      encoder->loadModel(folder_->path() / "AudioEncoder.mlmodelc", MLComputeUnits::cpuOnly, false);
      decoder->loadModel(folder_->path() / "TextDecoder.mlmodelc", MLComputeUnits::cpuOnly, false);
    }
    decoder->setTokenizer(testing::whisperTestTokenizer());
    decoder->setIsModelMultilingual(true);
    DecodingOptions options;
    options.language = "en";
    options.sampleLength = 24;  // random weights rarely stop by themselves
    return std::make_unique<AudioStreamTranscriber>(
        encoder, extractor, std::make_shared<SegmentSeeker>(), decoder,
        testing::whisperTestTokenizer(), processor, options,
        /*requiredSegmentsForConfirmation=*/0, /*silenceThreshold=*/0.3f,
        /*compressionCheckWindow=*/20, /*useVAD=*/false, log.callback());
  }

  static testsupport::TemporaryFolder* folder_;
};

testsupport::TemporaryFolder* LiveStreamingTest::folder_ = nullptr;

TEST_F(LiveStreamingTest, TranscribesWhatThePlayerPlaysUntilStopped) {
  auto processor = std::make_shared<AudioProcessor>();
  auto transcriber = makeTranscriber(/*loaded=*/true, processor);
  auto task = startOnTask(*transcriber);
  // Played once the capture delivers buffers: on a slow machine opening it can take longer than
  // the sound lasts.
  ASSERT_TRUE(log.waitFor([](const State& state) { return !state.bufferEnergy.empty(); }));
  auto player = server_->play(testsupport::speechFixture());
  ASSERT_TRUE(log.waitFor([](const State& state) {
    return std::any_of(state.bufferEnergy.begin(), state.bufferEnergy.end(),
                       [](float energy) { return energy > 0; });
  }));  // the player's sound reached the recording
  // Two passes: the second one begins once more than a second has arrived after the first.
  ASSERT_TRUE(log.waitFor([](const State& state) { return state.lastBufferSize > 0; }));
  // The second pass is the one that reports a larger buffer than the first.
  const int64_t first = transcriber->state().lastBufferSize;
  ASSERT_TRUE(log.waitFor([&](const State& state) { return state.lastBufferSize > first; }));
  transcriber->stopStreamTranscription();
  ASSERT_TRUE(task.waitFor(kBound));
  task.value();
  // The capture's audio engine is released after the stop.
  EXPECT_EQ(processor->audioEngine(), nullptr);

  const auto changes = log.changes();
  ASSERT_FALSE(changes.empty());
  EXPECT_TRUE(changes.front().second.isRecording);
  EXPECT_FALSE(changes.back().second.isRecording);
  // Across all reports the buffer size never shrinks and the confirmed list only extends.
  for (const auto& [before, after] : changes) {
    EXPECT_GE(after.lastBufferSize, before.lastBufferSize);
    ASSERT_GE(after.confirmedSegments.size(), before.confirmedSegments.size());
    EXPECT_TRUE(std::equal(before.confirmedSegments.begin(), before.confirmedSegments.end(),
                           after.confirmedSegments.begin()));
  }
}

TEST_F(LiveStreamingTest, AFailingModelStopsTheRecordingAndTheErrorReachesTheCaller) {
  auto processor = std::make_shared<AudioProcessor>();
  auto transcriber = makeTranscriber(/*loaded=*/false, processor);
  // Sound plays before the start, so the first pass runs soon and fails on the unloaded decoder.
  auto player = server_->play(testsupport::speechFixture());
  auto task = startOnTask(*transcriber);
  ASSERT_TRUE(task.waitFor(kBound));
  try {
    task.value();
    ADD_FAILURE() << "the pass error did not reach the caller";
  } catch (const WhisperError& error) {
    // The decoder without a model cannot size its inputs.
    EXPECT_EQ(error.message(), "Unable to determine kvCacheEmbedDim");
  }
  EXPECT_FALSE(transcriber->state().isRecording);
  // The failure also released the capture's audio engine.
  EXPECT_EQ(processor->audioEngine(), nullptr);
}

}  // namespace
}  // namespace telvari
