#include "Services/WhisperModelStore.h"

#include <fstream>
#include <system_error>

#include "MorvaneCore/Hub/FileLock.h"
#include "MorvaneCore/Hub/HubApi.h"
#include "Platform/Concurrency/Cancellation.h"
#include "Platform/Files/PrivateFolders.h"
#include "Platform/ML/Conversion/StagedFolder.h"
#include "Platform/ML/Conversion/WhisperConverter.h"
#include "Services/SpeechModelError.h"
#include "Services/XdgFolders.h"

namespace quibrant {
namespace {

// What the converter reads of a checkpoint repository; the other weights formats are not fetched.
const std::vector<std::string> kCheckpointFiles = {"config.json",
                                                   "generation_config.json",
                                                   "preprocessor_config.json",
                                                   "model.safetensors",
                                                   "tokenizer.json",
                                                   "tokenizer_config.json",
                                                   "vocab.json",
                                                   "merges.txt",
                                                   "added_tokens.json",
                                                   "special_tokens_map.json",
                                                   "normalizer.json"};

constexpr double kFetchShare = 0.9;

// Left in a model folder that failed to load, so that the next download replaces it.
constexpr const char* kUnloadableMark = ".unloadable";

}  // namespace

WhisperModelStore::Location WhisperModelStore::Location::standard() {
  Location location;
  if (auto data = dataHome()) location.downloadBase = *data / "Quibrant";
  return location;
}

WhisperModelStore::WhisperModelStore(std::string modelName, Location location)
    : modelName_(std::move(modelName)), location_(std::move(location)) {}

std::optional<std::filesystem::path> WhisperModelStore::modelFolder() const {
  if (!location_.downloadBase) return std::nullopt;
  return *location_.downloadBase / "models" / "dereridide" / "telvari-coreml" /
         ("openai_whisper-" + modelName_);
}

std::optional<std::filesystem::path> WhisperModelStore::installedModelFolder() const {
  auto folder = modelFolder();
  if (!folder) return std::nullopt;
  std::error_code ignored;
  for (const char* item : requiredItems) {
    if (!std::filesystem::exists(*folder / item, ignored)) return std::nullopt;
  }
  if (std::filesystem::exists(*folder / kUnloadableMark, ignored)) return std::nullopt;
  return folder;
}

void WhisperModelStore::markUnloadable() const {
  if (const auto folder = installedModelFolder()) std::ofstream(*folder / kUnloadableMark);
}

std::string WhisperModelStore::checkpointRepository() const {
  if (modelName_ == "large-v3-v20240930_626MB") return "openai/whisper-large-v3-turbo";
  return "openai/whisper-" + modelName_;
}

std::filesystem::path WhisperModelStore::download(
    const std::function<void(double)>& progress) const {
  const auto target = modelFolder();
  if (!target) throw SpeechModelError(SpeechModelError::Case::notDownloaded);
  // One download and conversion of a model at a time, across threads and processes: a second
  // one would convert from a checkpoint the first has removed, and replace its folder.
  platform::files::createPrivateFolders(target->parent_path());
  const morvane::FileLock lock(target->parent_path() / (target->filename().string() + ".lock"));
  // A download that waited for another one finds the model in place.
  if (auto installed = installedModelFolder()) return *installed;

  // Before the download takes room: what conversions killed part-way left beside the folder.
  platform::ml::StagedFolder::removeStaleStagingOf(*target);
  // Offline mode is never guessed: the user asked for a download, so its failure is the answer.
  const morvane::HubApi hub(location_.downloadBase, std::nullopt, location_.endpoint,
                            /*useBackgroundSession=*/false, /*useOfflineMode=*/false);
  const morvane::HubApi::Repo repo{checkpointRepository()};
  const std::filesystem::path checkpoint =
      hub.snapshot(repo, "main", kCheckpointFiles, [&](const morvane::Progress& fetched) {
        if (progress) progress(kFetchShare * fetched.fractionCompleted());
      });
  platform::checkCancellation();

  platform::ml::ConversionOptions options;
  options.force = true;  // an incomplete folder (not installed) is replaced whole
  options.stopToken = platform::currentStopToken();
  options.progress = [&](double converted) {
    if (progress) progress(kFetchShare + (1.0 - kFetchShare) * converted);
  };
  platform::ml::convertWhisperCheckpoint(checkpoint, *target, options);

  std::error_code ignored;
  std::filesystem::remove_all(checkpoint, ignored);  // the model folder holds all that is needed
  return *target;
}

}  // namespace quibrant
