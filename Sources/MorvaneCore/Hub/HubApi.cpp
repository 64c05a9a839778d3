/*
 * Settles the Hub client's settings and talks to the Hub over HTTP. The constructor picks the
 * token (the argument, then environment variables and token files), the endpoint and the download
 * base. GET and HEAD requests start from authorisedRequest, and throwForStatus turns statuses
 * outside the accepted range into HubClientError. getFilenames lists a revision's files and
 * filters them by globs, getFileMetadata reads the commit, etag, size and location from a HEAD,
 * and configuration parses a local JSON file. repoFolder maps a repository onto a folder below the
 * download base and refuses ids that could leave it.
 */
#include "MorvaneCore/Hub/HubApi.h"

#include <pwd.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>

#include "MorvaneCore/ArrayExtensions.h"
#include "MorvaneCore/Hub/HubClientError.h"
#include "MorvaneCore/Hub/HubLogger.h"
#include "MorvaneCore/Hub/JSONSerialization.h"
#include "MorvaneCore/Hub/NetworkMonitor.h"
#include "Platform/Files/RegularFile.h"
#include "Platform/Net/Url.h"
#include "Platform/Net/UrlError.h"
#include "Platform/Text/JsonDepth.h"
#include "Platform/Text/Utf8.h"

namespace morvane {

namespace fs = std::filesystem;
using Hub::HubClientError;
using platform::net::HttpClient;
using platform::net::HttpRequest;
using platform::net::HttpResponse;
using platform::net::UrlError;

namespace {

// Applied to the GET and HEAD requests, including each relative redirect hop of httpHead.
constexpr std::chrono::seconds kRequestTimeout{60};
// Relative redirects followed for one HEAD request before giving up.
constexpr int kMaxRelativeRedirects = 10;

// Unset gives nullopt, but a variable set to "" gives an empty string, so callers that want a
// value test emptiness separately.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Falls back from HOME to the password entry. If neither yields a folder, the path is empty, and
// paths joined onto it stay relative (for example "Documents").
fs::path homeFolder() {
  if (auto home = environment("HOME"); home && !home->empty()) return *home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return {};
}

fs::path expandingTilde(const std::string& path) {
  // Only "~" and "~/…" are expanded; "~user/x" is returned unchanged. For example, "~/tok" becomes
  // home/"tok".
  if (path == "~" || path.starts_with("~/"))
    return homeFolder() / path.substr(std::min<std::size_t>(2, path.size()));
  return path;
}

// The XDG documents folder: $XDG_DOCUMENTS_DIR, else user-dirs.dirs, else ~/Documents.
fs::path documentsFolder() {
  if (auto folder = environment("XDG_DOCUMENTS_DIR"); folder && !folder->empty())
    return expandingTilde(*folder);
  // Uses XDG_CONFIG_HOME when it is set, else ~/.config. If user-dirs.dirs is missing, the stream
  // fails, the loop reads nothing, and ~/Documents is returned.
  const fs::path configHome =
      environment("XDG_CONFIG_HOME").value_or((homeFolder() / ".config").string());
  std::ifstream dirs(configHome / "user-dirs.dirs");
  for (std::string line; std::getline(dirs, line);) {
    // Only lines of the form XDG_DOCUMENTS_DIR="…" count, and the value is taken between the
    // quotes. "$HOME/Docs" becomes home + "/Docs". Relative or empty values are skipped, and the
    // first absolute one wins.
    if (!line.starts_with("XDG_DOCUMENTS_DIR=\"") || line.back() != '"') continue;
    std::string value = line.substr(19, line.size() - 20);
    if (value.starts_with("$HOME")) value = homeFolder().string() + value.substr(5);
    if (!value.empty() && value.front() == '/') return value;
  }
  return homeFolder() / "Documents";
}

// Strips the ASCII whitespace set from both ends only, so a token file's trailing newline is
// dropped while inner characters stay.
std::string trimmedToken(std::string_view text) {
  const auto isSpace = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// A token is a few dozen bytes.
constexpr std::size_t kTokenFileBound = 4096;

// The token of a regular file within the bound. Anything else there (a named pipe, which would
// block the lookup, a device that never ends, a folder) is no token, and the log says why.
std::optional<std::string> tokenFromFile(const fs::path& path) {
  std::optional<std::string> text;
  try {
    text = platform::files::readRegularFile(path, {.bound = kTokenFileBound});
  } catch (const platform::files::RegularFileError& error) {
    HubLogger::error("Ignoring the token file " + path.string() + ": " + error.reason());
    return std::nullopt;
  }
  // readRegularFile giving no text, or text that repairUtf8 would change, is no token.
  if (!text || platform::text::repairUtf8(*text) != *text) return std::nullopt;
  return trimmedToken(*text);
}

// Accepts an optional sign and decimal digits only. "+12" gives 12, while " 12", "12a", "-" and
// anything above the int64 range give nullopt.
std::optional<int64_t> parseSize(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::string_view digits = *text;
  const bool negative = digits.front() == '-';
  if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  uint64_t magnitude = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // The negative side has one more value: "-9223372036854775808" has magnitude 2^63, which passes
  // the limit.
  const uint64_t limit =
      static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
  if (magnitude > limit) return std::nullopt;
  // Negating in unsigned arithmetic avoids signed overflow: 0 - 2^63 wraps to 2^63, which casts to
  // INT64_MIN.
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

HttpRequest authorisedRequest(const std::string& url, const std::string& method,
                              const std::optional<std::string>& token) {
  HttpRequest request(url, method);
  request.timeout = kRequestTimeout;
  // An absent or empty token sends no Authorization header.
  if (token && !token->empty()) request.headers.set("Authorization", "Bearer " + *token);
  return request;
}

// 401 and 403 both mean authorization is required. For a 404, the error names the last path
// component of the requested URL.
[[noreturn]] void throwForStatus(const HttpResponse& response, const std::string& url) {
  if (response.statusCode == 401 || response.statusCode == 403)
    throw HubClientError::authorizationRequired();
  if (response.statusCode == 404)
    throw HubClientError::fileNotFound(platform::net::lastPathComponent(url));
  throw HubClientError::httpStatusCode(response.statusCode);
}

}  // namespace

// These strings are also path segments, both in API URLs and in repoFolder's local layout. The
// value after the switch covers values outside the enum.
std::string_view rawValue(HubApi::RepoType type) {
  switch (type) {
    case HubApi::RepoType::models:
      return "models";
    case HubApi::RepoType::datasets:
      return "datasets";
    case HubApi::RepoType::spaces:
      return "spaces";
  }
  return "models";
}

// Exact, case-sensitive match against the three raw values.
std::optional<HubApi::RepoType> repoTypeFromRawValue(std::string_view text) {
  for (auto type :
       {HubApi::RepoType::models, HubApi::RepoType::datasets, HubApi::RepoType::spaces}) {
    if (rawValue(type) == text) return type;
  }
  return std::nullopt;
}

void to_json(nlohmann::json& json, const HubApi::Repo& repo) {
  json = {{"id", repo.id}, {"type", rawValue(repo.type)}};
}

// A missing "type" or "id" key throws from json.at; an unknown type string throws
// invalid_argument.
void from_json(const nlohmann::json& json, HubApi::Repo& repo) {
  const auto text = json.at("type").get<std::string>();
  const auto type = repoTypeFromRawValue(text);
  if (!type)
    throw std::invalid_argument("Cannot initialize RepoType from invalid String value " + text);
  repo = {json.at("id").get<std::string>(), *type};
}

// "org/model" passes, while "", "/x", "a/../b", "org/" and "org/." fail. A "." in the middle, as
// in "./x", is allowed.
bool isContainedRelativePath(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos)
    return false;
  const fs::path path(name);
  for (const auto& part : path) {
    if (part == "..") return false;
  }
  // "sub/" or "sub/." would name the folder that holds the files, not a file of its own.
  return !path.filename().empty() && path.filename() != ".";
}

// Each factory prefixes what() with its kind and keeps the bare message as a separate field.
HubApi::EnvironmentError HubApi::EnvironmentError::invalidMetadataError(
    const std::string& message) {
  return {Case::invalidMetadataError, "Invalid metadata: " + message, message};
}
HubApi::EnvironmentError HubApi::EnvironmentError::offlineModeError(const std::string& message) {
  return {Case::offlineModeError, "Offline mode error: " + message, message};
}
HubApi::EnvironmentError HubApi::EnvironmentError::fileIntegrityError(const std::string& message) {
  return {Case::fileIntegrityError, "File integrity check failed: " + message, message};
}
HubApi::EnvironmentError HubApi::EnvironmentError::fileWriteError(const std::string& message) {
  return {Case::fileWriteError, "Failed to write file: " + message, message};
}

HubApi::HubApi(std::optional<fs::path> downloadBase, std::optional<std::string> hfToken,
               std::optional<std::string> endpoint, bool useBackgroundSession,
               std::optional<bool> useOfflineMode)
    : hfToken(hfToken ? std::move(hfToken) : hfTokenFromEnv()),
      useBackgroundSession(useBackgroundSession),
      useOfflineMode(useOfflineMode),
      networkMonitor(std::make_shared<NetworkMonitor>()) {
  // Comparing the optional with "1" is false when the variable is unset.
  if (environment("CI_DISABLE_NETWORK_MONITOR") == "1") {
    std::cout << (this->hfToken ? "✅ got token" : "🔴 NO TOKEN **") << std::endl;
  }
  // Without an argument, the base is <documents>/huggingface. The endpoint comes from the
  // argument, then HF_ENDPOINT, then kDefaultEndpoint.
  this->downloadBase = downloadBase ? std::move(*downloadBase) : documentsFolder() / "huggingface";
  this->endpoint =
      endpoint ? std::move(*endpoint) : environment("HF_ENDPOINT").value_or(kDefaultEndpoint);
  NetworkMonitor::shared().startMonitoring();
}

std::optional<std::string> HubApi::hfTokenFromEnv() {
  // Sources are tried in this order; the first non-empty token wins. A variable holding only
  // whitespace trims to "" and falls through to the next source.
  const auto fromVariable = [](const char* name) -> std::optional<std::string> {
    auto value = environment(name);
    return value ? std::optional<std::string>(trimmedToken(*value)) : std::nullopt;
  };
  const auto fromPathVariable = [](const char* name,
                                   const char* file) -> std::optional<std::string> {
    auto value = environment(name);
    if (!value) return std::nullopt;
    const fs::path path = expandingTilde(*value);
    // An empty `file` means the variable names the token file itself; otherwise it names a folder
    // holding `file`.
    return tokenFromFile(*file ? path / file : path);
  };
  const std::function<std::optional<std::string>()> sources[] = {
      [&] { return fromVariable("HF_TOKEN"); },
      [&] { return fromVariable("HUGGING_FACE_HUB_TOKEN"); },
      [&] { return fromPathVariable("HF_TOKEN_PATH", ""); },
      [&] { return fromPathVariable("HF_HOME", "token"); },
      [] { return tokenFromFile(homeFolder() / ".cache/huggingface/token"); },
      [] { return tokenFromFile(homeFolder() / ".huggingface/token"); },
  };
  for (const auto& source : sources) {
    if (auto token = source(); token && !token->empty()) return token;
  }
  return std::nullopt;
}

// Status codes outside 2xx go through throwForStatus. HubClientError passes through unchanged, and
// any other exception is rethrown as a downloadError with the original nested inside it.
std::pair<std::string, HttpResponse> HubApi::httpGet(const std::string& url) const {
  HttpRequest request = authorisedRequest(url, "GET", hfToken);
  request.maxRedirects = 10;
  try {
    auto result = HttpClient().fetch(request);
    if (result.second.statusCode < 200 || result.second.statusCode > 299)
      throwForStatus(result.second, url);
    return result;
  } catch (const HubClientError&) {
    throw;
  } catch (const std::exception& error) {
    std::throw_with_nested(HubClientError::downloadError(error.what()));
  }
}

// Asks for identity encoding so that Content-Length is the stored size. Only redirects that
// relativeRedirectTarget resolves are followed here; any other 2xx or 3xx response, such as an
// absolute-redirect 302, is returned as is.
HttpResponse HubApi::httpHead(const std::string& url) const {
  HttpRequest initial = authorisedRequest(url, "HEAD", hfToken);
  initial.headers.set("Accept-Encoding", "identity");
  HttpRequest request = initial;
  for (int hop = 0;; ++hop) {
    HttpResponse response;
    // A followed redirect is a GET: its headers are all we need, so the body is not fetched.
    struct HeadersReceived {};
    // The callback stores the headers before throwing, so an aborted hop still leaves `response`
    // filled.
    try {
      response = HttpClient().send(request,
                                   [&](const HttpResponse& received) {
                                     response = received;
                                     if (request.method != "HEAD") throw HeadersReceived();
                                   },
                                   {});
    } catch (const HeadersReceived&) {
    }
    const auto location = response.headers.value("Location");
    // The target is resolved against the first URL, not the current hop.
    const auto target = response.statusCode >= 300 && response.statusCode <= 399 && location
                            ? platform::net::relativeRedirectTarget(initial.url, *location)
                            : std::nullopt;
    if (!target) {
      if (response.statusCode >= 200 && response.statusCode <= 399) return response;
      throwForStatus(response, url);
    }
    // Hops 0 to 9 may each follow one redirect; an eleventh redirect throws.
    if (hop == kMaxRelativeRedirects)
      throw UrlError(UrlError::Case::tooManyRedirects, "too many HTTP redirects");
    request = HttpRequest(*target);
    request.timeout = kRequestTimeout;
    request.headers = initial.headers;
    request.headers.set("Location", *target);
  }
}

std::vector<std::string> HubApi::getFilenames(const Repo& repo, const std::string& revision,
                                              const std::vector<std::string>& globs) const {
  // The id is encoded as a path, so its "/" stays. The revision is encoded as one component, so
  // "refs/pr/1" keeps its slashes escaped.
  const std::string url = platform::net::appendingPath(
      endpoint, "api/" + std::string(rawValue(repo.type)) + "/" +
                    platform::net::percentEncodedPath(repo.id) + "/revision/" +
                    platform::net::percentEncodedPathComponent(revision));
  const auto [body, response] = httpGet(url);
  const nlohmann::json listing = platform::text::parseJson(body);
  std::vector<std::string> names;
  // Missing "siblings" or "rfilename" keys throw from json.at.
  for (const auto& sibling : listing.at("siblings"))
    names.push_back(sibling.at("rfilename").get<std::string>());
  if (globs.empty()) return names;
  std::vector<std::string> matched;
  for (const auto& glob : globs) {
    const auto found = matching(names, glob);
    matched.insert(matched.end(), found.begin(), found.end());
  }
  // Matches are concatenated glob by glob and then passed through orderedSet, since one name can
  // match several globs.
  return orderedSet(matched);
}

HubApi::FileMetadata HubApi::getFileMetadata(const std::string& url) const {
  const HttpResponse response = httpHead(url);
  FileMetadata metadata;
  // A 302 reaches here only when httpHead did not follow it, so its Location is the file's
  // location. Otherwise the response's final URL is used, and the requested URL is the fallback
  // when either is empty.
  if (response.statusCode == 302)
    metadata.location = response.headers.value("Location").value_or("");
  else
    metadata.location = response.url;
  if (metadata.location.empty()) metadata.location = url;
  metadata.commitHash = response.headers.value("X-Repo-Commit");
  auto etag = response.headers.value("X-Linked-Etag");
  // The X-Linked-* headers, when present, take precedence over Etag and Content-Length; a size
  // that does not parse is nullopt.
  metadata.etag = normalizeEtag(etag ? etag : response.headers.value("Etag"));
  auto size = response.headers.value("X-Linked-Size");
  metadata.size = parseSize(size ? size : response.headers.value("Content-Length"));
  return metadata;
}

// For example, W/"abc" becomes abc. Every leading and trailing quote is removed, and an empty
// value stays "".
std::optional<std::string> HubApi::normalizeEtag(const std::optional<std::string>& etag) {
  if (!etag) return std::nullopt;
  std::string_view text = *etag;
  if (text.starts_with("W/")) text.remove_prefix(2);
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return std::string(text);
}

Config HubApi::configuration(const fs::path& fileURL) const {
  // The read is bounded by kConfigurationFileBound, and no text is reported as a missing file.
  const auto text = platform::files::readRegularFile(fileURL, {.bound = kConfigurationFileBound});
  if (!text) {
    throw fs::filesystem_error("Cannot read file", fileURL,
                               std::make_error_code(std::errc::no_such_file_or_directory));
  }
  Config config;
  try {
    config = JSONSerialization::bomPreservingConfig(*text);
  } catch (const nlohmann::json::exception&) {
    throw HubClientError::jsonSerialization(
        fileURL, "JSON Serialization failed for file://" + fileURL.string() +
                     ". Please verify that you have set the HF_TOKEN environment variable.");
  }
  // Valid JSON whose top level is not a dictionary is a parse error.
  if (config.kind() != Config::Case::dictionary) throw HubClientError::parse();
  return config;
}

fs::path HubApi::repoFolder(const Repo& repo) const {
  // The containment check keeps ".." or absolute ids from leaving the base; "org/model" of type
  // models maps to base/models/org/model.
  if (!isContainedRelativePath(repo.id))
    throw EnvironmentError::invalidMetadataError("Invalid repository id: " + repo.id);
  return downloadBase / rawValue(repo.type) / repo.id;
}

}  // namespace morvane
