// The facade end to end over random-weight models: construction with download, loading once for
// concurrent callers, long audio cut at silences, batches, and language detection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "FacadeTestSupport.h"
#include "Support/Audio/AudioFixtures.h"
#include "Telvari/Core/Audio/AudioProcessor.h"
#include "Telvari/Utilities/Constants.h"
#include "Telvari/Utilities/WhisperError.h"

namespace telvari {
namespace {

namespace fs = std::filesystem;
using morvane::ModelState;
using testing::EngineTestHub;

// Decoded once on first use; static initialization is thread-safe, so concurrent tests can share
// it.
const std::vector<float>& speech() {
  static const std::vector<float> samples =
      AudioProcessor::loadAudioAsFloatArray(testsupport::speechFixture().string());
  return samples;
}

// Short decodings that keep what random weights say: they rarely stop on their own, and every
// token they pick is unlikely.
DecodingOptions quickOptions() {
  DecodingOptions options;
  // At most 8 tokens per window keeps runs short, because random weights seldom emit an end token.
  options.sampleLength = 8;
  // No temperature fallback and no thresholds, so a low-probability decoding is kept as it is
  // rather than retried or dropped.
  options.temperatureFallbackCount = 0;
  options.firstTokenLogProbThreshold.reset();
  options.logProbThreshold.reset();
  options.noSpeechThreshold.reset();
  options.compressionRatioThreshold.reset();
  return options;
}

TEST(WholeEngineTest, DownloadsLoadsAndTranscribesFromTheTestHub) {
  EngineTestHub hub;
  hub.addModelFolder("dereridide/telvari-coreml", "openai_whisper-base");
  hub.addModelFolder("dereridide/telvari-coreml", "openai_whisper-tiny");
  hub.addTokenizer("openai/whisper-base");
  // With download and load both on, create fetches the model and tokenizer from the hub and loads
  // them before returning.
  const TelvariConfig config = {.model = "base",
                                .downloadBase = hub.cache(),
                                .modelEndpoint = hub.endpoint(),
                                .verbose = false,
                                .load = true,
                                .download = true};
  const auto facade = Telvari::create(config);
  EXPECT_EQ(facade->modelState(), ModelState::loaded);
  // Of the two folders on the hub, only the base variant's folder is picked.
  EXPECT_EQ(facade->modelFolder(),
            hub.cache() / "models/dereridide/telvari-coreml/openai_whisper-base");
  // The tokenizer is saved in the cache under models/openai/whisper-base.
  EXPECT_TRUE(fs::exists(hub.cache() / "models/openai/whisper-base/tokenizer.json"));

  const auto results = facade->transcribe(speech(), quickOptions());
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]->language(), "en");
  // Requests to the repo show the model came from the hub and not from a local copy.
  EXPECT_GT(hub.requestsFor("dereridide/telvari-coreml"), 0);
}

TEST(WholeEngineTest, ConcurrentTranscriptionsOfAnUnloadedFacadeLoadOnce) {
  EngineTestHub hub;
  TelvariConfig config = testing::localConfig();
  config.load = false;
  const auto facade = Telvari::create<testing::CountingLoads>(config);
  // The first 3 s of the speech at 16000 samples per second.
  const std::vector<float> audio(speech().begin(), speech().begin() + 3 * 16000);
  std::vector<std::string> texts(2);
  {
    // The vector is declared inside the block so that leaving the block joins both threads before
    // the checks below run.
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < texts.size(); ++i) {
      threads.emplace_back([&, i] {
        try {
          texts[i] = facade->transcribe(audio, quickOptions()).at(0)->text();
        } catch (const std::exception& error) {
          ADD_FAILURE() << error.what();
        }
      });
    }
  }
  EXPECT_EQ(facade->loads, 1);
  // Same audio and same options on both threads give the same text from the single shared load.
  EXPECT_EQ(texts[0], texts[1]);
  EXPECT_EQ(facade->modelState(), ModelState::loaded);
}

class LoadedModelTest : public ::testing::Test {
 protected:
  // One loaded facade is created for the whole suite and shared by its tests; hub_ is still made
  // fresh for each test.
  static void SetUpTestSuite() { facade_ = Telvari::create(testing::localConfig()); }
  static void TearDownTestSuite() { facade_.reset(); }

  EngineTestHub hub_;
  static std::shared_ptr<Telvari> facade_;
};
std::shared_ptr<Telvari> LoadedModelTest::facade_;

TEST_F(LoadedModelTest, LongAudioIsCutInItsPausesAndKeepsOneTimeLine) {
  // Copies of the speech with 1.5 s of silence after each, three minutes in all.
  std::vector<float> audio;
  std::vector<std::pair<int64_t, int64_t>> pauses;
  // Loops until the audio is at least 180 s long; each round appends the speech and then 24000
  // zero samples (1.5 s).
  while (audio.size() < 180 * 16000) {
    audio.insert(audio.end(), speech().begin(), speech().end());
    // Recorded before the silence is appended, so a pause runs from the end of the speech copy to
    // 24000 samples later, both ends inclusive.
    pauses.emplace_back(audio.size(), audio.size() + 24000);
    audio.resize(audio.size() + 24000, 0.0f);
  }
  DecodingOptions options = quickOptions();
  options.chunkingStrategy = ChunkingStrategy::vad;
  options.wordTimestamps = true;
  options.concurrentWorkerCount = 4;
  const auto results = facade_->transcribe(audio, options);

  // Three minutes of audio must come back as at least six results, that is, several cuts.
  ASSERT_GE(results.size(), 6u);
  EXPECT_EQ(results[0]->seekTime(), 0.0f);
  float previousSeek = -1;
  float previousTime = 0;
  for (const auto& result : results) {
    ASSERT_TRUE(result->seekTime());
    const float seekTime = *result->seekTime();
    EXPECT_GT(seekTime, previousSeek);
    previousSeek = seekTime;
    // A cut time in seconds becomes a sample index; for example, 12.5 s gives 200000.
    const auto cut = static_cast<int64_t>(std::lround(seekTime * 16000));
    // The first result starts at 0; every later cut must land inside one of the recorded silences.
    const bool inPause = cut == 0 || std::any_of(pauses.begin(), pauses.end(), [&](auto pause) {
                           return cut >= pause.first && cut <= pause.second;
                         });
    EXPECT_TRUE(inPause) << "cut at " << seekTime << " s";
    for (const auto& segment : result->segments()) {
      EXPECT_GE(segment.start, seekTime);
      // Segment starts never go backwards across results, so all results share one timeline.
      EXPECT_GE(segment.start, previousTime);
      EXPECT_GE(segment.end, segment.start);
      previousTime = segment.start;
      for (const auto& word : segment.words.value_or(std::vector<WordTiming>{})) {
        EXPECT_GE(word.start, seekTime);
        EXPECT_GE(word.end, word.start);
      }
    }
  }
}

// The last window of an array is padded to 30 s, and random weights point timestamps anywhere in
// it: an array taken whole (not cut in pieces) reports no time past its own end either.
TEST_F(LoadedModelTest, TheDirectRoadKeepsTimesWithinTheArray) {
  struct DirectCase {
    const char* name;
    size_t samples;
    bool wordTimestamps;
  };
  // 192000 and 640000 samples are 12 s and 40 s at 16000 per second; the 40 s array spans more
  // than one window.
  const DirectCase cases[] = {{"twelveSeconds", 192000, false},
                              {"twelveSecondsWithWords", 192000, true},
                              {"fortySeconds", 640000, false},
                              {"fortySecondsWithWords", 640000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> audio(c.samples);
    // The speech is repeated with modulo until the requested length is filled.
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = speech()[i % speech().size()];
    DecodingOptions options = quickOptions();
    // Longer decodings than quickOptions gives produce more timestamps to check against the
    // array's end.
    options.sampleLength = 24;
    options.wordTimestamps = c.wordTimestamps;
    std::vector<TranscriptionSegment> told;
    const auto results = facade_->transcribe(
        audio, options, nullptr, [&](const std::vector<TranscriptionSegment>& segments) {
          told.insert(told.end(), segments.begin(), segments.end());
        });
    ASSERT_EQ(results.size(), 1u);
    const auto segments = results[0]->segments();
    ASSERT_FALSE(segments.empty());
    // The segments passed to the callback, gathered in order, must equal the segments in the final
    // result.
    EXPECT_EQ(told, segments);
    const float end = static_cast<float>(c.samples) / 16000.0f;
    for (const auto& segment : segments) {
      EXPECT_LE(segment.start, segment.end);
      EXPECT_LE(segment.end, end);
      for (const auto& word : segment.words.value_or(std::vector<WordTiming>{})) {
        EXPECT_LE(word.start, word.end);
        EXPECT_LE(word.end, end);
      }
    }
  }
}

struct BatchSize {
  int arrays;
  int workers;
};

class RealBatchTest : public LoadedModelTest, public ::testing::WithParamInterface<BatchSize> {
 protected:
  // Pieces of the speech of 1 to 3 s, each starting elsewhere.
  static std::vector<std::vector<float>> pieces(int count) {
    std::vector<std::vector<float>> arrays;
    for (int i = 0; i < count; ++i) {
      const auto start = speech().begin() + (i * 4001) % (8 * 16000);
      arrays.emplace_back(start, start + 16000 + (i % 3) * 16000);
    }
    return arrays;
  }
  // What each piece gives alone, computed once.
  static const std::vector<std::string>& aloneTexts() {
    // pieces(n)[i] depends only on i, so these 40 texts also serve the 1- and 7-array cases.
    static const std::vector<std::string> texts = [] {
      std::vector<std::string> result;
      for (const auto& piece : pieces(40))
        result.push_back(facade_->transcribe(piece, quickOptions()).at(0)->text());
      return result;
    }();
    return texts;
  }
};

TEST_P(RealBatchTest, OneOutcomePerArrayInOrderWithTheTextsOfSingleRuns) {
  DecodingOptions options = quickOptions();
  options.concurrentWorkerCount = GetParam().workers;
  const auto arrays = pieces(GetParam().arrays);
  // Returns one entry per input array; each entry holds either that array's results or its
  // failure.
  const auto outcomes = facade_->transcribeWithResults(arrays, options);
  ASSERT_EQ(outcomes.size(), arrays.size());
  for (size_t i = 0; i < outcomes.size(); ++i) {
    ASSERT_TRUE(std::holds_alternative<TranscriptionResults>(outcomes[i])) << i;
    // Batching with any number of workers must give each array the same text as a run on its own,
    // in the input order.
    EXPECT_EQ(std::get<TranscriptionResults>(outcomes[i]).at(0)->text(), aloneTexts()[i]) << i;
  }
}

// Every combination of 1, 7 and 40 arrays with 1, 4 and 16 workers, with names such as 7ArraysBy4.
INSTANTIATE_TEST_SUITE_P(Table, RealBatchTest,
                         ::testing::Values(BatchSize{1, 1}, BatchSize{1, 4}, BatchSize{1, 16},
                                           BatchSize{7, 1}, BatchSize{7, 4}, BatchSize{7, 16},
                                           BatchSize{40, 1}, BatchSize{40, 4}, BatchSize{40, 16}),
                         [](const auto& info) {
                           return std::to_string(info.param.arrays) + "ArraysBy" +
                                  std::to_string(info.param.workers);
                         });

TEST_F(LoadedModelTest, DetectsALanguageOfTheTableInFilesAndArrays) {
  const auto fromFile = facade_->detectLanguage(testsupport::speechFixture().string());
  const auto fromArray = facade_->detectLangauge(speech());
  for (const auto& detection : {fromFile, fromArray}) {
    EXPECT_TRUE(Constants::languageCodes().contains(detection.language)) << detection.language;
    // Each detection comes with probabilities that include the chosen language.
    EXPECT_FALSE(detection.langProbs.empty());
    EXPECT_TRUE(detection.langProbs.contains(detection.language));
  }
  // The file is judged on its first 30 s, summed to mono like the array.
  EXPECT_EQ(fromFile.language, fromArray.language);
}

TEST_F(LoadedModelTest, AMissingFileNamesThePathAsGiven) {
  try {
    facade_->detectLanguage("no/such/file.flac");
    FAIL() << "detected";
  } catch (const WhisperError& error) {
    EXPECT_EQ(error.kind(), WhisperError::Case::loadAudioFailed);
    // The path in the message is the string as passed, not a resolved path.
    EXPECT_EQ(error.message(), "Resource path does not exist no/such/file.flac");
  }
}

TEST(EnglishModelTest, LanguageDetectionIsRefusedBeforeAnyAudioIsRead) {
  EngineTestHub hub;
  const fs::path folder = hub.temporary() / "english";
  // 51864 tokens makes an English-only model, which does not support language detection.
  testing::makeModelFolder(folder, 51864);
  testing::copyTokenizer(folder);
  const auto facade = Telvari::create(testing::localConfig(folder));
  try {
    // Even an empty array gets the model's refusal (decodingFailed) rather than an audio error,
    // because the model check comes first.
    facade->detectLangauge({});  // no audio at all: refused before it matters
    FAIL() << "detected";
  } catch (const WhisperError& error) {
    EXPECT_EQ(error.kind(), WhisperError::Case::decodingFailed);
    EXPECT_EQ(error.message(), "Language detection not supported for this model");
  }
}

}  // namespace
}  // namespace telvari
