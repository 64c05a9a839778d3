/*
 * Tests how the Telvari facade prewarms, loads and unloads its models, and which model states it
 * passes through on the way. The fixture builds each facade with loading turned off and its
 * tokenizer folder set to the hub's cache, then attaches a StateRecorder so that only the states
 * caused by the test are seen. modelCopy gives a writable copy of the shared model folder without
 * tokenizer files, so tests can remove or edit files and control where the tokenizer is found. Two
 * small test doubles stand in for pipeline stages: an encoder that only records where it is asked
 * to load from, and a feature extractor that has no model.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "FacadeTestSupport.h"
#include "Telvari/Core/AudioEncoder.h"
#include "Telvari/Core/Text/WhisperTokenizerWrapper.h"
#include "Telvari/Core/TextDecoder.h"
#include "Telvari/Utilities/WhisperError.h"
#include "Utilities/LogCapture.h"

namespace telvari {
namespace {

namespace fs = std::filesystem;
using morvane::Logging;
using morvane::ModelState;
using ::testing::Contains;
using testing::EngineTestHub;
using ::testing::HasSubstr;
using testing::SharedModelFolder;
using testing::StateRecorder;

// An audio encoder that only notes where it was asked to load from.
class RecordingEncoder : public AudioEncoder {
 public:
  // Records the path and loads nothing, so a test can check which file was chosen without having a
  // real encoder model there.
  void loadModel(const fs::path& at, platform::ml::MLComputeUnits, bool) override {
    urls.push_back(at);
  }
  // Paths in call order, one per loadModel call.
  std::vector<fs::path> urls;
};

// A feature stage without a model of its own: loading passes it by.
class PlainFeatureExtractor : public FeatureExtracting {
 public:
  // Fixed answers; logMelSpectrogram returns null, so this stage suits only tests that compute no
  // features, such as the unload test.
  std::optional<std::int64_t> melCount() const override { return 80; }
  std::optional<std::int64_t> windowSamples() const override { return 480000; }
  std::shared_ptr<FeatureExtractorOutputType> logMelSpectrogram(
      std::shared_ptr<platform::ml::MLMultiArray>) const override {
    return nullptr;
  }
};

class ModelLoadingTest : public ::testing::Test {
 protected:
  std::shared_ptr<Telvari> unloadedFacade(TelvariConfig config = testing::localConfig()) {
    // Turned off so that create does not load anything and each test starts the loading itself.
    config.load = false;
    // Makes the hub cache the tokenizer folder; TokenizerPlaceTest searches under it first.
    config.tokenizerFolder = hub_.cache();
    auto facade = Telvari::create(config);
    // Attached after creation, so recorder_.states() begins with the first state the test itself
    // causes.
    recorder_.attach(*facade);
    return facade;
  }
  // A copy of the shared model folder without the tokenizer, open to changes.
  fs::path modelCopy(const std::string& name = "model") const {
    // Each call with the same name copies into the same folder under the hub's temporary
    // directory.
    const fs::path folder = hub_.temporary() / name;
    fs::create_directories(folder);
    for (const char* model : {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc",
                              "TextDecoder.mlmodelc", "config.json"}) {
      // Recursive, because the .mlmodelc entries are directories; config.json is copied as a
      // single file.
      fs::copy(SharedModelFolder::path() / model, folder / model, fs::copy_options::recursive);
    }
    return folder;
  }

  EngineTestHub hub_;
  StateRecorder recorder_;
};

// Prewarming fills its own timings and leaves modelLoading at zero; the later load then adds both
// passes to modelLoading.
TEST_F(ModelLoadingTest, PrewarmThenLoadCountsBothPassesAsLoading) {
  auto facade = unloadedFacade();
  facade->prewarmModels();
  const auto decoder = std::dynamic_pointer_cast<TextDecoder>(facade->textDecoder());
  EXPECT_FALSE(decoder->model());  // prewarming keeps nothing
  const auto prewarmed = facade->currentTimings();
  EXPECT_GT(prewarmed.prewarmLoadTime, 0);
  EXPECT_GT(prewarmed.decoderSpecializationTime, 0);
  EXPECT_GT(prewarmed.encoderSpecializationTime, 0);
  // Prewarming alone does not count toward modelLoading.
  EXPECT_EQ(prewarmed.modelLoading, 0);

  facade->loadModels(false);
  const auto loaded = facade->currentTimings();
  EXPECT_EQ(recorder_.states(),
            (std::vector<ModelState>{ModelState::prewarming, ModelState::prewarmed,
                                     ModelState::loading, ModelState::loaded}));
  // Only the real load keeps a decoder model.
  ASSERT_TRUE(decoder->model());
  // The default decoder is on a half-precision unit, which its cross-attention makes use of.
  EXPECT_EQ(decoder->model()->configuration().computeUnits,
            platform::ml::MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_GT(loaded.decoderLoadTime, 0);
  EXPECT_GT(loaded.tokenizerLoadTime, 0);
  // The total covers at least the prewarm pass and the decoder load, and more besides, so it is
  // strictly greater than their sum.
  EXPECT_GT(loaded.modelLoading, loaded.prewarmLoadTime + loaded.decoderLoadTime);
  // The shared folder's model is taken for the multilingual base variant (see VocabularyTest).
  EXPECT_EQ(facade->modelVariant(), ModelVariant::base);
}

TEST_F(ModelLoadingTest, AModelPackageStandsInForACompiledModel) {
  const fs::path folder = modelCopy();
  // With the compiled encoder gone, only the package written below is left for the encoder.
  fs::remove_all(folder / "AudioEncoder.mlmodelc");
  const fs::path package = folder / "AudioEncoder.mlpackage/Data/com.apple.CoreML/model.mlmodel";
  // Placeholder content is enough, because RecordingEncoder never reads the file.
  morvane::testing::writeFile(package, "package");
  auto encoder = std::make_shared<RecordingEncoder>();
  TelvariConfig config = testing::localConfig(folder);
  config.audioEncoder = encoder;
  unloadedFacade(config)->prewarmModels();
  // The encoder is given the model file inside the package, not the package directory.
  EXPECT_EQ(encoder->urls, std::vector<fs::path>{package});
  // Prewarming completes, because the recording encoder loads nothing and so cannot fail.
  EXPECT_EQ(recorder_.states().back(), ModelState::prewarmed);
}

// removed lists the entries deleted from the model copy; reported is the single entry the error
// must name.
struct MissingCase {
  const char* name;
  std::vector<const char*> removed;
  const char* reported;
};

class MissingModelTest : public ModelLoadingTest,
                         public ::testing::WithParamInterface<MissingCase> {};

// Even when several files are missing, the error names only one; after the failure the state stays
// at loading, without rolling back.
TEST_P(MissingModelTest, NamesTheFirstMissingModelAndStaysLoading) {
  const fs::path folder = modelCopy();
  for (const char* name : GetParam().removed) fs::remove_all(folder / name);
  auto facade = unloadedFacade(testing::localConfig(folder));
  try {
    facade->loadModels(false);
    FAIL() << "loaded";
  } catch (const WhisperError& error) {
    EXPECT_EQ(error.kind(), WhisperError::Case::modelsUnavailable);
    EXPECT_EQ(error.message(),
              "Model file not found at " + (folder / GetParam().reported).string());
  }
  // A failed load leaves the state at loading, not at unloaded.
  EXPECT_EQ(facade->modelState(), ModelState::loading);
}

// From the cases, the files are checked in the order MelSpectrogram, AudioEncoder, TextDecoder:
// removing the decoder and the encoder reports the encoder, and removing the decoder and the mel
// model reports the mel model.
INSTANTIATE_TEST_SUITE_P(
    Table, MissingModelTest,
    ::testing::Values(MissingCase{"textDecoder", {"TextDecoder.mlmodelc"}, "TextDecoder.mlmodelc"},
                      MissingCase{"encoderBeforeDecoder",
                                  {"TextDecoder.mlmodelc", "AudioEncoder.mlmodelc"},
                                  "AudioEncoder.mlmodelc"},
                      MissingCase{"melFirst",
                                  {"TextDecoder.mlmodelc", "MelSpectrogram.mlmodelc"},
                                  "MelSpectrogram.mlmodelc"}),
    [](const auto& info) { return std::string(info.param.name); });

// A text decoder made for encoder outputs of another length than the audio encoder's would fail
// at every transcription: the models are refused when they load.
TEST_F(ModelLoadingTest, ADecoderForAnotherEncoderLengthIsRefusedAtLoad) {
  const fs::path folder = modelCopy();
  const fs::path manifestPath = folder / "TextDecoder.mlmodelc/model.json";
  auto manifest = nlohmann::json::parse(std::ifstream(manifestPath));
  // The decoder's declared encoder length and the last dimension of both features that depend on
  // it are set to 3000. The encoder still produces 1500 positions, so the only mismatch is between
  // the two models.
  manifest["hyperparameters"]["encoder_length"] = 3000;
  for (const char* side : {"inputs", "outputs"}) {
    for (auto& feature : manifest[side]) {
      if (feature["name"] == "encoder_output_embeds" ||
          feature["name"] == "alignment_heads_weights")
        feature["shape"].back() = 3000;
    }
  }
  // Written back into the copy, so the shared folder is never changed.
  std::ofstream(manifestPath) << manifest.dump();
  auto facade = unloadedFacade(testing::localConfig(folder));
  try {
    facade->loadModels(/*prewarmMode=*/false);
    ADD_FAILURE() << "loaded";
  } catch (const WhisperError& error) {
    EXPECT_EQ(error.kind(), WhisperError::Case::modelsUnavailable);
    EXPECT_THAT(error.message(),
                HasSubstr("The text decoder reads encoder outputs of 3000 positions"));
    EXPECT_THAT(error.message(), HasSubstr("the audio encoder makes 1500"));
  }
  // Only checks that the state is not loaded, so the test does not depend on the state the failure
  // leaves behind.
  EXPECT_NE(facade->modelState(), ModelState::loaded);
}

TEST_F(ModelLoadingTest, WithoutAFolderTheStateStaysPrewarming) {
  TelvariConfig config = testing::localConfig();
  // With no model folder, prewarming throws before leaving the prewarming state.
  config.modelFolder.reset();
  auto facade = unloadedFacade(config);
  EXPECT_THROW(facade->prewarmModels(), WhisperError);
  EXPECT_EQ(facade->modelState(), ModelState::prewarming);
}

// vocabularySize alone decides the expected result: 51864 gives an English-only base model, 51865
// a multilingual base model, and 51866 large-v3.
struct VocabularyCase {
  const char* name;
  int vocabularySize;
  bool multilingual;
  ModelVariant variant;
};

class VocabularyTest : public ModelLoadingTest,
                       public ::testing::WithParamInterface<VocabularyCase> {};

TEST_P(VocabularyTest, TheVocabularyTellsWhetherTheModelIsMultilingual) {
  const fs::path folder = hub_.temporary() / "model";
  // Builds a model folder whose decoder has the given vocabulary size, then puts a tokenizer
  // beside it so loading can finish.
  testing::makeModelFolder(folder, GetParam().vocabularySize);
  testing::copyTokenizer(folder);
  auto facade = unloadedFacade(testing::localConfig(folder));
  facade->loadModels(false);
  EXPECT_EQ(facade->textDecoder()->isModelMultilingual(), GetParam().multilingual);
  EXPECT_EQ(facade->modelVariant(), GetParam().variant);
}

INSTANTIATE_TEST_SUITE_P(
    Table, VocabularyTest,
    ::testing::Values(VocabularyCase{"english", 51864, false, ModelVariant::baseEn},
                      VocabularyCase{"multilingual", 51865, true, ModelVariant::base},
                      VocabularyCase{"largeV3", 51866, true, ModelVariant::largev3}),
    [](const auto& info) { return std::string(info.param.name); });

struct TokenizerPlaceCase {
  const char* name;
  bool inHubCache;         // <tokenizer folder>/models/openai/whisper-base
  bool inTokenizerFolder;  // the tokenizer folder itself
  bool inModelFolder;
  bool inModelHubCache;  // <model folder>/models/openai/whisper-base
  const char* expected;  // which of the four, or "download"
};

class TokenizerPlaceTest : public ModelLoadingTest,
                           public ::testing::WithParamInterface<TokenizerPlaceCase> {};

TEST_P(TokenizerPlaceTest, SearchesTheFourPlacesInOrderAndDownloadsLast) {
  const auto& param = GetParam();
  const fs::path model = modelCopy();
  // "download" has the same path as "hubCache": a downloaded tokenizer is stored where the first
  // search place looks.
  const std::map<std::string, fs::path> places = {
      {"hubCache", hub_.cache() / "models/openai/whisper-base"},
      {"tokenizerFolder", hub_.cache()},
      {"modelFolder", model},
      {"modelHubCache", model / "models/openai/whisper-base"},
      {"download", hub_.cache() / "models/openai/whisper-base"}};
  if (param.inHubCache) testing::copyTokenizer(places.at("hubCache"));
  if (param.inTokenizerFolder) testing::copyTokenizer(places.at("tokenizerFolder"));
  if (param.inModelFolder) testing::copyTokenizer(places.at("modelFolder"));
  if (param.inModelHubCache) testing::copyTokenizer(places.at("modelHubCache"));
  // The hub always offers the tokenizer, so a request to it shows that no local copy was used.
  hub_.addTokenizer("openai/whisper-base");

  auto facade = unloadedFacade(testing::localConfig(model));
  facade->loadModels(false);
  const auto tokenizer =
      std::dynamic_pointer_cast<const WhisperTokenizerWrapper>(facade->tokenizer());
  ASSERT_TRUE(tokenizer);
  EXPECT_EQ(tokenizer->tokenizerFolder(), places.at(param.expected));
  // Requests are expected exactly when none of the four local places holds a tokenizer.
  EXPECT_EQ(hub_.requestsFor("openai/whisper-base") > 0, std::string(param.expected) == "download");
}

// Each case removes the place the previous case found, so the next place in the order has to win.
INSTANTIATE_TEST_SUITE_P(
    Table, TokenizerPlaceTest,
    ::testing::Values(
        TokenizerPlaceCase{"hubCacheFirst", true, true, true, true, "hubCache"},
        TokenizerPlaceCase{"thenTokenizerFolder", false, true, true, true, "tokenizerFolder"},
        TokenizerPlaceCase{"thenModelFolder", false, false, true, true, "modelFolder"},
        TokenizerPlaceCase{"thenModelHubCache", false, false, false, true, "modelHubCache"},
        TokenizerPlaceCase{"downloadLast", false, false, false, false, "download"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelLoadingTest, ACorruptLocalTokenizerIsReplacedByTheVariantsDownload) {
  const fs::path model = modelCopy();
  // Broken JSON in the model folder, which is the third place searched, makes loading that copy
  // fail.
  morvane::testing::writeFile(model / "tokenizer.json", "{ broken");
  morvane::testing::writeFile(model / "tokenizer_config.json", "{}");
  hub_.addTokenizer("openai/whisper-base");
  auto facade = unloadedFacade(testing::localConfig(model));
  // Capture starts after the facade exists, so only lines logged during loading are checked.
  LogCapture log(Logging::LogLevel::debug);
  facade->loadModels(false);
  EXPECT_TRUE(facade->tokenizer());
  EXPECT_GT(hub_.requestsFor("openai/whisper-base"), 0);
  // The local failure is logged, and loading then falls back to downloading the variant's
  // tokenizer instead of failing.
  EXPECT_THAT(log.lines(), Contains(HasSubstr("Error loading local tokenizer: ")));
}

TEST_F(ModelLoadingTest, AFailedTokenizerDownloadLeavesTheStateLoading) {
  // The model copy has no tokenizer and the hub has none to serve, so every place fails.
  auto facade = unloadedFacade(testing::localConfig(modelCopy()));  // the hub serves no tokenizer
  EXPECT_ANY_THROW(facade->loadModels(false));
  EXPECT_EQ(facade->modelState(), ModelState::loading);
  EXPECT_FALSE(facade->tokenizer());
  // A failed tokenizer load leaves no tokenizer on either the facade or the decoder.
  EXPECT_FALSE(facade->textDecoder()->tokenizer());
}

TEST_F(ModelLoadingTest, ASecondPassLoadsTheModelsButKeepsTheTokenizer) {
  auto facade = unloadedFacade();
  facade->loadModels(false);
  const auto tokenizer = facade->tokenizer();
  const auto decoder = std::dynamic_pointer_cast<TextDecoder>(facade->textDecoder());
  const auto firstModel = decoder->model();
  LogCapture log(Logging::LogLevel::debug);
  facade->loadModels(false);
  // The second pass creates a new decoder model object.
  EXPECT_NE(decoder->model(), firstModel);
  // The same tokenizer object is kept, and the log shows its load was skipped.
  EXPECT_EQ(facade->tokenizer(), tokenizer);
  EXPECT_THAT(log.lines(), Contains("Tokenizer already exists on Telvari, skipping load"));
}

TEST_F(ModelLoadingTest, UnloadingKeepsTokenizerVariantAndTimings) {
  TelvariConfig config = testing::localConfig();
  // The feature stage has no model, so after unloading only the encoder and decoder are checked
  // for a model.
  config.featureExtractor = std::make_shared<PlainFeatureExtractor>();
  auto facade = unloadedFacade(config);
  facade->loadModels(false);
  const auto timings = facade->currentTimings();
  facade->unloadModels();
  EXPECT_EQ(recorder_.states(),
            (std::vector<ModelState>{ModelState::loading, ModelState::loaded, ModelState::unloading,
                                     ModelState::unloaded}));
  EXPECT_FALSE(std::dynamic_pointer_cast<TextDecoder>(facade->textDecoder())->model());
  EXPECT_FALSE(std::dynamic_pointer_cast<AudioEncoder>(facade->audioEncoder())->model());
  EXPECT_TRUE(facade->tokenizer());
  EXPECT_EQ(facade->modelVariant(), ModelVariant::base);
  // Unloading keeps the timings; only clearState resets modelLoading to zero.
  EXPECT_EQ(facade->currentTimings().modelLoading, timings.modelLoading);

  facade->clearState();
  EXPECT_EQ(facade->currentTimings().modelLoading, 0);
}

// unloadModels changes state even when nothing was loaded.
TEST_F(ModelLoadingTest, UnloadingWhatWasNeverLoadedStillPassesBothStates) {
  auto facade = unloadedFacade();
  facade->unloadModels();
  EXPECT_EQ(recorder_.states(),
            (std::vector<ModelState>{ModelState::unloading, ModelState::unloaded}));
}

// Four threads call detection on an unloaded facade; each call has to wait for the models, but
// CountingLoads must see exactly one load.
TEST_F(ModelLoadingTest, ConcurrentLoadersWaitForOneLoad) {
  TelvariConfig config = testing::localConfig();
  config.load = false;
  auto facade = Telvari::create<testing::CountingLoads>(config);
  std::vector<std::jthread> threads;
  std::atomic<int> detected = 0;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      try {
        // 16000 zero samples, which is one second at the rate these tests use (seconds times
        // 16000).
        facade->detectLangauge(std::vector<float>(16000, 0.0f));
        ++detected;
      } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
      }
    });
  }
  // Clearing the vector joins every jthread, so the checks below run only after all four calls
  // have returned.
  threads.clear();
  EXPECT_EQ(detected, 4);
  EXPECT_EQ(facade->loads, 1);
  EXPECT_EQ(facade->modelState(), ModelState::loaded);
}

}  // namespace
}  // namespace telvari
