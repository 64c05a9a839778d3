/*
 * Exercises HubApiWrapper against a hub test server serving one model repository and one dataset
 * repository. The tests check that constructor values reach its impl client unchanged, and that
 * the local repository location is cache/<type>/<id>, computed without touching disk and refused
 * for ids that leave the cache. They cover snapshot downloads with globs and progress reports,
 * listing by repository kind, and HubClientError passing through. The Repo value type's raw
 * values, equality, hashing, conversion to HubApi::Repo and JSON coding are tested as well.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "HubTestSupport.h"
#include "MorvaneCore/Hub/HubApiWrapper.h"
#include "MorvaneCore/Hub/HubClientError.h"
#include "Support/Net/HubTestServer.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using RepoType = HubApiWrapper::RepoType;
using testing::writeFile;

class HubApiWrapperTest : public ::testing::Test {
 public:
  // IsolatedHome has just unset this variable; setting it through home_.environment means it is
  // restored when the fixture ends.
  HubApiWrapperTest() : home_(folder_.path() / "home"), server_(folder_.path() / "served") {
    // Offline mode must not follow whatever network this machine happens to have.
    home_.environment.set("CI_DISABLE_NETWORK_MONITOR", "1");
    // The server maps served/<type>/<id> to repositories, so these files form openai/whisper-base
    // and owner/set.
    writeFile(folder_.path() / "served/models/openai/whisper-base/config.json", "{}");
    writeFile(folder_.path() / "served/models/openai/whisper-base/tokenizer.json", "{}");
    writeFile(folder_.path() / "served/models/openai/whisper-base/model.bin", "weights");
    writeFile(folder_.path() / "served/datasets/owner/set/data.csv", "a,b\n");
  }

 protected:
  HubApiWrapper makeHub() const {
    return HubApiWrapper(folder_.path() / "cache", std::nullopt, server_.endpoint());
  }

  testing::TemporaryFolder folder_;
  testing::IsolatedHome home_;
  testsupport::HubTestServer server_;
};

// Offline mode is left without a value, not false.
TEST_F(HubApiWrapperTest, BuildsItsClientFromTheGivenValuesWithOfflineModeUnset) {
  const HubApiWrapper hub(folder_.path() / "base", "secret", "http://127.0.0.1:1",
                          /*useBackgroundSession=*/true);
  EXPECT_EQ(hub.impl.downloadBase, folder_.path() / "base");
  EXPECT_EQ(hub.impl.hfToken, "secret");
  EXPECT_EQ(hub.impl.endpoint, "http://127.0.0.1:1");
  EXPECT_TRUE(hub.impl.useBackgroundSession);
  EXPECT_FALSE(hub.impl.useOfflineMode.has_value());
}

TEST_F(HubApiWrapperTest, LocalRepoLocationIsWhereTheSnapshotLands) {
  const HubApiWrapper hub = makeHub();
  const HubApiWrapper::Repo repo{"openai/whisper-base", RepoType::models};
  const fs::path location = hub.localRepoLocation(repo);
  EXPECT_EQ(location, folder_.path() / "cache/models/openai/whisper-base");
  EXPECT_FALSE(fs::exists(folder_.path() / "cache"));  // computing it touches nothing

  std::vector<double> fractions;
  // Only files matching "*.json" are fetched, and the last progress report reads exactly 1.0.
  const fs::path folder = hub.snapshot(repo, "main", {"*.json"}, [&](const Progress& progress) {
    fractions.push_back(progress.fractionCompleted());
  });
  EXPECT_EQ(folder, location);
  EXPECT_TRUE(fs::exists(location / "tokenizer.json"));
  EXPECT_FALSE(fs::exists(location / "model.bin"));
  ASSERT_FALSE(fractions.empty());
  EXPECT_EQ(fractions.back(), 1.0);
}

TEST_F(HubApiWrapperTest, ListsFilesOfTheRepositoryKindItIsGiven) {
  const HubApiWrapper hub = makeHub();
  // The wrapper's listing order is not relied on here, so it is sorted before comparing; an empty
  // glob list returns every file.
  auto models = hub.getFilenames({"openai/whisper-base", RepoType::models}, "main", {"*.json"});
  std::sort(models.begin(), models.end());
  EXPECT_EQ(models, (std::vector<std::string>{"config.json", "tokenizer.json"}));
  EXPECT_EQ(hub.getFilenames({"owner/set", RepoType::datasets}, "main", {}),
            std::vector<std::string>{"data.csv"});
  EXPECT_EQ(hub.localRepoLocation({"owner/set", RepoType::datasets}),
            folder_.path() / "cache/datasets/owner/set");
}

// A wrong token against a server that demands "right" must surface from snapshot as the client's
// own authorizationRequired error.
TEST_F(HubApiWrapperTest, PassesTheHubClientsErrorsOnUnchanged) {
  server_.requireToken("right");
  const HubApiWrapper hub(folder_.path() / "cache", "wrong", server_.endpoint());
  try {
    hub.snapshot({"openai/whisper-base", RepoType::models}, "main", {});
    FAIL() << "no error";
  } catch (const Hub::HubClientError& error) {
    EXPECT_EQ(error.errorCase(), Hub::HubClientError::Case::authorizationRequired);
  }
}

// Ids with ".." segments or an absolute path would resolve outside cache/<type>, and both throw
// HubApi::EnvironmentError.
TEST_F(HubApiWrapperTest, RefusesARepositoryIdThatWouldLeaveTheCache) {
  const HubApiWrapper hub = makeHub();
  EXPECT_THROW(hub.localRepoLocation({"../../outside", RepoType::models}),
               HubApi::EnvironmentError);
  EXPECT_THROW(hub.localRepoLocation({"/etc", RepoType::models}), HubApi::EnvironmentError);
}

// Only exact raw values parse; case changes, the singular form, trailing spaces and the empty
// string give nullopt.
TEST(HubApiWrapperRepoTest, RepoTypeOnlyFromItsExactRawValues) {
  for (RepoType type : {RepoType::models, RepoType::datasets, RepoType::spaces}) {
    EXPECT_EQ(HubApiWrapper::repoType(rawValue(type)), type);
  }
  for (const char* text : {"model", "Models", "", "models "}) {
    EXPECT_EQ(HubApiWrapper::repoType(text), std::nullopt) << text;
  }
}

// Repos equal only when both id and type match, and the set holding the duplicate model keeps two
// members.
TEST(HubApiWrapperRepoTest, EqualityAndHashingTakeTheKindIntoAccount) {
  const HubApiWrapper::Repo model{"owner/name", RepoType::models};
  const HubApiWrapper::Repo dataset{"owner/name", RepoType::datasets};
  EXPECT_NE(model, dataset);
  EXPECT_EQ(model, (HubApiWrapper::Repo{"owner/name", RepoType::models}));
  const std::unordered_set<HubApiWrapper::Repo> repos{model, dataset, model};
  EXPECT_EQ(repos.size(), 2u);
}

TEST(HubApiWrapperRepoTest, ConvertsToTheHubClientsRepo) {
  EXPECT_EQ(toHubApi({"a/b", RepoType::spaces}), (HubApi::Repo{"a/b", HubApi::RepoType::spaces}));
  EXPECT_EQ(toHubApi({"a/b", RepoType::datasets}),
            (HubApi::Repo{"a/b", HubApi::RepoType::datasets}));
}

// The dump/parse round trip checks the encoded text, not just the in-memory json value.
TEST(HubApiWrapperRepoTest, JsonRoundTripHasExactlyIdAndType) {
  for (RepoType type : {RepoType::models, RepoType::datasets, RepoType::spaces}) {
    const HubApiWrapper::Repo repo{"openai/whisper-base", type};
    const nlohmann::json json = repo;
    EXPECT_EQ(json, (nlohmann::json{{"id", "openai/whisper-base"}, {"type", rawValue(type)}}));
    EXPECT_EQ(nlohmann::json::parse(json.dump()).get<HubApiWrapper::Repo>(), repo);
  }
}

struct BadRepoJson {
  const char* name;
  const char* json;
  // gtest prints a failing case through this, showing its JSON text.
  friend void PrintTo(const BadRepoJson& c, std::ostream* out) { *out << c.json; }
};

class RepoDecodingTest : public ::testing::TestWithParam<BadRepoJson> {};

TEST_P(RepoDecodingTest, Fails) {
  const auto json = nlohmann::json::parse(GetParam().json);
  EXPECT_THROW(json.get<HubApiWrapper::Repo>(), std::exception);
}

// Missing keys, a wrong singular kind, non-string fields and a non-object each make decoding
// throw.
INSTANTIATE_TEST_SUITE_P(
    HubApiWrapperRepo, RepoDecodingTest,
    ::testing::Values(BadRepoJson{"MissingId", R"({"type":"models"})"},
                      BadRepoJson{"MissingType", R"({"id":"a/b"})"},
                      BadRepoJson{"SingularKind", R"({"id":"a/b","type":"model"})"},
                      BadRepoJson{"KindNotAString", R"({"id":"a/b","type":0})"},
                      BadRepoJson{"IdNotAString", R"({"id":7,"type":"models"})"},
                      BadRepoJson{"NotAnObject", R"(["a/b","models"])"}),
    [](const ::testing::TestParamInfo<BadRepoJson>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvane
