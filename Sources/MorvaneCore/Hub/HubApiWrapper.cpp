/*
 * Maps the wrapper's repository kinds and identities onto the hub client's and forwards each
 * operation to the one HubApi it holds, so the wrapper keeps no state of its own. JSON goes
 * through the hub client's form in both directions, so both types read and write the same
 * documents.
 */
#include "MorvaneCore/Hub/HubApiWrapper.h"

#include <nlohmann/json.hpp>

namespace morvane {

namespace {

HubApi::RepoType toHubApi(HubApiWrapper::RepoType type) {
  switch (type) {
    case HubApiWrapper::RepoType::models:
      return HubApi::RepoType::models;
    case HubApiWrapper::RepoType::datasets:
      return HubApi::RepoType::datasets;
    case HubApiWrapper::RepoType::spaces:
      return HubApi::RepoType::spaces;
  }
  // Reached only by a value outside the enumeration, which falls back to models.
  return HubApi::RepoType::models;
}

HubApiWrapper::RepoType fromHubApi(HubApi::RepoType type) {
  switch (type) {
    case HubApi::RepoType::models:
      return HubApiWrapper::RepoType::models;
    case HubApi::RepoType::datasets:
      return HubApiWrapper::RepoType::datasets;
    case HubApi::RepoType::spaces:
      return HubApiWrapper::RepoType::spaces;
  }
  return HubApiWrapper::RepoType::models;
}

}  // namespace

std::string_view rawValue(HubApiWrapper::RepoType type) {
  return rawValue(toHubApi(type));
}

std::optional<HubApiWrapper::RepoType> HubApiWrapper::repoType(std::string_view rawValue) {
  const auto type = repoTypeFromRawValue(rawValue);
  if (!type) return std::nullopt;
  // Text is parsed by the hub client's parser, so both types accept the same raw values.
  return fromHubApi(*type);
}

HubApi::Repo toHubApi(const HubApiWrapper::Repo& repo) {
  return {repo.id, toHubApi(repo.type)};
}

// Offline mode is left unset so every snapshot asks the network monitor.
HubApiWrapper::HubApiWrapper(std::optional<std::filesystem::path> downloadBase,
                             std::optional<std::string> hfToken,
                             std::optional<std::string> endpoint, bool useBackgroundSession)
    : impl(std::move(downloadBase), std::move(hfToken), std::move(endpoint), useBackgroundSession,
           /*useOfflineMode=*/std::nullopt) {}

const HubApiWrapper& HubApiWrapper::shared() {
  // Built once on first call; C++ guarantees the local static's initialisation runs once even
  // under concurrent first calls.
  static const HubApiWrapper handle;
  return handle;
}

std::vector<std::string> HubApiWrapper::getFilenames(
    const Repo& from, const std::string& revision, const std::vector<std::string>& matching) const {
  return impl.getFilenames(toHubApi(from), revision, matching);
}

std::filesystem::path HubApiWrapper::snapshot(
    const Repo& from, const std::string& revision, const std::vector<std::string>& matching,
    const HubApi::ProgressHandler& progressHandler) const {
  return impl.snapshot(toHubApi(from), revision, matching, progressHandler);
}

std::filesystem::path HubApiWrapper::localRepoLocation(const Repo& repo) const {
  return impl.repoFolder(toHubApi(repo));
}

// The same form as the hub client's repository identity.
void to_json(nlohmann::json& json, const HubApiWrapper::Repo& repo) {
  json = toHubApi(repo);
}

void from_json(const nlohmann::json& json, HubApiWrapper::Repo& repo) {
  // Decoding errors of the hub client's form propagate unchanged; repo is assigned only after
  // decoding succeeds.
  const auto decoded = json.get<HubApi::Repo>();
  repo = {decoded.id, fromHubApi(decoded.type)};
}

}  // namespace morvane
