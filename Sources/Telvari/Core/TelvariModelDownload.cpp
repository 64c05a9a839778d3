// Fetching one model folder of a model repository by the variant name its folder ends with.
#include <set>

#include "MorvaneCore/Hub/HubApiWrapper.h"
#include "MorvaneCore/Logging.h"
#include "Telvari/Core/Telvari.h"
#include "Telvari/Utilities/WhisperError.h"

namespace telvari {

namespace fs = std::filesystem;
using morvane::HubApiWrapper;
using morvane::Logging;

namespace {

std::string repoText(const HubApiWrapper::Repo& repo) {
  return "Repo(id: \"" + repo.id + "\", type: " + std::string(morvane::rawValue(repo.type)) + ")";
}

// The distinct first path components. A component that would lead out of the repository's folder
// is no model folder.
std::set<std::string> topFolders(const std::vector<std::string>& files) {
  std::set<std::string> folders;
  for (const auto& file : files) {
    // A name without a slash is kept whole. So "a/b/c" gives "a", and a top-level "config.json"
    // also counts as a folder.
    const std::string folder = file.substr(0, file.find('/'));
    if (!folder.empty() && folder != "." && folder != "..") folders.insert(folder);
  }
  return folders;
}

std::string inQuotes(const std::string& text) {
  return "\"" + text + "\"";
}

}  // namespace

fs::path Telvari::download(const std::string& variant, const std::optional<fs::path>& downloadBase,
                           bool useBackgroundSession, const std::string& from,
                           const std::optional<std::string>& token, const std::string& endpoint,
                           const DownloadProgressCallback& progressCallback) {
  const HubApiWrapper hubApi(downloadBase, token, endpoint, useBackgroundSession);
  const HubApiWrapper::Repo repo{from, HubApiWrapper::RepoType::models};
  try {
    const auto search = [&](const std::string& pattern) {
      Logging::debug("Searching for models matching " + inQuotes(pattern) + " in " +
                     repoText(repo));
      return topFolders(hubApi.getFilenames(repo, "main", {pattern}));
    };
    const auto countWord = [](const std::set<std::string>& folders) {
      // This runs only when the count is not 1, so 0 gives "No" and any larger count gives
      // "Multiple".
      return folders.empty() ? "No" : "Multiple";
    };

    // The first pattern matches any top folder ending in the variant. When that is not exactly one
    // folder, a second pattern that also requires "openai" in the path is tried. Exactly one
    // folder must match, or modelsUnavailable is thrown.
    std::string pattern = "*" + variant + "/*";
    auto folders = search(pattern);
    if (folders.size() != 1) {
      Logging::debug(countWord(folders) + std::string(" models found matching ") +
                     inQuotes(pattern));
      pattern = "*openai*" + variant + "/*";
      folders = search(pattern);
      if (folders.size() != 1) {
        throw WhisperError(WhisperError::Case::modelsUnavailable,
                           countWord(folders) + std::string(" models found matching ") +
                               inQuotes(pattern) + " in " + repoText(repo));
      }
    }
    const std::string folder = *folders.begin();
    Logging::debug("Downloading model " + folder + "...");
    // The snapshot uses the pattern that matched, so only that folder's files are fetched. Each
    // progress report is logged and then passed to the caller's callback.
    const fs::path snapshot =
        hubApi.snapshot(repo, "main", {pattern}, [&](const morvane::Progress& progress) {
          Logging::debug("Progress: " + std::to_string(progress.completedUnitCount()) + " of " +
                         std::to_string(progress.totalUnitCount()));
          if (progressCallback) progressCallback(progress);
        });
    // The returned path is the model folder inside the snapshot root, not the root itself.
    return snapshot / folder;
  } catch (const WhisperError& error) {
    Logging::debug(error.message());
    throw;
  } catch (const std::exception& error) {
    Logging::debug(error.what());
    throw;
  }
}

}  // namespace telvari
