// One model of a repository that keeps each model in a folder named after it, with optional
// version and variant folders below: <name>[/<version>][/<variant>].
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "Platform/ML/MLComputeUnits.h"

namespace morvane {

struct ModelInfo {
  std::optional<std::string> version;
  std::optional<std::string> variant;
  std::string name;  // the model's folder name in the repository
  platform::ml::MLComputeUnits computeUnits =
      platform::ml::MLComputeUnits::all;  // carried for the caller

  // The model's folder under a root: the levels that are present, in order.
  std::filesystem::path modelURL(const std::filesystem::path& baseURL) const;

  // The glob that selects every file of the model's folder in the repository, built from the same
  // levels as modelURL (a "*" matches across folders).
  std::string downloadPattern() const;

  // The root of a URL inside the model's folder: the parent of the nearest component equal to
  // `name`; nothing when no component of the URL is `name`.
  std::optional<std::filesystem::path> findBaseFolder(const std::filesystem::path& in) const;

  // The present levels joined with "/".
  std::string description() const;
  // "ModelInfo(name: <name>, version: <version or nil>, variant: <variant or nil>, computeUnit:
  // <units>)".
  std::string debugDescription() const;
};

}  // namespace morvane
