#include "Support/Net/HubTestServer.h"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "Platform/Net/Sha256.h"
#include "Platform/Net/Url.h"

namespace testsupport {

namespace fs = std::filesystem;
using platform::net::HttpHeaders;

// Everything the tests change and the handler threads read, all guarded by `mutex`.
struct HubTestServer::State {
  mutable std::mutex mutex;
  std::string commit = kDefaultCommit;
  std::uintmax_t largeFileThreshold = 1024 * 1024;
  std::map<std::string, std::string> renamed;
  std::optional<std::string> token;
  std::map<std::string, std::vector<std::string>> extraNames;
  std::optional<std::string> etagOverride;
  // Bodies of the next cutTimes GETs stop after cutAfter bytes.
  std::uintmax_t cutAfter = 0;
  int cutTimes = 0;
  // Set for the next GET only; that GET takes it and clears it when it starts.
  std::optional<std::uintmax_t> stallAfter;
  bool ignoreRange = false;
  RangeFault rangeFault = RangeFault::none;
  int rangeFaultTimes = 0;
  std::map<std::string, fs::path> listedFiles;  // "<repo id>/<name>" to the file served
  int failStatus = 0;
  int failTimes = 0;
  std::string failPathPart;
  int stallTimes = 0;
  std::string stallPathPart;
  std::function<void(const RecordedRequest&)> hook;
  // Added to the size reported in X-Linked-Size and in a HEAD's Content-Length; bodies keep their
  // real length.
  std::int64_t sizeOffset = 0;
  std::vector<RecordedRequest> requests;
  // Path to its modification time and SHA-256 hex, so a file is hashed again only after it
  // changes.
  std::map<std::string, std::pair<fs::file_time_type, std::string>> digests;
};

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes, so "a%2Fb" becomes "a/b"; a malformed one such as "%4" or "%zz" is kept as
// written.
std::string decoded(std::string_view text) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      result.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      result.push_back(text[i]);
    }
  }
  return result;
}

// Skips the leading slash and decodes each segment after splitting, so an encoded slash stays
// inside its segment: "/a/b%2Fc" gives ["a", "b/c"], and "/a/" gives a trailing empty segment.
std::vector<std::string> segmentsOf(std::string_view path) {
  std::vector<std::string> segments;
  std::size_t start = 1;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    segments.push_back(decoded(path.substr(start, slash - start)));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

// Rejoins segments from `from` on with "/", giving an empty string when `from` is past the end.
std::string joined(const std::vector<std::string>& segments, std::size_t from) {
  std::string text;
  for (std::size_t i = from; i < segments.size(); ++i) text += (i > from ? "/" : "") + segments[i];
  return text;
}

// Refuses empty and absolute names and any ".." component, so "a/../b" is refused while "a/..b" is
// kept.
bool isSafeRelative(const std::string& name) {
  if (name.empty() || name.front() == '/') return false;
  for (const auto& part : fs::path(name)) {
    if (part == "..") return false;
  }
  return true;
}

}  // namespace

HubTestServer::HubTestServer(fs::path root)
    : root_(std::move(root)), state_(std::make_unique<State>()) {
  hub_ = std::make_unique<HttpTestServer>(
      [this](const TestRequest& request, TestConnection& connection) {
        handle("hub", request, connection);
      });
  storage_ = std::make_unique<HttpTestServer>(
      [this](const TestRequest& request, TestConnection& connection) {
        handle("storage", request, connection);
      });
}

// Both servers are destroyed first, joining their threads, which call handle() on this object,
// while state_ is still alive.
HubTestServer::~HubTestServer() {
  hub_.reset();
  storage_.reset();
}

void HubTestServer::setCommitHash(std::string commit) {
  std::lock_guard lock(state_->mutex);
  state_->commit = std::move(commit);
}
void HubTestServer::setLargeFileThreshold(std::uintmax_t bytes) {
  std::lock_guard lock(state_->mutex);
  state_->largeFileThreshold = bytes;
}
void HubTestServer::renameRepository(const std::string& oldId, const std::string& newId) {
  std::lock_guard lock(state_->mutex);
  state_->renamed[oldId] = newId;
}
void HubTestServer::requireToken(std::string token) {
  std::lock_guard lock(state_->mutex);
  state_->token = std::move(token);
}
void HubTestServer::addListedName(const std::string& repoId, std::string name) {
  std::lock_guard lock(state_->mutex);
  state_->extraNames[repoId].push_back(std::move(name));
}
void HubTestServer::overrideEtag(std::optional<std::string> etag) {
  std::lock_guard lock(state_->mutex);
  state_->etagOverride = std::move(etag);
}
// The next `times` GET bodies stop after `bytes` bytes.
void HubTestServer::cutBodies(std::uintmax_t bytes, int times) {
  std::lock_guard lock(state_->mutex);
  state_->cutAfter = bytes;
  state_->cutTimes = times;
}
void HubTestServer::stallBody(std::uintmax_t bytes) {
  std::lock_guard lock(state_->mutex);
  state_->stallAfter = bytes;
}
void HubTestServer::ignoreRange(bool ignore) {
  std::lock_guard lock(state_->mutex);
  state_->ignoreRange = ignore;
}
void HubTestServer::misanswerRange(RangeFault fault, int times) {
  std::lock_guard lock(state_->mutex);
  state_->rangeFault = fault;
  state_->rangeFaultTimes = times;
}
void HubTestServer::addListedFile(const std::string& repoId, const std::string& name,
                                  fs::path file) {
  std::lock_guard lock(state_->mutex);
  state_->extraNames[repoId].push_back(name);
  state_->listedFiles[repoId + "/" + name] = std::move(file);
}
// An empty pathPart matches every path, since find of an empty string returns 0.
void HubTestServer::failRequests(int status, int times, std::string pathPart) {
  std::lock_guard lock(state_->mutex);
  state_->failStatus = status;
  state_->failTimes = times;
  state_->failPathPart = std::move(pathPart);
}
void HubTestServer::stallRequests(int times, std::string pathPart) {
  std::lock_guard lock(state_->mutex);
  state_->stallTimes = times;
  state_->stallPathPart = std::move(pathPart);
}
void HubTestServer::onRequest(std::function<void(const RecordedRequest&)> hook) {
  std::lock_guard lock(state_->mutex);
  state_->hook = std::move(hook);
}
void HubTestServer::setSizeOffset(std::int64_t offset) {
  std::lock_guard lock(state_->mutex);
  state_->sizeOffset = offset;
}
std::vector<RecordedRequest> HubTestServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}
void HubTestServer::clearRequests() {
  std::lock_guard lock(state_->mutex);
  state_->requests.clear();
}

void HubTestServer::handle(const std::string& origin, const TestRequest& request,
                           TestConnection& connection) {
  int failStatus = 0;
  bool stall = false;
  const RecordedRequest recorded{origin, request.method, request.path, request.headers};
  std::function<void(const RecordedRequest&)> hook;
  {
    std::lock_guard lock(state_->mutex);
    state_->requests.push_back(recorded);
    hook = state_->hook;
    // Stall and failure counters are checked separately, so one request may use up both; the stall
    // wins since it returns first.
    if (state_->stallTimes > 0 && request.path.find(state_->stallPathPart) != std::string::npos) {
      --state_->stallTimes;
      stall = true;
    }
    if (state_->failTimes > 0 && request.path.find(state_->failPathPart) != std::string::npos) {
      --state_->failTimes;
      failStatus = state_->failStatus;
    }
    // Only the hub checks the token. An armed failure takes precedence over the 401, and a missing
    // Authorization header never equals the expected value.
    if (!failStatus && origin == "hub" && state_->token &&
        request.headers.value("Authorization") != "Bearer " + *state_->token) {
      failStatus = 401;
    }
  }
  // The hook runs outside the lock, so it can call requests() or a setter without locking the
  // mutex twice.
  if (hook) hook(recorded);
  if (stall) {
    connection.stall();
    return connection.close();
  }
  if (failStatus)
    return connection.respond(failStatus, {}, statusText(failStatus), request.method == "HEAD");
  std::vector<std::string> segments = segmentsOf(request.path);
  if (origin == "storage") {
    // Storage paths are /lfs/<kind>/<owner>/<repo>/<name...>, as built by serveResolve's redirect.
    if (segments.size() < 5 || segments[0] != "lfs")
      return connection.respond(404, {}, "Not Found");
    const std::string name = joined(segments, 4);
    if (!isSafeRelative(name)) return connection.respond(404, {}, "Not Found");
    return serveBody(root_ / segments[1] / segments[2] / segments[3] / name, request, connection,
                     {});
  }
  if (!segments.empty() && segments[0] == "api") return serveListing(segments, request, connection);
  // Model paths have no kind prefix; dataset and space paths start with theirs, which is removed
  // before resolving.
  std::string kind = "models";
  if (!segments.empty() && (segments[0] == "datasets" || segments[0] == "spaces")) {
    kind = segments[0];
    segments.erase(segments.begin());
  }
  serveResolve(kind, segments, request, connection);
}

// Answers /api/<kind>/<owner>/<repo>/revision/<rev>, where the revision only shapes a rename's
// redirect. Files on disk are listed sorted, then the names a test added in the order added, so a
// body may read {"id":"o/r","siblings":[{"rfilename":"a.txt"}]}.
void HubTestServer::serveListing(const std::vector<std::string>& segments,
                                 const TestRequest& request, TestConnection& connection) {
  if (segments.size() != 6 || segments[4] != "revision")
    return connection.respond(404, {}, "Not Found");
  const std::string repoId = segments[2] + "/" + segments[3];
  std::vector<std::string> extra;
  {
    std::lock_guard lock(state_->mutex);
    if (auto renamed = state_->renamed.find(repoId); renamed != state_->renamed.end()) {
      const std::string location = "/api/" + segments[1] + "/" + renamed->second + "/revision/" +
                                   platform::net::percentEncodedPathComponent(segments[5]);
      return connection.respond(307, {{"Location", location}}, "");
    }
    extra = state_->extraNames[repoId];
  }
  const fs::path folder = root_ / segments[1] / segments[2] / segments[3];
  if (!fs::is_directory(folder))
    return connection.respond(404, {}, R"({"error":"Repository not found"})");
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file())
      names.push_back(entry.path().lexically_relative(folder).generic_string());
  }
  std::sort(names.begin(), names.end());
  names.insert(names.end(), extra.begin(), extra.end());
  nlohmann::json siblings = nlohmann::json::array();
  for (const auto& name : names) siblings.push_back({{"rfilename", name}});
  const nlohmann::json body = {{"id", repoId}, {"siblings", siblings}};
  connection.respond(200, {{"Content-Type", "application/json"}}, body.dump(),
                     request.method == "HEAD");
}

// Answers /<owner>/<repo>/resolve/<rev>/<name...> once handle() has taken off the kind; the
// revision is not used to find the file. A file added by addListedFile is served as given,
// skipping the name and existence checks.
void HubTestServer::serveResolve(const std::string& kind, const std::vector<std::string>& segments,
                                 const TestRequest& request, TestConnection& connection) {
  if (segments.size() < 5 || segments[2] != "resolve")
    return connection.respond(404, {}, "Not Found");
  const std::string repoId = segments[0] + "/" + segments[1];
  const std::string name = joined(segments, 4);
  std::string commit;
  std::uintmax_t threshold;
  std::optional<std::string> etagOverride;
  std::int64_t sizeOffset;
  std::optional<fs::path> listedFile;
  {
    std::lock_guard lock(state_->mutex);
    if (auto renamed = state_->renamed.find(repoId); renamed != state_->renamed.end()) {
      const std::string prefix = kind == "models" ? "/" : "/" + kind + "/";
      const std::string location = prefix + renamed->second + "/resolve/" +
                                   platform::net::percentEncodedPathComponent(segments[3]) + "/" +
                                   platform::net::percentEncodedPath(name);
      // The redirect keeps the kind prefix for datasets and spaces, and encodes the revision as
      // one component but the name as a path, keeping its slashes.
      return connection.respond(307, {{"Location", location}}, "", request.method == "HEAD");
    }
    commit = state_->commit;
    threshold = state_->largeFileThreshold;
    etagOverride = state_->etagOverride;
    sizeOffset = state_->sizeOffset;
    if (auto found = state_->listedFiles.find(repoId + "/" + name);
        found != state_->listedFiles.end())
      listedFile = found->second;
  }
  const fs::path file = listedFile.value_or(root_ / kind / segments[0] / segments[1] / name);
  if (!listedFile && (!isSafeRelative(name) || !fs::is_regular_file(file))) {
    return connection.respond(404, {{"X-Error-Code", "EntryNotFound"}}, "Entry not found",
                              request.method == "HEAD");
  }
  const std::uintmax_t size = fs::file_size(file);
  // With a 100-byte file and an offset of -1, the reported size is "99".
  const std::string reportedSize = std::to_string(static_cast<std::int64_t>(size) + sizeOffset);
  const std::string sha = sha256Of(file);
  HttpHeaders headers;
  if (!commit.empty()) headers.add("X-Repo-Commit", commit);
  // At or above the threshold (1 MiB by default) the hub sends a 302 to storage, with the full
  // SHA-256 as ETag and X-Linked-Etag; smaller files get its first 40 hex digits as ETag.
  if (size >= threshold) {
    const std::string etag = "\"" + etagOverride.value_or(sha) + "\"";
    headers.add("X-Linked-Etag", etag);
    headers.add("X-Linked-Size", reportedSize);
    headers.add("ETag", etag);
    headers.add("Location", storage_->baseUrl() + "/lfs/" + kind + "/" + repoId + "/" +
                                platform::net::percentEncodedPath(name));
    return connection.respond(302, headers, "", request.method == "HEAD");
  }
  headers.add("ETag", "\"" + etagOverride.value_or(sha.substr(0, 40)) + "\"");
  if (request.method == "HEAD") {
    headers.add("Content-Length", reportedSize);
    // The reported size goes out as Content-Length, since respond() keeps one already set.
    return connection.respond(200, headers, "", /*headOnly=*/true);
  }
  // serveBody sets Content-Length from the real size, so a GET's length ignores sizeOffset.
  serveBody(file, request, connection, headers);
}

// Only open-ended "bytes=N-" ranges are honoured; any other Range gets the whole file with 200.
// For a 100-byte file, "bytes=40-" gives 206, Content-Range bytes 40-99/100 and Content-Length 60,
// while "bytes=100-" gives 416.
void HubTestServer::serveBody(const fs::path& file, const TestRequest& request,
                              TestConnection& connection, HttpHeaders headers) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(file, error);
  if (error) return connection.respond(404, {}, "Not Found");
  std::uintmax_t cutAfter = UINTMAX_MAX;
  std::optional<std::uintmax_t> stallAfter;
  bool ignoreRange;
  RangeFault rangeFault = RangeFault::none;
  const auto range = request.headers.value("Range");
  {
    std::lock_guard lock(state_->mutex);
    ignoreRange = state_->ignoreRange;
    if (range && request.method == "GET" && state_->rangeFaultTimes > 0) {
      --state_->rangeFaultTimes;
      rangeFault = state_->rangeFault;
    }
    if (request.method == "GET" && state_->cutTimes > 0) {
      --state_->cutTimes;
      cutAfter = state_->cutAfter;
    }
    // The one-shot stall is used by this GET whether or not it asked for a range.
    if (request.method == "GET") stallAfter = std::exchange(state_->stallAfter, std::nullopt);
  }
  std::uintmax_t start = 0;
  int status = 200;
  if (range && !ignoreRange && range->starts_with("bytes=") && range->back() == '-') {
    start = std::stoull(range->substr(6));
    if (start >= size) {
      headers.add("Content-Range", "bytes */" + std::to_string(size));
      return connection.respond(416, headers, "", request.method == "HEAD");
    }
    status = 206;
    // rangeFromZero keeps the 206 but starts at 0, so the Content-Range reads bytes 0-99/100 and
    // the whole file follows.
    if (rangeFault == RangeFault::rangeFromZero) start = 0;
    headers.add("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(size - 1) +
                                     "/" + std::to_string(size));
  }
  // The bytes sent: [start, end); a lying server sends the announced length from offset 0.
  std::uintmax_t end = size;
  // With "bytes=40-" on 100 bytes, bytesFromZero sends bytes 0 to 59 under a Content-Range that
  // claims 40-99.
  if (rangeFault == RangeFault::bytesFromZero) {
    end = size - start;
    start = 0;
  }
  headers.set("Content-Length", std::to_string(end - start));
  headers.add("Accept-Ranges", "bytes");
  // The head goes out alone with its Content-Length already set, so respond() does not replace it
  // with the empty body's 0; the bytes follow in 1 MiB chunks read with pread.
  connection.respond(status, headers, "", /*headOnly=*/true);
  if (request.method == "HEAD") return;

  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> buffer(1 << 20);
  std::uintmax_t offset = start, sent = 0;
  // The smaller limit wins: a cut at 10 bytes and a stall at 4 send 4 bytes.
  const std::uintmax_t limit = std::min(cutAfter, stallAfter.value_or(UINTMAX_MAX));
  while (offset < end && sent < limit) {
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uintmax_t>({buffer.size(), end - offset, limit - sent}));
    const ssize_t got = pread(fd, buffer.data(), want, static_cast<off_t>(offset));
    if (got <= 0 || !connection.send(std::string_view(buffer.data(), static_cast<size_t>(got))))
      break;
    offset += static_cast<std::uintmax_t>(got);
    sent += static_cast<std::uintmax_t>(got);
  }
  close(fd);
  // The connection stalls only when the stall limit was reached with bytes left, then closes;
  // closing after a short body leaves the client with fewer bytes than Content-Length announced.
  if (stallAfter && sent >= *stallAfter && offset < end) connection.stall();
  if (offset < end) connection.close();
}

// The cache is keyed by path and checked against the modification time. Hashing runs outside the
// lock, so two requests may hash the same file at once, and the last to finish stores its result.
std::string HubTestServer::sha256Of(const fs::path& file) {
  const auto modified = fs::last_write_time(file);
  {
    std::lock_guard lock(state_->mutex);
    auto found = state_->digests.find(file.string());
    if (found != state_->digests.end() && found->second.first == modified)
      return found->second.second;
  }
  platform::net::Sha256 digest;
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> buffer(1 << 20);
  for (ssize_t got; (got = read(fd, buffer.data(), buffer.size())) > 0;) {
    digest.update(std::string_view(buffer.data(), static_cast<size_t>(got)));
  }
  close(fd);
  std::string hex = digest.hexDigest();
  std::lock_guard lock(state_->mutex);
  state_->digests[file.string()] = {modified, hex};
  return hex;
}

}  // namespace testsupport
