/*
 * Checks how ModelUtilities finds a model on disk and reads the shapes of model features. The
 * detectModelURL cases use layOut to build a tree of empty files and folders in a temporary
 * folder. They then compare the path the lookup returns with the expected one, given relative to
 * that folder. In every case where nothing fits, the named lookup returns the compiled name inside
 * the folder it searched. The one-argument form returns an optional and is also checked for
 * absence. The dimension tests share one random Whisper model built once for the suite, plus one
 * model described only in memory.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "MorvaneCore/ModelUtilities.h"
#include "Platform/ML/Conversion/WhisperConverter.h"
#include "Support/Files/TemporaryFolder.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using testsupport::TemporaryFolder;

// Entries to lay out: a trailing "/" makes a folder, anything else an empty file.
void layOut(const fs::path& root, const std::vector<std::string>& entries) {
  for (const auto& entry : entries) {
    const fs::path path = root / entry;
    if (entry.ends_with("/")) {
      fs::create_directories(path);
    } else {
      // Files deep in the tree, such as kPackageFile, need their parent folders first, or the
      // stream below could not create them.
      fs::create_directories(path.parent_path());
      // Opening the stream creates the file, and writing nothing leaves it empty; these tests only
      // need it to exist.
      std::ofstream(path) << "";
    }
  }
}

// Path of the model file inside a package. In the named lookup, a package folder without this file
// does not count as a model, as PackageWithoutItsModelFile shows.
constexpr const char* kPackageFile = "Encoder.mlpackage/Data/com.apple.CoreML/model.mlmodel";

struct NamedCase {
  const char* name;
  std::vector<std::string> entries;
  // Passed as the third argument; when false, the test also calls the two-argument overload.
  bool recursive;
  const char* expected;  // relative to the folder
};
void PrintTo(const NamedCase& c, std::ostream* out) {
  *out << c.name;
}

class DetectNamedModel : public ::testing::TestWithParam<NamedCase> {};

TEST_P(DetectNamedModel, FindsTheModelOrFallsBackToTheCompiledURL) {
  TemporaryFolder folder;
  layOut(folder.path(), GetParam().entries);
  EXPECT_EQ(ModelUtilities::detectModelURL(folder.path(), "Encoder", GetParam().recursive),
            folder.path() / GetParam().expected);
  // A non-recursive case must give the same path through the overload without the flag, which
  // shows that the search is not recursive by default.
  if (!GetParam().recursive) {
    EXPECT_EQ(ModelUtilities::detectModelURL(folder.path(), "Encoder"),
              folder.path() / GetParam().expected);
  }
}

// The compiled form wins whether it is a folder or a file, and even when a package is also
// present. A package counts only with its model file, and another model's name is ignored. The
// recursive search finds a compiled model any depth down, prefers the top level, skips packages
// and matches the name's case exactly.
INSTANTIATE_TEST_SUITE_P(
    ModelUtilities, DetectNamedModel,
    ::testing::Values(
        NamedCase{"EmptyFolder", {}, false, "Encoder.mlmodelc"},
        NamedCase{"CompiledOnly", {"Encoder.mlmodelc/"}, false, "Encoder.mlmodelc"},
        NamedCase{"CompiledAsAFile", {"Encoder.mlmodelc"}, false, "Encoder.mlmodelc"},
        NamedCase{"BothFormsPreferCompiled",
                  {"Encoder.mlmodelc/", kPackageFile},
                  false,
                  "Encoder.mlmodelc"},
        NamedCase{"PackageOnly", {kPackageFile}, false, kPackageFile},
        NamedCase{
            "PackageWithoutItsModelFile", {"Encoder.mlpackage/Data/"}, false, "Encoder.mlmodelc"},
        NamedCase{"OtherModelOnly", {"Decoder.mlmodelc/"}, false, "Encoder.mlmodelc"},
        NamedCase{
            "RecursiveTwoLevelsDown", {"a/b/Encoder.mlmodelc/"}, true, "a/b/Encoder.mlmodelc"},
        NamedCase{"RecursivePrefersTheTopLevel",
                  {"a/Encoder.mlmodelc/", "Encoder.mlmodelc/"},
                  true,
                  "Encoder.mlmodelc"},
        NamedCase{"RecursiveIgnoresPackages",
                  {"a/" + std::string(kPackageFile)},
                  true,
                  "Encoder.mlmodelc"},
        NamedCase{"RecursiveComparesCase", {"a/encoder.mlmodelc/"}, true, "Encoder.mlmodelc"},
        NamedCase{"RecursiveNothingFound", {"a/b/Decoder.mlmodelc/"}, true, "Encoder.mlmodelc"}),
    [](const auto& info) { return std::string(info.param.name); });

// With recursion on, a folder that does not exist raises no error and gives the compiled name
// inside that folder.
TEST(ModelUtilities, RecursiveSearchOfAMissingFolderFallsBackToTheCompiledURL) {
  TemporaryFolder folder;
  EXPECT_EQ(
      ModelUtilities::detectModelURL(folder.path() / "missing", "Encoder", /*recursive=*/true),
      folder.path() / "missing/Encoder.mlmodelc");
}

struct FirstModelCase {
  const char* name;
  std::vector<std::string> entries;
  std::optional<std::string> expected;  // relative to the folder
};
void PrintTo(const FirstModelCase& c, std::ostream* out) {
  *out << c.name;
}

class DetectFirstModel : public ::testing::TestWithParam<FirstModelCase> {};

TEST_P(DetectFirstModel, FindsTheFirstModelDirectlyInTheFolder) {
  TemporaryFolder folder;
  layOut(folder.path(), GetParam().entries);
  const auto found = ModelUtilities::detectModelURL(folder.path());
  if (GetParam().expected) {
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, folder.path() / *GetParam().expected);
  } else {
    // gtest evaluates the streamed text only when the check fails, so *found is read only when it
    // holds a path.
    EXPECT_FALSE(found) << *found;
  }
}

// A compiled model is chosen over a package even when the package comes first by name. A bare
// A.mlpackage folder still yields the path of its model file, which was never created, so this
// form does not check that the file exists. Models in subfolders and unrelated files are not
// matched.
INSTANTIATE_TEST_SUITE_P(
    ModelUtilities, DetectFirstModel,
    ::testing::Values(
        FirstModelCase{"EmptyFolder", {}, std::nullopt},
        FirstModelCase{"OtherFilesOnly", {"config.json", "weights/"}, std::nullopt},
        FirstModelCase{"CompiledBeforePackage", {"A.mlpackage/", "B.mlmodelc/"}, "B.mlmodelc"},
        FirstModelCase{"PackageModelFile",
                       {"A.mlpackage/", "config.json"},
                       "A.mlpackage/Data/com.apple.CoreML/model.mlmodel"},
        FirstModelCase{"NestedModelsAreNotSearched", {"a/B.mlmodelc/"}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A path that does not exist and a path to a plain file both yield no model rather than an error.
TEST(ModelUtilities, AFolderThatCannotBeListedHoldsNoModel) {
  TemporaryFolder folder;
  layOut(folder.path(), {"file.mlmodelc"});
  EXPECT_FALSE(ModelUtilities::detectModelURL(folder.path() / "missing"));
  EXPECT_FALSE(ModelUtilities::detectModelURL(folder.path() / "file.mlmodelc"));
}

// One seeded random Whisper model with the multilingual vocabulary, for the dimension readers.
class ModelDimensions : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the random model is generated and loaded only one time for
  // both tests; the fixed seed keeps the model the same from run to run.
  static void SetUpTestSuite() {
    folder_ = new TemporaryFolder;
    const auto dimensions = platform::ml::WhisperDimensions::tiny(/*vocabularySize=*/51865);
    platform::ml::makeRandomWhisperModel(dimensions, /*seed=*/11, folder_->path());
    decoder_ = platform::ml::MLModel::load(folder_->path() / "TextDecoder.mlmodelc");
  }
  static void TearDownTestSuite() {
    // The loaded model is released before the folder it was loaded from is destroyed.
    decoder_.reset();
    delete folder_;
  }

  static TemporaryFolder* folder_;
  static std::shared_ptr<const platform::ml::MLModel> decoder_;
};

TemporaryFolder* ModelDimensions::folder_ = nullptr;
std::shared_ptr<const platform::ml::MLModel> ModelDimensions::decoder_;

TEST_F(ModelDimensions, ReadsTheShapesOfNamedFeatures) {
  // Dimension indices count from zero; index 2 of logits must equal the vocabulary size passed to
  // tiny.
  EXPECT_EQ(ModelUtilities::getModelOutputDimension(decoder_.get(), "logits", 2), 51865);
  EXPECT_EQ(ModelUtilities::getModelInputDimension(decoder_.get(), "encoder_output_embeds", 1), 8);
  EXPECT_EQ(ModelUtilities::getModelInputDimension(decoder_.get(), "encoder_output_embeds", 3),
            1500);
  EXPECT_TRUE(
      ModelUtilities::getModelOutputDimension(decoder_.get(), "alignment_heads_weights", 1));
}

TEST_F(ModelDimensions, AnythingUnknownReadsAsAbsent) {
  EXPECT_FALSE(ModelUtilities::getModelOutputDimension(decoder_.get(), "unknown", 0));
  EXPECT_FALSE(ModelUtilities::getModelInputDimension(decoder_.get(), "logits", 2))
      << "an output is no input";
  EXPECT_FALSE(ModelUtilities::getModelOutputDimension(nullptr, "logits", 2));
  // logits answers index 2 above but not 3, so an index past its last dimension reads as absent,
  // and so does a negative one.
  EXPECT_FALSE(ModelUtilities::getModelOutputDimension(decoder_.get(), "logits", 3));
  EXPECT_FALSE(ModelUtilities::getModelOutputDimension(decoder_.get(), "logits", -1));
}

// An int64 input and a multiArray output described with no shape both read as having no dimension
// at index 0.
TEST(ModelUtilities, FeaturesThatAreNoMultiArraysHaveNoDimensions) {
  platform::ml::MLModelDescription description;
  description.addInput({"count", platform::ml::MLFeatureType::int64, std::nullopt});
  description.addOutput({"unconstrained", platform::ml::MLFeatureType::multiArray, std::nullopt});
  const platform::ml::MLModel model(description, {}, nullptr, nullptr);
  EXPECT_FALSE(ModelUtilities::getModelInputDimension(&model, "count", 0));
  EXPECT_FALSE(ModelUtilities::getModelOutputDimension(&model, "unconstrained", 0));
}

}  // namespace
}  // namespace morvane
