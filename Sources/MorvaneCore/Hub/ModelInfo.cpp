/*
 * Maps a ModelInfo's name, version and variant levels to paths and texts. presentLevels lists the
 * levels that are present, in order, and modelURL, downloadPattern and description all build from
 * it. This keeps the folder a download pattern fetches and the folder modelURL points at the same.
 * findBaseFolder walks up from a path to the root above the folder named after the model.
 */
#include "MorvaneCore/Hub/ModelInfo.h"

#include <iterator>
#include <vector>

#include "MorvaneCore/MLModelExtensions.h"

namespace morvane {

namespace fs = std::filesystem;

namespace {

// For example, name "enc" with no version and variant "q8" gives {"enc", "q8"}.
std::vector<std::string> presentLevels(const ModelInfo& info) {
  std::vector<std::string> levels{info.name};
  if (info.version) levels.push_back(*info.version);
  if (info.variant) levels.push_back(*info.variant);
  return levels;
}

// The separator goes only between parts, and an empty list gives "".
std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
  std::string text;
  for (const auto& part : parts) text += (text.empty() ? "" : separator) + part;
  return text;
}

}  // namespace

// For example, base "/cache/repo" with name "enc" and version "v2" gives "/cache/repo/enc/v2"; a
// level of "/v2" still appends "v2".
fs::path ModelInfo::modelURL(const fs::path& baseURL) const {
  fs::path url = baseURL;
  // Appended as components: a level that starts with "/" must not replace the root.
  for (const auto& level : presentLevels(*this)) url /= fs::path(level).relative_path();
  return url;
}

std::string ModelInfo::downloadPattern() const {
  return joined(presentLevels(*this), "/") + "/*";
}

std::optional<fs::path> ModelInfo::findBaseFolder(const fs::path& in) const {
  fs::path current = in;
  // A trailing separator, as in "/a/enc/", leaves an empty filename, so it is dropped before the
  // first comparison. A bare root has no relative path and is kept.
  if (!current.has_filename() && current.has_relative_path()) current = current.parent_path();
  // At least two components ensure there is a parent to return. For example, "/a/enc/v2" fails at
  // "v2", then matches at "/a/enc" and gives "/a". A lone "enc" is never matched.
  while (std::distance(current.begin(), current.end()) >= 2) {
    if (current.filename() == name) return current.parent_path();
    current = current.parent_path();
  }
  return std::nullopt;
}

std::string ModelInfo::description() const {
  return joined(presentLevels(*this), "/");
}

std::string ModelInfo::debugDescription() const {
  return "ModelInfo(name: " + name + ", version: " + version.value_or("nil") +
         ", variant: " + variant.value_or("nil") +
         ", computeUnit: " + morvane::description(computeUnits) + ")";
}

}  // namespace morvane
