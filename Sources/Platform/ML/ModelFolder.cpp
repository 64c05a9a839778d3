/*
 * Reads, validates and writes the model.json manifest of a compiled model folder. read loads the
 * file under a size bound, parses it, checks the kind and the input and output lists, and turns
 * each feature entry into a multi-array description through readFeature. toJSON writes the same
 * keys back through featureJSON, so its output can be read again by read. writeModelFolder creates
 * the folder, then writes the weights and the manifest. Content errors are reported as
 * MLModelError(invalidModel) and file-access errors as modelNotFound.
 */
#include "Platform/ML/ModelFolder.h"

#include "Platform/Files/PrivateFolders.h"
#include "Platform/Files/RegularFile.h"
#include "Platform/ML/AtomicFile.h"
#include "Platform/ML/MLModelError.h"
#include "Platform/Text/JsonDepth.h"

namespace platform::ml {
namespace {

// model.json holds hyperparameters and feature descriptions: a few kilobytes.
constexpr std::uintmax_t kManifestBound = std::uintmax_t{16} << 20;

// A feature must be an object with a string name, a string dataType and a shape array. Any missing
// or mistyped key is reported with `where`, the manifest path.
MLFeatureDescription readFeature(const nlohmann::json& json, const std::string& where) {
  if (!json.is_object() || !json.contains("name") || !json["name"].is_string() ||
      !json.contains("dataType") || !json["dataType"].is_string() || !json.contains("shape") ||
      !json["shape"].is_array()) {
    throw MLModelError(MLModelError::Case::invalidModel,
                       where + ": a feature needs a name, dataType and shape");
  }
  std::vector<std::int64_t> shape;
  for (const auto& dimension : json["shape"]) {
    // is_number_unsigned rejects negative and fractional dimensions such as -1 or 2.5, while 0
    // passes.
    if (!dimension.is_number_unsigned()) {
      throw MLModelError(
          MLModelError::Case::invalidModel,
          where + ": feature \"" + json["name"].get<std::string>() + "\" has a bad shape");
    }
    shape.push_back(dimension.get<std::int64_t>());
  }
  // dataTypeNamed throws invalidModel for any data type name it does not know.
  return MLFeatureDescription::multiArray(json["name"].get<std::string>(),
                                          dataTypeNamed(json["dataType"].get<std::string>()),
                                          std::move(shape));
}

nlohmann::json featureJSON(const MLFeatureDescription& feature) {
  // Writes the three keys readFeature expects, with the data type given by name, so a written
  // manifest reads back.
  const auto& constraint = feature.multiArrayConstraint.value();
  return {{"name", feature.name},
          {"dataType", dataTypeName(constraint.dataType)},
          {"shape", constraint.shape}};
}

}  // namespace

ModelManifest ModelManifest::read(const std::filesystem::path& modelJson) {
  std::string text;
  try {
    // A named pipe in its place would block the load for ever.
    text = files::RegularFile::open(modelJson, {.bound = kManifestBound}).read();
  } catch (const files::RegularFileError& error) {
    // notRegular and tooLarge mean the path exists but cannot be used, so they count as an invalid
    // model. Every other open or read failure counts as not found.
    const bool found = error.errorCase() == files::RegularFileError::Case::notRegular ||
                       error.errorCase() == files::RegularFileError::Case::tooLarge;
    throw MLModelError(found ? MLModelError::Case::invalidModel : MLModelError::Case::modelNotFound,
                       error.what());
  }
  const auto where = modelJson.string();
  // Starts as discarded, so a swallowed parse_error reaches the same check below as a document
  // that is not an object.
  nlohmann::json json(nlohmann::json::value_t::discarded);
  // A syntax error leaves json discarded and is reported below as "not a JSON object".
  // out_of_range is reported at once with its own message.
  try {
    json = platform::text::parseJson(text);
  } catch (const nlohmann::json::parse_error&) {
  } catch (const nlohmann::json::out_of_range& error) {
    throw MLModelError(MLModelError::Case::invalidModel, where + ": " + error.what());
  }
  if (json.is_discarded() || !json.is_object()) {
    throw MLModelError(MLModelError::Case::invalidModel, where + " is not a JSON object");
  }
  if (!json.contains("kind") || !json["kind"].is_string()) {
    throw MLModelError(MLModelError::Case::invalidModel, where + " names no network kind");
  }
  // Both lists are required, though either may be empty. Hyperparameters may be absent and then
  // stay the empty object the struct starts with.
  for (const char* side : {"inputs", "outputs"}) {
    if (!json.contains(side) || !json[side].is_array()) {
      throw MLModelError(MLModelError::Case::invalidModel, where + " has no " + side + " list");
    }
  }
  ModelManifest manifest;
  manifest.kind = json["kind"].get<std::string>();
  if (json.contains("hyperparameters")) {
    if (!json["hyperparameters"].is_object()) {
      throw MLModelError(MLModelError::Case::invalidModel,
                         where + ": hyperparameters is not an object");
    }
    manifest.hyperparameters = json["hyperparameters"];
  }
  for (const auto& feature : json["inputs"]) {
    auto description = readFeature(feature, where);
    // Names must be unique within each side. One name may still appear once as an input and once
    // as an output, since each side is checked only against itself.
    if (manifest.description.inputDescriptionsByName.contains(description.name)) {
      throw MLModelError(MLModelError::Case::invalidModel,
                         where + " declares input \"" + description.name + "\" twice");
    }
    manifest.description.addInput(std::move(description));
  }
  for (const auto& feature : json["outputs"]) {
    auto description = readFeature(feature, where);
    if (manifest.description.outputDescriptionsByName.contains(description.name)) {
      throw MLModelError(MLModelError::Case::invalidModel,
                         where + " declares output \"" + description.name + "\" twice");
    }
    manifest.description.addOutput(std::move(description));
  }
  return manifest;
}

nlohmann::json ModelManifest::toJSON() const {
  nlohmann::json inputs = nlohmann::json::array();
  // Features are listed in the by-name containers' iteration order, which need not match the order
  // they were read in.
  for (const auto& [name, feature] : description.inputDescriptionsByName)
    inputs.push_back(featureJSON(feature));
  nlohmann::json outputs = nlohmann::json::array();
  for (const auto& [name, feature] : description.outputDescriptionsByName)
    outputs.push_back(featureJSON(feature));
  // hyperparameters is always written, as an empty object when none were read.
  return {{"kind", kind},
          {"hyperparameters", hyperparameters},
          {"inputs", inputs},
          {"outputs", outputs}};
}

void writeModelFolder(const std::filesystem::path& folder, const ModelManifest& manifest,
                      const SafeTensorsWriter& weights) {
  try {
    // Failures arrive as filesystem_error and are turned into modelNotFound, naming the path and
    // the system message.
    files::createPrivateFolders(folder);
  } catch (const std::filesystem::filesystem_error& error) {
    throw MLModelError(MLModelError::Case::modelNotFound,
                       "Cannot create " + error.path1().string() + ": " + error.code().message());
  }
  // The weights are written first, so if that throws, no new model.json is written beside them.
  weights.write(folder / kModelWeightsName);
  writeAtomically(folder / kModelManifestName, manifest.toJSON().dump(2) + "\n");
}

}  // namespace platform::ml
