// Whole-repository snapshots, online and offline.
#include <algorithm>
#include <cmath>
#include <regex>

#include "MorvaneCore/ArrayExtensions.h"
#include "MorvaneCore/Hub/FileManagerExtensions.h"
#include "MorvaneCore/Hub/HubApi.h"
#include "MorvaneCore/Hub/HubFileDownloader.h"
#include "MorvaneCore/Hub/NetworkMonitor.h"
#include "Platform/Concurrency/Cancellation.h"

namespace morvane {

namespace fs = std::filesystem;

namespace {

// Metadata mirrors the repository layout under this hidden folder, one .metadata file per cached
// file's relative path.
fs::path metadataFolderOf(const fs::path& repoFolder) {
  return repoFolder / ".cache" / "huggingface" / "download";
}

// A transfer's fraction as whole percent; fractions that are not finite count as nothing done.
int64_t percentOf(double fraction) {
  if (!std::isfinite(fraction)) return 0;
  // Truncates after clamping: 0.374 gives 37, 1.5 gives 100, -0.2 gives 0.
  return static_cast<int64_t>(std::clamp(fraction, 0.0, 1.0) * 100);
}

// Checks what the cache holds for the repository without touching the network.
void verifyOffline(const HubApi& hub, const fs::path& repoFolder,
                   const std::vector<std::string>& globs) {
  using EnvironmentError = HubApi::EnvironmentError;
  if (!fs::exists(repoFolder))
    throw EnvironmentError::offlineModeError("Repository not available locally");
  const auto files = getFileUrls(repoFolder);
  if (files.empty())
    throw EnvironmentError::offlineModeError("No files available locally for this repository");
  const fs::path metadataFolder = metadataFolderOf(repoFolder);
  const std::regex sha256(hub.sha256Pattern);
  for (const auto& file : files) {
    // For repoFolder/sub/a.bin this is repoFolder/.cache/huggingface/download/sub/a.bin.metadata.
    fs::path metadataPath = metadataFolder / file.lexically_relative(repoFolder);
    metadataPath += ".metadata";
    // A damaged metadata file is deleted by the read and then counts as missing here.
    const auto metadata = HubApi::readDownloadMetadata(metadataPath);
    const std::string name = file.filename().string();
    if (!metadata) throw EnvironmentError::offlineModeError("Metadata not available for " + name);
    // Only an etag shaped like a SHA-256 digest is checked against the file's content; other etags
    // pass without hashing.
    if (std::regex_search(metadata->etag, sha256) &&
        HubApi::computeFileHash(file) != metadata->etag) {
      throw EnvironmentError::fileIntegrityError("Hash mismatch for " + name);
    }
  }
  // Every pattern asked for must find something, or the caller would go on without its files.
  std::vector<std::string> names;
  for (const auto& file : files) names.push_back(file.lexically_relative(repoFolder).string());
  for (const auto& glob : globs) {
    if (matching(names, glob).empty())
      throw EnvironmentError::offlineModeError("No local file matches " + glob);
  }
}

}  // namespace

fs::path HubApi::snapshot(const Repo& repo, const std::string& revision,
                          const std::vector<std::string>& globs,
                          const ProgressHandler& progressHandler) const {
  // Computed first so that an id leaving the cache throws before any network or offline check.
  const fs::path repoDestination = repoFolder(repo);
  const fs::path repoMetadataDestination = metadataFolderOf(repoDestination);
  // An explicit setting wins; otherwise the shared network monitor decides at each call.
  const bool offline =
      useOfflineMode.value_or(NetworkMonitor::shared().state().shouldUseOfflineMode());
  if (offline) {
    verifyOffline(*this, repoDestination, globs);
    return repoDestination;
  }
  const auto names = getFilenames(repo, revision, globs);
  // One unit per file; each file's 100-unit child counts for one of them.
  Progress overall(static_cast<int64_t>(names.size()));
  const auto report = [&] {
    if (progressHandler) progressHandler(overall);
  };
  for (const auto& name : names) {
    auto child = std::make_shared<Progress>(100);
    overall.addChild(child, 1);
    // Files are fetched one after another, each with its own downloader carrying the token,
    // endpoint and session choice.
    HubFileDownloader file(*this, repo, revision, repoDestination, repoMetadataDestination, name,
                           hfToken, endpoint, useBackgroundSession);
    file.download([&](double fraction, std::optional<double> speed) {
      // Throughput, when given, is set on both the file and the whole, and every callback reports
      // the whole to the handler.
      child->setCompletedUnitCount(percentOf(fraction));
      if (speed) {
        child->setThroughput(*speed);
        overall.setThroughput(*speed);
      }
      report();
    });
    // Stopping between files is a cancellation too: the caller must not take the folder as
    // complete.
    platform::checkCancellation();
    // Marked full after the download returns, whatever the last fraction reported.
    child->setCompletedUnitCount(100);
  }
  // Reported once more at the end, so a repository with no matching files still reports once.
  report();
  return repoDestination;
}

}  // namespace morvane
