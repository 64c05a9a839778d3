/*
 * Exercises the feature extractor and audio encoder stages. It checks what they report and throw
 * without a model or with a non-array input, and how they read their sizes from a model
 * description. It also checks that one window runs through both stages with signpost begin and end
 * lines, that those lines appear even when prediction throws and that none appear when the task is
 * cancelled first. Loading, prewarming and unloading are checked for how they move the model
 * state. Small models with fixed descriptions are written as "Described" folders and loaded
 * through kTestKinds, while a tiny random model is generated once for the SpeechStages suite and
 * shared by its tests.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <mutex>

#include "Platform/Concurrency/Task.h"
#include "Platform/ML/Conversion/WhisperConverter.h"
#include "Platform/ML/MLModelError.h"
#include "Platform/ML/ModelFolder.h"
#include "Support/Files/TemporaryFolder.h"
#include "Telvari/Core/AudioEncoder.h"
#include "Telvari/Core/FeatureExtractor.h"
#include "Telvari/Utilities/EngineLogging.h"
#include "Telvari/Utilities/SignpostRecorder.h"
#include "Telvari/Utilities/WhisperError.h"

using namespace telvari;
using platform::ml::MLComputeUnits;
using platform::ml::MLFeatureDescription;
using platform::ml::MLModel;
using platform::ml::MLModelDescription;
using platform::ml::MLModelError;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// A network that answers every declared output with zeros.
class Zeros : public platform::ml::Network {
 public:
  // Keeps its own copy of the description, which predict reads on every call.
  explicit Zeros(const MLModelDescription& description) : description_(description) {}
  // Ignores its input: for every output in the description it sets an array of that output's
  // declared shape and data type, so callers see exactly the declared output shapes.
  platform::ml::MLDictionaryFeatureProvider predict(
      const platform::ml::MLFeatureProvider&) const override {
    platform::ml::MLDictionaryFeatureProvider out;
    for (const auto& [name, feature] : description_.outputDescriptionsByName) {
      out.set(name,
              platform::ml::MLFeatureValue(std::make_shared<MLMultiArray>(
                  feature.multiArrayConstraint->shape, feature.multiArrayConstraint->dataType)));
    }
    return out;
  }

 private:
  MLModelDescription description_;
};

// Models of fixed descriptions, to test what the stages read of a description and an output.
MLModelDescription describedBy(const nlohmann::json& hyperparameters) {
  // Reads an object whose "inputs" and "outputs" members each list features with name, dataType
  // and shape, as feature() below writes them, and turns each into a multi-array feature
  // description.
  MLModelDescription description;
  for (const auto& [side, features] : hyperparameters.items()) {
    for (const auto& feature : features) {
      auto described = MLFeatureDescription::multiArray(
          feature["name"], platform::ml::dataTypeNamed(feature["dataType"].get<std::string>()),
          feature["shape"]);
      // Any member other than "inputs" is taken as a list of outputs.
      if (side == "inputs")
        description.addInput(described);
      else
        description.addOutput(described);
    }
  }
  return description;
}

// One network kind, "Described": it rebuilds a description from a manifest's hyperparameters and
// makes a Zeros network from the loaded parts' description; describedModel writes manifests of
// this kind and loads them with this table.
const platform::ml::NetworkKind kTestKinds[] = {
    {"Described", &describedBy,
     [](const platform::ml::NetworkParts& parts) -> std::unique_ptr<const platform::ml::Network> {
       return std::make_unique<Zeros>(parts.description);
     }},
};

using testsupport::TemporaryFolder;

nlohmann::json feature(const char* name, const char* type, std::vector<int> shape) {
  return {{"name", name}, {"dataType", type}, {"shape", shape}};
}

// Writes a folder named name plus ".mlmodelc" inside folder, with the description both stored in
// the manifest and recoverable from the hyperparameters, then loads it with the default
// configuration; tests sharing one folder pass different names so their model folders stay apart.
std::shared_ptr<const MLModel> describedModel(const TemporaryFolder& folder,
                                              const std::string& name,
                                              const nlohmann::json& features) {
  platform::ml::ModelManifest manifest;
  manifest.kind = "Described";
  manifest.hyperparameters = features;
  manifest.description = describedBy(features);
  const auto url = folder.path() / (name + ".mlmodelc");
  platform::ml::writeModelFolder(url, manifest, platform::ml::SafeTensorsWriter());
  return MLModel::load(url, {}, kTestKinds);
}

// Passes only when call throws a WhisperError with both the expected case and message; a normal
// return fails, and any other exception leaves the helper and fails the test as uncaught.
template <class F>
void expectWhisperError(F&& call, WhisperError::Case expectedCase, const std::string& message) {
  try {
    call();
    FAIL() << "no error";
  } catch (const WhisperError& e) {
    EXPECT_EQ(e.kind(), expectedCase);
    EXPECT_EQ(e.message(), message);
  }
}

// Collects the signposts emitted while it lives.
std::shared_ptr<MLMultiArray> samples(std::int64_t count) {
  // Builds a one-dimensional float32 array of count elements as audio input; 480000 matches the
  // window size the extractors below report, while 16000 and 4 do not.
  return std::make_shared<MLMultiArray>(std::vector<std::int64_t>{count},
                                        MLMultiArrayDataType::float32);
}

// Without a model every size is empty, and running a stage throws modelsUnavailable even with a
// well-formed input.
TEST(FeatureExtractor, WithoutAModelHasNoShapesAndNoFeatures) {
  FeatureExtractor extractor;
  EXPECT_FALSE(extractor.melCount());
  EXPECT_FALSE(extractor.windowSamples());
  expectWhisperError([&] { extractor.logMelSpectrogram(samples(480000)); },
                     WhisperError::Case::modelsUnavailable, "Models are unavailable");
  AudioEncoder encoder;
  EXPECT_FALSE(encoder.embedSize());
  EXPECT_FALSE(encoder.sequenceLength());
  expectWhisperError([&] { encoder.encodeFeatures(samples(4)); },
                     WhisperError::Case::modelsUnavailable, "Models are unavailable");
}

// A null input is refused with audioProcessingFailed although no model is set, so the input check
// comes before the model check.
TEST(FeatureExtractor, InputThatIsNoArrayFailsBeforeTheModelIsAsked) {
  FeatureExtractor extractor;
  expectWhisperError([&] { extractor.logMelSpectrogram(nullptr); },
                     WhisperError::Case::audioProcessingFailed,
                     "FeatureExtractor input must be MLMultiArray");
  AudioEncoder encoder;
  expectWhisperError([&] { encoder.encodeFeatures(nullptr); },
                     WhisperError::Case::audioProcessingFailed,
                     "AudioEncoder input must be MLMultiArray");
}

// The extractor takes its window from the input shape {480000} and its mel count from position 1
// of the output {1, 128, 1, 3000}; the encoder takes embed size and sequence length from positions
// 1 and 3 of {1, 1280, 1, 1500}.
TEST(FeatureExtractor, ShapesComeFromTheDescription) {
  TemporaryFolder folder;
  FeatureExtractor extractor;
  extractor.setModel(describedModel(
      folder, "Mel",
      {{"inputs", {feature("audio", "float32", {480000})}},
       {"outputs", {feature("melspectrogram_features", "float16", {1, 128, 1, 3000})}}}));
  EXPECT_EQ(extractor.windowSamples(), 480000);
  EXPECT_EQ(extractor.melCount(), 128);

  AudioEncoder encoder;
  encoder.setModel(describedModel(
      folder, "Encoder",
      {{"inputs", {feature("melspectrogram_features", "float16", {1, 128, 1, 3000})}},
       {"outputs", {feature("encoder_output_embeds", "float16", {1, 1280, 1, 1500})}}}));
  EXPECT_EQ(encoder.embedSize(), 1280);
  EXPECT_EQ(encoder.sequenceLength(), 1500);

  // Features named otherwise, or too short for the index, give nothing.
  encoder.setModel(
      describedModel(folder, "Short",
                     {{"inputs", nlohmann::json::array()},
                      {"outputs", {feature("encoder_output_embeds", "float16", {1, 8})}}}));
  // The shape {1, 8} has a position 1, giving 8, but no position 3, so sequenceLength is empty.
  EXPECT_EQ(encoder.embedSize(), 8);
  EXPECT_FALSE(encoder.sequenceLength());
  // The encoder's model has no features under the extractor's names, so both of the extractor's
  // sizes come out empty.
  extractor.setModel(encoder.model());
  EXPECT_FALSE(extractor.windowSamples());
  EXPECT_FALSE(extractor.melCount());
}

// One tiny random Whisper model for the whole suite.
class SpeechStages : public ::testing::Test {
 protected:
  // Generates the random tiny model with a 64-token vocabulary and seed 7 once; folder_ is a
  // static raw pointer so the folder outlives each test and is removed only in TearDownTestSuite.
  static void SetUpTestSuite() {
    folder_ = new TemporaryFolder;
    const auto dimensions = platform::ml::WhisperDimensions::tiny(/*vocabularySize=*/64);
    platform::ml::makeRandomWhisperModel(dimensions, /*seed=*/7, folder_->path());
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  // Path of one compiled model inside the generated folder; only usable between suite setup and
  // teardown.
  static std::filesystem::path model(const char* name) { return folder_->path() / name; }

  static TemporaryFolder* folder_;
};

TemporaryFolder* SpeechStages::folder_ = nullptr;

TEST_F(SpeechStages, ExtractAndEncodeOneWindow) {
  FeatureExtractor extractor;
  extractor.loadModel(model("MelSpectrogram.mlmodelc"), MLComputeUnits::cpuOnly,
                      /*prewarmMode=*/false);
  AudioEncoder encoder;
  encoder.loadModel(model("AudioEncoder.mlmodelc"), MLComputeUnits::cpuOnly, /*prewarmMode=*/false);
  EXPECT_EQ(extractor.model()->configuration().computeUnits, MLComputeUnits::cpuOnly);
  EXPECT_EQ(extractor.windowSamples(), 480000);
  // The tiny dimensions give 80 mel bins and an embed size of 8, against 128 and 1280 in the
  // described models above.
  EXPECT_EQ(extractor.melCount(), 80);
  EXPECT_EQ(encoder.embedSize(), 8);
  EXPECT_EQ(encoder.sequenceLength(), 1500);

  // Created after both loads, so its lines hold only the two predictions, and each stage ends its
  // interval before the next one begins.
  SignpostRecorder recorder;
  auto features = extractor.logMelSpectrogram(samples(480000));
  ASSERT_TRUE(features);
  EXPECT_EQ(features->shape(), (std::vector<std::int64_t>{1, 80, 1, 3000}));
  auto embeddings = encoder.encodeFeatures(features);
  ASSERT_TRUE(embeddings);
  EXPECT_EQ(embeddings->shape(), (std::vector<std::int64_t>{1, 8, 1, 1500}));
  EXPECT_EQ(recorder.lines(),
            (std::vector<std::string>{"begin ExtractAudioFeatures FeatureExtractor",
                                      "end ExtractAudioFeatures FeatureExtractor",
                                      "begin EncodeAudio AudioEncoding",
                                      "end EncodeAudio AudioEncoding"}));
}

TEST_F(SpeechStages, FailedPredictionStillEndsItsInterval) {
  FeatureExtractor extractor;
  extractor.loadModel(model("MelSpectrogram.mlmodelc"), MLComputeUnits::cpuOnly,
                      /*prewarmMode=*/false);
  SignpostRecorder recorder;
  // 16000 samples do not fit the model's 480000-sample input; the model's MLModelError comes
  // through as is, not as a WhisperError, and the end line is still written.
  EXPECT_THROW(extractor.logMelSpectrogram(samples(16000)), MLModelError);
  EXPECT_EQ(recorder.lines(),
            (std::vector<std::string>{"begin ExtractAudioFeatures FeatureExtractor",
                                      "end ExtractAudioFeatures FeatureExtractor"}));
}

TEST_F(SpeechStages, CancelledTaskBeginsNoInterval) {
  FeatureExtractor extractor;
  extractor.loadModel(model("MelSpectrogram.mlmodelc"), MLComputeUnits::cpuOnly,
                      /*prewarmMode=*/false);
  SignpostRecorder recorder;
  // The latch holds the task body back until cancel() has run, so the work starts on a task that
  // is already cancelled.
  std::latch cancelled(1);
  platform::Task<void> task([&] {
    cancelled.wait();
    extractor.logMelSpectrogram(samples(480000));
  });
  task.cancel();
  cancelled.count_down();
  // value() rethrows the cancellation, and since no begin line is recorded the cancellation is
  // seen before the interval opens.
  EXPECT_THROW(task.value(), platform::CancellationError);
  EXPECT_TRUE(recorder.lines().empty());
}

// An output named other than encoder_output_embeds makes encodeFeatures return nullptr rather than
// throw.
TEST(AudioEncoder, OutputWithoutTheFeatureGivesNothing) {
  TemporaryFolder folder;
  AudioEncoder encoder;
  encoder.setModel(
      describedModel(folder, "Odd",
                     {{"inputs", {feature("melspectrogram_features", "float16", {1, 2, 1, 3})}},
                      {"outputs", {feature("embeddings", "float16", {1, 2, 1, 3})}}}));
  auto features = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 2, 1, 3},
                                                 MLMultiArrayDataType::float16);
  EXPECT_EQ(encoder.encodeFeatures(features), nullptr);
}

TEST_F(SpeechStages, LoadingPrewarmingAndUnloading) {
  FeatureExtractor extractor;
  // A new extractor starts unloaded before any load is attempted.
  EXPECT_EQ(extractor.modelState(), morvane::ModelState::unloaded);
  extractor.loadModel(model("MelSpectrogram.mlmodelc"), MLComputeUnits::all, /*prewarmMode=*/false);
  ASSERT_TRUE(extractor.model());
  EXPECT_EQ(extractor.modelState(), morvane::ModelState::loaded);

  // A failed load leaves the loaded model in place.
  EXPECT_THROW(extractor.loadModel(model("Missing.mlmodelc"), MLComputeUnits::all, false),
               MLModelError);
  EXPECT_TRUE(extractor.model());
  EXPECT_EQ(extractor.modelState(), morvane::ModelState::loaded);

  // Prewarming loads and drops, also over a loaded model.
  extractor.loadModel(model("MelSpectrogram.mlmodelc"), MLComputeUnits::all, /*prewarmMode=*/true);
  EXPECT_FALSE(extractor.model());
  EXPECT_EQ(extractor.modelState(), morvane::ModelState::unloaded);

  // Unloading an extractor that is already unloaded changes nothing and does not throw.
  extractor.unloadModel();
  EXPECT_FALSE(extractor.model());
  EXPECT_EQ(extractor.modelState(), morvane::ModelState::unloaded);

  AudioEncoder encoder;
  // Prewarming a fresh encoder likewise ends with the state unloaded.
  encoder.loadModel(model("AudioEncoder.mlmodelc"), MLComputeUnits::all, /*prewarmMode=*/true);
  EXPECT_EQ(encoder.modelState(), morvane::ModelState::unloaded);
}

}  // namespace
