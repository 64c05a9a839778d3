// Whole transcriptions through the model runtime, with a tiny random-weight Whisper model and the
// real tokenizer: the words are noise, but every part of the run is the engine's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "MorvaneCore/Tokenizers/UnicodeScalars.h"
#include "Platform/ML/Conversion/WhisperConverter.h"
#include "Platform/ML/MLComputeUnits.h"
#include "Support/Audio/AudioFixtures.h"
#include "Support/Files/TemporaryFolder.h"
#include "Telvari/Core/Audio/AudioProcessor.h"
#include "Telvari/Core/AudioEncoder.h"
#include "Telvari/Core/FeatureExtractor.h"
#include "Telvari/Core/Text/SegmentSeeker.h"
#include "Telvari/Core/TextDecoder.h"
#include "Telvari/Core/TranscribeTask.h"
#include "WhisperTestTokenizer.h"

namespace telvari {
namespace {

using platform::ml::MLComputeUnits;
using testing::whisperTestTokenizer;

// Its override only appends the seek it is given, so seeks.size() counts the windows the run
// visited and is the reference for the timing checks.
class CountingTask : public TranscribeTask {
 public:
  using TranscribeTask::TranscribeTask;
  void windowPreprocess(const AudioProcessorOutputType&, int64_t seek, int64_t) override {
    seeks.push_back(seek);
  }
  std::vector<int64_t> seeks;
};

// One run: a name that becomes the test's suffix, the audio length in seconds, and the decoding
// options passed to run.
struct EndToEndCase {
  std::string name;
  float seconds;
  DecodingOptions options;
};

class TranscriptionEndToEndTest : public ::testing::TestWithParam<EndToEndCase> {
 protected:
  // The random-weight model (seed 14) and the speech fixture are made once per suite and kept
  // behind raw static pointers, which TearDownTestSuite deletes, so every case reuses them.
  static void SetUpTestSuite() {
    folder_ = new testsupport::TemporaryFolder;
    platform::ml::makeRandomWhisperModel(
        platform::ml::WhisperDimensions::tiny(/*vocabularySize=*/51865),
        /*seed=*/14, folder_->path());
    speech_ = new std::vector<float>(
        AudioProcessor::loadAudioAsFloatArray(testsupport::speechFixture().string()));
  }
  static void TearDownTestSuite() {
    delete folder_;
    delete speech_;
  }

  // The speech fixture repeated to `seconds`.
  static std::vector<float> audio(float seconds) {
    // The length is seconds times 16000, truncated: 0.5 gives 8000 samples and 0 gives none, so
    // the loop never divides by the fixture size. The modulo index wraps longer audio back to the
    // fixture's start.
    std::vector<float> samples(static_cast<size_t>(seconds * 16000));
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = (*speech_)[i % speech_->size()];
    return samples;
  }

  // All three models load on CPU without prewarming. The decoder and the task get the same test
  // tokenizer, and the multilingual flag comes from comparing logitsSize with a fixed count.
  std::unique_ptr<CountingTask> makeTask(std::shared_ptr<morvane::Progress> progress) {
    auto extractor = std::make_shared<FeatureExtractor>();
    extractor->loadModel(folder_->path() / "MelSpectrogram.mlmodelc", MLComputeUnits::cpuOnly,
                         /*prewarmMode=*/false);
    auto encoder = std::make_shared<AudioEncoder>();
    encoder->loadModel(folder_->path() / "AudioEncoder.mlmodelc", MLComputeUnits::cpuOnly,
                       /*prewarmMode=*/false);
    auto decoder = std::make_shared<TextDecoder>();
    decoder->loadModel(folder_->path() / "TextDecoder.mlmodelc", MLComputeUnits::cpuOnly,
                       /*prewarmMode=*/false);
    decoder->setTokenizer(whisperTestTokenizer());
    decoder->setIsModelMultilingual(decoder->logitsSize() != 51864);
    return std::make_unique<CountingTask>(TranscriptionTimings{}, std::move(progress), nullptr,
                                          encoder, extractor, std::make_shared<SegmentSeeker>(),
                                          decoder, whisperTestTokenizer());
  }

  static testsupport::TemporaryFolder* folder_;
  static std::vector<float>* speech_;
};

testsupport::TemporaryFolder* TranscriptionEndToEndTest::folder_ = nullptr;
std::vector<float>* TranscriptionEndToEndTest::speech_ = nullptr;

TEST_P(TranscriptionEndToEndTest, SegmentsAreOrderedInsideTheAudioAndTheFiguresAddUp) {
  const auto& c = GetParam();
  const auto samples = audio(c.seconds);
  // The progress starts with no units; the run sets its total, which is later compared with the
  // summed clip samples.
  auto progress = std::make_shared<morvane::Progress>(0);
  auto task = makeTask(progress);
  std::vector<TranscriptionSegment> discovered;
  // Segments are gathered in the order the callback reports them, to be compared with the final
  // list.
  task->setSegmentDiscoveryCallback([&](const std::vector<TranscriptionSegment>& segments) {
    discovered.insert(discovered.end(), segments.begin(), segments.end());
  });
  // Progress reports run on tasks of their own that may outlive the run.
  struct Reports {
    std::mutex mutex;
    std::vector<int64_t> windowIds;
  };
  auto reports = std::make_shared<Reports>();
  const auto result = task->run(samples, c.options, [reports](const TranscriptionProgress& step) {
    std::lock_guard lock(reports->mutex);
    reports->windowIds.push_back(step.windowId);
    // An empty optional is returned for every step, so the callback never gives the run a value to
    // act on.
    return std::optional<bool>();
  });

  const auto segments = result->segments();
  // The tolerance absorbs float rounding: a 12 s case accepts ends up to 12.0001 s.
  const float end = c.seconds + 1e-4f;
  for (size_t i = 0; i < segments.size(); ++i) {
    const auto& segment = segments[i];
    SCOPED_TRACE("segment " + std::to_string(i));
    // Also when word timings or a window cap drop segments.
    EXPECT_EQ(segment.id, static_cast<int64_t>(i));
    EXPECT_GE(segment.start, 0);
    EXPECT_LE(segment.start, segment.end);
    EXPECT_LE(segment.end, end);
    // A segment may not start before its window's seek in seconds; seek 160000 means 10 s.
    EXPECT_GE(segment.start, static_cast<float>(segment.seek) / 16000.0f - 1e-4f);
    if (i > 0) {
      // Neighbouring segments may not overlap beyond the tolerance, and seeks never go backwards.
      EXPECT_GE(segment.start, segments[i - 1].end - 1e-4f);
      EXPECT_GE(segment.seek, segments[i - 1].seek);
    }
    // Words are present exactly when word timestamps were requested, and absent otherwise.
    EXPECT_EQ(segment.words.has_value(), c.options.wordTimestamps);
    if (!segment.words) continue;
    for (const auto& word : *segment.words) {
      EXPECT_GE(word.start, 0);
      EXPECT_LE(word.start, word.end);
      EXPECT_LE(word.end, end);
    }
  }
  // The callback must have reported the same segments as the result holds, in the same order, with
  // nothing extra.
  EXPECT_EQ(discovered, segments);

  // The text is that of the segments' text tokens.
  std::vector<int64_t> textTokens;
  for (const auto& segment : segments) {
    // Tokens at or above specialTokenBegin are left out, so only text tokens are decoded.
    for (int64_t token : segment.tokens)
      if (token < whisperTestTokenizer()->specialTokens().specialTokenBegin)
        textTokens.push_back(token);
  }
  const auto text = whisperTestTokenizer()->decode(textTokens);
  // The result text is the decoded text with leading and trailing spaces and tabs removed.
  EXPECT_EQ(result->text(), morvane::trimTrailing(morvane::trimLeading(text, morvane::isSpaceOrTab),
                                                  morvane::isSpaceOrTab));

  // Every window was processed, extracted and encoded once; windows with segments are counted.
  const auto timings = result->timings();
  const auto windows = static_cast<double>(task->seeks.size());
  EXPECT_EQ(timings.totalAudioProcessingRuns, windows);
  EXPECT_EQ(timings.totalLogmelRuns, windows);
  EXPECT_EQ(timings.totalEncodingRuns, windows);
  EXPECT_LE(timings.totalDecodingWindows, windows);
  // Alignment runs once per decoding window with word timestamps and never without them.
  EXPECT_EQ(timings.totalTimestampAlignmentRuns,
            c.options.wordTimestamps ? timings.totalDecodingWindows : 0);
  // If no window was visited, the loop and prediction counts are not checked.
  if (windows > 0) {
    EXPECT_GT(timings.totalDecodingLoops, 0);
    EXPECT_GT(timings.decodingPredictions, 0);
    // A firstTokenTime still at the double maximum means no first token was recorded, so it is
    // compared only otherwise.
    if (timings.firstTokenTime < std::numeric_limits<double>::max()) {
      EXPECT_GE(timings.firstTokenTime, timings.pipelineStart);
    }
  }
  EXPECT_GE(timings.fullPipeline, timings.decodingLoop);
  // The decoding loop's time must cover the audio processing, log-mel and encoding times together.
  EXPECT_GE(timings.decodingLoop, timings.audioProcessing + timings.logmels + timings.encoding);
  // Audio before the first clip start is not counted: in the Clips case, 640000 samples / 16000 −
  // 3 gives 37 s.
  const double firstClip = c.options.clipTimestamps.empty() ? 0 : c.options.clipTimestamps[0];
  EXPECT_DOUBLE_EQ(timings.inputAudioSeconds,
                   static_cast<double>(samples.size()) / 16000 - firstClip);
  // Progress is counted in samples, the sum of stop minus start over the clips that
  // prepareSeekClips returns for this audio length.
  int64_t clipSamples = 0;
  for (const auto& [start, stop] : c.options.prepareSeekClips(static_cast<int64_t>(samples.size())))
    clipSamples += stop - start;
  EXPECT_EQ(progress->totalUnitCount(), clipSamples);
  EXPECT_EQ(progress->completedUnitCount(), clipSamples);
  // Window ids count the windows before, less the fallbacks set by the latest window.
  std::lock_guard lock(reports->mutex);
  for (const int64_t id : reports->windowIds) {
    EXPECT_GE(id, -5);
    EXPECT_LT(id, static_cast<int64_t>(windows));
  }
  // With no language given and detection on, some language must be found; otherwise the result
  // carries the given language, or "en" if none was given.
  if (!c.options.language && c.options.detectLanguage) {
    EXPECT_FALSE(result->language().empty());
  } else {
    EXPECT_EQ(result->language(), c.options.language.value_or("en"));
  }
}

// Returns default options with only the clip timestamps set.
DecodingOptions withClips(std::vector<float> clips) {
  DecodingOptions options;
  options.clipTimestamps = std::move(clips);
  return options;
}

// The last lambda names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Runs, TranscriptionEndToEndTest,
    ::testing::Values(
        EndToEndCase{"NoAudio", 0, {}}, EndToEndCase{"HalfASecond", 0.5f, {}},
        EndToEndCase{"FiveSeconds", 5, {.language = "en"}},
        EndToEndCase{"WithoutTimestamps", 12, {.language = "en", .withoutTimestamps = true}},
        EndToEndCase{"WordTimestamps", 12, {.language = "en", .wordTimestamps = true}},
        EndToEndCase{"Clips", 40, withClips({3, 14, 30})},
        EndToEndCase{"MaxWindowSeek", 35, {.language = "en", .maxWindowSeek = 80000}},
        EndToEndCase{"DetectLanguage", 31, {.detectLanguage = true}},
        EndToEndCase{
            "FallbackOnEveryWindow",
            20,
            {.language = "en", .temperatureFallbackCount = 2, .compressionRatioThreshold = 0.5f}},
        EndToEndCase{"FortySecondsOfEverything",
                     40,
                     {.temperatureFallbackCount = 1,
                      .detectLanguage = true,
                      .wordTimestamps = true,
                      .maxWindowSeek = 320000,
                      .clipTimestamps = {1.5f},
                      .compressionRatioThreshold = 1.0f}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace telvari
