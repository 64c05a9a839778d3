// Finding a model inside a folder, and reading dimensions from a loaded model's description.
// A model lies in a folder either compiled (`<Name>.mlmodelc`) or as a package
// (`<Name>.mlpackage` holding Data/com.apple.CoreML/model.mlmodel). The speech engine adds its own
// operations to this namespace.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "Platform/ML/MLModel.h"

namespace morvane::ModelUtilities {

// The compiled model's URL, unless only the package's model file exists; then that file. The
// result may not exist: the caller finds out when it tests or loads it.
std::filesystem::path detectModelURL(const std::filesystem::path& inFolder,
                                     const std::string& named);

// With `recursive`, a compiled model anywhere below the folder is found too (the first in walking
// order); packages are not looked for. Falls back to the compiled URL at the top.
std::filesystem::path detectModelURL(const std::filesystem::path& inFolder,
                                     const std::string& named, bool recursive);

// The first compiled model directly in the folder, else the first package's model file; nothing
// when there is neither or the folder cannot be listed.
std::optional<std::filesystem::path> detectModelURL(const std::filesystem::path& inFolder);

// Entry `position` of the named multi-array feature's shape; nothing for an absent model, an
// unknown name, a feature without a multi-array constraint or a position outside the shape.
std::optional<std::int64_t> getModelInputDimension(const platform::ml::MLModel* model,
                                                   const std::string& named, int position);
std::optional<std::int64_t> getModelOutputDimension(const platform::ml::MLModel* model,
                                                    const std::string& named, int position);

}  // namespace morvane::ModelUtilities
