// The client of the model hub's HTTP interface: repository listings, file metadata, the local
// download cache and whole-repository snapshots, online or offline.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "MorvaneCore/Hub/Config.h"
#include "MorvaneCore/Hub/Progress.h"
#include "Platform/Net/HttpClient.h"

namespace morvane {

// A plain value, configured once at construction and safe to use from several threads.
class HubApi {
 public:
  enum class RepoType { models, datasets, spaces };

  struct Repo {
    std::string id;  // owner/name
    RepoType type = RepoType::models;
    bool operator==(const Repo&) const = default;
  };

  struct Sibling {
    std::string rfilename;
  };
  struct SiblingsResponse {
    std::vector<Sibling> siblings;
  };

  struct FileMetadata {
    std::optional<std::string> commitHash;
    std::optional<std::string> etag;  // normalised
    std::string location;             // where the content is served from
    std::optional<int64_t> size;
  };

  struct LocalDownloadFileMetadata {
    std::string commitHash;
    std::string etag;
    std::string filename;  // the cached file's last path component
    std::chrono::system_clock::time_point timestamp;
  };

  class EnvironmentError : public std::runtime_error {
   public:
    enum class Case { invalidMetadataError, offlineModeError, fileIntegrityError, fileWriteError };
    static EnvironmentError invalidMetadataError(const std::string& message);
    static EnvironmentError offlineModeError(const std::string& message);
    static EnvironmentError fileIntegrityError(const std::string& message);
    static EnvironmentError fileWriteError(const std::string& message);
    Case errorCase() const { return case_; }
    const std::string& message() const { return message_; }

   private:
    EnvironmentError(Case errorCase, const std::string& description, std::string message)
        : std::runtime_error(description), case_(errorCase), message_(std::move(message)) {}
    Case case_;
    std::string message_;
  };

  class NetworkStateActor;
  class NetworkMonitor;
  class HubFileDownloader;

  using ProgressHandler = std::function<void(const Progress&)>;

  static constexpr const char* kDefaultEndpoint = "https://huggingface.co";

  // Absent arguments are looked up: the token in the environment and token files, the endpoint in
  // HF_ENDPOINT, the download base in the XDG documents folder. Never throws.
  explicit HubApi(std::optional<std::filesystem::path> downloadBase = std::nullopt,
                  std::optional<std::string> hfToken = std::nullopt,
                  std::optional<std::string> endpoint = std::nullopt,
                  bool useBackgroundSession = false,
                  std::optional<bool> useOfflineMode = std::nullopt);

  // The first non-empty token of HF_TOKEN, HUGGING_FACE_HUB_TOKEN, the file at HF_TOKEN_PATH,
  // $HF_HOME/token, ~/.cache/huggingface/token and ~/.huggingface/token, trimmed of white space.
  // A token file is read only when it is a regular file of at most 4096 bytes; any other file
  // there yields nothing and a line in HubLogger.
  static std::optional<std::string> hfTokenFromEnv();

  // GET with the bearer token; statuses outside 2xx and every transport failure throw
  // Hub::HubClientError, a transport failure with its platform::net::UrlError nested, so that
  // callers can tell a TLS failure from an unreachable hub. Returns the body and the response.
  std::pair<std::string, platform::net::HttpResponse> httpGet(const std::string& url) const;

  // HEAD with the bearer token; a redirect to another host comes back as the response, a relative
  // one is followed. Statuses of 400 and above throw Hub::HubClientError; transport failures
  // throw platform::net::UrlError.
  platform::net::HttpResponse httpHead(const std::string& url) const;

  // The repository's file names at `revision`; with globs, those matching at least one (fnmatch
  // without flags), each once.
  std::vector<std::string> getFilenames(const Repo& repo, const std::string& revision = "main",
                                        const std::vector<std::string>& globs = {}) const;

  FileMetadata getFileMetadata(const std::string& url) const;

  static std::optional<std::string> normalizeEtag(const std::optional<std::string>& etag);

  // The most bytes a configuration or tokenizer file may hold: the largest tokenizer files take
  // tens of megabytes.
  static constexpr std::uintmax_t kConfigurationFileBound = 64u << 20;

  // A local JSON file whose top level is an object, as a Config. Only a regular file within
  // kConfigurationFileBound is read, opened without waiting: throws std::filesystem::
  // filesystem_error when nothing is there, platform::files::RegularFileError for anything else
  // (a named pipe, a device, a file too large), HubClientError when it is no JSON object.
  Config configuration(const std::filesystem::path& fileURL) const;

  // Metadata files of the cache: commit hash, etag and time of writing, one per line.
  // A damaged file is logged, deleted and reported as absent.
  static std::optional<LocalDownloadFileMetadata> readDownloadMetadata(
      const std::filesystem::path& metadataPath);
  static void writeDownloadMetadata(const std::string& commitHash, const std::string& etag,
                                    const std::filesystem::path& metadataPath);

  // The file's SHA-256 as 64 lower-case hexadecimal digits.
  static std::string computeFileHash(const std::filesystem::path& file);

  // Brings the repository's files (those matching `globs`, or all) into the cache and returns the
  // repository folder. Offline, only checks what the cache holds.
  std::filesystem::path snapshot(const Repo& repo, const std::string& revision = "main",
                                 const std::vector<std::string>& globs = {},
                                 const ProgressHandler& progressHandler = {}) const;

  // The repository folder in the cache: downloadBase/<kind>/<owner>/<name>. Throws
  // EnvironmentError (invalidMetadataError) for an id that would leave the cache.
  std::filesystem::path repoFolder(const Repo& repo) const;

  std::filesystem::path downloadBase;
  std::optional<std::string> hfToken;
  std::string endpoint;
  bool useBackgroundSession = false;
  std::optional<bool> useOfflineMode;
  std::shared_ptr<NetworkMonitor> networkMonitor;
  std::string sha256Pattern = "^[0-9a-f]{64}$";
  std::string commitHashPattern = "^[0-9a-f]{40}$";
  // The pause before a file transfer is retried; tests shorten it.
  std::chrono::milliseconds retryDelay{1000};
};

std::string_view rawValue(HubApi::RepoType type);
std::optional<HubApi::RepoType> repoTypeFromRawValue(std::string_view text);

// JSON form {"id": "owner/name", "type": "models"}. Decoding throws nlohmann::json::exception for a
// missing or mistyped member and std::invalid_argument for an unknown type.
void to_json(nlohmann::json& json, const HubApi::Repo& repo);
void from_json(const nlohmann::json& json, HubApi::Repo& repo);

// True for a relative path that names a file inside the folder it is joined to: not empty, not
// absolute, no ".." part, no NUL, and not ending in "/" or ".".
bool isContainedRelativePath(std::string_view name);

}  // namespace morvane

template <>
struct std::hash<morvane::HubApi::Repo> {
  std::size_t operator()(const morvane::HubApi::Repo& repo) const noexcept {
    return std::hash<std::string>()(repo.id) * 31 + static_cast<std::size_t>(repo.type);
  }
};
