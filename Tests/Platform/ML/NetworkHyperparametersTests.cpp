// The Whisper networks refuse hyperparameters they could not run on, when the model loads
// rather than with a crash at the first prediction.
#include <gtest/gtest.h>

#include <fstream>

#include "CaseName.h"
#include "Platform/ML/Conversion/WhisperConverter.h"
#include "Platform/ML/MLModel.h"
#include "Platform/ML/MLModelError.h"
#include "Platform/ML/ModelFolder.h"
#include "Support/Files/TemporaryFolder.h"

using testsupport::TemporaryFolder;

using namespace platform::ml;

namespace {

// messagePart must appear somewhere in the error's text for the case to pass.
struct HyperparameterCase {
  const char* what;
  const char* model;               // "MelSpectrogram", "AudioEncoder" or "TextDecoder"
  nlohmann::json hyperparameters;  // merged into the model's own
  const char* messagePart;
};

void PrintTo(const HyperparameterCase& c, std::ostream* os) {
  *os << c.what;
}

class NetworkHyperparameters : public ::testing::TestWithParam<HyperparameterCase> {
 protected:
  // Builds one random tiny model shared by every case of the suite (vocabulary 64, seed 1). Each
  // case restores the manifest it patched, so cases do not see one another's changes.
  static void SetUpTestSuite() {
    folder_ = new TemporaryFolder();
    const auto d = platform::ml::WhisperDimensions::tiny(/*vocabularySize=*/64);
    platform::ml::makeRandomWhisperModel(d, /*seed=*/1, folder_->path());
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }

  static inline TemporaryFolder* folder_ = nullptr;
};

TEST_P(NetworkHyperparameters, AreRefusedWhenTheModelLoads) {
  const auto& c = GetParam();
  const auto url = folder_->path() / (std::string(c.model) + ".mlmodelc");
  const auto manifestPath = url / kModelManifestName;
  std::ifstream in(manifestPath);
  const auto original = nlohmann::json::parse(in);
  in.close();
  // The unpatched model must load, so a refusal below can come only from the patch.
  ASSERT_NO_THROW(MLModel::load(url));

  auto patched = original;
  // Under a JSON merge patch a null value removes the key, so the "mel window missing" case
  // deletes "n_fft".
  patched["hyperparameters"].merge_patch(c.hyperparameters);
  std::ofstream(manifestPath) << patched.dump();
  // A successful load is a failure. An MLModelError must be an invalidModel naming the part. Other
  // exception types are not caught here and reach gtest.
  try {
    MLModel::load(url);
    ADD_FAILURE() << "loaded";
  } catch (const MLModelError& e) {
    EXPECT_EQ(e.errorCase(), MLModelError::Case::invalidModel) << e.what();
    EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
  }
  // Puts back the original manifest so the next case patches an unmodified model.
  std::ofstream(manifestPath) << original.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Table, NetworkHyperparameters,
    ::testing::Values(
        HyperparameterCase{"encoder without heads",
                           "AudioEncoder",
                           {{"heads", 0}},
                           "\"heads\" must be a whole number"},
        HyperparameterCase{"encoder heads not splitting the width",
                           "AudioEncoder",
                           {{"heads", 3}},
                           "3 heads do not divide the width 8"},
        HyperparameterCase{
            "encoder with a negative layer count", "AudioEncoder", {{"layers", -1}}, "\"layers\""},
        HyperparameterCase{"decoder without heads", "TextDecoder", {{"heads", 0}}, "\"heads\""},
        HyperparameterCase{"decoder heads not splitting the width",
                           "TextDecoder",
                           {{"heads", 5}},
                           "5 heads do not divide the width 8"},
        HyperparameterCase{"decoder alignment head beyond its heads",
                           "TextDecoder",
                           {{"alignment_heads", {{0, 2}}}},
                           "alignment head [0, 2] is outside"},
        HyperparameterCase{
            "decoder width as a text", "TextDecoder", {{"d_model", "eight"}}, "\"d_model\""},
        HyperparameterCase{"decoder cache past its learned positions",
                           "TextDecoder",
                           {{"cache_length", 524288}},
                           "cache_length 524288 is more than the 448 learned positions"},
        HyperparameterCase{"mel frames beyond the audio",
                           "MelSpectrogram",
                           {{"hop_length", 1000}},
                           "3000 frames of 400 samples every 1000 do not fit 480000 samples"},
        HyperparameterCase{
            "mel hop of zero", "MelSpectrogram", {{"hop_length", 0}}, "\"hop_length\""},
        HyperparameterCase{
            "mel window missing", "MelSpectrogram", {{"n_fft", nullptr}}, "not missing"}),
    CaseNameOfWhat());

}  // namespace
