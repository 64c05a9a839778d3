// Finds the models of one hub repository in a local model folder, the hub cache or the hub itself,
// and fetches sets of the repository's files by glob patterns.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "MorvaneCore/Hub/HubApi.h"
#include "MorvaneCore/Hub/ModelDownloadConfig.h"
#include "MorvaneCore/Hub/ModelInfo.h"
#include "MorvaneCore/ModelState.h"

namespace morvane {

// Holds only its configuration, so its operations may run concurrently; each builds its own hub
// client. Callbacks are called on the caller's thread. Hub client errors pass on unchanged;
// ModelDownloaderError (modelUnavailable) reports a model that cannot be had.
class ModelDownloader {
 public:
  using ModelStateCallback = std::function<void(ModelState)>;
  using ProgressCallback = HubApi::ProgressHandler;

  explicit ModelDownloader(ModelDownloadConfig config);
  // No download base and no model folder: the hub client's default cache.
  ModelDownloader(std::string endpoint, std::string repoName, std::optional<std::string> modelToken,
                  std::string revision, bool useBackgroundSession);
  virtual ~ModelDownloader() = default;

  // Brings the model's folder into the cache and returns the repository's local folder. Offline,
  // only checks the cache, without the network: a model whose files are not all there is
  // modelUnavailable.
  virtual std::filesystem::path downloadModel(
      const ModelInfo& modelInfo, const std::optional<std::filesystem::path>& downloadBase,
      std::optional<bool> useOfflineMode) const;

  // The repository's folder in the cache; the file system is not touched. Throws
  // HubApi::EnvironmentError for a repository id that would leave the cache.
  virtual std::filesystem::path localRepoLocation(
      const std::optional<std::filesystem::path>& downloadBase) const;

  // The model file `name` of `info`'s folder, from the model folder (no callback), the cache
  // (callback: downloaded) or, when `download` allows, the hub (callback: downloading, then
  // downloaded).
  virtual std::filesystem::path resolveModel(
      const std::string& name, const ModelInfo& info,
      const std::optional<std::filesystem::path>& modelFolder,
      const std::optional<std::filesystem::path>& downloadBase, bool download,
      const ModelStateCallback& modelStateCallback) const;
  // resolveModel's result as a path text.
  virtual std::string resolveModelPath(const std::string& name, const ModelInfo& info,
                                       const std::optional<std::filesystem::path>& modelFolder,
                                       const std::optional<std::filesystem::path>& downloadBase,
                                       bool download,
                                       const ModelStateCallback& modelStateCallback) const;

  // The repository's local folder once the cache holds every file of the patterns, downloading
  // them when it does not and `download` allows.
  virtual std::filesystem::path resolveRepo(
      const std::vector<std::string>& patterns,
      const std::optional<std::filesystem::path>& downloadBase, bool download,
      const ProgressCallback& progressCallback) const;

  // The repository's file names matching any of the globs, from the hub's listing.
  virtual std::vector<std::string> fetchFilenames(
      const std::vector<std::string>& matching,
      const std::optional<std::filesystem::path>& downloadBase) const;

  // The model's URL in the folder (compiled, else package) when a file or folder is there.
  virtual std::optional<std::filesystem::path> modelURLIfExists(
      const std::filesystem::path& inFolder, const std::string& named) const;

 private:
  // True when the cache holds every file of each pattern; no network.
  bool patternsExistLocally(const std::vector<std::string>& patterns,
                            const std::filesystem::path& in) const;

  std::optional<std::filesystem::path> resolvedDownloadBase(
      const std::optional<std::filesystem::path>& argument) const;
  HubApi hubClient(const std::optional<std::filesystem::path>& downloadBase,
                   std::optional<bool> useOfflineMode) const;
  HubApi::Repo repo() const;
  // Runs the snapshot and, when it went online, records the patterns as complete.
  std::filesystem::path snapshot(const HubApi& hub, const std::vector<std::string>& patterns,
                                 const ProgressCallback& progressCallback) const;

  ModelDownloadConfig config_;
};

}  // namespace morvane
