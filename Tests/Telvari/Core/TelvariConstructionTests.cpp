/*
 * Tests how Telvari::create follows its configuration: which model folder it adopts, whether it
 * prewarms and loads, and which state changes it reports. It also covers the errors for a load
 * without a folder and for a failed download, and the device's default model from a repository
 * table or the built-in one. The process-wide log level is checked too, along with which
 * components and folders the facade ends up with. Fixtures serve a model repository and a
 * tokenizer from a local test hub, point downloads at that hub's cache, and tell from its request
 * list whether the network was used.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "FacadeTestSupport.h"
#include "MorvaneCore/Tokenizers/AutoTokenizerWrapper.h"
#include "Telvari/Core/Text/SuppressTokensFilter.h"
#include "Telvari/Core/Text/WhisperTokenizer.h"
#include "Telvari/Core/Text/WhisperTokenizerWrapper.h"
#include "Telvari/Core/TextDecoder.h"
#include "Telvari/Utilities/WhisperError.h"
#include "Utilities/LogCapture.h"

namespace telvari {
namespace {

namespace fs = std::filesystem;
using morvane::Logging;
using morvane::ModelState;
using testing::EngineTestHub;
using testing::SharedModelFolder;
using testing::StateRecorder;

// Repository the hub serves, which is also part of the path of every downloaded folder below.
constexpr const char* kRepo = "dereridide/telvari-coreml";

// Reports its state changes from the start of construction on.
class ObservedTelvari : public Telvari {
 public:
  // attach runs in the body, after the Telvari base constructor has returned;
  // Telvari::create<ObservedTelvari> hands the recorder through to this constructor.
  ObservedTelvari(const TelvariConfig& config, StateRecorder& recorder) : Telvari(config) {
    recorder.attach(*this);
  }
};

class ConstructionTest : public ::testing::Test {
 protected:
  // Only the base model folder and its tokenizer exist on the hub, so asking for any other model
  // fails to download.
  ConstructionTest() {
    hub_.addModelFolder(kRepo, "openai_whisper-base");
    hub_.addTokenizer("openai/whisper-base");
  }
  // Downloads go to the test's own cache, from the test hub.
  TelvariConfig config() const {
    // The local configuration is kept, except that downloads go to the hub's cache and endpoint.
    TelvariConfig config = testing::localConfig();
    config.downloadBase = hub_.cache();
    config.modelEndpoint = hub_.endpoint();
    return config;
  }
  // Where the base model lands once downloaded: cache, then "models", then repository, then model
  // folder name.
  fs::path downloadedFolder() const {
    return hub_.cache() / "models" / kRepo / "openai_whisper-base";
  }

  EngineTestHub hub_;
};

struct SwitchCase {
  const char* name;
  bool folder;
  bool download;
  std::optional<bool> load;
  std::optional<bool> prewarm;
  std::vector<ModelState> states;  // reported during construction
  const char* expectedFolder;      // "given", "downloaded" or "" (none)
  bool network;
};

class ConstructionSwitchTest : public ConstructionTest,
                               public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(ConstructionSwitchTest, FollowsTheConfiguration) {
  const auto& param = GetParam();
  TelvariConfig config = this->config();
  // A case without a folder clears the one the local configuration supplies; the "given" cases
  // expect that folder to be SharedModelFolder::path().
  if (!param.folder) config.modelFolder.reset();
  config.model = "base";
  config.download = param.download;
  config.load = param.load;
  config.prewarm = param.prewarm;

  StateRecorder recorder;
  const auto facade = Telvari::create<ObservedTelvari>(config, recorder);

  EXPECT_EQ(recorder.states(), param.states);
  // With no reported state the facade stays unloaded; otherwise it ends in the last state
  // reported.
  const ModelState expectedState =
      param.states.empty() ? ModelState::unloaded : param.states.back();
  EXPECT_EQ(facade->modelState(), expectedState);
  const std::string expected = param.expectedFolder;
  const std::optional<fs::path> folder = expected == "given"        ? SharedModelFolder::path()
                                         : expected == "downloaded" ? downloadedFolder()
                                                                    : std::optional<fs::path>();
  EXPECT_EQ(facade->modelFolder(), folder);
  // The network flag is true exactly when the hub served at least one request.
  EXPECT_EQ(!hub_.server().requests().empty(), param.network);
  // A tokenizer is set only when the model ended up loaded.
  EXPECT_EQ(facade->tokenizer() != nullptr, expectedState == ModelState::loaded);
}

const std::vector<ModelState> kLoad = {ModelState::loading, ModelState::loaded};

// An absent load loads only a given folder, never a downloaded one, and a given folder wins over
// download and sends no request. Prewarming reports prewarming and prewarmed before any load, and
// with neither a folder nor a download nothing is reported and no folder is set.
INSTANTIATE_TEST_SUITE_P(
    Table, ConstructionSwitchTest,
    ::testing::Values(
        SwitchCase{"folderLoadsWhenLoadIsAbsent", true, false, std::nullopt, std::nullopt, kLoad,
                   "given", false},
        SwitchCase{"folderWithLoadFalseStaysUnloaded",
                   true,
                   false,
                   false,
                   std::nullopt,
                   {},
                   "given",
                   false},
        SwitchCase{"folderWinsOverDownload", true, true, false, std::nullopt, {}, "given", false},
        SwitchCase{"downloadedFolderIsNotLoadedWhenLoadIsAbsent",
                   false,
                   true,
                   std::nullopt,
                   std::nullopt,
                   {},
                   "downloaded",
                   true},
        SwitchCase{"downloadedAndLoaded", false, true, true, std::nullopt, kLoad, "downloaded",
                   true},
        SwitchCase{"nothingToDo", false, false, std::nullopt, std::nullopt, {}, "", false},
        SwitchCase{"prewarmThenLoad",
                   true,
                   false,
                   std::nullopt,
                   true,
                   {ModelState::prewarming, ModelState::prewarmed, ModelState::loading,
                    ModelState::loaded},
                   "given",
                   false},
        SwitchCase{"prewarmOnly",
                   true,
                   false,
                   false,
                   true,
                   {ModelState::prewarming, ModelState::prewarmed},
                   "given",
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// Asking to load with the folder cleared fails construction with modelsUnavailable instead of
// leaving an unloaded facade.
TEST_F(ConstructionTest, LoadWithoutAnyFolderFailsConstruction) {
  TelvariConfig config = this->config();
  config.modelFolder.reset();
  config.load = true;
  try {
    Telvari::create(config);
    FAIL() << "constructed";
  } catch (const WhisperError& error) {
    EXPECT_EQ(error.kind(), WhisperError::Case::modelsUnavailable);
    EXPECT_EQ(error.message(), "Model folder is not set.");
  }
}

// With load off, the path is adopted as given, without checking that it exists.
TEST_F(ConstructionTest, AFolderThatDoesNotExistIsAdoptedUnchecked) {
  TelvariConfig config = this->config();
  config.modelFolder = "/no/such/folder";
  config.load = false;
  EXPECT_EQ(Telvari::create(config)->modelFolder(), fs::path("/no/such/folder"));
}

// The hub has no small model, so the download fails; the error names the search pattern and the
// repository that was searched.
TEST_F(ConstructionTest, AFailedDownloadNamesTheModelAndTheCause) {
  TelvariConfig config = this->config();
  config.modelFolder.reset();
  config.download = true;
  config.model = "small";
  try {
    Telvari::create(config);
    FAIL() << "constructed";
  } catch (const WhisperError& error) {
    EXPECT_EQ(error.kind(), WhisperError::Case::modelsUnavailable);
    EXPECT_EQ(error.message(),
              "Model not found. Please check the model or repo name and try again.\n"
              "Error: No models found matching \"*openai*small/*\" in Repo(id: "
              "\"dereridide/telvari-coreml\", type: models)");
  }
}

struct DefaultModelCase {
  const char* name;
  const char* table;  // the repository's model-support file; nullptr: none
  const char* device;
  const char* expectedFolder;
};

class DefaultModelTest : public ConstructionTest,
                         public ::testing::WithParamInterface<DefaultModelCase> {
 protected:
  // The device name override is process-wide, so each case clears it to keep it from reaching
  // later tests.
  ~DefaultModelTest() override { Telvari::overrideDeviceName(std::nullopt); }
};

TEST_P(DefaultModelTest, WithoutAModelTheDevicesDefaultIsDownloaded) {
  hub_.addModelFolder(kRepo, "openai_whisper-tiny");
  if (GetParam().table) hub_.addFile(kRepo, "config.json", GetParam().table);
  Telvari::overrideDeviceName(GetParam().device);
  TelvariConfig config = this->config();
  config.modelFolder.reset();
  config.download = true;
  EXPECT_EQ(Telvari::create(config)->modelFolder(),
            hub_.cache() / "models" / kRepo / GetParam().expectedFolder);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DefaultModelTest,
    ::testing::Values(DefaultModelCase{"repositoryTable",
                                       R"({"name": "remote", "version": "1", "device_support": [
                             {"identifiers": ["TestBox"], "models": {"default":
                             "openai_whisper-tiny", "supported": ["openai_whisper-tiny"]}}]})",
                                       "TestBox1,1", "openai_whisper-tiny"},
                      // The built-in table knows no Linux machine: its default support decides.
                      DefaultModelCase{"builtInTable", nullptr, "TestBox1,1",
                                       "openai_whisper-base"}),
    [](const auto& info) { return std::string(info.param.name); });

struct LogLevelCase {
  const char* name;
  bool verbose;
  Logging::LogLevel level;
  bool debugEnabled;
  bool errorEnabled;
};

class ConstructionLogLevelTest : public ::testing::TestWithParam<LogLevelCase> {
 protected:
  // The log level is shared by the whole process, so each case sets it back to none afterwards.
  ~ConstructionLogLevelTest() override { Logging::updateLogLevel(Logging::LogLevel::none); }
};

// verbose false turns logging off even at info, so debug and error are both disabled; otherwise
// the level sets the floor, with debug enabling both and error enabling only error.
TEST_P(ConstructionLogLevelTest, SetsTheSharedLevel) {
  TelvariConfig config = {
      .verbose = GetParam().verbose, .logLevel = GetParam().level, .download = false};
  Telvari::create(config);
  EXPECT_EQ(Logging::loggingEnabled(Logging::LogLevel::debug), GetParam().debugEnabled);
  EXPECT_EQ(Logging::loggingEnabled(Logging::LogLevel::error), GetParam().errorEnabled);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConstructionLogLevelTest,
    ::testing::Values(LogLevelCase{"quiet", false, Logging::LogLevel::info, false, false},
                      LogLevelCase{"debug", true, Logging::LogLevel::debug, true, true},
                      LogLevelCase{"errorOnly", true, Logging::LogLevel::error, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConstructionFieldsTest, ComponentsAndFoldersComeFromTheConfiguration) {
  const auto own = std::make_shared<SuppressTokensFilter>(std::vector<std::int64_t>{1});
  const auto given = std::make_shared<SuppressTokensFilter>(std::vector<std::int64_t>{2});
  // The same decoder serves both constructions below, so the second construction's change to its
  // filters is seen through it.
  auto decoder = std::make_shared<TextDecoder>();
  decoder->setLogitsFilters(std::vector<std::shared_ptr<LogitsFiltering>>{own});

  TelvariConfig config = {.downloadBase = fs::path("/base"),
                          .textDecoder = decoder,
                          .verbose = false,
                          .download = false};
  auto facade = Telvari::create(config);
  EXPECT_EQ(facade->textDecoder(), decoder);
  EXPECT_EQ(decoder->logitsFilters()->front(), own);  // no list given: the decoder's stays
  // With no tokenizer folder given, the download base is used in its place.
  EXPECT_EQ(facade->tokenizerFolder(), fs::path("/base"));
  // Unset fields take their defaults: the tiny variant, default compute options, summed channels
  // and no voice activity detector.
  EXPECT_EQ(facade->modelVariant(), ModelVariant::tiny);
  EXPECT_EQ(facade->modelCompute(), ModelComputeOptions{});
  EXPECT_EQ(facade->audioInputConfig().channelMode, AudioInputConfig::ChannelMode::sumChannels());
  EXPECT_FALSE(facade->voiceActivityDetector());
  EXPECT_EQ(facade->currentTimings().inputAudioSeconds, 0.001);

  // Now a filter list is given and the same decoder is reused, so construction replaces its list
  // with exactly the given filter.
  config.logitsFilters = std::vector<std::shared_ptr<LogitsFiltering>>{given};
  config.tokenizerFolder = fs::path("/tokenizers");
  facade = Telvari::create(config);
  EXPECT_EQ(decoder->logitsFilters()->size(), 1u);
  EXPECT_EQ(decoder->logitsFilters()->front(), given);
  EXPECT_EQ(facade->tokenizerFolder(), fs::path("/tokenizers"));
}

TEST(ConstructionFieldsTest, EveryStateAssignmentIsReportedAndTheTokenizerIsShared) {
  auto facade = Telvari::create(TelvariConfig{.verbose = false, .download = false});
  StateRecorder recorder;
  recorder.attach(*facade);
  // Setting the same state twice reports both assignments; each change pairs the old state with
  // the new one, and the first old state is unloaded.
  facade->setModelState(ModelState::loaded);
  facade->setModelState(ModelState::loaded);
  using Change = std::pair<std::optional<ModelState>, ModelState>;
  EXPECT_EQ(recorder.changes(), (std::vector<Change>{{ModelState::unloaded, ModelState::loaded},
                                                     {ModelState::loaded, ModelState::loaded}}));

  auto tokenizer = std::make_shared<WhisperTokenizerWrapper>(
      morvane::AutoTokenizerWrapper::from(testing::tokenizerFixture(), morvane::HubApiWrapper(),
                                          true),
      std::nullopt);
  // setTokenizer passes the tokenizer to the facade's text decoder, and passing nullptr clears it
  // there as well.
  facade->setTokenizer(tokenizer);
  EXPECT_EQ(facade->textDecoder()->tokenizer(), tokenizer);
  facade->setTokenizer(nullptr);
  EXPECT_EQ(facade->textDecoder()->tokenizer(), nullptr);
}

}  // namespace
}  // namespace telvari
