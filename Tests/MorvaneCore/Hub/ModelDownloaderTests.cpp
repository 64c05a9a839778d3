/*
 * Tests the model downloader against a local hub server that serves a shared set of model
 * repositories. resolveModel is checked in order: a model folder given or configured, then the
 * cache, then a download, with state callbacks at each step. resolveRepo must find every pattern
 * locally, and an interrupted transfer must resume from its partial file. Unavailable models raise
 * ModelDownloaderError with modelUnavailable, while hub failures pass through as HubClientError.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "HubTestSupport.h"
#include "ModelRepoSupport.h"
#include "MorvaneCore/Hub/FileManagerExtensions.h"
#include "MorvaneCore/Hub/HubClientError.h"
#include "MorvaneCore/Hub/ModelDownloader.h"
#include "MorvaneCore/Hub/ModelDownloaderError.h"
#include "Platform/ML/MLModel.h"
#include "Support/Net/HubTestServer.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using testing::kModelRepo;
using testing::kUnreachableEndpoint;
using testing::readFile;
using testing::ServedModels;
using testing::writeFile;

// The files below `folder`, relative to `base`, sorted.
std::vector<std::string> filesBelow(const fs::path& folder, const fs::path& base) {
  // Collects paths from getFileUrls, makes them relative with forward slashes, and sorts them, so
  // two listings compare equal whatever order the folder is walked in.
  std::vector<std::string> names;
  for (const auto& file : getFileUrls(folder))
    names.push_back(file.lexically_relative(base).generic_string());
  std::sort(names.begin(), names.end());
  return names;
}

class ModelDownloaderTest : public ::testing::Test {
 public:
  ModelDownloaderTest() : home_(folder_.path() / "home"), server_(ServedModels::shared().root()) {
    // Offline mode follows only the switches the downloader passes, not this machine's network.
    home_.environment.set("CI_DISABLE_NETWORK_MONITOR", "1");
    // Weights go through the large-file path, with SHA-256 etags and a storage redirect.
    server_.setLargeFileThreshold(1024);
  }

 protected:
  // Every downloader here shares the cache under the temporary folder and the revision "main";
  // only the endpoint differs between them.
  ModelDownloadConfig config(const std::string& endpoint) const {
    return {cache().string(), kModelRepo, std::nullopt, std::nullopt, false, endpoint, "main"};
  }
  ModelDownloader online() const { return ModelDownloader(config(server_.endpoint())); }
  // A downloader whose hub cannot be reached.
  ModelDownloader unreachable() const { return ModelDownloader(config(kUnreachableEndpoint)); }

  fs::path cache() const { return folder_.path() / "cache"; }
  fs::path cachedRepo() const { return cache() / "models" / kModelRepo; }
  // Download metadata and partial .incomplete files live in this folder, as the resume test relies
  // on.
  fs::path metadataFolder() const { return cachedRepo() / ".cache/huggingface/download"; }

  // Records each reported state in states_, so tests can check the exact callback sequence.
  fs::path resolve(const ModelDownloader& downloader, const std::string& name,
                   const ModelInfo& info, bool download) {
    return downloader.resolveModel(name, info, std::nullopt, std::nullopt, download,
                                   [this](ModelState state) { states_.push_back(state); });
  }

  // Requires body to throw ModelDownloaderError of case modelUnavailable and returns its
  // description for comparison; if nothing is thrown, the test fails and an empty string is
  // returned.
  template <class F>
  std::string unavailable(F&& body) {
    try {
      body();
    } catch (const ModelDownloaderError& error) {
      EXPECT_EQ(error.errorCase(), ModelDownloaderError::Case::modelUnavailable);
      return error.errorDescription();
    }
    ADD_FAILURE() << "no ModelDownloaderError";
    return {};
  }

  testing::TemporaryFolder folder_;
  testing::IsolatedHome home_;
  testsupport::HubTestServer server_;
  std::vector<ModelState> states_;
};

// Both folders hold an AudioEncoder model and the hub is unreachable. The configured modelFolder
// is used, a folder passed in the call is preferred over the configured one, and no state is
// reported.
TEST_F(ModelDownloaderTest, AModelInTheModelFolderNeedsNoHubAndNoCallback) {
  const ModelInfo info = ServedModels::flat();
  const fs::path configured = folder_.path() / "configured";
  const fs::path given = folder_.path() / "given";
  for (const auto& root : {configured, given})
    fs::create_directories(info.modelURL(root) / "AudioEncoder.mlmodelc");
  ModelDownloadConfig settings = config(kUnreachableEndpoint);
  settings.modelFolder = configured.string();
  const ModelDownloader downloader(settings);

  EXPECT_EQ(resolve(downloader, "AudioEncoder", info, /*download=*/false),
            info.modelURL(configured) / "AudioEncoder.mlmodelc");
  EXPECT_EQ(downloader.resolveModel("AudioEncoder", info, given, std::nullopt, false, {}),
            info.modelURL(given) / "AudioEncoder.mlmodelc");
  EXPECT_TRUE(states_.empty());
}

// A download reports downloading and then downloaded, and afterwards every compiled model in the
// folder loads.
TEST_F(ModelDownloaderTest, AMissingModelIsDownloadedAndLoads) {
  const ModelInfo info = ServedModels::flat();
  const fs::path url = resolve(online(), "AudioEncoder", info, /*download=*/true);

  EXPECT_EQ(url, info.modelURL(cachedRepo()) / "AudioEncoder.mlmodelc");
  EXPECT_EQ(states_, (std::vector{ModelState::downloading, ModelState::downloaded}));
  for (const char* name : testing::kModelNames) {
    EXPECT_NO_THROW(platform::ml::MLModel::load(info.modelURL(cachedRepo()) /
                                                (std::string(name) + ".mlmodelc")))
        << name;
  }
}

class ModelLayouts : public ModelDownloaderTest, public ::testing::WithParamInterface<ModelInfo> {};

// Every file of the model's folder comes, shallow ones included, and nothing of other models.
TEST_P(ModelLayouts, TheModelFolderIsFetchedWhole) {
  // Run for three folder layouts. The whole cached repository must list the same files as the
  // served model folder, so nothing outside that folder was fetched.
  const ModelInfo info = GetParam();
  EXPECT_EQ(resolve(online(), "TextDecoder", info, /*download=*/true),
            info.modelURL(cachedRepo()) / "TextDecoder.mlmodelc");
  EXPECT_EQ(filesBelow(cachedRepo(), cachedRepo()),
            filesBelow(info.modelURL(ServedModels::shared().repoFolder()),
                       ServedModels::shared().repoFolder()));
  EXPECT_TRUE(fs::exists(info.modelURL(cachedRepo()) / "config.json"));
}

INSTANTIATE_TEST_SUITE_P(ModelDownloader, ModelLayouts,
                         ::testing::Values(ServedModels::flat(), ServedModels::variantOnly(),
                                           ServedModels::versioned()),
                         [](const auto& info) {
                           // gtest names must be identifiers, so every non-alphanumeric character
                           // of the description becomes an underscore.
                           std::string name = info.param.description();
                           std::replace_if(
                               name.begin(), name.end(), [](char c) { return !std::isalnum(c); },
                               '_');
                           return name;
                         });

// After one download, the other models of the same folder come from the cache, whether the hub is
// unreachable or online with download on. Each call reports only downloaded, and no request is
// made.
TEST_F(ModelDownloaderTest, ACachedModelIsFoundWithoutTheNetwork) {
  const ModelInfo info = ServedModels::flat();
  resolve(online(), "AudioEncoder", info, /*download=*/true);
  states_.clear();
  server_.clearRequests();

  EXPECT_EQ(resolve(unreachable(), "TextDecoder", info, /*download=*/false),
            info.modelURL(cachedRepo()) / "TextDecoder.mlmodelc");
  EXPECT_EQ(resolve(online(), "MelSpectrogram", info, /*download=*/true),
            info.modelURL(cachedRepo()) / "MelSpectrogram.mlmodelc");
  EXPECT_EQ(states_, (std::vector{ModelState::downloaded, ModelState::downloaded}));
  EXPECT_TRUE(server_.requests().empty());
}

// With download off and nothing cached, the message names the model and adds "(download
// disabled)"; there are no states and no requests.
TEST_F(ModelDownloaderTest, WithDownloadOffAModelFoundNowhereIsUnavailable) {
  EXPECT_EQ(unavailable([&] {
              resolve(online(), "AudioEncoder", ServedModels::flat(), /*download=*/false);
            }),
            "No model found for AudioEncoder (download disabled)");
  EXPECT_TRUE(states_.empty());
  EXPECT_TRUE(server_.requests().empty());
}

// The folder downloads but lacks the model, so only downloading is reported before the unavailable
// error.
TEST_F(ModelDownloaderTest, AModelMissingFromTheDownloadedFolderIsUnavailable) {
  EXPECT_EQ(
      unavailable([&] { resolve(online(), "Vocoder", ServedModels::flat(), /*download=*/true); }),
      "No model found for Vocoder");
  EXPECT_EQ(states_, std::vector{ModelState::downloading});
}

// A 503 on the listing surfaces as HubClientError httpStatusCode, not wrapped in a
// ModelDownloaderError, after only the downloading state.
TEST_F(ModelDownloaderTest, HubErrorsOfTheDownloadPassOnUnchanged) {
  server_.failRequests(503, 1, "/api/");
  try {
    resolve(online(), "AudioEncoder", ServedModels::flat(), /*download=*/true);
    FAIL() << "no error";
  } catch (const Hub::HubClientError& error) {
    EXPECT_EQ(error.errorCase(), Hub::HubClientError::Case::httpStatusCode);
  }
  EXPECT_EQ(states_, std::vector{ModelState::downloading});
}

// A transfer cut short leaves the old model folder looking whole; the next resolution must finish
// it.
TEST_F(ModelDownloaderTest, AnInterruptedTransferIsResumed) {
  // Sets up a partial transfer: the weights file and its metadata are removed, then the first half
  // is written as an .incomplete file named with the old etag. For a served size n, half is n/2
  // rounded down, and the resumed GET must carry Range "bytes=half-".
  const ModelInfo info = ServedModels::flat();
  resolve(online(), "AudioEncoder", info, /*download=*/true);
  const std::string weights = "openai_whisper-tiny/TextDecoder.mlmodelc/weights.safetensors";
  const auto metadata = HubApi::readDownloadMetadata(metadataFolder() / (weights + ".metadata"));
  ASSERT_TRUE(metadata);
  const std::string served = readFile(ServedModels::shared().repoFolder() / weights);
  fs::remove(cachedRepo() / weights);
  fs::remove(metadataFolder() / (weights + ".metadata"));
  const std::size_t half = served.size() / 2;
  writeFile(metadataFolder() / (weights + "." + metadata->etag + ".incomplete"),
            served.substr(0, half));
  states_.clear();
  server_.clearRequests();

  // Offline, the model with the partial file is not found. Online, the transfer completes and the
  // file equals the served bytes.
  EXPECT_EQ(unavailable([&] { resolve(unreachable(), "TextDecoder", info, /*download=*/false); }),
            "No model found for TextDecoder (download disabled)");
  resolve(online(), "TextDecoder", info, /*download=*/true);

  EXPECT_EQ(readFile(cachedRepo() / weights), served);
  const auto requests = server_.requests();
  const bool resumed =
      std::any_of(requests.begin(), requests.end(), [&](const testsupport::RecordedRequest& r) {
        return r.method == "GET" &&
               r.headers.value("Range") == "bytes=" + std::to_string(half) + "-";
      });
  EXPECT_TRUE(resumed);
  EXPECT_EQ(states_, (std::vector{ModelState::downloading, ModelState::downloaded}));
}

// A download that failed between two files leaves some models complete and no trace of the rest.
TEST_F(ModelDownloaderTest, APartlyDownloadedModelSetIsNotTakenAsFound) {
  // A 500 on the TextDecoder weights stops the download after AudioEncoder is complete. Offline,
  // both resolveModel and resolveRepo refuse the set even though AudioEncoder's files exist; the
  // next online resolve fills the gap.
  const ModelInfo info = ServedModels::flat();
  server_.failRequests(500, 1, "TextDecoder.mlmodelc/weights");
  EXPECT_THROW(resolve(online(), "AudioEncoder", info, /*download=*/true), Hub::HubClientError);
  ASSERT_TRUE(
      fs::exists(info.modelURL(cachedRepo()) / "AudioEncoder.mlmodelc/weights.safetensors"));
  ASSERT_FALSE(
      fs::exists(info.modelURL(cachedRepo()) / "TextDecoder.mlmodelc/weights.safetensors"));

  EXPECT_EQ(unavailable([&] { resolve(unreachable(), "AudioEncoder", info, /*download=*/false); }),
            "No model found for AudioEncoder (download disabled)");
  EXPECT_EQ(unavailable([&] {
              unreachable().resolveRepo({info.downloadPattern()}, std::nullopt, false, {});
            }),
            "No local models found for repo 'owner/models' and download is disabled.");

  resolve(online(), "AudioEncoder", info, /*download=*/true);
  EXPECT_TRUE(fs::exists(info.modelURL(cachedRepo()) / "TextDecoder.mlmodelc/weights.safetensors"));
  EXPECT_EQ(unreachable().resolveRepo({info.downloadPattern()}, std::nullopt, false, {}),
            cachedRepo());
}

TEST_F(ModelDownloaderTest, ResolveRepoDownloadsOnceThenFindsEverythingLocally) {
  const std::vector<std::string> patterns{ServedModels::flat().downloadPattern(),
                                          ServedModels::variantOnly().downloadPattern()};
  // Starts at -1 so the check proves the callback ran; its last report must be exactly 1.0.
  double lastFraction = -1;
  EXPECT_EQ(online().resolveRepo(
                patterns, std::nullopt, true,
                [&](const Progress& progress) { lastFraction = progress.fractionCompleted(); }),
            cachedRepo());
  EXPECT_EQ(lastFraction, 1.0);
  EXPECT_TRUE(
      fs::exists(ServedModels::variantOnly().modelURL(cachedRepo()) / "AudioEncoder.mlmodelc"));

  server_.clearRequests();
  // Later calls, without download or with download for a subset of the patterns, are satisfied
  // locally and send no request.
  EXPECT_EQ(online().resolveRepo(patterns, std::nullopt, false, {}), cachedRepo());
  EXPECT_EQ(online().resolveRepo({patterns[1]}, std::nullopt, true, {}), cachedRepo());
  EXPECT_TRUE(server_.requests().empty());
}

// One pattern is cached and the other is not, so the offline resolveRepo refuses the whole
// request.
TEST_F(ModelDownloaderTest, ResolveRepoNeedsEveryPatternLocally) {
  online().resolveRepo({ServedModels::flat().downloadPattern()}, std::nullopt, true, {});
  EXPECT_EQ(unavailable([&] {
              unreachable().resolveRepo({ServedModels::flat().downloadPattern(),
                                         ServedModels::versioned().downloadPattern()},
                                        std::nullopt, false, {});
            }),
            "No local models found for repo 'owner/models' and download is disabled.");
}

TEST_F(ModelDownloaderTest, ResolveRepoWithNoPatternsIsSatisfiedAtOnce) {
  // With no patterns there is nothing to check, and the repository location comes back even with
  // the hub unreachable.
  EXPECT_EQ(unreachable().resolveRepo({}, std::nullopt, /*download=*/false, {}), cachedRepo());
}

TEST_F(ModelDownloaderTest, OfflineDownloadOfAnUncachedModelIsUnavailableWithoutTheNetwork) {
  // An uncached model with the offline flag set fails before any request, and the message quotes
  // the pattern and the repository.
  EXPECT_EQ(unavailable([&] { online().downloadModel(ServedModels::flat(), std::nullopt, true); }),
            "No models found matching \"openai_whisper-tiny/*\" in owner/models");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ModelDownloaderTest, FetchFilenamesListsTheMatchingFiles) {
  // The pattern selects the variantOnly layout's folder, and the names come back relative to the
  // repository root.
  const auto names = online().fetchFilenames({"whisper/base/*"}, std::nullopt);
  const fs::path served = ServedModels::shared().repoFolder();
  EXPECT_EQ(names, filesBelow(ServedModels::variantOnly().modelURL(served), served));
}

TEST_F(ModelDownloaderTest, TheLocalRepositoryFolderFollowsTheDownloadBase) {
  // The location is the base, then models, then the repository. A repository name that climbs out
  // of the base with ".." throws EnvironmentError instead of returning a path.
  EXPECT_EQ(online().localRepoLocation(std::nullopt), cachedRepo());
  EXPECT_EQ(online().localRepoLocation(fs::path("/elsewhere")),
            fs::path("/elsewhere/models/owner/models"));
  ModelDownloadConfig escaping = config(kUnreachableEndpoint);
  escaping.modelRepo = "../../outside";
  EXPECT_THROW(ModelDownloader(escaping).localRepoLocation(std::nullopt), HubApi::EnvironmentError);
}

TEST_F(ModelDownloaderTest, TheConvenienceInitialiserUsesTheHubClientsDefaultCache) {
  // Without an explicit cache, the default location is derived from XDG_DOCUMENTS_DIR, which this
  // test points into the temporary folder.
  home_.environment.set("XDG_DOCUMENTS_DIR", (folder_.path() / "documents").string());
  const ModelDownloader downloader(server_.endpoint(), kModelRepo, std::nullopt, "main", false);
  EXPECT_EQ(downloader.localRepoLocation(std::nullopt),
            folder_.path() / "documents/huggingface/models/owner/models");
}

TEST_F(ModelDownloaderTest, ResolveModelPathGoesThroughTheOverriddenResolution) {
  // resolveModelPath dispatches to the virtual resolveModel, so the override alone decides the
  // result; Fixed returns "/fixed/<name>" without looking at any file.
  class Fixed : public ModelDownloader {
   public:
    using ModelDownloader::ModelDownloader;
    fs::path resolveModel(const std::string& name, const ModelInfo&, const std::optional<fs::path>&,
                          const std::optional<fs::path>&, bool,
                          const ModelStateCallback&) const override {
      return fs::path("/fixed") / name;
    }
  };
  const Fixed downloader(config(kUnreachableEndpoint));
  EXPECT_EQ(downloader.resolveModelPath("AudioEncoder", ServedModels::flat(), std::nullopt,
                                        std::nullopt, false, {}),
            "/fixed/AudioEncoder");
}

}  // namespace
}  // namespace morvane
