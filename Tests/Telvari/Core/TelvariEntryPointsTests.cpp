// The facade's entry points over scripted transcriptions: which road an array takes, how pieces
// and batches are run and put back in order, and what files and failures come back as.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <numeric>
#include <thread>

#include "FacadeTestSupport.h"
#include "Platform/Concurrency/Task.h"
#include "Support/Audio/AudioFixtures.h"
#include "Telvari/Core/Audio/AudioChunker.h"
#include "Telvari/Utilities/WhisperError.h"
#include "Utilities/LogCapture.h"

namespace telvari {
namespace {

namespace fs = std::filesystem;
using morvane::Logging;
using morvane::testing::writeFile;
using ::testing::Contains;

// Window length in samples that the road tests turn on: 480000 samples is 30 s at the 16000
// samples per second used throughout. The tests expect only audio longer than this, with the vad
// strategy, to be cut into pieces.
constexpr int64_t kWindow = 480000;

// Speech-like noise for `seconds`, then silence for `pause` seconds, repeated.
std::vector<float> burstsAndPauses(int count, double seconds, double pause) {
  std::vector<float> samples;
  // Fixed seed, so every call yields the same samples and so the same chunk boundaries, which the
  // failure test relies on when it recomputes the pieces itself.
  uint32_t state = 1;
  for (int i = 0; i < count; ++i) {
    for (int s = 0; s < static_cast<int>(seconds * 16000); ++s) {
      // A 32-bit multiply-add step; unsigned arithmetic wraps modulo 2^32, so overflow here is
      // well defined.
      state = state * 1664525u + 1013904223u;
      // The top 24 bits divided by 2^24 fall in [0, 1); subtracting 0.5 centres the noise in
      // [-0.5, 0.5).
      samples.push_back(static_cast<float>(state >> 8) / 16777216.0f - 0.5f);
    }
    // Appends pause * 16000 zero samples; with pause 0 nothing is added, so a single burst fills
    // the whole array.
    samples.resize(samples.size() + static_cast<size_t>(pause * 16000), 0.0f);
  }
  return samples;
}

// One scripted run: a result with one segment over the first second of the array, text "n=<count>",
// and that segment told to the segment callback. Records what it was given.
class ScriptedTelvari : public Telvari {
 public:
  using Telvari::Telvari;
  using Telvari::transcribe;

  // One entry per run, kept in arrival order, so tests can see which array length was given which
  // options.
  struct Call {
    size_t samples;
    std::optional<DecodingOptions> options;
  };

  // Stands in for the decoder on every run, whether the facade calls it directly or once for each
  // piece or array of a batch.
  TranscriptionResults runTranscribeTask(const std::vector<float>& audioArray,
                                         const std::optional<DecodingOptions>& decodeOptions,
                                         const TranscriptionCallback& callback,
                                         const SegmentDiscoveryCallback& segmentCallback) override {
    // Counts runs in progress; it is taken before the lock so that maxActive sees how many runs
    // overlap.
    const int now = ++active;
    {
      std::unique_lock lock(mutex);
      calls.push_back({audioArray.size(), decodeOptions});
      maxActive = std::max(maxActive, now);
      // Wait (boundedly) for the rest of this run's batch, so that a batch runs side by side.
      const int arrival = arrivals++;
      // Runs are grouped by arrival. With batchSize 2 and expectedRuns 5, arrivals 0-1 wait for 2,
      // arrivals 2-3 wait for 4, and arrival 4 waits for min(6, 5) = 5. With the default
      // expectedRuns of 0 the end is 0, so nobody waits.
      const int batchEnd = std::min((arrival / batchSize + 1) * batchSize, expectedRuns);
      peers.notify_all();
      // Wakes the peers waiting on this arrival, then waits until its whole batch has arrived. The
      // 2 s bound keeps a facade that runs fewer at once from hanging; such a facade then shows a
      // lower maxActive.
      peers.wait_for(lock, std::chrono::seconds(2), [&] { return arrivals >= batchEnd; });
    }
    // Runs outside the lock, so a slow script does not hold up other runs.
    if (script) script(audioArray);
    // Always reports window 0, so any other window id a caller sees was set by the facade.
    if (callback) callback(TranscriptionProgress{.windowId = 0});
    // The text carries the array length, e.g. "n=1002" for 1002 samples, which is how tests tell
    // results apart.
    TranscriptionSegment segment{
        .seek = 0, .start = 0.0f, .end = 1.0f, .text = "n=" + std::to_string(audioArray.size())};
    // One word at 0.25-0.5 s lets tests check that word times move with their segment.
    segment.words = std::vector<WordTiming>{{.word = " n", .start = 0.25f, .end = 0.5f}};
    if (segmentCallback) segmentCallback({segment});
    --active;
    return {std::make_shared<TranscriptionResult>(segment.text, std::vector{segment}, "en",
                                                  TranscriptionTimings(), std::nullopt)};
  }

  // Counts calls so tests can tell the cut road, which goes through this batch entry, from the
  // direct one; the work is passed on unchanged.
  std::vector<TranscriptionResultsOutcome> transcribeWithOptions(
      const std::vector<std::vector<float>>& audioArrays,
      const std::vector<std::optional<DecodingOptions>>& decodeOptionsArray,
      const std::optional<std::vector<int64_t>>& seekOffsets,
      const TranscriptionCallback& callback) override {
    ++batchCalls;
    return Telvari::transcribeWithOptions(audioArrays, decodeOptionsArray, seekOffsets, callback);
  }

  // Returns a copy under the lock, since runs on other threads may still be appending.
  std::vector<Call> recordedCalls() {
    std::lock_guard lock(mutex);
    return calls;
  }

  // Runs before the scripted result; may throw to fail the run.
  std::function<void(const std::vector<float>&)> script;
  // Runs per batch and in all; the defaults wait for nobody.
  int batchSize = 1;
  // Total runs the test expects, which caps the last batch; arrivals, maxActive and calls are
  // guarded by mutex.
  int expectedRuns = 0;
  int arrivals = 0;
  // Atomic because it changes outside the lock.
  std::atomic<int> active = 0;
  int maxActive = 0;
  std::atomic<int> batchCalls = 0;
  std::mutex mutex;
  std::condition_variable peers;
  std::vector<Call> calls;
};

class EntryPointsTest : public ::testing::Test {
 protected:
  // Each test gets a fresh facade, so the counters and recorded calls start at zero.
  EntryPointsTest()
      : facade_(
            Telvari::create<ScriptedTelvari>(TelvariConfig{.verbose = false, .download = false})) {}

  // Options with only the vad chunking strategy set; the road tests show this is the one setting
  // under which long audio is cut.
  static DecodingOptions vad() {
    DecodingOptions options;
    options.chunkingStrategy = ChunkingStrategy::vad;
    return options;
  }

  std::shared_ptr<ScriptedTelvari> facade_;
};

// One road case: samples is the array length, strategy is set only when withOptions is true, and
// chunked says whether the cut road is expected.
struct RoadCase {
  const char* name;
  int64_t samples;
  std::optional<ChunkingStrategy> strategy;
  bool withOptions;
  bool chunked;
};

class RoadTest : public EntryPointsTest, public ::testing::WithParamInterface<RoadCase> {};

TEST_P(RoadTest, OnlyLongAudioWithVadIsCut) {
  const auto& param = GetParam();
  std::optional<DecodingOptions> options;
  if (param.withOptions) {
    options.emplace();
    options->chunkingStrategy = param.strategy;
  }
  // A single burst with no pause, so the array is exactly param.samples long.
  const auto results = facade_->transcribe(burstsAndPauses(1, param.samples / 16000.0, 0), options);
  // The cut road shows up as exactly one batch call; the direct road makes none.
  EXPECT_EQ(facade_->batchCalls, param.chunked ? 1 : 0);
  if (!param.chunked) {
    ASSERT_EQ(results.size(), 1u);
    // A direct result is not placed on a wider time line, so it carries no seek time.
    EXPECT_FALSE(results[0]->seekTime());
  }
}

// Exactly one window stays direct and one second (16000 samples) more is cut; two windows without
// options, without a strategy, or with strategy none all stay direct.
INSTANTIATE_TEST_SUITE_P(
    Table, RoadTest,
    ::testing::Values(
        RoadCase{"oneWindowIsDirect", kWindow, ChunkingStrategy::vad, true, false},
        RoadCase{"oneSampleMoreIsCut", kWindow + 16000, ChunkingStrategy::vad, true, true},
        RoadCase{"noOptionsIsDirect", 2 * kWindow, std::nullopt, false, false},
        RoadCase{"noStrategyIsDirect", 2 * kWindow, std::nullopt, true, false},
        RoadCase{"strategyNoneIsDirect", 2 * kWindow, ChunkingStrategy::none, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EntryPointsTest, ExactlyOneWindowAndOneSampleMoreSplitTheRoads) {
  // Constant audio with no pauses, so only the length decides the road.
  std::vector<float> audio(kWindow, 0.1f);
  facade_->transcribe(audio, vad());
  EXPECT_EQ(facade_->batchCalls, 0);
  // At 480001 samples, a single sample past the window is enough to take the cut road.
  audio.push_back(0.1f);
  facade_->transcribe(audio, vad());
  EXPECT_EQ(facade_->batchCalls, 1);
}

TEST_F(EntryPointsTest, PiecesAreDecodedWithoutClipsAndComeBackOnTheWholeTimeLine) {
  // Five bursts of 10 s with 2 s pauses: about 60 s, cut at two pauses.
  const auto audio = burstsAndPauses(5, 10, 2);
  // Guards told, since pieces may report from several threads.
  std::mutex mutex;
  std::vector<TranscriptionSegment> told;
  facade_->setSegmentDiscoveryCallback([&](const std::vector<TranscriptionSegment>& segments) {
    std::lock_guard lock(mutex);
    told.insert(told.end(), segments.begin(), segments.end());
  });
  DecodingOptions options = vad();
  // A clip list from the caller; the check below expects every piece to be decoded with it
  // emptied.
  options.clipTimestamps = {0.0f};
  bool callerTold = false;
  // The caller's segment callback is the fourth argument; on the cut road it should stay silent.
  const auto results =
      facade_->transcribe(audio, options, nullptr, [&](const auto&) { callerTold = true; });

  // About 60 s against a 30 s window needs at least two pieces.
  ASSERT_GE(results.size(), 2u);
  EXPECT_FALSE(callerTold);  // pieces tell the facade's callback, not the caller's
  for (const auto& call : facade_->recordedCalls()) {
    ASSERT_TRUE(call.options);
    EXPECT_TRUE(call.options->clipTimestamps.empty());
  }
  // Holds the last offset, so results must come back in strictly increasing time, in piece order
  // even if pieces finish out of order.
  std::optional<float> previous;
  for (const auto& result : results) {
    ASSERT_TRUE(result->seekTime());
    const float offset = *result->seekTime();
    // Every cut lies in a pause: 10 s of sound, then 2 s of silence, every 12 s.
    const double intoPeriod = std::fmod(static_cast<double>(offset), 12.0);
    // For example, a cut at 22 s gives 22 mod 12 = 10, inside the pause from 10 to 12 s. Only the
    // first piece may start at 0.
    EXPECT_TRUE(offset == 0.0f || intoPeriod >= 10.0 - 1e-3) << offset;
    EXPECT_GT(offset, previous.value_or(-1.0f));
    previous = offset;
    const auto segment = result->segments().at(0);
    // The scripted segment starts at 0 in its piece, so once shifted its start equals the piece
    // offset.
    EXPECT_FLOAT_EQ(segment.start, offset);
    // Seek is a sample index on the whole array: a piece at 22 s gives 352000.
    EXPECT_EQ(segment.seek, static_cast<int64_t>(std::lround(offset * 16000)));
  }
  // The callback's segments are on the same time line as the results.
  ASSERT_EQ(told.size(), results.size());
  // Pieces may report in any order, so the told segments are sorted by seek before being compared;
  // the results are already in time order.
  std::sort(told.begin(), told.end(), [](const auto& a, const auto& b) { return a.seek < b.seek; });
  for (size_t i = 0; i < told.size(); ++i) {
    const auto segment = results[i]->segments().at(0);
    EXPECT_EQ(told[i].seek, segment.seek);
    EXPECT_FLOAT_EQ(told[i].start, segment.start);
    EXPECT_FLOAT_EQ(told[i].end, segment.end);
    // The word at 0.25 s inside its piece must be shifted the same way in both places.
    EXPECT_FLOAT_EQ(told[i].words->at(0).start, segment.words->at(0).start);
  }
}

TEST_F(EntryPointsTest, TheDirectRoadTellsTheFacadesCallbackWhenTheCallerGivesNone) {
  int told = 0;
  facade_->setSegmentDiscoveryCallback([&](const auto&) { ++told; });
  // No caller callback is given, so the facade's own callback gets the one segment.
  facade_->transcribe(std::vector<float>(16000, 0.1f));
  EXPECT_EQ(told, 1);
  int callerTold = 0;
  facade_->transcribe(std::vector<float>(16000, 0.1f), std::nullopt, nullptr,
                      [&](const auto&) { ++callerTold; });
  // Still 1: when the caller gives a callback, the facade's callback is not told.
  EXPECT_EQ(told, 1);
  EXPECT_EQ(callerTold, 1);
}

TEST_F(EntryPointsTest, VerboseOptionsLogTheResultCount) {
  // Captures log lines at debug level while in scope.
  LogCapture log(Logging::LogLevel::debug);
  DecodingOptions options;
  options.verbose = true;
  facade_->transcribe(std::vector<float>(16000, 0.1f), options);
  // One direct run gives one result, numbered from 0.
  EXPECT_THAT(log.lines(), Contains("Total Transcription Results: 1"));
  EXPECT_THAT(log.lines(), Contains("[Result 0]"));
}

struct PieceFailureCase {
  const char* name;
  bool allFail;  // else only the second piece fails
};

class PieceFailureTest : public EntryPointsTest,
                         public ::testing::WithParamInterface<PieceFailureCase> {};

TEST_P(PieceFailureTest, DropsSingleFailuresButNotAllOfThem) {
  const auto& param = GetParam();
  // Three bursts of 28 s with 2 s pauses, 90 s in all.
  const auto audio = burstsAndPauses(3, 28, 2);
  std::vector<size_t> failingLengths;
  // Pieces are told apart by their sample counts.
  const auto chunks = VADAudioChunker(16000, nullptr).chunkAll(audio, kWindow, vad());
  ASSERT_GE(chunks.size(), 3u);
  for (size_t i = 0; i < chunks.size(); ++i)
    if (param.allFail || i == 1) failingLengths.push_back(chunks[i].audioSamples.size());
  facade_->script = [&](const std::vector<float>& samples) {
    if (std::find(failingLengths.begin(), failingLengths.end(), samples.size()) !=
        failingLengths.end()) {
      throw WhisperError(WhisperError::Case::decodingFailed,
                         "piece " + std::to_string(samples.size()));
    }
  };
  if (param.allFail) {
    try {
      facade_->transcribe(audio, vad());
      FAIL() << "no error";
    } catch (const WhisperError& error) {
      // With every piece failing, the error raised is the first piece's, not that of whichever
      // finished first.
      EXPECT_EQ(error.message(), "piece " + std::to_string(chunks[0].audioSamples.size()));
    }
  } else {
    const auto results = facade_->transcribe(audio, vad());
    // The single failed piece is dropped and the remaining results are returned.
    EXPECT_EQ(results.size(), chunks.size() - 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PieceFailureTest,
                         ::testing::Values(PieceFailureCase{"one", false},
                                           PieceFailureCase{"all", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EntryPointsTest, ACancelledCallerIsToldSoNotGivenAnEmptySuccess) {
  // Long enough to be cut, so the cancellation lands while pieces are running.
  const auto audio = burstsAndPauses(3, 28, 2);
  std::atomic<bool> started = false;
  // Each run waits up to 10 s for cancellation, then throws if the task was cancelled; past the
  // deadline it returns normally.
  facade_->script = [&](const std::vector<float>&) {
    started = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!platform::isCancelled() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    platform::checkCancellation();
  };
  // Runs transcribe inside a task, so this thread can cancel it.
  platform::Task<TranscriptionResults> task([&] { return facade_->transcribe(audio, vad()); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Cancels only after a piece has started, so the cancellation reaches a running piece rather
  // than the entry.
  while (!started && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  task.cancel();
  // The cancelled caller gets the cancellation error, not an empty list of results.
  EXPECT_THROW(task.value(), platform::CancellationError);
}

struct BatchCase {
  const char* name;
  int arrays;
  std::optional<int64_t> workers;  // absent: no options
  // The most runs expected at once; it also sets the scripted barrier's batch size.
  int expectedMaxActive;
};

class BatchTest : public EntryPointsTest, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(BatchTest, RunsInBatchesAndAnswersInInputOrder) {
  const auto& param = GetParam();
  // Runs in one batch wait for each other, so the runs in a batch overlap and maxActive reaches
  // the batch size.
  facade_->batchSize = param.expectedMaxActive;
  facade_->expectedRuns = param.arrays;
  std::vector<std::vector<float>> arrays;
  // The lengths 1000 + i are distinct, so each result's text names its array.
  for (int i = 0; i < param.arrays; ++i) arrays.emplace_back(1000 + i, 0.1f);
  std::optional<DecodingOptions> options;
  if (param.workers) {
    options.emplace();
    options->concurrentWorkerCount = *param.workers;
  }
  std::mutex mutex;
  std::vector<int64_t> windowIds;
  const auto outcomes =
      facade_->transcribeWithResults(arrays, options, [&](const TranscriptionProgress& progress) {
        std::lock_guard lock(mutex);
        windowIds.push_back(progress.windowId);
        return std::optional<bool>();
      });
  ASSERT_EQ(outcomes.size(), arrays.size());
  for (size_t i = 0; i < outcomes.size(); ++i) {
    const auto& results = std::get<TranscriptionResults>(outcomes[i]);
    // Outcome i holds array i's result, e.g. "n=1003" for i = 3, whatever order the runs finished
    // in.
    EXPECT_EQ(results.at(0)->text(), "n=" + std::to_string(1000 + i));
  }
  // Each run reports window 0, so after sorting the ids must be 0..n-1: the facade gives each
  // array its position as window id.
  std::sort(windowIds.begin(), windowIds.end());
  std::vector<int64_t> positions(arrays.size());
  std::iota(positions.begin(), positions.end(), 0);
  EXPECT_EQ(windowIds, positions);
  EXPECT_EQ(facade_->maxActive, param.expectedMaxActive);
}

// Two workers over 5 arrays run 2, 2, then 1. Zero, a negative count and no options all run every
// array at once. One worker runs one at a time.
INSTANTIATE_TEST_SUITE_P(Table, BatchTest,
                         ::testing::Values(BatchCase{"fiveInTwos", 5, 2, 2},
                                           BatchCase{"zeroRunsAllAtOnce", 5, 0, 5},
                                           BatchCase{"noOptionsRunAllAtOnce", 4, std::nullopt, 4},
                                           BatchCase{"negativeCountsAsZero", 3, -2, 3},
                                           BatchCase{"oneAtATime", 3, 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EntryPointsTest, EachArrayGetsItsOwnOptionsAndSeekOffset) {
  std::vector<std::vector<float>> arrays;
  std::vector<std::optional<DecodingOptions>> options;
  for (int i = 0; i < 5; ++i) {
    arrays.emplace_back(1000 + i, 0.1f);
    DecodingOptions entry;
    entry.concurrentWorkerCount = 2;
    // sampleLength 100 + i marks which options belong to which array.
    entry.sampleLength = 100 + i;
    options.emplace_back(entry);
  }
  std::mutex mutex;
  // Maps each reported seek, a sample index on the joined time line, to its times.
  std::map<int64_t, std::pair<float, float>> timesBySeek;
  facade_->setSegmentDiscoveryCallback([&](const std::vector<TranscriptionSegment>& segments) {
    std::lock_guard lock(mutex);
    for (const auto& segment : segments) timesBySeek[segment.seek] = {segment.start, segment.end};
  });
  // Offsets one second (16000 samples) apart, so array i starts at i seconds.
  const std::vector<int64_t> offsets = {0, 16000, 32000, 48000, 64000};
  const auto outcomes = facade_->transcribeWithOptions(arrays, options, offsets, nullptr);
  ASSERT_EQ(outcomes.size(), 5u);
  for (const auto& call : facade_->recordedCalls())
    EXPECT_EQ(call.options->sampleLength, 100 + static_cast<int64_t>(call.samples) - 1000);
  // Each scripted segment claims a whole second; its piece holds less, and the times told stop
  // at the piece's end instead of reaching into the next piece.
  ASSERT_EQ(timesBySeek.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    const auto [start, end] = timesBySeek.at(offsets[i]);
    EXPECT_FLOAT_EQ(start, static_cast<float>(i));
    // For example, array 2 has 1002 samples, so its segment ends at 2 + 1002 / 16000 = 2.062625 s
    // rather than 3 s.
    EXPECT_FLOAT_EQ(end, static_cast<float>(i) + static_cast<float>(1000 + i) / 16000.0f);
  }
}

struct ImbalanceCase {
  const char* name;
  int options;
  std::optional<int> offsets;
  const char* message;
};

class ImbalanceTest : public EntryPointsTest,
                      public ::testing::WithParamInterface<ImbalanceCase> {};

TEST_P(ImbalanceTest, ReturnsOneFailureAndRunsNothing) {
  const std::vector<std::vector<float>> arrays(3, std::vector<float>(1000, 0.1f));
  std::optional<std::vector<int64_t>> offsets;
  // Offsets are given only when the case sets a count.
  if (GetParam().offsets) offsets = std::vector<int64_t>(*GetParam().offsets, 0);
  const auto outcomes = facade_->transcribeWithOptions(
      arrays, std::vector<std::optional<DecodingOptions>>(GetParam().options), offsets, nullptr);
  // An imbalance gives one failure outcome in all, not one per array.
  ASSERT_EQ(outcomes.size(), 1u);
  try {
    std::rethrow_exception(std::get<std::exception_ptr>(outcomes[0]));
  } catch (const WhisperError& error) {
    EXPECT_EQ(error.kind(), WhisperError::Case::transcriptionFailed);
    EXPECT_EQ(error.message(), GetParam().message);
  }
  // The check happens before any run starts.
  EXPECT_TRUE(facade_->recordedCalls().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ImbalanceTest,
    ::testing::Values(ImbalanceCase{"options", 2, std::nullopt,
                                    "The number of audio arrays and decoding options must be "
                                    "balanced."},
                      ImbalanceCase{"offsets", 3, 2,
                                    "The number of audio arrays and seek offset indexes must be "
                                    "balanced."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EntryPointsTest, AnEmptyBatchAnswersNothing) {
  // An empty batch gives no outcomes and no failure.
  EXPECT_TRUE(facade_->transcribeWithOptions({}, {}, std::nullopt, nullptr).empty());
}

// Files through the scripted facade.
class FileEntryTest : public EntryPointsTest {
 protected:
  FileEntryTest() {
    // States may be reported from other threads, so they are collected under mutex_.
    facade_->setTranscriptionStateCallback([this](TranscriptionState state) {
      std::lock_guard lock(mutex_);
      states_.push_back(state);
    });
  }
  std::vector<TranscriptionState> states() {
    std::lock_guard lock(mutex_);
    return states_;
  }
  // A 1 s sine at 16000 Hz, so loading it should give 16000 samples.
  fs::path tone(const std::string& name) const {
    return testsupport::makeAudioFile(
        folder_.path() / name, "-f lavfi -i sine=frequency=440:sample_rate=16000:duration=1");
  }

  morvane::testing::TemporaryFolder folder_;
  std::mutex mutex_;
  std::vector<TranscriptionState> states_;
};

TEST_F(FileEntryTest, AMissingFileAmongSeveralFailsAloneInItsPlace) {
  const std::vector<std::string> paths = {
      tone("a.wav").string(), (folder_.path() / "missing.wav").string(), tone("c.wav").string()};
  // One outcome per path, in path order; the missing middle file fails only its own slot.
  const auto outcomes = facade_->transcribeWithResults(paths);
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<TranscriptionResults>(outcomes[0]));
  EXPECT_THROW(std::rethrow_exception(std::get<std::exception_ptr>(outcomes[1])), WhisperError);
  EXPECT_TRUE(std::holds_alternative<TranscriptionResults>(outcomes[2]));
  // The states are reported once for the whole batch, not once per file.
  EXPECT_EQ(states(), (std::vector<TranscriptionState>{TranscriptionState::convertingAudio,
                                                       TranscriptionState::transcribing,
                                                       TranscriptionState::finished}));
  // The optional form turns each failure into an empty entry.
  const auto optional = facade_->transcribe(paths);
  ASSERT_EQ(optional.size(), 3u);
  EXPECT_TRUE(optional[0]);
  EXPECT_FALSE(optional[1]);
  EXPECT_TRUE(optional[2]);
  // Loading time is recorded even with a failing file among the paths.
  EXPECT_GT(facade_->currentTimings().audioLoading, 0);
}

struct BadFileCase {
  const char* name;
  std::function<fs::path(const fs::path& folder)> make;
};

class BadFileTest : public FileEntryTest, public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(BadFileTest, EndsWithLoadAudioFailed) {
  const fs::path path = GetParam().make(folder_.path());
  try {
    facade_->transcribe(path.string());
    FAIL() << "no error";
  } catch (const WhisperError& error) {
    EXPECT_EQ(error.kind(), WhisperError::Case::loadAudioFailed);
    EXPECT_FALSE(error.message().empty());
  }
  // Only convertingAudio was reported, so a load failure stops before transcribing.
  EXPECT_EQ(states(), std::vector<TranscriptionState>{TranscriptionState::convertingAudio});
  EXPECT_GT(facade_->currentTimings().audioLoading, 0);
  // No run was made.
  EXPECT_TRUE(facade_->recordedCalls().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadFileTest,
    ::testing::Values(BadFileCase{"missing",
                                  [](const fs::path& folder) { return folder / "missing.flac"; }},
                      BadFileCase{"empty",
                                  [](const fs::path& folder) {
                                    // A zero-byte file with an audio extension.
                                    writeFile(folder / "empty.wav", "");
                                    return folder / "empty.wav";
                                  }},
                      BadFileCase{"notAudio",
                                  [](const fs::path& folder) {
                                    // Plain text under an audio extension.
                                    writeFile(folder / "notes.mp3", "these are words, not sound\n");
                                    return folder / "notes.mp3";
                                  }},
                      BadFileCase{"truncated",
                                  [](const fs::path& folder) {
                                    const auto whole =
                                        morvane::testing::readFile(testsupport::speechFixture());
                                    // The first 200 bytes of a speech fixture, cut off mid-stream.
                                    writeFile(folder / "cut.flac", whole.substr(0, 200));
                                    return folder / "cut.flac";
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileEntryTest, AReadableFileEndsInTheArrayEntry) {
  // A 1 s tone is 16000 samples, hence "n=16000".
  const auto results = facade_->transcribe(tone("a.wav").string());
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]->text(), "n=16000");
  // A readable file is loaded and then handed to the array entry, reporting all three states.
  EXPECT_EQ(states(), (std::vector<TranscriptionState>{TranscriptionState::convertingAudio,
                                                       TranscriptionState::transcribing,
                                                       TranscriptionState::finished}));
}

}  // namespace
}  // namespace telvari
