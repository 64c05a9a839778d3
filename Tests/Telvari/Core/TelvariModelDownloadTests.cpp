/*
 * Tests how Telvari::download resolves a variant name to one model folder of a repo on a local
 * test hub and fetches only that folder into the hub's cache. Each test adds folders to the hub,
 * calls download through the fixture, and then checks the files on disk, the log lines, or the
 * error thrown. listings() counts the hub's "/api/models/" requests, which shows how many searches
 * a download made. A variant that matches no folder or several folders ends, after exactly two
 * listings, in a modelsUnavailable error with nothing written to the cache.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "EngineTestHub.h"
#include "MorvaneCore/Hub/HubClientError.h"
#include "Telvari/Core/Telvari.h"
#include "Telvari/Utilities/WhisperError.h"
#include "Utilities/LogCapture.h"

namespace telvari {
namespace {

namespace fs = std::filesystem;
using morvane::Logging;
using ::testing::Contains;
using testing::EngineTestHub;
using ::testing::HasSubstr;

// Used as the repo id in every test; it shows up in log lines and error messages as Repo(id:
// "owner/models", type: models).
constexpr const char* kRepo = "owner/models";

class ModelDownloadTest : public ::testing::Test {
 protected:
  fs::path download(const std::string& variant,
                    const DownloadProgressCallback& progress = nullptr) {
    // Always targets the fixture hub's cache and endpoint, so every request goes to the local test
    // server.
    return Telvari::download(variant, hub_.cache(), false, kRepo, std::nullopt, hub_.endpoint(),
                             progress);
  }
  // Listing requests made so far.
  int listings() const {
    // Counts every request made so far in this test, including the listing that snapshot fetching
    // makes on its own.
    int count = 0;
    for (const auto& request : hub_.server().requests())
      count += request.path.starts_with("/api/models/");
    return count;
  }

  // gtest builds a new fixture for each test, so each test gets its own hub, cache and request
  // log.
  EngineTestHub hub_;
};

TEST_F(ModelDownloadTest, OneMatchingFolderIsFetchedAfterOneListing) {
  hub_.addModelFolder(kRepo, "openai_whisper-base");
  hub_.addModelFolder(kRepo, "openai_whisper-tiny");
  // Atomic, so the count stays correct if the progress callback runs on another thread.
  std::atomic<int> reports = 0;
  const fs::path folder = download("base", [&](const morvane::Progress&) { ++reports; });
  EXPECT_EQ(folder, hub_.cache() / "models" / kRepo / "openai_whisper-base");
  EXPECT_TRUE(fs::exists(folder / "TextDecoder.mlmodelc/weights.safetensors"));
  EXPECT_TRUE(fs::exists(folder / "config.json"));
  // The folder that did not match was never fetched: download takes only the folder it picked, not
  // the whole repo.
  EXPECT_FALSE(fs::exists(folder.parent_path() / "openai_whisper-tiny"));
  EXPECT_EQ(listings(), 2);  // the search, then the snapshot's own
  EXPECT_GT(reports, 0);
}

TEST_F(ModelDownloadTest, SeveralFoldersAreNarrowedToTheOpenAIOne) {
  hub_.addModelFolder(kRepo, "openai_whisper-large-v3");
  hub_.addModelFolder(kRepo, "distil-whisper_distil-large-v3");
  LogCapture log(Logging::LogLevel::debug);
  const fs::path folder = download("large-v3");
  EXPECT_EQ(folder.filename(), "openai_whisper-large-v3");
  EXPECT_FALSE(fs::exists(folder.parent_path() / "distil-whisper_distil-large-v3"));
  EXPECT_THAT(log.lines(), Contains("Multiple models found matching \"*large-v3/*\""));
  EXPECT_THAT(log.lines(), Contains("Searching for models matching \"*openai*large-v3/*\" in "
                                    "Repo(id: \"owner/models\", type: models)"));
}

// One failing download: name becomes the test name's suffix, and message must equal the error text
// exactly.
struct FailureCase {
  const char* name;
  std::vector<const char*> folders;
  const char* variant;
  const char* message;
};

class ModelDownloadFailureTest : public ModelDownloadTest,
                                 public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ModelDownloadFailureTest, TwoSearchesThenModelsUnavailable) {
  for (const char* folder : GetParam().folders) hub_.addModelFolder(kRepo, folder);
  try {
    download(GetParam().variant);
    FAIL() << "no error";
  } catch (const WhisperError& error) {
    EXPECT_EQ(error.kind(), WhisperError::Case::modelsUnavailable);
    EXPECT_EQ(error.message(), GetParam().message);
  }
  // Two listings, the broad search and then the openai-narrowed one; no folder is fetched, so the
  // repo directory never appears in the cache.
  EXPECT_EQ(listings(), 2);
  EXPECT_FALSE(fs::exists(hub_.cache() / "models" / kRepo));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ModelDownloadFailureTest,
    ::testing::Values(
        FailureCase{"none",
                    {"openai_whisper-tiny"},
                    "small",
                    "No models found matching \"*openai*small/*\" in Repo(id: \"owner/models\", "
                    "type: models)"},
        FailureCase{"severalOpenAI",
                    {"openai_whisper-base", "openai_whisper-v2-base", "other_base"},
                    "base",
                    "Multiple models found matching \"*openai*base/*\" in Repo(id: "
                    "\"owner/models\", type: models)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelDownloadTest, ListingErrorsPassUnchanged) {
  // Nothing is expected to answer on port 1 of the loopback address, and the hub client's error
  // reaches the caller as it is, not wrapped in a WhisperError.
  EXPECT_THROW(
      Telvari::download("base", hub_.cache(), false, kRepo, std::nullopt, "http://127.0.0.1:1"),
      morvane::Hub::HubClientError);
}

}  // namespace
}  // namespace telvari
