/*
 * Loads a model folder and runs predictions through its network. load checks that the folder
 * exists and reads the manifest. It picks the network kind the manifest names and compares the
 * declared inputs and outputs against what that kind expects for the hyperparameters. Only then
 * does it open the weights and build the network. prediction checks and converts each declared
 * input, lets the network predict, then checks every declared output for presence, shape and data
 * type.
 */
#include "Platform/ML/MLModel.h"

#include "Platform/ML/MLModelError.h"
#include "Platform/ML/ModelFolder.h"

namespace platform::ml {
namespace {

// Used only in error messages; a feature without an array constraint has no type or shape to show.
std::string describe(const MLFeatureDescription& feature) {
  if (!feature.multiArrayConstraint) return "a non-array feature";
  return std::string(dataTypeName(feature.multiArrayConstraint->dataType)) + " " +
         MLMultiArray::shapeText(feature.multiArrayConstraint->shape);
}

// Every declared feature must be one the kind expects, with the same type and shape, and
// every expected feature must be declared.
void checkFeatures(const std::string& where, const char* side,
                   const std::map<std::string, MLFeatureDescription>& declared,
                   const std::map<std::string, MLFeatureDescription>& expected) {
  // The first pass catches extra or mismatched declared features, and the second catches expected
  // ones left out. Declared {a} against expected {a, b} passes the first pass, then throws for b.
  for (const auto& [name, feature] : declared) {
    auto it = expected.find(name);
    if (it == expected.end()) {
      throw MLModelError(MLModelError::Case::invalidModel,
                         where + ": unexpected " + side + " \"" + name + "\"");
    }
    if (!(it->second == feature)) {
      throw MLModelError(MLModelError::Case::invalidModel,
                         where + ": " + side + " \"" + name + "\" is " + describe(feature) +
                             ", expected " + describe(it->second));
    }
  }
  for (const auto& [name, feature] : expected) {
    if (!declared.contains(name)) {
      throw MLModelError(
          MLModelError::Case::invalidModel,
          where + ": missing " + side + " \"" + name + "\" (" + describe(feature) + ")");
    }
  }
}

// The input as the network needs it: the declared data type, contiguous, the declared shape.
std::shared_ptr<MLMultiArray> prepareInput(const MLFeatureDescription& feature,
                                           const MLFeatureProvider& input) {
  const auto value = input.featureValue(feature.name);
  if (!value) {
    throw MLModelError(MLModelError::Case::invalidInput, "Missing input \"" + feature.name + "\"");
  }
  auto array = value->multiArrayValue();
  if (!array) {
    throw MLModelError(MLModelError::Case::invalidInput,
                       "Input \"" + feature.name + "\" is not an array");
  }
  // Relies on the declared input carrying an array constraint. The shape must match exactly, so
  // conversion never reshapes.
  const auto& constraint = *feature.multiArrayConstraint;
  if (array->shape() != constraint.shape) {
    throw MLModelError(MLModelError::Case::invalidInput,
                       "Input \"" + feature.name + "\" has shape " +
                           MLMultiArray::shapeText(array->shape()) + ", expected " +
                           MLMultiArray::shapeText(constraint.shape));
  }
  // A float64 array, or a float32 one with gaps, is copied into a new contiguous array of the
  // declared type; otherwise the caller's own array is passed on.
  if (array->dataType() != constraint.dataType || !array->isContiguous()) {
    return array->converted(constraint.dataType);
  }
  return array;
}

}  // namespace

std::shared_ptr<const MLModel> MLModel::load(const std::filesystem::path& url,
                                             const MLModelConfiguration& configuration) {
  return load(url, configuration, networkKinds());
}

std::shared_ptr<const MLModel> MLModel::load(const std::filesystem::path& url,
                                             const MLModelConfiguration& configuration,
                                             std::span<const NetworkKind> kinds) {
  std::error_code error;
  // The error_code overload keeps a filesystem failure from throwing; it reads as not a directory
  // and becomes modelNotFound.
  if (!std::filesystem::is_directory(url, error)) {
    throw MLModelError(MLModelError::Case::modelNotFound,
                       "Model folder " + url.string() + " does not exist");
  }
  const auto manifestPath = url / kModelManifestName;
  auto manifest = ModelManifest::read(manifestPath);
  const auto& kind = findNetworkKind(kinds, manifest.kind);
  const auto where = manifestPath.string();
  // Only JSON errors raised here are rewrapped as invalidModel; MLModelError from the checks is
  // not a JSON exception and passes through unchanged.
  try {
    const auto expected = kind.expectedDescription(manifest.hyperparameters);
    checkFeatures(where, "input", manifest.description.inputDescriptionsByName,
                  expected.inputDescriptionsByName);
    checkFeatures(where, "output", manifest.description.outputDescriptionsByName,
                  expected.outputDescriptionsByName);
    // The weights open only after both feature checks pass, so a mismatched manifest fails without
    // reading the weights file.
    auto weights = SafeTensorsFile::open(url / kModelWeightsName);
    auto network = kind.make(NetworkParts{manifest.description, manifest.hyperparameters, weights,
                                          configuration.computeUnits});
    return std::make_shared<const MLModel>(std::move(manifest.description), configuration,
                                           std::move(weights), std::move(network));
  } catch (const nlohmann::json::exception& e) {
    throw MLModelError(MLModelError::Case::invalidModel,
                       where + ": bad hyperparameters: " + e.what());
  }
}

MLModel::MLModel(MLModelDescription description, MLModelConfiguration configuration,
                 std::shared_ptr<const SafeTensorsFile> weights,
                 std::unique_ptr<const Network> network)
    : description_(std::move(description)),
      configuration_(configuration),
      weights_(std::move(weights)),
      network_(std::move(network)) {}

std::unique_ptr<MLFeatureProvider> MLModel::prediction(
    const MLFeatureProvider& input, const MLPredictionOptions& /*options*/) const {
  MLDictionaryFeatureProvider inputs;
  // Only declared inputs reach the network; extra features in the caller's provider are dropped.
  for (const auto& [name, feature] : description_.inputDescriptionsByName) {
    inputs.set(name, MLFeatureValue(prepareInput(feature, input)));
  }
  auto outputs = std::make_unique<MLDictionaryFeatureProvider>(network_->predict(inputs));
  // Outputs beyond the description are returned untouched; only declared ones are checked.
  for (const auto& [name, feature] : description_.outputDescriptionsByName) {
    const auto value = outputs->featureValue(name);
    if (!value || !value->multiArrayValue() ||
        value->multiArrayValue()->shape() != feature.multiArrayConstraint->shape ||
        value->multiArrayValue()->dataType() != feature.multiArrayConstraint->dataType) {
      throw MLModelError(MLModelError::Case::predictionFailed,
                         "Network did not produce output \"" + name + "\" as " + describe(feature));
    }
  }
  return outputs;
}

}  // namespace platform::ml
