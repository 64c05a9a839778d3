/*
 * Checks how the facade finds its model support table, using a local test hub that serves files
 * and records requests. A table served from the repository is used when present. When the table is
 * missing, malformed, incomplete or unreachable, the built-in fallback table answers and a log
 * line says why. Other tests cover several matching config files, the offline recommendation, and
 * matching supported names against glob patterns. The device name is pinned for each test and
 * cleared afterward, so lookups resolve against this test's device group.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "EngineTestHub.h"
#include "Telvari/Core/Telvari.h"
#include "Telvari/Utilities/Constants.h"
#include "Utilities/LogCapture.h"

namespace telvari {
namespace {

using morvane::Logging;
using ::testing::Contains;
using testing::EngineTestHub;
using ::testing::HasSubstr;

constexpr const char* kRepo = "owner/models";
constexpr const char* kDevice = "TestBox3,1";

// A table whose one group names this test's device.
std::string remoteTable(const std::string& name, const std::string& defaultModel) {
  // Raw JSON with one group, whose identifier "TestBox" begins kDevice. The default model is a
  // parameter, so tests can tell which table answered.
  return R"({"name": ")" + name + R"(", "version": "1", "device_support": [
      {"identifiers": ["TestBox"], "models": {"default": ")" +
         defaultModel + R"(", "supported": [
        "openai_whisper-tiny", "openai_whisper-base", "openai_whisper-base.en",
        "openai_whisper-large-v3", "distil-whisper_distil-large-v3"]}}]})";
}

class ModelCatalogueTest : public ::testing::Test {
 protected:
  // Pins the device name so lookups do not depend on the machine; the destructor clears it for the
  // next test.
  ModelCatalogueTest() { Telvari::overrideDeviceName(kDevice); }
  ~ModelCatalogueTest() override { Telvari::overrideDeviceName(std::nullopt); }

  ModelSupportConfig fetch(const std::string& pattern = "config.json") {
    return Telvari::fetchModelSupportConfig(kRepo, hub_.cache(), std::nullopt, pattern,
                                            hub_.endpoint());
  }

  EngineTestHub hub_;
};

TEST_F(ModelCatalogueTest, TheRepositoryTableDecidesWhenItHasOne) {
  hub_.addFile(kRepo, "config.json", remoteTable("remote-table", "openai_whisper-base"));
  // The served table's name shows that it, not the fallback, was used.
  EXPECT_EQ(fetch().repoName(), "remote-table");
  // Reads the same served table and returns its default for this device.
  EXPECT_EQ(Telvari::recommendedRemoteModels(kRepo, hub_.cache(), std::nullopt, "config.json",
                                             hub_.endpoint())
                .defaultModel,
            "openai_whisper-base");
}

struct FallbackCase {
  const char* name;
  const char* configFile;  // nullptr: none served
  bool reachable;
  // Substring expected in a logged line, explaining why the fallback was used.
  const char* expectedLine;
};

class ModelCatalogueFallbackTest : public ModelCatalogueTest,
                                   public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(ModelCatalogueFallbackTest, AnswersWithTheBuiltInTableAndSaysWhy) {
  const auto& param = GetParam();
  // Gives the repository a file even in cases where no config is served.
  hub_.addFile(kRepo, "README.md", "models");
  if (param.configFile) hub_.addFile(kRepo, "config.json", param.configFile);
  LogCapture log(Logging::LogLevel::debug);
  const auto config =
      Telvari::fetchModelSupportConfig(kRepo, hub_.cache(), std::nullopt, "config.json",
                                       param.reachable ? hub_.endpoint() : "http://127.0.0.1:1");
  // Every case lands on the built-in table.
  EXPECT_EQ(config.repoName(), Constants::fallbackModelSupportConfig().repoName());
  EXPECT_THAT(log.lines(), Contains(HasSubstr(param.expectedLine)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ModelCatalogueFallbackTest,
    ::testing::Values(
        FallbackCase{"missing", nullptr, true,
                     "No config files found matching \"config.json\" in owner/models, using "
                     "fallback"},
        FallbackCase{"malformed", "{\"name\": ", true,
                     "Fetch model support config failed with error: "},
        FallbackCase{"incomplete", "{\"name\": \"x\"}", true,
                     "Fetch model support config failed with error: "},
        FallbackCase{"unreachable", nullptr, false,
                     "Fetch model support config failed with error: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelCatalogueTest, SeveralMatchingFilesAreListedAndTheFirstIsRead) {
  hub_.addFile(kRepo, "config.json", remoteTable("top-level", "openai_whisper-base"));
  // Adds a model folder, so "*config.json" matches three paths.
  hub_.addModelFolder(kRepo, "openai_whisper-tiny");
  LogCapture log(Logging::LogLevel::debug);
  const auto config = fetch("*config.json");
  // The listing's order decides which is first; the served order puts the top-level file first.
  EXPECT_THAT(log.lines(),
              Contains("Multiple config files found (3): [\"config.json\", "
                       "\"openai_whisper-tiny/config.json\", "
                       "\"openai_whisper-tiny/generation_config.json\"]. Using first matching "
                       "file: config.json"));
  // The first listed file, the top-level one, was read.
  EXPECT_EQ(config.repoName(), "top-level");
}

TEST_F(ModelCatalogueTest, RecommendedModelsNeedsNoNetwork) {
  const auto support = Telvari::recommendedModels();
  // Answers from the built-in table for the pinned device.
  EXPECT_EQ(support, Constants::fallbackModelSupportConfig().modelSupport(kDevice));
  // The hub saw no request at all.
  EXPECT_TRUE(hub_.server().requests().empty());
}

TEST_F(ModelCatalogueTest, AvailableModelsMatchEachSupportedNameOnceInModelOrder) {
  hub_.addFile(kRepo, "config.json", remoteTable("remote-table", "openai_whisper-base"));
  const auto models = Telvari::fetchAvailableModels(kRepo, {"*whisper*", "*large*"}, hub_.cache(),
                                                    std::nullopt, "config.json", hub_.endpoint());
  // Each matching supported name appears once, even the large models that match both patterns.
  EXPECT_EQ(models, (std::vector<std::string>{
                        "openai_whisper-tiny", "openai_whisper-base", "openai_whisper-base.en",
                        "distil-whisper_distil-large-v3", "openai_whisper-large-v3"}));
  // With no patterns, no models match.
  EXPECT_TRUE(Telvari::fetchAvailableModels(kRepo, {}, hub_.cache(), std::nullopt, "config.json",
                                            hub_.endpoint())
                  .empty());
}

}  // namespace
}  // namespace telvari
