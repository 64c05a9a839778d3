/*
 * Locates model files on disk and reads shape entries from loaded models' feature descriptions.
 * The finders build the compiled and package paths from a folder and a name and probe them with
 * non-throwing filesystem calls. When nothing better turns up, they fall back to the compiled
 * path. The two dimension readers share one lookup over the input or output feature map.
 */
#include "MorvaneCore/ModelUtilities.h"

#include <map>
#include <system_error>

namespace morvane::ModelUtilities {

namespace fs = std::filesystem;

namespace {

// The model file's path inside a package, relative to the .mlpackage folder.
constexpr const char* kPackageModelFile = "Data/com.apple.CoreML/model.mlmodel";

// A file or a folder alike; anything that cannot be examined counts as missing.
bool isPresent(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

fs::path compiledURL(const fs::path& folder, const std::string& name) {
  return folder / (name + ".mlmodelc");
}

std::optional<std::int64_t> dimension(
    const std::map<std::string, platform::ml::MLFeatureDescription>& features,
    const std::string& name, int position) {
  const auto feature = features.find(name);
  if (feature == features.end()) return std::nullopt;
  // Only multi-array features carry a shape to read, so any other feature type gives nothing.
  if (feature->second.type != platform::ml::MLFeatureType::multiArray) return std::nullopt;
  const auto& constraint = feature->second.multiArrayConstraint;
  // A negative or too-large position gives nothing instead of indexing out of range; for example,
  // position 2 of shape [1, 80] is absent.
  if (!constraint || position < 0 ||
      static_cast<std::size_t>(position) >= constraint->shape.size()) {
    return std::nullopt;
  }
  return constraint->shape[static_cast<std::size_t>(position)];
}

}  // namespace

fs::path detectModelURL(const fs::path& inFolder, const std::string& named) {
  const fs::path compiled = compiledURL(inFolder, named);
  const fs::path package = inFolder / (named + ".mlpackage") / kPackageModelFile;
  // The compiled model wins when both exist; for example, with only Encoder.mlpackage present, the
  // package's model.mlmodel is returned.
  if (isPresent(package) && !isPresent(compiled)) return package;
  return compiled;
}

fs::path detectModelURL(const fs::path& inFolder, const std::string& named, bool recursive) {
  if (!recursive) return detectModelURL(inFolder, named);
  const fs::path compiled = compiledURL(inFolder, named);
  // A compiled model at the top is returned before any walk, so the walk matters only when it is
  // absent.
  if (isPresent(compiled)) return compiled;
  const std::string wanted = named + ".mlmodelc";
  std::error_code error;
  // Unreadable subfolders are passed over, as the platform's walk does.
  fs::recursive_directory_iterator entry(inFolder, fs::directory_options::skip_permission_denied,
                                         error);
  // Any error while opening or advancing stops the walk, and the top-level compiled path is
  // returned instead.
  for (; !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
    // Compares only the last path component, at any depth.
    if (entry->path().filename() == wanted) return entry->path();
  }
  return compiled;
}

std::optional<fs::path> detectModelURL(const fs::path& inFolder) {
  std::error_code error;
  fs::directory_iterator entry(inFolder, error);
  std::optional<fs::path> package;
  for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
    const fs::path& path = entry->path();
    // A compiled model is returned at once; a package seen earlier is kept only as a fallback.
    if (path.extension() == ".mlmodelc") return path;
    if (!package && path.extension() == ".mlpackage") package = path / kPackageModelFile;
  }
  // A listing error gives nothing, even if a package was already found.
  if (error) return std::nullopt;
  return package;
}

std::optional<std::int64_t> getModelInputDimension(const platform::ml::MLModel* model,
                                                   const std::string& named, int position) {
  // A null model gives nothing instead of being dereferenced.
  if (!model) return std::nullopt;
  return dimension(model->modelDescription().inputDescriptionsByName, named, position);
}

std::optional<std::int64_t> getModelOutputDimension(const platform::ml::MLModel* model,
                                                    const std::string& named, int position) {
  if (!model) return std::nullopt;
  return dimension(model->modelDescription().outputDescriptionsByName, named, position);
}

}  // namespace morvane::ModelUtilities
