/*
 * Loads a compiled model folder through MLModel::load with a one-entry table of test network
 * kinds, predicts with it, and checks that broken folders fail with the expected error case and
 * message. The CompiledModel fixture writes a manifest and a safetensors weights file into a
 * temporary folder, can merge-patch the manifest JSON to spoil one field, and loads on the CPU
 * only. Scaler multiplies x elementwise by its stored weights into a float16 y. Its expected
 * description is both what the fixture writes and what the loader compares a manifest against. A
 * parameterized table covers manifest mistakes; separate tests cover missing, truncated, garbled,
 * deeply nested and non-regular files.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <latch>
#include <thread>

#include "CaseName.h"
#include "Platform/ML/MLModel.h"
#include "Platform/ML/MLModelError.h"
#include "Platform/ML/ModelFolder.h"
#include "Support/Files/TemporaryFolder.h"

using testsupport::TemporaryFolder;

using namespace platform::ml;

namespace {

// A test network: "y" (float16 [n]) = "x" (float32 [n]) times the weight "scale" (float32 [n]).
class Scaler : public Network {
 public:
  // scale_ is a span taken from the weights file, and weights_ shares ownership of that file for
  // as long as the network lives.
  explicit Scaler(const NetworkParts& parts)
      : weights_(parts.weights), scale_(parts.weights->tensor("scale").elements<float>()) {
    // The weight count must equal hyperparameter n. With n = 5 and four stored scales this throws
    // invalidWeights, which the table's mismatch case expects.
    if (static_cast<std::int64_t>(scale_.size()) !=
        parts.hyperparameters.at("n").get<std::int64_t>()) {
      throw MLModelError(MLModelError::Case::invalidWeights, "scale has the wrong size");
    }
  }

  // Reads x as float32, so the model hands over inputs already converted; an int32 x works in
  // InputsOfAnotherTypeOrLayoutAreConverted. Half rounds each product to float16: x = {1, 1, 1,
  // 0.5} with scales {1, 2, 3, 4} gives {1, 2, 3, 2}.
  MLDictionaryFeatureProvider predict(const MLFeatureProvider& inputs) const override {
    auto x = inputs.featureValue("x")->multiArrayValue()->span<float>();
    auto y = std::make_shared<MLMultiArray>(
        std::vector<std::int64_t>{static_cast<std::int64_t>(x.size())},
        MLMultiArrayDataType::float16);
    for (std::size_t i = 0; i < x.size(); ++i) y->span<Half>()[i] = Half(x[i] * scale_[i]);
    MLDictionaryFeatureProvider out;
    out.set("y", MLFeatureValue(y));
    return out;
  }

  // Derives the whole description from n alone: x is float32 [n] in and y is float16 [n] out.
  // makeModel writes it into the manifest, and through kTestKinds the loader checks a manifest's
  // features against it, so each table case that changes a feature differs from it in one place.
  static MLModelDescription expected(const nlohmann::json& hyperparameters) {
    const auto n = hyperparameters.at("n").get<std::int64_t>();
    MLModelDescription description;
    description.addInput(MLFeatureDescription::multiArray("x", MLMultiArrayDataType::float32, {n}));
    description.addOutput(
        MLFeatureDescription::multiArray("y", MLMultiArrayDataType::float16, {n}));
    return description;
  }

 private:
  std::shared_ptr<const SafeTensorsFile> weights_;
  std::span<const float> scale_;
};

// The only kind table these fixtures hand to the loader, holding a name, the expected description
// and a factory. A manifest kind missing from it, such as "Transformer", fails with
// unknownNetwork.
const NetworkKind kTestKinds[] = {
    {"Scaler", &Scaler::expected,
     [](const NetworkParts& parts) -> std::unique_ptr<const Network> {
       return std::make_unique<Scaler>(parts);
     }},
};

class CompiledModel : public ::testing::Test {
 protected:
  // Writes Scaler.mlmodelc with n = 4 and scales {1, 2, 3, 4}. Changes are applied as a JSON merge
  // patch to the serialized manifest, so a null value deletes a key and an array replaces the
  // whole array. The patched JSON then overwrites model.json while the weights stay as written.
  std::filesystem::path makeModel(
      const nlohmann::json& manifestChanges = nlohmann::json::object()) {
    ModelManifest manifest;
    manifest.kind = "Scaler";
    manifest.hyperparameters = {{"n", 4}};
    manifest.description = Scaler::expected(manifest.hyperparameters);
    SafeTensorsWriter weights;
    const float scale[] = {1, 2, 3, 4};
    weights.add<float>("scale", {4}, scale);
    // The folder name is fixed, so repeated calls in one test write over the same model.
    const auto url = folder.path() / "Scaler.mlmodelc";
    writeModelFolder(url, manifest, weights);
    if (!manifestChanges.empty()) {
      auto json = manifest.toJSON();
      json.merge_patch(manifestChanges);
      folder.write("Scaler.mlmodelc/model.json", json.dump());
    }
    return url;
  }

  std::shared_ptr<const MLModel> load(const std::filesystem::path& url) {
    return MLModel::load(url, MLModelConfiguration{MLComputeUnits::cpuOnly}, kTestKinds);
  }

  // Expects loading to fail with `errorCase` and a message containing `part`.
  void expectLoadFailure(const std::filesystem::path& url, MLModelError::Case errorCase,
                         const std::string& part) {
    // Any other exception type escapes and fails the test. A load that succeeds reaches FAIL(),
    // which also returns from this helper.
    try {
      load(url);
      FAIL() << "loaded";
    } catch (const MLModelError& e) {
      EXPECT_EQ(e.errorCase(), errorCase) << e.what();
      EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
    }
  }

  // Builds a one-dimensional float32 array as long as values. Copying through data<float>() relies
  // on the new array being contiguous float32.
  static std::shared_ptr<MLMultiArray> input(std::vector<float> values) {
    auto x = std::make_shared<MLMultiArray>(
        std::vector<std::int64_t>{static_cast<std::int64_t>(values.size())},
        MLMultiArrayDataType::float32);
    std::copy(values.begin(), values.end(), x->data<float>());
    return x;
  }

  TemporaryFolder folder;
};

TEST_F(CompiledModel, LoadsDescribesAndPredicts) {
  auto model = load(makeModel());
  EXPECT_EQ(model->configuration().computeUnits, MLComputeUnits::cpuOnly);
  const auto& x = model->modelDescription().inputDescriptionsByName.at("x");
  EXPECT_EQ(x.type, MLFeatureType::multiArray);
  EXPECT_EQ(x.multiArrayConstraint->shape, (std::vector<std::int64_t>{4}));

  MLDictionaryFeatureProvider in;
  in.set("x", MLFeatureValue(input({1, 1, 1, 0.5f})));
  auto out = model->prediction(in);
  EXPECT_EQ(out->featureNames(), (std::set<std::string>{"y"}));
  auto y = out->featureValue("y")->multiArrayValue()->span<Half>();
  EXPECT_EQ((std::vector<float>{y[0], y[1], y[2], y[3]}), (std::vector<float>{1, 2, 3, 2}));
}

// The int32 x {0, 1, 2, 3} is converted before predict reads it as float32, so element 3 is 3
// times scale 4, which is 12.
TEST_F(CompiledModel, InputsOfAnotherTypeOrLayoutAreConverted) {
  auto model = load(makeModel());
  auto ints =
      std::make_shared<MLMultiArray>(std::vector<std::int64_t>{4}, MLMultiArrayDataType::int32);
  for (int i = 0; i < 4; ++i) ints->span<std::int32_t>()[static_cast<std::size_t>(i)] = i;
  MLDictionaryFeatureProvider in;
  in.set("x", MLFeatureValue(ints));
  auto y = model->prediction(in)->featureValue("y")->multiArrayValue();
  EXPECT_EQ(float(y->span<Half>()[3]), 12.0f);
}

// Covers a missing x, a shape of [3] where [4] is described, and a feature that is an integer
// instead of a multi-array.
TEST_F(CompiledModel, BadPredictionInputsAreErrors) {
  auto model = load(makeModel());
  MLDictionaryFeatureProvider none;
  EXPECT_THROW(model->prediction(none), MLModelError);
  MLDictionaryFeatureProvider wrongShape;
  wrongShape.set("x", MLFeatureValue(input({1, 2, 3})));
  EXPECT_THROW(model->prediction(wrongShape), MLModelError);
  MLDictionaryFeatureProvider notArray;
  notArray.set("x", MLFeatureValue(std::int64_t{4}));
  EXPECT_THROW(model->prediction(notArray), MLModelError);
}

// Each thread builds its own input, waits at the latch so that all predict at once, and predicts
// 100 times with the shared model. Thread t sets x[3] = t, so y[3] must be 4t, which is exact in
// float16 for t up to 3.
TEST_F(CompiledModel, PredictionsRunConcurrently) {
  auto model = load(makeModel());
  constexpr int kThreads = 4;
  std::latch start(kThreads);
  std::vector<float> results(kThreads);
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      MLDictionaryFeatureProvider in;
      in.set("x", MLFeatureValue(input({0, 0, 0, static_cast<float>(t)})));
      start.arrive_and_wait();
      for (int i = 0; i < 100; ++i) {
        results[static_cast<std::size_t>(t)] =
            model->prediction(in)->featureValue("y")->multiArrayValue()->span<Half>()[3];
      }
    });
  }
  // Destroying the jthreads joins them, so every result is written before it is checked.
  threads.clear();
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(results[static_cast<std::size_t>(t)], 4.0f * static_cast<float>(t));
}

// One load-failure case. what names it in output and in the test name, and manifestChanges is
// merge-patched into the good manifest before loading.
struct FolderFailure {
  const char* what;
  nlohmann::json manifestChanges;
  MLModelError::Case errorCase;
  const char* messagePart;
};

// Lets gtest print a case by its name rather than its bytes.
void PrintTo(const FolderFailure& c, std::ostream* os) {
  *os << c.what;
}

class CompiledModelFailure : public CompiledModel,
                             public ::testing::WithParamInterface<FolderFailure> {};

TEST_P(CompiledModelFailure, IsAClearError) {
  const auto& c = GetParam();
  expectLoadFailure(makeModel(c.manifestChanges), c.errorCase, c.messagePart);
}

// One feature entry as the manifest stores it, used in patches that replace the whole inputs or
// outputs array.
const nlohmann::json feature(const char* name, const char* type, std::vector<int> shape) {
  return {{"name", name}, {"dataType", type}, {"shape", shape}};
}

// Each patch spoils one thing. The mismatch case sets n and both features to 5, so the description
// checks pass and only Scaler's constructor fails on the four stored scales. A null n removes that
// hyperparameter, and a null kind removes the kind.
INSTANTIATE_TEST_SUITE_P(
    Table, CompiledModelFailure,
    ::testing::Values(FolderFailure{"unknown kind",
                                    {{"kind", "Transformer"}},
                                    MLModelError::Case::unknownNetwork,
                                    "Unknown network kind \"Transformer\""},
                      FolderFailure{"renamed input",
                                    {{"inputs", {feature("audio", "float32", {4})}}},
                                    MLModelError::Case::invalidModel,
                                    "unexpected input \"audio\""},
                      FolderFailure{"wrong input type",
                                    {{"inputs", {feature("x", "float16", {4})}}},
                                    MLModelError::Case::invalidModel,
                                    "input \"x\" is float16 [4], expected float32 [4]"},
                      FolderFailure{"wrong output shape",
                                    {{"outputs", {feature("y", "float16", {1, 4})}}},
                                    MLModelError::Case::invalidModel,
                                    "output \"y\" is float16 [1, 4], expected float16 [4]"},
                      FolderFailure{"missing output",
                                    {{"outputs", nlohmann::json::array()}},
                                    MLModelError::Case::invalidModel,
                                    "missing output \"y\""},
                      FolderFailure{"unknown data type",
                                    {{"inputs", {feature("x", "float8", {4})}}},
                                    MLModelError::Case::invalidModel,
                                    "float8"},
                      FolderFailure{"feature without shape",
                                    {{"inputs", {{{"name", "x"}, {"dataType", "float32"}}}}},
                                    MLModelError::Case::invalidModel,
                                    "needs a name, dataType and shape"},
                      FolderFailure{"hyperparameter missing",
                                    {{"hyperparameters", {{"n", nullptr}}}},
                                    MLModelError::Case::invalidModel,
                                    "bad hyperparameters"},
                      FolderFailure{"hyperparameters not matching the weights",
                                    {{"hyperparameters", {{"n", 5}}},
                                     {"inputs", {feature("x", "float32", {5})}},
                                     {"outputs", {feature("y", "float16", {5})}}},
                                    MLModelError::Case::invalidWeights,
                                    "scale has the wrong size"},
                      FolderFailure{"kind missing",
                                    {{"kind", nullptr}},
                                    MLModelError::Case::invalidModel,
                                    "names no network kind"}),
    CaseNameOfWhat());

TEST_F(CompiledModel, MissingFolderOrFiles) {
  expectLoadFailure(folder.path() / "Absent.mlmodelc", MLModelError::Case::modelNotFound,
                    "does not exist");

  auto url = makeModel();
  std::filesystem::remove(url / "weights.safetensors");
  // With only the weights gone the error names them.
  expectLoadFailure(url, MLModelError::Case::modelNotFound, "weights.safetensors");
  std::filesystem::remove(url / "model.json");
  // With both files gone the error names model.json, so the manifest is looked for first.
  expectLoadFailure(url, MLModelError::Case::modelNotFound, "model.json");
}

// A named pipe in model.json's place would block the load for ever; it is refused at once.
TEST_F(CompiledModel, AManifestThatIsNoRegularFileIsRefusedWithoutWaiting) {
  const auto url = makeModel();
  const auto manifest = url / "model.json";
  std::filesystem::remove(manifest);
  // Puts a named pipe where the manifest was. Nothing opens it for writing during a normal run.
  ASSERT_EQ(::mkfifo(manifest.c_str(), 0600), 0);
  // Loading runs on another thread so that this one can stop waiting if the open blocks.
  auto loading = std::async(std::launch::async, [&] {
    expectLoadFailure(url, MLModelError::Case::invalidModel, "found a named pipe");
  });
  if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Lets the blocked open go on, so that the test can end.
    const int writer = ::open(manifest.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // Opening for writing with O_NONBLOCK fails when no reader is waiting, hence the check. When
    // the open succeeds, closing it gives the blocked reader end of file.
    if (writer >= 0) ::close(writer);
    ADD_FAILURE() << "the named pipe blocked the load";
  }
  // Waits for the load thread in either case and rethrows anything it threw.
  loading.get();
}

TEST_F(CompiledModel, TruncatedOrGarbledFiles) {
  auto url = makeModel();
  const auto weights = url / "weights.safetensors";
  std::filesystem::resize_file(weights, std::filesystem::file_size(weights) - 3);
  expectLoadFailure(url, MLModelError::Case::invalidWeights, "truncated");

  // The weights are still truncated here, yet invalidModel is expected, so manifest faults take
  // precedence over the weights fault.
  folder.write("Scaler.mlmodelc/model.json", "{\"kind\": \"Scaler\", \"inputs\": [");
  expectLoadFailure(url, MLModelError::Case::invalidModel, "not a JSON object");

  // Copying the hyperparameters would recurse once per level.
  folder.write("Scaler.mlmodelc/model.json",
               R"({"kind": "Scaler", "inputs": [], "outputs": [], "hyperparameters": {"n": )" +
                   std::string(200000, '[') + std::string(200000, ']') + "}}");
  // 200000 levels far exceed the 512 that the message names, so the manifest is refused rather
  // than copied.
  expectLoadFailure(url, MLModelError::Case::invalidModel, "nested deeper than 512 levels");
}

// Reads back the manifest that makeModel wrote and compares the kind, n and the full description.
TEST_F(CompiledModel, ManifestRoundTrips) {
  auto url = makeModel();
  auto manifest = ModelManifest::read(url / "model.json");
  EXPECT_EQ(manifest.kind, "Scaler");
  EXPECT_EQ(manifest.hyperparameters.at("n"), 4);
  EXPECT_EQ(manifest.description, Scaler::expected(manifest.hyperparameters));
}

// Looks the name up in the table that networkKinds() returns, not in kTestKinds, and expects the
// exact message text.
TEST(NetworkTable, UnknownKindNamesIt) {
  try {
    findNetworkKind(networkKinds(), "Vocoder");
    FAIL();
  } catch (const MLModelError& e) {
    EXPECT_EQ(e.errorCase(), MLModelError::Case::unknownNetwork);
    EXPECT_STREQ(e.what(), "Unknown network kind \"Vocoder\"");
  }
}

}  // namespace
