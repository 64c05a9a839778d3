/*
 * Tests the model helpers. They pick a model variant from the vocabulary size and encoder width,
 * name each variant's tokenizer repository, collapse file listings into ordered model folders,
 * choose model support from a table or the built-in one, and locate a tokenizer. Table-driven
 * suites pass a name field that gtest uses as the case name. The tokenizer tests run against an
 * EngineTestHub, copy tokenizer files into chosen folders, then read back which folder
 * loadTokenizer used, how many requests reached the hub, and what LogCapture recorded.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "EngineTestHub.h"
#include "LogCapture.h"
#include "MorvaneCore/Hub/HubClientError.h"
#include "Telvari/Utilities/Constants.h"
#include "Telvari/Utilities/ModelUtilities.h"

namespace telvari {
namespace {

namespace fs = std::filesystem;
using morvane::Logging;
using morvane::testing::writeFile;
using ::testing::Contains;
using testing::EngineTestHub;
using ::testing::HasSubstr;

// One row of the variant table: the logits and encoder dimensions given to detectVariant and the
// variant it must return.
struct VariantCase {
  const char* name;
  std::int64_t logitsDim;
  std::int64_t encoderDim;
  ModelVariant expected;
};

class DetectVariantTest : public ::testing::TestWithParam<VariantCase> {};

TEST_P(DetectVariantTest, ReadsTheSizeFromVocabularyAndWidth) {
  const auto& param = GetParam();
  EXPECT_EQ(ModelUtilities::detectVariant(param.logitsDim, param.encoderDim), param.expected);
}

// The rows show that the vocabulary size picks the family before the width does. With 51864,
// unlisted widths such as 640 and 1280 fall back to baseEn. With 51865, width 8 falls back to
// base. With 51866, every width gives largev3. An unlisted size such as 50000 gives base.
INSTANTIATE_TEST_SUITE_P(
    Table, DetectVariantTest,
    ::testing::Values(VariantCase{"tinyEn", 51864, 384, ModelVariant::tinyEn},
                      VariantCase{"smallEn", 51864, 768, ModelVariant::smallEn},
                      VariantCase{"mediumEn", 51864, 1024, ModelVariant::mediumEn},
                      VariantCase{"baseEn", 51864, 512, ModelVariant::baseEn},
                      VariantCase{"baseEnOddWidth", 51864, 640, ModelVariant::baseEn},
                      VariantCase{"englishLargeWidth", 51864, 1280, ModelVariant::baseEn},
                      VariantCase{"tiny", 51865, 384, ModelVariant::tiny},
                      VariantCase{"small", 51865, 768, ModelVariant::small},
                      VariantCase{"medium", 51865, 1024, ModelVariant::medium},
                      VariantCase{"largev2", 51865, 1280, ModelVariant::largev2},
                      VariantCase{"base", 51865, 512, ModelVariant::base},
                      VariantCase{"baseOddWidth", 51865, 8, ModelVariant::base},
                      VariantCase{"largev3", 51866, 384, ModelVariant::largev3},
                      VariantCase{"largev3Wide", 51866, 1280, ModelVariant::largev3},
                      VariantCase{"unknownVocabulary", 50000, 512, ModelVariant::base}),
    [](const auto& info) { return std::string(info.param.name); });

// 50000 matches no known size, so detectVariant returns base and logs the size at error level; a
// capture at error level is enough to keep that line.
TEST(DetectVariantLogTest, AnUnknownVocabularySizeIsLoggedWithTheSize) {
  LogCapture log(Logging::LogLevel::error);
  EXPECT_EQ(ModelUtilities::detectVariant(50000, 512), ModelVariant::base);
  EXPECT_THAT(
      log.lines(),
      Contains(HasSubstr("Unrecognized vocabulary size: 50000, defaulting to base variant")));
}

// The expected list follows the order of allModelVariants(), so reordering that list fails this
// test even when every name is right.
TEST(TokenizerNameTest, NamesTheOpenAIRepositoryOfEachSize) {
  std::vector<std::string> names;
  for (const auto variant : allModelVariants())
    names.push_back(ModelUtilities::tokenizerNameForVariant(variant));
  EXPECT_EQ(names, (std::vector<std::string>{
                       "openai/whisper-tiny", "openai/whisper-tiny.en", "openai/whisper-base",
                       "openai/whisper-base.en", "openai/whisper-small", "openai/whisper-small.en",
                       "openai/whisper-medium", "openai/whisper-medium.en", "openai/whisper-large",
                       "openai/whisper-large-v2", "openai/whisper-large-v3"}));
}

// One listing case: the raw file paths given to formatModelFiles and the folder names it must
// return, in order.
struct FormatCase {
  const char* name;
  std::vector<std::string> files;
  std::vector<std::string> expected;
};

class FormatModelFilesTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatModelFilesTest, KeepsSizedTopFoldersInModelOrder) {
  EXPECT_EQ(ModelUtilities::formatModelFiles(GetParam().files), GetParam().expected);
}

// The cases show that only the first path component is kept and duplicates collapse. Entries with
// no recognised model name (README.md, notes) are dropped. Folders sort by model size, and folders
// of equal rank sort as plain strings, so "distil-whisper_..." comes before "openai_...".
INSTANTIATE_TEST_SUITE_P(
    Table, FormatModelFilesTest,
    ::testing::Values(
        FormatCase{"foldersCollapseAndFollowSizeOrder",
                   {"openai_whisper-large-v3/TextDecoder.mlmodelc/model.json",
                    "openai_whisper-tiny/config.json", "openai_whisper-tiny/AudioEncoder.mlmodelc",
                    "openai_whisper-base/config.json", "README.md"},
                   {"openai_whisper-tiny", "openai_whisper-base", "openai_whisper-large-v3"}},
        FormatCase{"aSuffixAfterASmallSizeDropsIt",
                   {"openai_whisper-base_216MB/config.json", "openai_whisper-small.en/config.json",
                    "openai_whisper-large-v2_turbo/config.json"},
                   {"openai_whisper-small.en", "openai_whisper-large-v2_turbo"}},
        FormatCase{"equalRanksInStringOrder",
                   {"openai_whisper-large-v3/a", "distil-whisper_distil-large-v3/a",
                    "openai_whisper-large-v3_turbo/a"},
                   {"distil-whisper_distil-large-v3", "openai_whisper-large-v3",
                    "openai_whisper-large-v3_turbo"}},
        FormatCase{
            "anEntryWithoutSlashIsItsOwnFolder", {"whisper-base", "notes"}, {"whisper-base"}},
        FormatCase{"nothing", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// With a null table the answer must equal the built-in fallback config's. With a table built with
// includeFallback false, the identifier "Mac99,1" is matched to the "Mac99" entry, so that entry's
// default model is returned.
TEST(ModelSupportTest, WithoutATableTheBuiltInOneDecides) {
  const auto& builtIn = Constants::fallbackModelSupportConfig();
  EXPECT_EQ(ModelUtilities::modelSupport("LinuxBox 1.0", nullptr),
            builtIn.modelSupport("LinuxBox 1.0"));
  const ModelSupportConfig table("repo", "1",
                                 {{"M9", {"Mac99"}, {"only-model", {"only-model"}, {}}}},
                                 /*includeFallback=*/false);
  EXPECT_EQ(ModelUtilities::modelSupport("Mac99,1", &table).defaultModel, "only-model");
}

// Where the tokenizer is looked for and fetched: the hub cache of the size's repository under the
// tokenizer folder, the tokenizer folder itself, the extra folders, then the hub.
class TokenizerLookupTest : public ::testing::Test {
 protected:
  // The hub's cache folder also serves as the tokenizer folder handed to loadTokenizer.
  fs::path base() const { return hub_.cache(); }
  // Where the base variant's tokenizer sits in the hub cache; the search looks here first.
  fs::path hubCache() const { return base() / "models/openai/whisper-base"; }
  // Extra folders live in the hub's temporary folder, outside the cache, so they never match a hub
  // path.
  fs::path extra(int i) const { return hub_.temporary() / ("extra" + std::to_string(i)); }

  EngineTestHub hub_;
};

// One search case: which of the four places hold a tokenizer, and which place must win.
struct LookupCase {
  const char* name;
  bool inHubCache;
  bool inTokenizerFolder;
  bool inExtra0;
  bool inExtra1;
  const char* expected;  // "hub", "base", "extra0", "extra1", or "download"
};

class TokenizerSearchOrderTest : public TokenizerLookupTest,
                                 public ::testing::WithParamInterface<LookupCase> {};

TEST_P(TokenizerSearchOrderTest, TakesTheFirstFolderHoldingOne) {
  const auto& param = GetParam();
  if (param.inHubCache) testing::copyTokenizer(hubCache());
  if (param.inTokenizerFolder) testing::copyTokenizer(base());
  if (param.inExtra0) testing::copyTokenizer(extra(0));
  if (param.inExtra1) testing::copyTokenizer(extra(1));
  // The hub always serves the tokenizer, so a download is possible in every case; only the request
  // count shows whether one happened.
  hub_.addTokenizer();

  const auto located =
      ModelUtilities::loadTokenizer(ModelVariant::base, base(), {extra(0), extra(1)}, false);

  const std::string expected = param.expected;
  // "hub" and "download" both map to hubCache(), because a download lands in the cache folder.
  const fs::path folder = expected == "base"     ? base()
                          : expected == "extra0" ? extra(0)
                          : expected == "extra1" ? extra(1)
                                                 : hubCache();
  EXPECT_EQ(located->tokenizerFolder(), folder);
  // Any request for the repository counts as a download; only the case with no local copy may make
  // one.
  EXPECT_EQ(hub_.requestsFor("openai/whisper-base") > 0, expected == "download");
  // Every source must produce a working tokenizer that gives this same id.
  EXPECT_EQ(located->convertTokenToId("<|endoftext|>"), 50257);
}

// Each row removes the copy that won in the row above, which exposes the order: hub cache,
// tokenizer folder, extra0, extra1, then download.
INSTANTIATE_TEST_SUITE_P(
    Table, TokenizerSearchOrderTest,
    ::testing::Values(LookupCase{"hubCacheFirst", true, true, true, true, "hub"},
                      LookupCase{"thenTokenizerFolder", false, true, true, true, "base"},
                      LookupCase{"thenExtraFolders", false, false, true, true, "extra0"},
                      LookupCase{"inOrder", false, false, false, true, "extra1"},
                      LookupCase{"hubLast", false, false, false, false, "download"}),
    [](const auto& info) { return std::string(info.param.name); });

// A tokenizer.json that is not valid JSON makes the local load fail. That failure is logged, and
// the call goes on to download into the large-v2 cache folder instead of throwing.
TEST_F(TokenizerLookupTest, ACorruptLocalTokenizerIsLoggedAndDownloaded) {
  writeFile(base() / "tokenizer.json", "{ not json");
  writeFile(base() / "tokenizer_config.json", "{}");
  hub_.addTokenizer("openai/whisper-large-v2");
  // The capture starts after the files are written but before loading, and at debug level so the
  // per-folder check lines are kept as well.
  LogCapture log(Logging::LogLevel::debug);

  const auto located = ModelUtilities::loadTokenizer(ModelVariant::largev2, base(), {}, false);

  const fs::path folder = base() / "models/openai/whisper-large-v2";
  EXPECT_EQ(located->tokenizerFolder(), folder);
  EXPECT_TRUE(fs::exists(folder / "tokenizer.json"));
  EXPECT_GT(hub_.requestsFor("openai/whisper-large-v2"), 0);
  EXPECT_THAT(log.lines(), Contains(HasSubstr("Error loading local tokenizer: ")));
  EXPECT_THAT(log.lines(),
              Contains(HasSubstr("Downloading tokenizer from Hub at file://" + folder.string())));
}

// With no local copy and nothing on the hub, the download error reaches the caller as
// HubClientError. Local misses and corrupt files only produce log lines.
TEST_F(TokenizerLookupTest, OnlyAFailedDownloadThrows) {
  // The hub serves no tokenizer repository.
  EXPECT_THROW(ModelUtilities::loadTokenizer(ModelVariant::base, base(), {}, false),
               morvane::Hub::HubClientError);
}

// Each folder checked logs one line ending in "found" or "not found", and the hit adds a "Found
// local tokenizer" line. Lines must match exactly, paths included.
TEST_F(TokenizerLookupTest, EveryCheckIsLogged) {
  testing::copyTokenizer(extra(0));
  LogCapture log(Logging::LogLevel::debug);
  ModelUtilities::loadTokenizer(ModelVariant::base, base(), {extra(0)}, false);
  const auto lines = log.lines();
  EXPECT_THAT(lines, Contains("Checking for local tokenizer at " +
                              (hubCache() / "tokenizer.json").string() + " - not found"));
  EXPECT_THAT(lines, Contains("Checking for local tokenizer at " +
                              (extra(0) / "tokenizer.json").string() + " - found"));
  EXPECT_THAT(lines, Contains("Found local tokenizer at " + extra(0).string()));
}

}  // namespace
}  // namespace telvari
