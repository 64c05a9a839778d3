// Serves model repositories from a folder the way the hub does, and misbehaves on demand.
//
// Layout of the folder: <kind>/<owner>/<name>/<files...>, kind being models, datasets or spaces.
// Requests:
//   GET  /api/<kind>/<owner>/<name>/revision/<rev>        the listing
//   {"siblings":[{"rfilename":..}]} HEAD|GET
//   [/datasets|/spaces]/<owner>/<name>/resolve/<rev>/<file>
// Small files answer directly with a 40-hex etag; files of at least the large-file threshold
// answer 302 to a second "storage" origin, with X-Linked-Etag (their SHA-256) and X-Linked-Size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Support/Net/HttpTestServer.h"

namespace testsupport {

struct RecordedRequest {
  std::string origin;  // "hub" or "storage"
  std::string method;
  std::string path;
  platform::net::HttpHeaders headers;
};

class HubTestServer {
 public:
  explicit HubTestServer(std::filesystem::path root);
  ~HubTestServer();

  std::string endpoint() const { return hub_->baseUrl(); }
  std::string storageEndpoint() const { return storage_->baseUrl(); }

  static constexpr const char* kDefaultCommit = "0123456789abcdef0123456789abcdef01234567";
  // An empty commit leaves the X-Repo-Commit header out.
  void setCommitHash(std::string commit);
  void setLargeFileThreshold(std::uintmax_t bytes);

  // Requests for the old repository id answer 307 with a relative Location under the new one.
  void renameRepository(const std::string& oldId, const std::string& newId);
  // Every request without "Authorization: Bearer <token>" answers 401.
  void requireToken(std::string token);
  // Names the listing of that repository adds to the files it finds.
  void addListedName(const std::string& repoId, std::string name);
  // The etag that HEAD answers report instead of the real one.
  void overrideEtag(std::optional<std::string> etag);

  // The next `times` file bodies stop after `bytes` bytes and the connection closes.
  void cutBodies(std::uintmax_t bytes, int times = 1);
  // The next file body stops after `bytes` bytes and sends nothing more until the client leaves.
  void stallBody(std::uintmax_t bytes);
  // File bodies are sent whole with status 200 whatever Range asks for.
  void ignoreRange(bool ignore);
  // How the next `times` answers to a ranged request go wrong.
  enum class RangeFault {
    none,
    bytesFromZero,  // 206 naming the asked range, but the bytes start at offset 0
    rangeFromZero,  // 206 naming (and sending) the range from offset 0
  };
  void misanswerRange(RangeFault fault, int times = 1);
  // The listing of that repository names `name`, served with the bytes of `file`.
  void addListedFile(const std::string& repoId, const std::string& name,
                     std::filesystem::path file);
  // The next `times` requests whose path contains `pathPart` answer `status`.
  void failRequests(int status, int times, std::string pathPart = "");
  // The next `times` requests whose path contains `pathPart` get no answer until the client leaves.
  void stallRequests(int times, std::string pathPart);
  // HEAD answers report the size plus this offset.
  void setSizeOffset(std::int64_t offset);
  // Called on the server's thread with each request as it arrives, before it is answered.
  void onRequest(std::function<void(const RecordedRequest&)> hook);

  std::vector<RecordedRequest> requests() const;
  void clearRequests();

 private:
  struct State;
  void handle(const std::string& origin, const TestRequest& request, TestConnection& connection);
  void serveListing(const std::vector<std::string>& segments, const TestRequest& request,
                    TestConnection& connection);
  void serveResolve(const std::string& kind, const std::vector<std::string>& segments,
                    const TestRequest& request, TestConnection& connection);
  void serveBody(const std::filesystem::path& file, const TestRequest& request,
                 TestConnection& connection, platform::net::HttpHeaders headers);
  std::string sha256Of(const std::filesystem::path& file);

  std::filesystem::path root_;
  std::unique_ptr<State> state_;
  std::unique_ptr<HttpTestServer> hub_;
  std::unique_ptr<HttpTestServer> storage_;
};

}  // namespace testsupport
