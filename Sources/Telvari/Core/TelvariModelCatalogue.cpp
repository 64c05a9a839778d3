// Which models suit this machine: the built-in model-support table and the one a model
// repository publishes.
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "MorvaneCore/ArrayExtensions.h"
#include "MorvaneCore/Hub/HubApiWrapper.h"
#include "MorvaneCore/Logging.h"
#include "MorvaneCore/ProcessInfo.h"
#include "Telvari/Core/Telvari.h"
#include "Telvari/Utilities/Constants.h"
#include "Telvari/Utilities/ModelUtilities.h"

namespace telvari {

namespace fs = std::filesystem;
using morvane::Logging;

namespace {

// The mutex guards the override, because deviceName and overrideDeviceName may run on different
// threads.
std::mutex deviceNameMutex;
std::optional<std::string> deviceNameOverride;

// ["a", "b"], as a list of texts is usually printed.
std::string listText(const std::vector<std::string>& names) {
  std::string text = "[";
  // For example, ["base", "small"] prints as ["base", "small"], and an empty list prints as [].
  for (size_t i = 0; i < names.size(); ++i) text += (i ? ", \"" : "\"") + names[i] + "\"";
  return text + "]";
}

// The whole file is read, parsed as JSON and decoded. Any failure throws, and
// fetchModelSupportConfig turns that into its fallback.
ModelSupportConfig readConfigFile(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) throw std::runtime_error("cannot read " + file.string());
  std::stringstream data;
  data << stream.rdbuf();
  return decodeJSON<ModelSupportConfig>(Json::parse(data.str()));
}

}  // namespace

std::string Telvari::deviceName() {
  std::lock_guard lock(deviceNameMutex);
  // An override, when set, replaces the hardware model name. Passing nullopt to overrideDeviceName
  // restores hwModel.
  return deviceNameOverride.value_or(morvane::ProcessInfo::hwModel());
}

void Telvari::overrideDeviceName(std::optional<std::string> name) {
  std::lock_guard lock(deviceNameMutex);
  deviceNameOverride = std::move(name);
}

ModelSupport Telvari::recommendedModels() {
  const std::string device = deviceName();
  Logging::debug("Running on " + device);
  // This answers from the built-in table only, passing no fetched config.
  return ModelUtilities::modelSupport(device, nullptr);
}

ModelSupport Telvari::recommendedRemoteModels(const std::string& from,
                                              const std::optional<fs::path>& downloadBase,
                                              const std::optional<std::string>& token,
                                              const std::string& remoteConfigName,
                                              const std::string& endpoint) {
  const std::string device = deviceName();
  const auto config =
      fetchModelSupportConfig(from, downloadBase, token, remoteConfigName, endpoint);
  // The answer is per device, from the published config or, on any failure to get it, from the
  // fallback.
  return config.modelSupport(device);
}

ModelSupportConfig Telvari::fetchModelSupportConfig(const std::string& from,
                                                    const std::optional<fs::path>& downloadBase,
                                                    const std::optional<std::string>& token,
                                                    const std::string& remoteConfigName,
                                                    const std::string& endpoint) {
  const morvane::HubApiWrapper hubApi(downloadBase, token, endpoint,
                                      /*useBackgroundSession=*/false);
  const morvane::HubApiWrapper::Repo repo{from, morvane::HubApiWrapper::RepoType::models};
  // The fallback is built first because it is returned in three cases: no matching file, an
  // exception while listing or reading, and a file that fails to parse.
  ModelSupportConfig fallback = Constants::fallbackModelSupportConfig();
  const std::string quotedName = "\"" + remoteConfigName + "\"";
  Logging::debug("Searching for config file matching " + quotedName + " in " + from);
  try {
    // remoteConfigName is used as a match pattern on branch "main".
    const auto files = hubApi.getFilenames(repo, "main", {remoteConfigName});
    if (files.empty()) {
      Logging::info("No config files found matching " + quotedName + " in " + from +
                    ", using fallback");
      return fallback;
    }
    // When several files match, only the first one listed is used, and the others are reported.
    if (files.size() > 1) {
      Logging::info("Multiple config files found (" + std::to_string(files.size()) +
                    "): " + listText(files) + ". Using first matching file: " + files.front());
    }
    // Only that one file is downloaded, with progress ignored. It is then read from the snapshot
    // folder.
    const fs::path folder = hubApi.snapshot(repo, "main", {files.front()}, [](const auto&) {});
    return readConfigFile(folder / files.front());
  } catch (const std::exception& error) {
    Logging::error(std::string("Fetch model support config failed with error: ") + error.what());
    return fallback;
  }
}

std::vector<std::string> Telvari::fetchAvailableModels(const std::string& from,
                                                       const std::vector<std::string>& matching,
                                                       const std::optional<fs::path>& downloadBase,
                                                       const std::optional<std::string>& token,
                                                       const std::string& remoteConfigName,
                                                       const std::string& endpoint) {
  const auto config =
      fetchModelSupportConfig(from, downloadBase, token, remoteConfigName, endpoint);
  // Each pattern is matched against the device's supported names. The set removes duplicates and
  // sorts them before formatModelFiles.
  const auto supported = config.modelSupport(deviceName()).supported;
  std::set<std::string> found;
  for (const auto& pattern : matching) {
    for (const auto& name : morvane::matching(supported, pattern)) found.insert(name);
  }
  return ModelUtilities::formatModelFiles({found.begin(), found.end()});
}

}  // namespace telvari
