/*
 * Resolves a model of one hub repository from, in order, a caller's model folder, the hub cache
 * checked offline, and the hub itself. Every operation builds a fresh HubApi from the stored
 * config through hubClient, and a download base passed as an argument overrides the configured
 * one. Downloads go through snapshot, which fixes the offline choice once from the network
 * monitor. Only after a run that went online does it record the fetched patterns, so that later
 * cache checks find them complete without the network. resolveModel reports its progress through
 * the state callback, while resolveRepo handles whole pattern sets with a progress callback.
 */
#include "MorvaneCore/Hub/ModelDownloader.h"

#include "MorvaneCore/Hub/CompletedPatterns.h"
#include "MorvaneCore/Hub/ModelDownloaderError.h"
#include "MorvaneCore/Hub/NetworkMonitor.h"
#include "MorvaneCore/Logging.h"
#include "MorvaneCore/ModelUtilities.h"

namespace morvane {

namespace fs = std::filesystem;

namespace {

// Used only for log and error texts; nothing is escaped, so a quote inside the text passes through
// as is.
std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// For example, id "org/m" gives Repo(id: "org/m", type: …), with the type's raw text in place of
// the dots.
std::string describe(const HubApi::Repo& repo) {
  return "Repo(id: " + quoted(repo.id) + ", type: " + std::string(rawValue(repo.type)) + ")";
}

}  // namespace

ModelDownloader::ModelDownloader(ModelDownloadConfig config) : config_(std::move(config)) {}

// The braces fill ModelDownloadConfig by position, so the order of these arguments must follow the
// order of its fields; the two nullopt fields leave the download base and the model folder unset.
ModelDownloader::ModelDownloader(std::string endpoint, std::string repoName,
                                 std::optional<std::string> modelToken, std::string revision,
                                 bool useBackgroundSession)
    : ModelDownloader(ModelDownloadConfig{std::nullopt, std::move(repoName), std::move(modelToken),
                                          std::nullopt, useBackgroundSession, std::move(endpoint),
                                          std::move(revision)}) {}

// The argument wins over the config. When both are empty the result is nullopt, and HubApi falls
// back to its default cache.
std::optional<fs::path> ModelDownloader::resolvedDownloadBase(
    const std::optional<fs::path>& argument) const {
  if (argument) return argument;
  if (config_.downloadBase) return fs::path(*config_.downloadBase);
  return std::nullopt;
}

// An empty useOfflineMode is passed on unchanged, so snapshot decides it later from the network
// monitor.
HubApi ModelDownloader::hubClient(const std::optional<fs::path>& downloadBase,
                                  std::optional<bool> useOfflineMode) const {
  return HubApi(resolvedDownloadBase(downloadBase), config_.modelToken, config_.endpoint,
                config_.useBackgroundSession, useOfflineMode);
}

HubApi::Repo ModelDownloader::repo() const {
  return {config_.modelRepo, HubApi::RepoType::models};
}

fs::path ModelDownloader::snapshot(const HubApi& hub, const std::vector<std::string>& patterns,
                                   const ProgressCallback& progressCallback) const {
  // Decided once, so that the record below is written only after a download that really went
  // online.
  HubApi client = hub;
  // The caller's client is copied and left untouched. After this assignment the flag is always
  // engaged, and the dereference below relies on that.
  client.useOfflineMode =
      hub.useOfflineMode.value_or(HubApi::NetworkMonitor::shared().state().shouldUseOfflineMode());
  const fs::path folder = client.snapshot(repo(), config_.revision, patterns, progressCallback);
  // Offline runs write no record, so only a download that went online can mark patterns as
  // complete.
  if (!*client.useOfflineMode) {
    try {
      recordCompletedPatterns(folder, patterns);
    } catch (const std::exception& error) {
      // The files are in place; without the record the next check goes to the hub again.
      Logging::error("[ModelDownloader] Could not record the downloaded files: " +
                     std::string(error.what()));
    }
  }
  return folder;
}

fs::path ModelDownloader::downloadModel(const ModelInfo& modelInfo,
                                        const std::optional<fs::path>& downloadBase,
                                        std::optional<bool> useOfflineMode) const {
  const std::string pattern = modelInfo.downloadPattern();
  const HubApi hub = hubClient(downloadBase, useOfflineMode);
  // An optional compares equal to true only when it is engaged and true. Both nullopt and false
  // take the else branch: nullopt leaves the choice to the monitor, and false stays online.
  if (useOfflineMode == true) {
    Logging::debug("[ModelDownloader] Searching for models matching " + quoted(pattern) + " in " +
                   describe(repo()));
    // Offline means the cache alone: the hub's listing is not asked.
    if (!patternsExistLocally({pattern}, hub.repoFolder(repo()))) {
      throw ModelDownloaderError::modelUnavailable("No models found matching " + quoted(pattern) +
                                                   " in " + config_.modelRepo);
    }
    Logging::debug("[ModelDownloader] Downloading model " + pattern + " with offline mode: true");
  } else {
    Logging::debug("[ModelDownloader] Downloading model " + pattern + " with offline mode: false");
  }
  // The offline path also ends here, once the check has passed. The empty callback means no
  // progress is reported.
  return snapshot(hub, {pattern}, {});
}

fs::path ModelDownloader::localRepoLocation(const std::optional<fs::path>& downloadBase) const {
  return hubClient(downloadBase, std::nullopt).repoFolder(repo());
}

std::optional<fs::path> ModelDownloader::modelURLIfExists(const fs::path& inFolder,
                                                          const std::string& named) const {
  // detectModelURL picks the URL form, and this only checks it. The error_code overload makes a
  // failed check, such as a permission error, count as absent instead of throwing.
  const fs::path url = ModelUtilities::detectModelURL(inFolder, named);
  std::error_code error;
  if (fs::exists(url, error)) return url;
  return std::nullopt;
}

fs::path ModelDownloader::resolveModel(const std::string& name, const ModelInfo& info,
                                       const std::optional<fs::path>& modelFolder,
                                       const std::optional<fs::path>& downloadBase, bool download,
                                       const ModelStateCallback& modelStateCallback) const {
  // The callback is optional; an empty one is skipped.
  const auto report = [&](ModelState state) {
    if (modelStateCallback) modelStateCallback(state);
  };
  // The folder comes from the argument first, then the config; with neither, the model-folder step
  // is skipped.
  const std::optional<fs::path> folder = modelFolder ? modelFolder
                                         : config_.modelFolder
                                             ? std::optional<fs::path>(*config_.modelFolder)
                                             : std::nullopt;
  if (folder) {
    // modelURL appends the info's levels. For example, folder "/m" with name "enc" and version
    // "v2" gives "/m/enc/v2", where detectModelURL then looks for `name`. A hit here reports no
    // state.
    if (auto url = modelURLIfExists(info.modelURL(*folder), name)) {
      Logging::debug("[ModelDownloader] Found " + name + " in model folder");
      return *url;
    }
  }
  const auto base = resolvedDownloadBase(downloadBase);
  std::optional<fs::path> cached;
  try {
    // This is a cache-only probe. Any exception, modelUnavailable included, leaves cached empty
    // and falls through to the download step.
    cached = downloadModel(info, base, /*useOfflineMode=*/true);
  } catch (const std::exception&) {
    // Whatever the cache lacks, the model is not there.
  }
  // cached is the repository folder, so the model's levels are appended again before the lookup.
  if (cached) {
    if (auto url = modelURLIfExists(info.modelURL(*cached), name)) {
      Logging::debug("[ModelDownloader] Found existing " + name + " in cache");
      report(ModelState::downloaded);
      return *url;
    }
  }
  // With download disabled this throws without having called the callback.
  if (!download)
    throw ModelDownloaderError::modelUnavailable("No model found for " + name +
                                                 " (download disabled)");
  // downloading is reported before the network call. If downloadModel throws, the exception passes
  // on and no further state is reported.
  report(ModelState::downloading);
  // Unlike the forced offline probe above, nullopt lets snapshot choose offline mode from the
  // monitor.
  const fs::path repoFolder = downloadModel(info, base, std::nullopt);
  // If the download succeeded but the file is not in the folder, this still throws, after
  // downloading was already reported.
  if (auto url = modelURLIfExists(info.modelURL(repoFolder), name)) {
    Logging::debug("[ModelDownloader] Downloaded " + name);
    report(ModelState::downloaded);
    return *url;
  }
  throw ModelDownloaderError::modelUnavailable("No model found for " + name);
}

std::string ModelDownloader::resolveModelPath(const std::string& name, const ModelInfo& info,
                                              const std::optional<fs::path>& modelFolder,
                                              const std::optional<fs::path>& downloadBase,
                                              bool download,
                                              const ModelStateCallback& modelStateCallback) const {
  return resolveModel(name, info, modelFolder, downloadBase, download, modelStateCallback).string();
}

bool ModelDownloader::patternsExistLocally(const std::vector<std::string>& patterns,
                                           const fs::path& in) const {
  // Whether the patterns count as present rests on patternsCompletedLocally, which is the check
  // the record written by snapshot is meant to satisfy.
  return patternsCompletedLocally(in, patterns);
}

// Unlike resolveModel, there is no model-folder step and no state callback. The check uses the
// completion record at the repository folder.
fs::path ModelDownloader::resolveRepo(const std::vector<std::string>& patterns,
                                      const std::optional<fs::path>& downloadBase, bool download,
                                      const ProgressCallback& progressCallback) const {
  const auto base = resolvedDownloadBase(downloadBase);
  const fs::path folder = localRepoLocation(base);
  if (patternsExistLocally(patterns, folder)) {
    Logging::debug("[ModelDownloader] All models found in local cache at " + folder.string());
    return folder;
  }
  if (!download) {
    throw ModelDownloaderError::modelUnavailable("No local models found for repo '" +
                                                 config_.modelRepo + "' and download is disabled.");
  }
  // The client is built only after the cache check fails, and the offline choice is left to
  // snapshot.
  const HubApi hub = hubClient(base, std::nullopt);
  Logging::info("[ModelDownloader] Downloading " + std::to_string(patterns.size()) +
                " model(s) from " + config_.modelRepo + "...");
  // Progress is forwarded, and after an online run snapshot records the patterns, so the next call
  // returns from the check above.
  const fs::path downloaded = snapshot(hub, patterns, progressCallback);
  Logging::info("[ModelDownloader] Download complete: " + downloaded.string());
  return downloaded;
}

std::vector<std::string> ModelDownloader::fetchFilenames(
    const std::vector<std::string>& matching, const std::optional<fs::path>& downloadBase) const {
  // The listing is taken at the configured revision, the same one snapshot downloads.
  return hubClient(downloadBase, std::nullopt).getFilenames(repo(), config_.revision, matching);
}

}  // namespace morvane
