#include "MorvaneCore/Hub/HubFileDownloader.h"

#include <regex>
#include <stop_token>

#include "MorvaneCore/Hub/Downloader.h"
#include "MorvaneCore/Hub/FileLock.h"
#include "MorvaneCore/Hub/FileManagerExtensions.h"
#include "MorvaneCore/Hub/HubClientError.h"
#include "Platform/Concurrency/Cancellation.h"
#include "Platform/Files/PrivateFolders.h"
#include "Platform/Files/SoleFile.h"
#include "Platform/Net/Url.h"
#include "Platform/Text/Utf8.h"

namespace morvane {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kChunkSize = 10 * 1024 * 1024;

bool matches(const std::string& text, const std::string& pattern) {
  return std::regex_search(text, std::regex(pattern));
}

// An etag becomes part of a file name, and it and the commit hash each a line of the metadata
// file, which must read back as UTF-8 text whose lines no newline character (NEL, LS, PS
// included) splits.
bool isStorable(const std::string& text) {
  if (text == "." || text == ".." || platform::text::repairUtf8(text) != text) return false;
  for (const char* newline : {"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
    if (text.find(newline) != std::string::npos) return false;
  }
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return c == '/' || static_cast<unsigned char>(c) < 0x20; });
}

// The cache keeps its metadata, partial and lock files under ".cache" in the repository folder:
// a listed name there would be written over them.
bool isInCacheFolder(const std::string& relativeFilename) {
  for (const auto& part : fs::path(relativeFilename)) {
    if (part == ".") continue;
    return part == ".cache";
  }
  return false;
}

}  // namespace

HubApi::HubFileDownloader::HubFileDownloader(
    HubApi hub, Repo repo, std::string revision, fs::path repoDestination,
    fs::path repoMetadataDestination, std::string relativeFilename,
    std::optional<std::string> hfToken, std::optional<std::string> endpoint, bool backgroundSession)
    : hub(std::move(hub)),
      repo(std::move(repo)),
      revision(std::move(revision)),
      repoDestination(std::move(repoDestination)),
      repoMetadataDestination(std::move(repoMetadataDestination)),
      relativeFilename(std::move(relativeFilename)),
      hfToken(std::move(hfToken)),
      endpoint(std::move(endpoint)),
      backgroundSession(backgroundSession) {}

std::string HubApi::HubFileDownloader::source() const {
  std::string path;
  if (repo.type != RepoType::models) path = std::string(rawValue(repo.type)) + "/";
  path += platform::net::percentEncodedPath(repo.id) + "/resolve/" +
          platform::net::percentEncodedPathComponent(revision) + "/" +
          platform::net::percentEncodedPath(relativeFilename);
  return platform::net::appendingPath(endpoint.value_or(kDefaultEndpoint), path);
}

fs::path HubApi::HubFileDownloader::metadataDestination() const {
  return repoMetadataDestination / (relativeFilename + ".metadata");
}

void HubApi::HubFileDownloader::prepareCacheDestination(const fs::path& incompleteFile) {
  platform::files::createPrivateFolders(incompleteFile.parent_path());
  // Whatever stands there and is not a partial file of ours (a link, a second name of another
  // file) gives way to an empty file, so the transfer starts afresh rather than writing through.
  platform::files::openSoleFile(incompleteFile, platform::files::WhenMissing::create);
}

fs::path HubApi::HubFileDownloader::download(const ProgressHandler& progressHandler) const {
  // Names come from the server: one that would leave the repository folder is refused.
  if (!isContainedRelativePath(relativeFilename) || isInCacheFolder(relativeFilename)) {
    throw EnvironmentError::invalidMetadataError("Unsafe file name: " + relativeFilename);
  }
  try {
    return update(hub.getFileMetadata(source()), progressHandler);
  } catch (const fs::filesystem_error& error) {
    // Names the file system cannot hold (too long, a file where a folder must be) end here.
    throw Hub::HubClientError::fileSystemError(relativeFilename + ": " + error.code().message());
  }
}

fs::path HubApi::HubFileDownloader::update(const FileMetadata& remote,
                                           const ProgressHandler& progressHandler) const {
  const std::string remoteCommit = remote.commitHash.value_or("");
  const auto cachedAtCommit = [&] {
    const auto local = readDownloadMetadata(metadataDestination());
    return matches(remoteCommit, hub.commitHashPattern) && fs::exists(destination()) && local &&
           local->commitHash == remoteCommit;
  };
  if (cachedAtCommit()) return destination();
  if (!remote.commitHash || !remote.etag || !remote.size || remote.location.empty()) {
    throw EnvironmentError::invalidMetadataError(
        "File metadata must have been retrieved from server");
  }
  if (!isStorable(*remote.etag))
    throw EnvironmentError::invalidMetadataError("Unsafe etag: " + *remote.etag);
  if (!isStorable(*remote.commitHash))
    throw EnvironmentError::invalidMetadataError("Unsafe commit hash: " + *remote.commitHash);
  // One transfer per file at a time, across threads and processes; whoever waited finds the
  // finished file by its metadata.
  platform::files::createPrivateFolders(metadataDestination().parent_path());
  const FileLock lock(repoMetadataDestination / (relativeFilename + ".lock"));
  if (cachedAtCommit()) return destination();
  const auto local = readDownloadMetadata(metadataDestination());
  const bool confirmed =
      fs::exists(destination()) &&
      ((local && local->etag == *remote.etag) || (matches(*remote.etag, hub.sha256Pattern) &&
                                                  computeFileHash(destination()) == *remote.etag));
  if (!confirmed) transfer(remote, progressHandler);
  writeDownloadMetadata(*remote.commitHash, *remote.etag, metadataDestination());
  return destination();
}

fs::path HubApi::HubFileDownloader::transfer(const FileMetadata& remote,
                                             const ProgressHandler& progressHandler) const {
  const fs::path incomplete =
      repoMetadataDestination / (relativeFilename + "." + *remote.etag + ".incomplete");
  prepareCacheDestination(incomplete);
  Downloader downloader(destination(), incomplete, backgroundSession, kChunkSize);
  downloader.setRetryDelay(hub.retryDelay);
  if (matches(*remote.etag, hub.sha256Pattern)) downloader.setExpectedSha256(*remote.etag);
  auto states = downloader.startDownload(source(), hfToken, std::nullopt, remote.size,
                                         /*timeout=*/10, /*numRetries=*/5);
  std::stop_callback onCancel(platform::currentStopToken(), [&downloader] { downloader.cancel(); });
  while (auto state = states.next()) {
    switch (state->state) {
      case DownloadState::Case::downloading:
        if (progressHandler) progressHandler(state->fraction, state->speed);
        break;
      case DownloadState::Case::completed:
        return state->location;
      case DownloadState::Case::failed:
        platform::checkCancellation();
        std::rethrow_exception(state->error);
      case DownloadState::Case::notStarted:
        break;
    }
  }
  // The stream ends early only when this task is cancelled or the downloader went away.
  platform::checkCancellation();
  throw Hub::HubClientError::downloadError("The transfer ended without a result");
}

}  // namespace morvane
