/*
 * Exercises HubApi against a local hub test server that serves files from a temporary folder. The
 * tests cover token lookup in variables and files, Repo JSON coding, constructor defaults, and
 * listing with glob filters and renamed repositories. They also cover how HTTP statuses and
 * transport failures become HubClientError cases, Authorization headers, HEAD metadata with
 * redirects and strict header parsing, configuration loading, download-metadata files and file
 * hashing. The HubApiTest fixture gives each test its own home folder with hub variables cleared,
 * and serves three files for owner/repo. The thrown and listingFailure helpers turn expected
 * exceptions into values the tests can inspect.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "HubTestSupport.h"
#include "MorvaneCore/Hub/HubApi.h"
#include "MorvaneCore/Hub/HubClientError.h"
#include "Platform/Net/Sha256.h"
#include "Platform/Net/UrlError.h"
#include "Support/Net/HttpTestServer.h"
#include "Support/Net/HubTestServer.h"
#include "Support/Net/WithoutCaBundle.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using Hub::HubClientError;
using testing::readFile;
using testing::writeFile;

// Runs body and returns the caught E. It returns empty both when body returns normally and when it
// throws another std::exception, and the latter also records a non-fatal failure. Exceptions not
// derived from std::exception are not caught here.
template <class E, class F>
std::optional<E> thrown(F&& body) {
  try {
    body();
  } catch (const E& error) {
    // The optional holds an E, so a more derived error is sliced to E when it is copied in.
    return error;
  } catch (const std::exception& other) {
    ADD_FAILURE() << "unexpected error: " << other.what();
  }
  return std::nullopt;
}

// The transport failure held by the downloadError that listing the repository at `endpoint`
// throws, read where it is caught: a copy of the error would lose it.
std::optional<platform::net::UrlError::Case> listingFailure(const fs::path& folder,
                                                            const std::string& endpoint) {
  try {
    // The braced string builds a Repo from the id alone, and folder serves as the download base.
    HubApi(folder, std::nullopt, endpoint, false, false).getFilenames({"owner/repo"});
    ADD_FAILURE() << "the listing succeeded";
  } catch (const HubClientError& error) {
    EXPECT_EQ(error.errorCase(), HubClientError::Case::downloadError);
    // If error carries a nested exception, this rethrows it; otherwise it returns and the function
    // ends with nullopt.
    try {
      std::rethrow_if_nested(error);
    } catch (const platform::net::UrlError& transport) {
      // Any nested exception other than UrlError is swallowed by the next handler, so the caller's
      // comparison fails on nullopt.
      return transport.code();
    } catch (...) {
    }
  }
  return std::nullopt;
}

// Hex SHA-256 of bytes, used to predict the etags the server sends and the hashes computeFileHash
// returns.
std::string sha256(const std::string& bytes) {
  platform::net::Sha256 digest;
  digest.update(bytes);
  return digest.hexDigest();
}

// Members are built in declaration order, so folder_ exists before home_ and server_ take paths
// from it; moving folder_ below them would break construction.
class HubApiTest : public ::testing::Test {
 protected:
  HubApiTest() : home_(folder_.path() / "home"), server_(folder_.path() / "served") {
    // The server root is folder/served, so files under models/owner/repo belong to repo_.
    writeFile(served("config.json"), R"({"model_type":"whisper"})");
    writeFile(served("tokenizer.json"), R"({"version":"1.0"})");
    // A nested file shows that listings report paths below the repository root, such as
    // "sub/vocab.txt".
    writeFile(served("sub/vocab.txt"), "a\nb\n");
  }

  fs::path served(const std::string& name) const {
    return folder_.path() / "served/models/owner/repo" / name;
  }

  // Each client caches under folder/cache and talks only to server_; a 1 ms retryDelay keeps any
  // waits between attempts short.
  HubApi makeHub(std::optional<std::string> token = std::nullopt) const {
    HubApi hub(folder_.path() / "cache", std::move(token), server_.endpoint(), false, false);
    hub.retryDelay = std::chrono::milliseconds(1);
    return hub;
  }

  testing::TemporaryFolder folder_;
  testing::IsolatedHome home_;
  testsupport::HubTestServer server_;
  HubApi::Repo repo_{"owner/repo", HubApi::RepoType::models};
};

struct TokenCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> variables;  // "~" stands for the home folder
  std::vector<std::pair<std::string, std::string>> files;      // path below home, content
  // nullopt means no token should be found at all.
  std::optional<std::string> expected;
};

class TokenLookupTest : public HubApiTest, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(TokenLookupTest, FindsTheFirstNonEmptyTokenTrimmed) {
  const fs::path home = folder_.path() / "home";
  // IsolatedHome has already cleared the hub variables, so only the ones a case lists are set;
  // this object restores them when the test ends.
  testing::ScopedEnvironment environment;
  for (const auto& [name, value] : GetParam().variables) {
    // A value beginning with "~" becomes home plus everything after its first two characters, so
    // "~/hf" gives home/hf. The min keeps a bare "~" at substr(1), which is empty, where substr(2)
    // would throw.
    environment.set(name, value.starts_with("~")
                              ? (home / value.substr(std::min<size_t>(2, value.size()))).string()
                              : value);
  }
  for (const auto& [path, content] : GetParam().files) writeFile(home / path, content);
  EXPECT_EQ(HubApi::hfTokenFromEnv(), GetParam().expected);
}

// Together the cases fix the search order. A non-empty HF_TOKEN wins over files, and an empty one
// falls through to HUGGING_FACE_HUB_TOKEN. HF_TOKEN_PATH and HF_HOME name token files. Otherwise
// .cache/huggingface/token comes before .huggingface/token. Surrounding spaces and line breaks are
// trimmed, and blank or non-UTF-8 files are skipped.
INSTANTIATE_TEST_SUITE_P(
    HubApi, TokenLookupTest,
    ::testing::Values(
        TokenCase{"none", {}, {}, std::nullopt},
        TokenCase{"emptyVariableSkipped",
                  {{"HF_TOKEN", ""}, {"HUGGING_FACE_HUB_TOKEN", "second"}},
                  {},
                  "second"},
        TokenCase{"variableBeatsFiles",
                  {{"HF_TOKEN", "first"}},
                  {{".huggingface/token", "file"}},
                  "first"},
        TokenCase{"tokenPathWithLineBreak",
                  {{"HF_TOKEN_PATH", "~/my-token"}},
                  {{"my-token", "abc\n"}},
                  "abc"},
        TokenCase{"hfHome", {{"HF_HOME", "~/hf"}}, {{"hf/token", " xyz\r\n"}}, "xyz"},
        TokenCase{"cacheFile",
                  {},
                  {{".cache/huggingface/token", "cached"}, {".huggingface/token", "old"}},
                  "cached"},
        TokenCase{"legacyFile", {}, {{".huggingface/token", "old"}}, "old"},
        TokenCase{"blankFileSkipped",
                  {},
                  {{".cache/huggingface/token", "\n"}, {".huggingface/token", "old"}},
                  "old"},
        TokenCase{"notUtf8Skipped",
                  {},
                  {{".cache/huggingface/token", "\xff\xfe"}, {".huggingface/token", "ok"}},
                  "ok"}),
    [](const auto& info) { return std::string(info.param.name); });

// A Repo codes as an object with exactly "id" and the type's raw text, and decodes back to an
// equal value.
TEST(HubApiRepo, CodesAsJsonWithIdAndTypeText) {
  for (auto type :
       {HubApi::RepoType::models, HubApi::RepoType::datasets, HubApi::RepoType::spaces}) {
    const HubApi::Repo repo{"owner/name", type};
    const nlohmann::json json = repo;
    EXPECT_EQ(json, nlohmann::json({{"id", "owner/name"}, {"type", rawValue(type)}}));
    EXPECT_EQ(json.get<HubApi::Repo>(), repo);
  }
  // The singular "model" is not a raw value and fails with invalid_argument, while a missing "id"
  // fails inside nlohmann::json instead.
  EXPECT_THROW(nlohmann::json({{"id", "o/n"}, {"type", "model"}}).get<HubApi::Repo>(),
               std::invalid_argument);
  EXPECT_THROW(nlohmann::json({{"type", "models"}}).get<HubApi::Repo>(), nlohmann::json::exception);
}

// With no arguments, the endpoint and token come from HF_ENDPOINT and HF_TOKEN. Arguments win over
// both, and an explicit empty token stays empty instead of falling back to the variable.
TEST_F(HubApiTest, ConstructionTakesEndpointAndTokenFromArgumentsBeforeTheEnvironment) {
  testing::ScopedEnvironment environment;
  environment.set("HF_ENDPOINT", "http://127.0.0.1:1");
  environment.set("HF_TOKEN", "from-environment");
  EXPECT_EQ(HubApi().endpoint, "http://127.0.0.1:1");
  EXPECT_EQ(HubApi().hfToken, "from-environment");
  EXPECT_EQ(HubApi(std::nullopt, "", "http://127.0.0.1:2").endpoint, "http://127.0.0.1:2");
  EXPECT_EQ(HubApi(std::nullopt, "").hfToken, "");
  // The fixture sets HOME to folder/home, so the default base is Documents/huggingface there until
  // XDG_DOCUMENTS_DIR points elsewhere.
  EXPECT_EQ(HubApi().downloadBase, folder_.path() / "home/Documents/huggingface");
  environment.set("XDG_DOCUMENTS_DIR", (folder_.path() / "docs").string());
  EXPECT_EQ(HubApi().downloadBase, folder_.path() / "docs/huggingface");
}

// Listings come back sorted. Several globs select the union of their matches, each file once. A
// pattern without a folder part still matches the nested sub/vocab.txt, and a pattern matching
// nothing gives an empty list.
TEST_F(HubApiTest, ListsFilesAndFiltersThemByGlob) {
  const HubApi hub = makeHub();
  EXPECT_EQ(hub.getFilenames(repo_),
            (std::vector<std::string>{"config.json", "sub/vocab.txt", "tokenizer.json"}));
  EXPECT_EQ(hub.getFilenames(repo_, "main", {"*.json", "config.json"}),
            (std::vector<std::string>{"config.json", "tokenizer.json"}));
  EXPECT_EQ(hub.getFilenames(repo_, "main", {"*.txt"}), std::vector<std::string>{"sub/vocab.txt"});
  EXPECT_TRUE(hub.getFilenames(repo_, "main", {"*.bin"}).empty());
  // The listing is read from /api/<type>/<id>/revision/<revision>.
  EXPECT_EQ(server_.requests().back().path, "/api/models/owner/repo/revision/main");
}

// The server redirects owner/old to owner/repo, and the listing still returns all three served
// files.
TEST_F(HubApiTest, ListingFollowsARenamedRepository) {
  server_.renameRepository("owner/old", "owner/repo");
  EXPECT_EQ(makeHub().getFilenames({"owner/old", HubApi::RepoType::models}).size(), 3u);
}

// A 404 becomes fileNotFound, and its message names the requested revision, "v1.0", not the
// repository.
TEST_F(HubApiTest, ListingErrorsMapStatusesToHubClientErrors) {
  const auto missing =
      thrown<HubClientError>([&] { makeHub().getFilenames({"owner/none"}, "v1.0"); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->errorCase(), HubClientError::Case::fileNotFound);
  EXPECT_STREQ(missing->what(), "File not found: v1.0");

  // failRequests makes the server answer the next request with the given status, here 401, which
  // maps to authorizationRequired.
  server_.failRequests(401, 1);
  EXPECT_EQ(thrown<HubClientError>([&] { makeHub().getFilenames(repo_); })->errorCase(),
            HubClientError::Case::authorizationRequired);
  server_.failRequests(500, 1);
  const auto status = thrown<HubClientError>([&] { makeHub().getFilenames(repo_); });
  EXPECT_STREQ(status->what(), "HTTP error with status code: 500");

  // A loopback endpoint with no hub behind it makes the connection itself fail, which surfaces as
  // downloadError.
  const auto refused = thrown<HubClientError>([&] {
    HubApi(folder_.path(), std::nullopt, "http://127.0.0.1:1", false, false).getFilenames(repo_);
  });
  EXPECT_EQ(refused->errorCase(), HubClientError::Case::downloadError);
}

// Two TLS failures must keep their distinct UrlError cases inside the downloadError, as
// listingFailure reads them from the nested exception.
TEST_F(HubApiTest, ATlsFailureOfTheListingKeepsItsTransportCase) {
  using platform::net::UrlError;
  testsupport::HttpTestServer selfSigned([](const auto&, auto&) {}, 0,
                                         testsupport::HttpTestServer::Scheme::https);
  struct Case {
    const char* name;
    std::string endpoint;
    UrlError::Case expected;
  };
  const Case cases[] = {
      {"aSelfSignedCertificate", selfSigned.baseUrl(), UrlError::Case::serverCertificateUntrusted},
      {"aPlainHubAddressedAsHttps", "https" + server_.endpoint().substr(4),
       UrlError::Case::secureConnectionFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(listingFailure(folder_.path(), c.endpoint), c.expected);
  }
}

TEST_F(HubApiTest, WithoutACaBundleTheListingSaysNoCertificatesCouldBeLoaded) {
  // Where withoutCaBundle reports false, the test returns at once and checks nothing.
  if (!testsupport::withoutCaBundle()) return;
  testsupport::HttpTestServer hub([](const auto&, auto&) {}, 0,
                                  testsupport::HttpTestServer::Scheme::https);
  EXPECT_EQ(listingFailure(folder_.path(), hub.baseUrl()),
            platform::net::UrlError::Case::cannotLoadTrustedCertificates);
}

// Both an unset and an empty token send no Authorization header, while "secret" sends "Bearer
// secret". Listing and HEAD requests are both checked.
TEST_F(HubApiTest, SendsTheBearerTokenExactlyWhenOneIsSet) {
  struct Case {
    std::optional<std::string> token;
    std::optional<std::string> header;
  };
  for (const auto& c : {Case{std::nullopt, std::nullopt}, Case{"", std::nullopt},
                        Case{"secret", "Bearer secret"}}) {
    // Clearing first means each case inspects only the requests its own client sent.
    server_.clearRequests();
    const HubApi hub = makeHub(c.token);
    hub.getFilenames(repo_);
    hub.getFileMetadata(server_.endpoint() + "/owner/repo/resolve/main/config.json");
    for (const auto& request : server_.requests())
      EXPECT_EQ(request.headers.value("Authorization"), c.header);
  }
  // Once the server demands a token, only the matching one lists and a wrong one throws.
  server_.requireToken("secret");
  EXPECT_NO_THROW(makeHub("secret").getFilenames(repo_));
  EXPECT_THROW(makeHub("wrong").getFilenames(repo_), HubClientError);
}

// A token containing CR LF is refused as downloadError before anything is sent, so no injected
// header line can reach the server.
TEST_F(HubApiTest, RefusesATokenThatWouldBreakTheRequestHeaders) {
  EXPECT_EQ(thrown<HubClientError>([&] {
              makeHub("abc\r\nX-Injected: 1").getFilenames(repo_);
            })->errorCase(),
            HubClientError::Case::downloadError);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(HubApiTest, ReadsFileMetadataFromHeadAnswers) {
  // Files above 1024 bytes are served from the storage host, so the 4096-byte model.bin takes the
  // redirect path.
  server_.setLargeFileThreshold(1024);
  const std::string large = testing::patternBytes(4096);
  writeFile(served("model.bin"), large);
  const HubApi hub = makeHub();

  const auto small =
      hub.getFileMetadata(server_.endpoint() + "/owner/repo/resolve/main/config.json");
  EXPECT_EQ(small.commitHash, testsupport::HubTestServer::kDefaultCommit);
  // For the small file the etag is the first 40 hex characters of the content's SHA-256. The size
  // 24 is the byte length of {"model_type":"whisper"}.
  EXPECT_EQ(small.etag, sha256(R"({"model_type":"whisper"})").substr(0, 40));
  EXPECT_EQ(small.size, 24);
  EXPECT_EQ(small.location, server_.endpoint() + "/owner/repo/resolve/main/config.json");
  // Asking for identity encoding keeps the reported size equal to the stored bytes.
  EXPECT_EQ(server_.requests().back().headers.value("Accept-Encoding"), "identity");

  // Another host's redirect is not followed: its Location is where the content lives.
  const auto redirected =
      hub.getFileMetadata(server_.endpoint() + "/owner/repo/resolve/main/model.bin");
  EXPECT_EQ(redirected.etag, sha256(large));
  EXPECT_EQ(redirected.size, 4096);
  EXPECT_EQ(redirected.location, server_.storageEndpoint() + "/lfs/models/owner/repo/model.bin");
}

// The relative redirect from the renamed repository is followed within the same host. This gives
// exactly two requests, the second a GET carrying the bearer token and a Location header equal to
// the resolved location.
TEST_F(HubApiTest, FollowsARelativeRedirectAsAGetWithTheInitialHeaders) {
  server_.renameRepository("owner/old", "owner/repo");
  const auto metadata =
      makeHub("secret").getFileMetadata(server_.endpoint() + "/owner/old/resolve/main/config.json");
  EXPECT_EQ(metadata.size, 24);
  EXPECT_EQ(metadata.location, server_.endpoint() + "/owner/repo/resolve/main/config.json");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].headers.value("Authorization"), "Bearer secret");
  EXPECT_EQ(requests[1].headers.value("Location"), metadata.location);
}

TEST_F(HubApiTest, RelativeRedirectsOfAHeadRequestEndAfterTenHops) {
  // The handler runs on the server's thread while the test thread reads the count, hence the
  // atomic.
  std::atomic<int> requests = 0;
  testsupport::HttpTestServer looping(
      [&](const testsupport::TestRequest&, testsupport::TestConnection& connection) {
        connection.respond(307, {{"Location", "/loop/" + std::to_string(++requests)}}, "");
      });
  const auto error = thrown<platform::net::UrlError>(
      [&] { makeHub().getFileMetadata(looping.baseUrl() + "/start"); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), platform::net::UrlError::Case::tooManyRedirects);
  // Eleven requests means the first one plus ten followed hops, after which tooManyRedirects is
  // raised. It escapes getFileMetadata as a UrlError, not wrapped in HubClientError.
  EXPECT_EQ(requests, 11);
}

// On HEAD, a 404 message names the file, "absent.json", and a 403 maps to authorizationRequired
// like a 401.
TEST_F(HubApiTest, HeadStatusesMapToHubClientErrors) {
  const auto missing = thrown<HubClientError>([&] {
    makeHub().getFileMetadata(server_.endpoint() + "/owner/repo/resolve/main/absent.json");
  });
  EXPECT_STREQ(missing->what(), "File not found: absent.json");
  server_.failRequests(403, 1);
  EXPECT_EQ(
      thrown<HubClientError>([&] {
        makeHub().getFileMetadata(server_.endpoint() + "/owner/repo/resolve/main/config.json");
      })->errorCase(),
      HubClientError::Case::authorizationRequired);
}

// The etag loses a W/ prefix and surrounding quotes, even doubled ones, and a bare value stays as
// it is. The size accepts a leading sign but rejects trailing letters and values beyond int64:
// twenty nines exceed about 9.22e18 and give nullopt.
TEST_F(HubApiTest, SizeAndEtagHeadersAreReadStrictly) {
  struct Case {
    const char* etag;
    const char* size;
    std::optional<std::string> expectedEtag;
    std::optional<int64_t> expectedSize;
  };
  const Case cases[] = {
      {"W/\"abc\"", "12a", "abc", std::nullopt},
      {"\"\"abc\"\"", "+42", "abc", 42},
      {"plain", "-7", "plain", -7},
      {"x", "99999999999999999999", "x", std::nullopt},
  };
  for (const auto& c : cases) {
    testsupport::HttpTestServer raw(
        [&](const testsupport::TestRequest&, testsupport::TestConnection& connection) {
          // The raw response reaches the client exactly as written, with no commit header, so
          // commitHash stays empty.
          connection.send(std::string("HTTP/1.1 200 OK\r\nETag: ") + c.etag +
                          "\r\nX-Linked-Size: " + c.size + "\r\nContent-Length: 0\r\n\r\n");
        });
    const auto metadata = makeHub().getFileMetadata(raw.baseUrl() + "/f");
    EXPECT_EQ(metadata.etag, c.expectedEtag) << c.etag;
    EXPECT_EQ(metadata.size, c.expectedSize) << c.size;
    EXPECT_FALSE(metadata.commitHash);
  }
  EXPECT_EQ(HubApi::normalizeEtag(std::nullopt), std::nullopt);
}

TEST_F(HubApiTest, ReadsJsonObjectsAsConfigurations) {
  const HubApi hub = makeHub();
  writeFile(folder_.path() / "object.json", R"({"vocab_size": 3})");
  EXPECT_EQ(hub.configuration(folder_.path() / "object.json").kind(), Config::Case::dictionary);

  writeFile(folder_.path() / "array.json", "[1, 2]");
  EXPECT_EQ(thrown<HubClientError>([&] {
              hub.configuration(folder_.path() / "array.json");
            })->errorCase(),
            HubClientError::Case::parse);

  writeFile(folder_.path() / "broken.json", "{");
  const auto broken =
      thrown<HubClientError>([&] { hub.configuration(folder_.path() / "broken.json"); });
  EXPECT_EQ(broken->errorCase(), HubClientError::Case::jsonSerialization);
  EXPECT_EQ(std::string(broken->what()),
            "JSON Serialization failed for file://" + (folder_.path() / "broken.json").string() +
                ". Please verify that you have set the HF_TOKEN environment variable.");
  EXPECT_THROW(hub.configuration(folder_.path() / "absent.json"), fs::filesystem_error);
}

// Writing creates the missing meta/sub folders. The filename is the metadata file's name without
// ".metadata".
TEST_F(HubApiTest, MetadataFilesRoundTrip) {
  const fs::path path = folder_.path() / "meta/sub/config.json.metadata";
  const auto before = std::chrono::system_clock::now();
  HubApi::writeDownloadMetadata("c0ffee", "etag1", path);
  const auto metadata = HubApi::readDownloadMetadata(path);
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->commitHash, "c0ffee");
  EXPECT_EQ(metadata->etag, "etag1");
  EXPECT_EQ(metadata->filename, "config.json");
  EXPECT_LT(std::chrono::abs(metadata->timestamp - before), std::chrono::seconds(5));
  const std::string text = readFile(path);
  EXPECT_TRUE(text.starts_with("c0ffee\netag1\n"));
  // "c0ffee\netag1\n" is 13 bytes long, so the search starts on the timestamp line and requires a
  // fractional number there.
  EXPECT_NE(text.find('.', 13), std::string::npos);
  EXPECT_FALSE(HubApi::readDownloadMetadata(folder_.path() / "absent.metadata"));
}

// Each content lacks a usable third line, or uses CR LF, or is not UTF-8. Reading such a file
// removes it and reports nothing.
TEST_F(HubApiTest, DamagedMetadataFilesAreDeletedAndCountAsMissing) {
  // Timestamps that no clock can hold (NaN, infinity, a year far beyond 2262) count as damage too.
  for (const char* content :
       {"commit\netag\n", "commit\netag\nabc\n", "commit\r\netag\r\n1.5\r\n", "\xff\xfe\n\n1\n",
        "commit\netag\nnan\n", "commit\netag\n-inf\n", "commit\netag\n1e300\n"}) {
    const fs::path path = folder_.path() / "damaged.metadata";
    writeFile(path, content);
    EXPECT_FALSE(HubApi::readDownloadMetadata(path)) << content;
    EXPECT_FALSE(fs::exists(path)) << content;
  }
}

TEST_F(HubApiTest, DigestsFiles) {
  writeFile(folder_.path() / "empty", "");
  EXPECT_EQ(HubApi::computeFileHash(folder_.path() / "empty"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // 3 MiB plus 5 bytes leaves a short tail after any power-of-two block up to 3 MiB, so a final
  // partial read is hashed too.
  const std::string big = testing::patternBytes(3 * 1024 * 1024 + 5);
  writeFile(folder_.path() / "big", big);
  EXPECT_EQ(HubApi::computeFileHash(folder_.path() / "big"), sha256(big));
  // A missing file is fileNotFound, and its message names only the file's last path part.
  EXPECT_STREQ(
      thrown<HubClientError>([&] { HubApi::computeFileHash(folder_.path() / "absent"); })->what(),
      "File not found: absent");
}

}  // namespace
}  // namespace morvane
