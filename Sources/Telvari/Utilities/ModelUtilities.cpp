/*
 * Turns a loaded model's shape numbers into a variant, finds or downloads that variant's
 * tokenizer, picks a device-support table and lists model folders found in a file list. The
 * variant from detectVariant names the tokenizer through tokenizerNameForVariant. loadTokenizer
 * uses that name both to locate the local hub cache folder and to download when no local copy
 * loads.
 */
#include "Telvari/Utilities/ModelUtilities.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "MorvaneCore/Logging.h"
#include "MorvaneCore/StringExtensions.h"
#include "MorvaneCore/Tokenizers/AutoTokenizerWrapper.h"
#include "Telvari/Utilities/Constants.h"

namespace telvari::ModelUtilities {

namespace fs = std::filesystem;
using morvane::Logging;

ModelVariant detectVariant(std::int64_t logitsDim, std::int64_t encoderDim) {
  // The vocabulary size picks the family and the encoder width picks the size. For example,
  // (51865, 768) gives small and (51864, 384) gives tinyEn. An unlisted width falls to base or
  // baseEn, and 51866 gives largev3 whatever the width.
  switch (logitsDim) {
    case 51864:  // English-only vocabulary
      switch (encoderDim) {
        case 384:
          return ModelVariant::tinyEn;
        case 768:
          return ModelVariant::smallEn;
        case 1024:
          return ModelVariant::mediumEn;
        default:
          return ModelVariant::baseEn;
      }
    case 51865:  // multilingual vocabulary
      switch (encoderDim) {
        case 384:
          return ModelVariant::tiny;
        case 768:
          return ModelVariant::small;
        case 1024:
          return ModelVariant::medium;
        case 1280:
          return ModelVariant::largev2;
        default:
          return ModelVariant::base;
      }
    case 51866:
      return ModelVariant::largev3;
    default:
      // An unknown vocabulary is logged but does not throw, so callers always get a variant.
      Logging::error("Unrecognized vocabulary size: " + std::to_string(logitsDim) +
                     ", defaulting to base variant");
      return ModelVariant::base;
  }
}

std::string tokenizerNameForVariant(ModelVariant variant) {
  return "openai/whisper-" + std::string(description(variant));
}

namespace {

// The first of `searchFolders` holding "tokenizer.json", each check logged.
std::optional<fs::path> findTokenizerFolder(const std::vector<fs::path>& searchFolders) {
  for (const auto& folder : searchFolders) {
    const fs::path file = folder / "tokenizer.json";
    std::error_code error;
    // The error_code overload keeps a folder that cannot be checked from throwing; it just counts
    // as not found.
    const bool found = fs::is_regular_file(file, error);
    Logging::debug("Checking for local tokenizer at " + file.string() + " - " +
                   (found ? "found" : "not found"));
    if (found) {
      Logging::debug("Found local tokenizer at " + folder.string());
      return folder;
    }
  }
  Logging::debug("No tokenizer found in any local search paths");
  return std::nullopt;
}

}  // namespace

std::shared_ptr<const WhisperTokenizerWrapper> loadTokenizer(
    ModelVariant variant, const std::optional<fs::path>& tokenizerFolder,
    const std::vector<fs::path>& additionalSearchPaths, bool useBackgroundSession) {
  const std::string name = tokenizerNameForVariant(variant);
  const morvane::HubApiWrapper hubApi(tokenizerFolder, std::nullopt, std::nullopt,
                                      useBackgroundSession);
  const fs::path hubFolder =
      hubApi.localRepoLocation({name, morvane::HubApiWrapper::RepoType::models});
  // The search order is the hub cache folder for this name, then the caller's tokenizer folder,
  // then the extra paths. The first folder that holds tokenizer.json wins.
  std::vector<fs::path> searchFolders = {hubFolder};
  if (tokenizerFolder) searchFolders.push_back(*tokenizerFolder);
  searchFolders.insert(searchFolders.end(), additionalSearchPaths.begin(),
                       additionalSearchPaths.end());
  if (const auto folder = findTokenizerFolder(searchFolders)) {
    Logging::debug("Loading tokenizer from " + folder->string());
    try {
      return std::make_shared<WhisperTokenizerWrapper>(
          morvane::AutoTokenizerWrapper::from(*folder, hubApi, /*strict=*/true), *folder);
    } catch (const std::exception& error) {
      // A local tokenizer that fails to load is only logged. Control falls through to the
      // download, whose errors reach the caller.
      Logging::debug(std::string("Error loading local tokenizer: ") + error.what());
    }
  }
  Logging::debug("Downloading tokenizer from Hub at file://" + hubFolder.string());
  return std::make_shared<WhisperTokenizerWrapper>(
      morvane::AutoTokenizerWrapper::from(name, hubApi, /*strict=*/true), hubFolder);
}

ModelSupport modelSupport(const std::string& deviceIdentifier, const ModelSupportConfig* config) {
  // A null config selects the built-in table, which lives for the whole program, so the reference
  // stays valid.
  const ModelSupportConfig& table = config ? *config : Constants::fallbackModelSupportConfig();
  return table.modelSupport(deviceIdentifier);
}

std::vector<std::string> formatModelFiles(const std::vector<std::string>& files) {
  std::vector<std::string> ranking;
  std::vector<std::string> patterns;
  // Both lists follow allModelVariants order, so a variant's index in ranking is its sort rank.
  for (const auto variant : allModelVariants()) {
    std::string form(description(variant));
    ranking.push_back(form);
    // The smaller sizes must end the folder name: "base/" is no match for "base.en/".
    patterns.push_back(form.find("large") == std::string::npos ? form + "/" : form);
  }

  std::set<std::string> folders;
  for (const auto& file : files) {
    // Only the first path component counts: "openai_whisper-base/config.json" yields
    // "openai_whisper-base/". A file with no slash is used whole, with a slash added.
    const std::string folder = file.substr(0, file.find('/')) + "/";
    const bool named = std::any_of(patterns.begin(), patterns.end(), [&](const auto& pattern) {
      return folder.find(pattern) != std::string::npos;
    });
    // The set drops folders that several files point into and gives the sort a name-ordered start.
    if (named) folders.insert(morvane::trimmingFromEnd(folder, "/", 1));
  }

  const auto rank = [&](const std::string& name) {
    const auto found = std::find_if(ranking.begin(), ranking.end(), [&](const auto& form) {
      return name.find(form) != std::string::npos;
    });
    // The rank is the index of the first ranking form that the name contains. A name holding no
    // form would get ranking.size() and sort last, and ties of rank fall back to name order.
    return found - ranking.begin();
  };
  std::vector<std::string> sorted(folders.begin(), folders.end());
  std::stable_sort(sorted.begin(), sorted.end(), [&](const auto& a, const auto& b) {
    const auto rankA = rank(a);
    const auto rankB = rank(b);
    return rankA != rankB ? rankA < rankB : a < b;
  });
  return sorted;
}

}  // namespace telvari::ModelUtilities
