// Keeps one repository file up to date in the local cache.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "MorvaneCore/Hub/HubApi.h"

namespace morvane {

class HubApi::HubFileDownloader {
 public:
  // fraction done (0 to 1) and bytes per second when measured
  using ProgressHandler = std::function<void(double fraction, std::optional<double> speed)>;

  HubFileDownloader(HubApi hub, Repo repo, std::string revision,
                    std::filesystem::path repoDestination,
                    std::filesystem::path repoMetadataDestination, std::string relativeFilename,
                    std::optional<std::string> hfToken, std::optional<std::string> endpoint,
                    bool backgroundSession);

  // The file's resolve URL: endpoint[/datasets|/spaces]/<repo id>/resolve/<revision>/<file>.
  std::string source() const;
  std::filesystem::path destination() const { return repoDestination / relativeFilename; }
  std::filesystem::path metadataDestination() const;

  // Makes the file exist (empty unless it already holds bytes), with its folders (0700). Anything
  // at the path but a regular file with one name (a link, a second name of another file) is
  // replaced by an empty file.
  static void prepareCacheDestination(const std::filesystem::path& incompleteFile);

  // Confirms the cached copy (by commit hash, etag or SHA-256) or downloads the file, resuming an
  // interrupted transfer, and records the metadata. Returns the cached file. A name that leaves
  // the repository folder or lies under its ".cache" folder, and an etag or commit hash that
  // cannot be stored as a line of text, throw EnvironmentError (invalidMetadataError).
  // Cancellation of the current task throws platform::CancellationError.
  std::filesystem::path download(const ProgressHandler& progressHandler) const;

  HubApi hub;
  Repo repo;
  std::string revision;
  std::filesystem::path repoDestination;
  std::filesystem::path repoMetadataDestination;
  std::string relativeFilename;
  std::optional<std::string> hfToken;
  std::optional<std::string> endpoint;
  bool backgroundSession;

 private:
  std::filesystem::path update(const FileMetadata& remote,
                               const ProgressHandler& progressHandler) const;
  std::filesystem::path transfer(const FileMetadata& remote,
                                 const ProgressHandler& progressHandler) const;
};

}  // namespace morvane
