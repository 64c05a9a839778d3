/*
 * Runs HubApi::snapshot against the owner/repo repository that ServedRepositoryTest serves. It
 * checks the cache layout and per-file metadata, and how a later run decides between commit hash,
 * etag and SHA-256 content checks. It also covers resumed transfers, refused names and etags,
 * file-system errors, concurrent and cancelled runs, where the token is sent, and offline mode.
 * count() tallies the server's recorded requests by method and origin; "hub" serves listings,
 * metadata and small files, and "storage" serves files over the 1024-byte threshold. The last test
 * drives HubApi::NetworkMonitor through a path monitor the test controls by hand.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "HubTestSupport.h"
#include "MorvaneCore/Hub/HubApi.h"
#include "MorvaneCore/Hub/HubClientError.h"
#include "MorvaneCore/Hub/HubFileDownloader.h"
#include "MorvaneCore/Hub/NetworkMonitor.h"
#include "Platform/Concurrency/Cancellation.h"
#include "Platform/Net/Sha256.h"
#include "Platform/Net/UrlError.h"
#include "ServedRepositoryTest.h"
#include "Support/Net/HubTestServer.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using EnvironmentError = HubApi::EnvironmentError;
using testing::patternBytes;
using testing::readFile;
using testing::writeFile;

class SnapshotTest : public testing::ServedRepositoryTest {
 protected:
  // An empty origin counts every origin. Each matching request adds its bool as 0 or 1.
  std::size_t count(const std::string& method, const std::string& origin = "") const {
    std::size_t n = 0;
    for (const auto& request : server_.requests()) {
      n += request.method == method && (origin.empty() || request.origin == origin);
    }
    return n;
  }
};

TEST_F(SnapshotTest, FetchesEveryFileIntoTheCacheLayoutWithMetadata) {
  std::vector<double> fractions;
  // Empty globs fetch every listed file.
  const fs::path folder = makeHub().snapshot(repo_, "main", {}, [&](const Progress& progress) {
    fractions.push_back(progress.fractionCompleted());
  });
  EXPECT_EQ(folder, folder_.path() / "cache/models/owner/repo");
  EXPECT_EQ(readFile(cached("config.json")), R"({"model_type":"whisper"})");
  EXPECT_EQ(readFile(cached("sub/vocab.txt")), "a\nb\n");
  EXPECT_TRUE(testing::holdsBytes(cached("weights.bin"), weights_));
  const auto weights = HubApi::readDownloadMetadata(metadata("weights.bin"));
  ASSERT_TRUE(weights);
  EXPECT_EQ(weights->commitHash, testsupport::HubTestServer::kDefaultCommit);
  // For the large file, the etag is the SHA-256 of the served content, the same hash
  // computeFileHash produces.
  EXPECT_EQ(weights->etag, HubApi::computeFileHash(served("weights.bin")));
  EXPECT_TRUE(HubApi::readDownloadMetadata(metadata("sub/vocab.txt")));
  ASSERT_FALSE(fractions.empty());
  EXPECT_EQ(fractions.back(), 1.0);
  // The large file came from the storage origin, which never sees the token.
  EXPECT_EQ(count("GET", "storage"), 1u);
}

TEST_F(SnapshotTest, ASecondRunIsSatisfiedByTheCommitHashWithoutWriting) {
  const HubApi hub = makeHub();
  hub.snapshot(repo_);
  const std::string before = readFile(metadata("config.json"));
  server_.clearRequests();
  hub.snapshot(repo_);
  EXPECT_EQ(count("GET"), 1u);  // the listing only
  // One HEAD per file (config.json, sub/vocab.txt, weights.bin). A matching commit hash settles
  // each file, so even the metadata is not rewritten.
  EXPECT_EQ(count("HEAD"), 3u);
  EXPECT_EQ(readFile(metadata("config.json")), before);
}

// Restricted to config.json, a new 40-character commit whose HEAD still reports the same etag
// costs only the listing GET, and it updates commitHash in the metadata.
TEST_F(SnapshotTest, ANewCommitWithTheSameEtagOnlyRewritesTheMetadata) {
  const HubApi hub = makeHub();
  hub.snapshot(repo_, "main", {"config.json"});
  const std::string newCommit(40, 'b');
  server_.setCommitHash(newCommit);
  server_.clearRequests();
  hub.snapshot(repo_, "main", {"config.json"});
  EXPECT_EQ(count("GET"), 1u);
  EXPECT_EQ(HubApi::readDownloadMetadata(metadata("config.json"))->commitHash, newCommit);
}

TEST_F(SnapshotTest, ACachedFileWithoutMetadataIsConfirmedBySha256Only) {
  const HubApi hub = makeHub();
  hub.snapshot(repo_);
  fs::remove(metadata("weights.bin"));
  fs::remove(metadata("config.json"));
  server_.clearRequests();
  hub.snapshot(repo_);
  // weights.bin has a SHA-256 etag and matching content; config.json's etag is no digest.
  EXPECT_EQ(count("GET", "storage"), 0u);
  // The two hub GETs are the listing and config.json, whose etag cannot be checked against the
  // cached bytes. weights.bin is hashed locally, matches, and gets its metadata written again.
  EXPECT_EQ(count("GET", "hub"), 2u);
  EXPECT_TRUE(HubApi::readDownloadMetadata(metadata("weights.bin")));
}

// The served bytes, and with them the etag, change along with the commit, so the cached copy is
// replaced.
TEST_F(SnapshotTest, ACachedFileThatNoLongerMatchesIsDownloadedAgain) {
  const HubApi hub = makeHub();
  hub.snapshot(repo_);
  const std::string changed = patternBytes(64 * 1024, 99);
  writeFile(served("weights.bin"), changed);
  server_.setCommitHash(std::string(40, 'c'));
  hub.snapshot(repo_);
  EXPECT_TRUE(testing::holdsBytes(cached("weights.bin"), changed));
}

// An empty commit hash in the HEAD answer is an error even though the cache could serve the file.
TEST_F(SnapshotTest, AHeadWithoutCommitIsRefusedEvenWithACachedCopy) {
  const HubApi hub = makeHub();
  hub.snapshot(repo_);
  server_.setCommitHash("");
  const auto error = environmentError([&] { hub.snapshot(repo_); });
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->what(),
               "Invalid metadata: File metadata must have been retrieved from server");
}

// One body is cut after 11 MiB. The retry asks for the rest from 11 * 1024 * 1024 = 11534336, and
// the first storage request carried no Range header at all.
TEST_F(SnapshotTest, ATransferCutInTheMiddleResumesAndEndsWithTheRightBytes) {
  const std::string big = patternBytes(12 * 1024 * 1024, 3);
  writeFile(served("weights.bin"), big);
  server_.cutBodies(11 * 1024 * 1024, 1);
  makeHub().snapshot(repo_, "main", {"weights.bin"});
  EXPECT_TRUE(testing::holdsBytes(cached("weights.bin"), big));
  const auto requests = server_.requests();
  std::vector<std::string> ranges;
  for (const auto& request : requests) {
    if (request.origin == "storage")
      ranges.push_back(request.headers.value("Range").value_or("none"));
  }
  EXPECT_EQ(ranges, (std::vector<std::string>{"none", "bytes=11534336-"}));
}

TEST_F(SnapshotTest, AnInterruptedFileResumesOnTheNextRun) {
  // The first attempt and its five retries each bring 100 bytes, far less than a chunk: all of them
  // stay in the incomplete file.
  server_.cutBodies(100, 10);
  EXPECT_ANY_THROW(makeHub().snapshot(repo_, "main", {"weights.bin"}));
  // A partial download lives in the metadata folder as <name>.<served file hash>.incomplete.
  const fs::path incomplete =
      metadata("weights.bin").parent_path() /
      ("weights.bin." + HubApi::computeFileHash(served("weights.bin")) + ".incomplete");
  EXPECT_TRUE(testing::holdsBytes(incomplete, weights_.substr(0, 600)));
  // With no more cuts, the next run resumes from the 600 bytes on disk, so its last request asks
  // for bytes=600-.
  server_.cutBodies(0, 0);
  server_.clearRequests();
  makeHub().snapshot(repo_, "main", {"weights.bin"});
  EXPECT_TRUE(testing::holdsBytes(cached("weights.bin"), weights_));
  EXPECT_EQ(server_.requests().back().headers.value("Range"), "bytes=600-");
}

TEST_F(SnapshotTest, NamesAndEtagsThatWouldLeaveTheRepositoryFolderAreRefused) {
  // Names that escape, and names that stand for a folder rather than a file in it.
  for (const char* name :
       {"../../escaped.txt", "/tmp/absolute.txt", "sub/../../x.txt", ".", "sub/", "sub/."}) {
    // A fresh server per name keeps each listing to just one extra name. The error must come
    // before any request for the escaping name.
    testsupport::HubTestServer server(folder_.path() / "served");
    server.addListedName("owner/repo", name);
    HubApi hub(folder_.path() / "cache", std::nullopt, server.endpoint(), false, false);
    const auto error = environmentError([&] { hub.snapshot(repo_); });
    ASSERT_TRUE(error) << name;
    EXPECT_EQ(error->errorCase(), EnvironmentError::Case::invalidMetadataError);
    for (const auto& request : server.requests())
      EXPECT_EQ(request.path.find("escaped"), std::string::npos);
  }
  // Nothing was written outside the repository folder.
  EXPECT_FALSE(fs::exists(folder_.path() / "cache/models/escaped.txt"));

  server_.setCommitHash(std::string(40, 'd'));
  // An etag ends up in a file name, so one with path steps is refused too, and so is a repository
  // id that climbs out of the models folder.
  server_.overrideEtag("../../../../outside");
  const auto etagError =
      environmentError([&] { makeHub().snapshot(repo_, "main", {"weights.bin"}); });
  ASSERT_TRUE(etagError);
  EXPECT_EQ(etagError->message(), "Unsafe etag: ../../../../outside");
  const auto idError = environmentError([&] { makeHub().snapshot({"../owner/repo"}); });
  ASSERT_TRUE(idError);
  EXPECT_EQ(idError->errorCase(), EnvironmentError::Case::invalidMetadataError);
}

TEST_F(SnapshotTest, EtagsThatCannotBeStoredAsTextAreRefused) {
  // Not UTF-8, or holding a newline the metadata reader splits at: the next run would reject the
  // metadata and download the file again, for ever.
  for (const std::string etag : {"\xff\xfe-etag", "a\xC2\x85z", "a\xE2\x80\xA8z"}) {
    server_.overrideEtag(etag);
    const auto error =
        environmentError([&] { makeHub().snapshot(repo_, "main", {"config.json"}); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "Unsafe etag: " + etag);
    // The refusal comes before the file is written.
    EXPECT_FALSE(fs::exists(cached("config.json")));
  }
}

// Names and etags the file system cannot hold fail with the hub client's error, naming the file.
TEST_F(SnapshotTest, NamesAndEtagsTheFileSystemCannotHoldFailWithTheHubError) {
  struct Case {
    std::string name;  // listed besides the served files, "" for none
    std::optional<std::string> etag;
    std::string failing;  // the file the error names
  };
  // 300 characters is longer than the 255-byte limit that common file systems set on one name.
  const std::string longName(300, 'n');
  // A 300-character etag fails through the incomplete file name built from it, so that error names
  // config.json.
  const std::vector<Case> cases = {
      {"config.json/inner.txt", std::nullopt, "config.json/inner.txt"},  // below a cached file
      {"sub", std::nullopt, "sub"},                                      // over a cached folder
      {longName, std::nullopt, longName},
      {"", std::string(300, 'e'), "config.json"},
  };
  // The bytes served for each extra listed name.
  writeFile(folder_.path() / "extra.txt", "extra");
  for (const auto& c : cases) {
    // Each case starts from an empty cache and a fresh server.
    fs::remove_all(folder_.path() / "cache");
    testsupport::HubTestServer server(folder_.path() / "served");
    if (!c.name.empty()) server.addListedFile("owner/repo", c.name, folder_.path() / "extra.txt");
    server.overrideEtag(c.etag);
    HubApi hub(folder_.path() / "cache", std::nullopt, server.endpoint(), false, false);
    try {
      hub.snapshot(repo_);
      ADD_FAILURE() << "no error for " << c.failing;
    } catch (const Hub::HubClientError& error) {
      EXPECT_EQ(error.errorCase(), Hub::HubClientError::Case::fileSystemError);
      // The payload must begin with the failing name followed by ": ".
      EXPECT_TRUE(error.payload().starts_with(c.failing + ": ")) << error.what();
    }
  }
}

// A leftover 1000-byte partial file makes the next transfer a resume, and the server answers it
// from byte 0 instead of byte 1000.
TEST_F(SnapshotTest, AResumeAnsweredFromTheWrongOffsetIsNeverKept) {
  const fs::path incomplete =
      metadata("weights.bin").parent_path() /
      ("weights.bin." + HubApi::computeFileHash(served("weights.bin")) + ".incomplete");
  writeFile(incomplete, weights_.substr(0, 1000));
  server_.misanswerRange(testsupport::HubTestServer::RangeFault::bytesFromZero);
  const auto error = environmentError([&] { makeHub().snapshot(repo_, "main", {"weights.bin"}); });
  ASSERT_TRUE(error);
  // The mismatch is an integrity error. The partial file, the final file and its metadata are all
  // removed, so nothing wrong is kept.
  EXPECT_EQ(error->errorCase(), EnvironmentError::Case::fileIntegrityError);
  EXPECT_FALSE(fs::exists(cached("weights.bin")));
  EXPECT_FALSE(fs::exists(incomplete));
  EXPECT_FALSE(fs::exists(metadata("weights.bin")));
  // With the partial file gone, the next run fetches the whole file intact.
  makeHub().snapshot(repo_, "main", {"weights.bin"});
  EXPECT_TRUE(testing::holdsBytes(cached("weights.bin"), weights_));
}

TEST_F(SnapshotTest, TwoConcurrentDownloadsOfOneFileTransferItOnce) {
  // The first transfer's request waits until the second snapshot has asked for the file's metadata,
  // so both run at once.
  std::atomic<int> heads = 0;
  std::atomic<bool> held = false;
  server_.onRequest([&](const testsupport::RecordedRequest& request) {
    if (request.method == "HEAD" && request.path.ends_with("weights.bin")) ++heads;
    if (request.origin != "storage" || held.exchange(true)) return;
    // Waits up to 200 × 10 ms = 2 s for both HEADs, then 200 ms more. held lets only the first
    // storage request wait.
    for (int i = 0; i < 200 && heads < 2; ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(200ms);
  });
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      try {
        makeHub().snapshot(repo_, "main", {"weights.bin"});
      } catch (const std::exception& error) {
        ++failures;
        ADD_FAILURE() << error.what();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(testing::holdsBytes(cached("weights.bin"), weights_));
  // A single storage GET shows the second snapshot did not fetch the file again.
  EXPECT_EQ(count("GET", "storage"), 1u);
  EXPECT_TRUE(HubApi::readDownloadMetadata(metadata("weights.bin")));
}

// A glob that matches no file still reports progress once, with nothing to count.
TEST_F(SnapshotTest, GlobsMatchingNothingReportAnEmptyProgressOnce) {
  int calls = 0;
  makeHub().snapshot(repo_, "main", {"*.none"}, [&](const Progress& progress) {
    ++calls;
    EXPECT_EQ(progress.totalUnitCount(), 0);
  });
  EXPECT_EQ(calls, 1);
}

// The stop is requested from the first progress report, so only the first file's HEAD is sent and
// sub/vocab.txt never reaches the cache.
TEST_F(SnapshotTest, CancellationAtTheFirstFileIsReportedAsCancellation) {
  std::stop_source stop;
  platform::CancellationScope scope(stop.get_token());
  int calls = 0;
  // The stop lands while the first file's transfer runs or, when the transfer wins the race,
  // between the first file and the second: either way the snapshot must not pass for complete.
  EXPECT_THROW(makeHub().snapshot(repo_, "main", {},
                                  [&](const Progress&) {
                                    if (++calls == 1) stop.request_stop();
                                  }),
               platform::CancellationError);
  EXPECT_EQ(count("HEAD"), 1u);
  EXPECT_FALSE(fs::exists(cached("sub/vocab.txt")));
}

TEST_F(SnapshotTest, CancellationWhileAFileIsCheckedFailsAndKeepsTheFilesBefore) {
  std::stop_source stop;
  // The vocab.txt request is held while onRequest requests the stop, so cancellation lands during
  // the check of the second file. The error is then a cancelled URL error.
  server_.stallRequests(1, "vocab.txt");
  server_.onRequest([&](const testsupport::RecordedRequest& request) {
    if (request.path.ends_with("vocab.txt")) stop.request_stop();
  });
  platform::CancellationScope scope(stop.get_token());
  try {
    makeHub().snapshot(repo_);
    ADD_FAILURE() << "the snapshot passed";
  } catch (const platform::net::UrlError& error) {
    EXPECT_EQ(error.code(), platform::net::UrlError::Case::cancelled);
  }
  // config.json, finished before the stop, keeps its metadata.
  EXPECT_TRUE(HubApi::readDownloadMetadata(metadata("config.json")));
  EXPECT_FALSE(fs::exists(cached("sub/vocab.txt")));
  EXPECT_EQ(count("HEAD"), 2u);
}

// Runs once without a token and once with one the server requires. The Authorization header must
// appear only on hub requests, and only when a token is set.
TEST_F(SnapshotTest, SendsTheTokenToTheHubAndNeverToTheStorageOrigin) {
  for (const auto& token : {std::optional<std::string>(), std::optional<std::string>("secret")}) {
    fs::remove_all(folder_.path() / "cache");
    server_.clearRequests();
    if (token) server_.requireToken(*token);
    makeHub(false, token).snapshot(repo_);
    EXPECT_EQ(count("GET", "storage"), 1u);
    for (const auto& request : server_.requests()) {
      const auto expected =
          token && request.origin == "hub" ? std::optional("Bearer " + *token) : std::nullopt;
      EXPECT_EQ(request.headers.value("Authorization"), expected)
          << request.origin << " " << request.path;
    }
  }
}

// Offline, a cached repository is returned without a single request and without progress reports.
TEST_F(SnapshotTest, OfflineServesWhatTheCacheHoldsWithoutTheNetwork) {
  makeHub().snapshot(repo_);
  server_.clearRequests();
  bool called = false;
  const fs::path folder =
      makeHub(true).snapshot(repo_, "main", {"*.json"}, [&](const Progress&) { called = true; });
  EXPECT_EQ(folder, folder_.path() / "cache/models/owner/repo");
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_FALSE(called);
}

// damage alters the cache after a full online snapshot. errorCase and message are what the offline
// snapshot must then throw.
struct OfflineFailure {
  const char* name;
  std::function<void(const SnapshotTest&)> damage;
  std::vector<std::string> globs;
  EnvironmentError::Case errorCase;
  const char* message;
};

class OfflineFailureTest : public SnapshotTest,
                           public ::testing::WithParamInterface<OfflineFailure> {};

TEST_P(OfflineFailureTest, FailsClearlyForWhatTheCacheLacks) {
  makeHub().snapshot(repo_);
  GetParam().damage(*this);
  const auto error =
      environmentError([&] { makeHub(true).snapshot(repo_, "main", GetParam().globs); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->errorCase(), GetParam().errorCase);
  EXPECT_EQ(error->message(), GetParam().message);
}

// noMetadata names vocab.txt even though the glob asks only for JSON files. hashMismatch rewrites
// weights.bin so that its digest etag no longer matches.
INSTANTIATE_TEST_SUITE_P(
    Snapshot, OfflineFailureTest,
    ::testing::Values(
        OfflineFailure{"noRepository",
                       [](const SnapshotTest& t) { fs::remove_all(t.cached("")); },
                       {},
                       EnvironmentError::Case::offlineModeError,
                       "Repository not available locally"},
        OfflineFailure{"onlyMetadata",
                       [](const SnapshotTest& t) {
                         // Removes the files and the sub folder but leaves the metadata folder
                         // behind.
                         for (const char* name : {"config.json", "sub", "weights.bin"})
                           fs::remove_all(t.cached(name));
                       },
                       {},
                       EnvironmentError::Case::offlineModeError,
                       "No files available locally for this repository"},
        OfflineFailure{"noMetadata",
                       [](const SnapshotTest& t) { fs::remove(t.metadata("sub/vocab.txt")); },
                       {"*.json"},
                       EnvironmentError::Case::offlineModeError,
                       "Metadata not available for vocab.txt"},
        OfflineFailure{
            "hashMismatch",
            [](const SnapshotTest& t) { writeFile(t.cached("weights.bin"), "tampered"); },
            {},
            EnvironmentError::Case::fileIntegrityError,
            "Hash mismatch for weights.bin"},
        OfflineFailure{"requestedFileMissing",
                       [](const SnapshotTest&) {},
                       {"tokenizer.json"},
                       EnvironmentError::Case::offlineModeError,
                       "No local file matches tokenizer.json"}),
    [](const auto& info) { return std::string(info.param.name); });

// config.json's etag is no digest, so offline mode does not check its changed content.
TEST_F(SnapshotTest, OfflineAcceptsNonDigestEtagsWithoutReadingTheFile) {
  makeHub().snapshot(repo_);
  writeFile(cached("config.json"), "changed but not checked");
  EXPECT_NO_THROW(makeHub(true).snapshot(repo_));
}

// A path monitor the test drives by hand.
class ManualPathMonitor : public platform::net::NetworkPathMonitoring {
 public:
  // Stores the handler in a variable the test owns, so the test can deliver path updates itself.
  // cancel clears it.
  explicit ManualPathMonitor(UpdateHandler* handler) : handler_(handler) {}
  void start(UpdateHandler handler) override { *handler_ = std::move(handler); }
  void cancel() override { *handler_ = nullptr; }

 private:
  UpdateHandler* handler_;
};

TEST(NetworkMonitor, OfflineFollowsThePathUnlessTheMonitorIsDisabled) {
  testing::ScopedEnvironment environment;
  // With the variable unset, the monitor follows the path.
  environment.set("CI_DISABLE_NETWORK_MONITOR", std::nullopt);
  platform::net::NetworkPathMonitoring::UpdateHandler deliver;
  // deliver is declared before the monitor, so it outlives the monitor and cancel can still clear
  // it.
  HubApi::NetworkMonitor monitor(std::make_unique<ManualPathMonitor>(&deliver));
  EXPECT_TRUE(monitor.state().isConnected());
  EXPECT_FALSE(monitor.state().shouldUseOfflineMode());
  ASSERT_TRUE(deliver);
  // An unsatisfied path switches to offline mode.
  deliver({.satisfied = false});
  EXPECT_TRUE(monitor.state().shouldUseOfflineMode());
  // CI_DISABLE_NETWORK_MONITOR=1 overrides the path and keeps offline mode off; "0" does not.
  environment.set("CI_DISABLE_NETWORK_MONITOR", "1");
  EXPECT_FALSE(monitor.state().shouldUseOfflineMode());
  environment.set("CI_DISABLE_NETWORK_MONITOR", "0");
  EXPECT_TRUE(monitor.state().shouldUseOfflineMode());
  // A satisfied but expensive path is online and reported as expensive.
  deliver({.satisfied = true, .expensive = true});
  EXPECT_FALSE(monitor.state().shouldUseOfflineMode());
  EXPECT_TRUE(monitor.state().isExpensive());
}

}  // namespace
}  // namespace morvane
