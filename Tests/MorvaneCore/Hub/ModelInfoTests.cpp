/*
 * Checks how ModelInfo lays out a model from its name, optional version and optional variant: the
 * download glob, the description, the folder below a root and the debug text. It also checks how
 * findBaseFolder searches a path for the name. Both parameterized suites take each case's test
 * name from its name field, and the PrintTo overloads keep failure output to that name.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "MorvaneCore/Hub/ModelInfo.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;

// One row of expected layout outputs. The name field also becomes the gtest case name, so it must
// be unique and usable as an identifier.
struct LayoutCase {
  const char* name;
  ModelInfo info;
  const char* pattern;
  const char* description;
  const char* folder;  // below /root
  const char* debugDescription;
};
void PrintTo(const LayoutCase& c, std::ostream* out) {
  *out << c.name;
}

class ModelInfoLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ModelInfoLayout, PatternFolderAndTextsUseThePresentLevels) {
  const auto& c = GetParam();
  EXPECT_EQ(c.info.downloadPattern(), c.pattern);
  EXPECT_EQ(c.info.description(), c.description);
  EXPECT_EQ(c.info.modelURL("/root"), fs::path("/root") / c.folder);
  EXPECT_EQ(c.info.debugDescription(), c.debugDescription);
}

// The last case casts 9 to MLComputeUnits, a value no named unit holds, to show that the debug
// text falls back to "unknown" rather than failing.
INSTANTIATE_TEST_SUITE_P(
    ModelInfo, ModelInfoLayout,
    ::testing::Values(
        LayoutCase{"NameOnly",
                   {std::nullopt, std::nullopt, "m", MLComputeUnits::cpuOnly},
                   "m/*",
                   "m",
                   "m",
                   "ModelInfo(name: m, version: nil, variant: nil, computeUnit: cpuOnly)"},
        LayoutCase{"VariantWithoutVersion",
                   {std::nullopt, "base", "whisper", MLComputeUnits::all},
                   "whisper/base/*",
                   "whisper/base",
                   "whisper/base",
                   "ModelInfo(name: whisper, version: nil, variant: base, computeUnit: all)"},
        LayoutCase{"VersionWithoutVariant",
                   {"v3", std::nullopt, "whisper", MLComputeUnits::cpuAndGPU},
                   "whisper/v3/*",
                   "whisper/v3",
                   "whisper/v3",
                   "ModelInfo(name: whisper, version: v3, variant: nil, computeUnit: cpuAndGPU)"},
        LayoutCase{"AllLevels",
                   {"v3", "large", "whisper", MLComputeUnits::cpuAndNeuralEngine},
                   "whisper/v3/large/*",
                   "whisper/v3/large",
                   "whisper/v3/large",
                   "ModelInfo(name: whisper, version: v3, variant: large, computeUnit: "
                   "cpuAndNeuralEngine)"},
        LayoutCase{"UnknownComputeUnits",
                   {std::nullopt, std::nullopt, "m", static_cast<MLComputeUnits>(9)},
                   "m/*",
                   "m",
                   "m",
                   "ModelInfo(name: m, version: nil, variant: nil, computeUnit: unknown)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Plain fs::path("/root") / "/etc" would yield "/etc", because operator/ replaces the left side
// when the right side is absolute. modelURL must still land at "/root/etc".
TEST(ModelInfo, AnAbsoluteLevelStaysBelowTheRoot) {
  const ModelInfo info{std::nullopt, std::nullopt, "/etc", MLComputeUnits::all};
  EXPECT_EQ(info.modelURL("/root"), fs::path("/root/etc"));
}

struct BaseFolderCase {
  const char* name;
  const char* modelName;
  const char* url;
  std::optional<std::string> expected;
};
void PrintTo(const BaseFolderCase& c, std::ostream* out) {
  *out << c.name;
}

class FindBaseFolder : public ::testing::TestWithParam<BaseFolderCase> {};

// The nearest name component is the last one on the path. In "/m/b/m/c" with name "m" that is the
// second "m", whose parent is "/m/b". A name at the top gives "/", and a lone relative component
// has no parent, so nothing is found.
TEST_P(FindBaseFolder, ReturnsTheParentOfTheNearestNameComponent) {
  const ModelInfo info{std::nullopt, std::nullopt, GetParam().modelName, MLComputeUnits::all};
  const auto found = info.findBaseFolder(GetParam().url);
  if (GetParam().expected) {
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, fs::path(*GetParam().expected));
  } else {
    // The streamed value is only evaluated when the expectation fails, which is exactly when found
    // holds a value.
    EXPECT_FALSE(found) << *found;
  }
}

INSTANTIATE_TEST_SUITE_P(
    ModelInfo, FindBaseFolder,
    ::testing::Values(BaseFolderCase{"Below", "whisper", "/a/whisper/large/x", "/a"},
                      BaseFolderCase{"TheFolderItself", "whisper", "/a/whisper", "/a"},
                      BaseFolderCase{"TrailingSeparator", "whisper", "/a/whisper/", "/a"},
                      BaseFolderCase{"NearestOfTwo", "m", "/m/b/m/c", "/m/b"},
                      BaseFolderCase{"AtTheTop", "a", "/a/b", "/"},
                      BaseFolderCase{"NotOnThePath", "other", "/a/whisper/large/x", std::nullopt},
                      BaseFolderCase{"RelativeSingleComponent", "whisper", "whisper",
                                     std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvane
