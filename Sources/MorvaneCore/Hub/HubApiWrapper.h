// The hub handle the speech engine holds: one hub client and the few operations the engine, the
// configuration loader and the tokenizer loader need of it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MorvaneCore/Hub/HubApi.h"

namespace morvane {

// A plain value: copies share nothing mutable beyond what the hub client shares.
struct HubApiWrapper {
  enum class RepoType { models, datasets, spaces };

  struct Repo {
    std::string id;  // owner/name
    RepoType type = RepoType::models;
    bool operator==(const Repo&) const = default;
  };

  // The kind named by its raw value ("models", "datasets", "spaces"); nothing for any other text.
  static std::optional<RepoType> repoType(std::string_view rawValue);

  // Absent values are looked up as the hub client does; offline mode follows the network monitor.
  explicit HubApiWrapper(std::optional<std::filesystem::path> downloadBase = std::nullopt,
                         std::optional<std::string> hfToken = std::nullopt,
                         std::optional<std::string> endpoint = std::nullopt,
                         bool useBackgroundSession = false);

  // The process-wide handle over a hub client with every setting looked up; made on first use.
  static const HubApiWrapper& shared();

  // The repository's file names at `revision`, as the hub client lists them.
  std::vector<std::string> getFilenames(const Repo& from, const std::string& revision,
                                        const std::vector<std::string>& matching) const;

  // Brings the matching files into the local cache and returns the repository's local folder.
  std::filesystem::path snapshot(const Repo& from, const std::string& revision,
                                 const std::vector<std::string>& matching,
                                 const HubApi::ProgressHandler& progressHandler = {}) const;

  // downloadBase/<kind>/<id> without touching the file system. Throws HubApi::EnvironmentError
  // (invalidMetadataError) for an id that would leave the cache, as the snapshot does.
  std::filesystem::path localRepoLocation(const Repo& repo) const;

  HubApi impl;
};

std::string_view rawValue(HubApiWrapper::RepoType type);
HubApi::Repo toHubApi(const HubApiWrapper::Repo& repo);

// JSON form {"id": ..., "type": "models"|"datasets"|"spaces"}, as for HubApi::Repo. Reading throws
// nlohmann::json::exception for a missing or mistyped member and std::invalid_argument for an
// unknown repository kind.
void to_json(nlohmann::json& json, const HubApiWrapper::Repo& repo);
void from_json(const nlohmann::json& json, HubApiWrapper::Repo& repo);

}  // namespace morvane

template <>
struct std::hash<morvane::HubApiWrapper::Repo> {
  std::size_t operator()(const morvane::HubApiWrapper::Repo& repo) const noexcept {
    const std::size_t id = std::hash<std::string>()(repo.id);
    const std::size_t kind = std::hash<std::string_view>()(morvane::rawValue(repo.type));
    return id ^ (kind + 0x9e3779b97f4a7c15ULL + (id << 6) + (id >> 2));
  }
};
