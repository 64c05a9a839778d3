/*
 * Drives Downloader against a local HubTestServer that serves a 64 KiB patterned file. The server
 * can be told to cut, stall or fail bodies, and to ignore or misanswer Range. Each test writes the
 * incomplete file, starts a transfer and drains its state stream with statesUntilFinal. It then
 * checks the final state and error, the bytes at the destination or in the incomplete file, and
 * the Range and Authorization headers of the recorded GET requests. The parameterised suites cover
 * resumed interruptions, failures that keep bytes, restarts from zero and misplaced range answers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "HubTestSupport.h"
#include "MorvaneCore/Hub/Downloader.h"
#include "MorvaneCore/Hub/HubApi.h"
#include "Platform/Net/UrlError.h"
#include "Support/Net/HubTestServer.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using platform::net::UrlError;
using testing::patternBytes;
using testing::readFile;
using testing::statesUntilFinal;
using testing::writeFile;
using Case = DownloadState::Case;

// 65536 bytes, which the default 4096-byte chunk splits into 16 chunks.
constexpr std::size_t kFileSize = 64 * 1024;

class DownloaderTest : public ::testing::Test {
 protected:
  // server_ is declared after folder_ and content_, so the folder exists for its served root and
  // the content is ready for the file written here.
  DownloaderTest() : server_(folder_.path() / "served") {
    writeFile(folder_.path() / "served/models/owner/repo/file.bin", content_);
  }

  // Served files are reached under /lfs/ on the storage endpoint, by their path relative to the
  // served folder.
  std::string url() const { return server_.storageEndpoint() + "/lfs/models/owner/repo/file.bin"; }
  std::filesystem::path destination() const { return folder_.path() / "cache/file.bin"; }
  std::filesystem::path incomplete() const {
    return folder_.path() / "cache/.meta/file.bin.etag.incomplete";
  }

  // The incomplete file is written before the Downloader exists, even when empty, because a
  // transfer resumes from its bytes and fails when it is missing. The 1 ms retry delay keeps
  // retrying cases fast.
  std::unique_ptr<Downloader> makeDownloader(const std::string& heldBytes = "",
                                             int64_t chunkSize = 4096) {
    writeFile(incomplete(), heldBytes);
    auto downloader = std::make_unique<Downloader>(destination(), incomplete(), false, chunkSize);
    downloader->setRetryDelay(1ms);
    return downloader;
  }

  // Only GET requests are transfers, so any other recorded requests stay out of the counts below.
  std::vector<testsupport::RecordedRequest> gets() const {
    std::vector<testsupport::RecordedRequest> result;
    for (auto& request : server_.requests()) {
      if (request.method == "GET") result.push_back(request);
    }
    return result;
  }

  // Rethrows the state's stored exception and returns it when it is an E, else nullopt, so tests
  // can check both the type and its details.
  template <class E>
  static std::optional<E> errorOf(const DownloadState& state) {
    try {
      std::rethrow_exception(state.error);
    } catch (const E& error) {
      return error;
    } catch (...) {
    }
    return std::nullopt;
  }

  testing::TemporaryFolder folder_;
  std::string content_ = patternBytes(kFileSize);
  testsupport::HubTestServer server_;
};

// With 16 chunks the stream is notStarted, then one downloading state at fraction 0 with no speed,
// then one state per chunk, then completed: 2 + 16 + 1 = 19 states from a single GET without
// Range.
TEST_F(DownloaderTest, FreshTransferReportsStartThenCompletesAtTheDestination) {
  auto downloader = makeDownloader();
  const auto states =
      statesUntilFinal(downloader->startDownload(url(), std::nullopt, std::nullopt, kFileSize));
  ASSERT_GE(states.size(), 3u);
  EXPECT_EQ(states[0].state, Case::notStarted);
  EXPECT_EQ(states[1].state, Case::downloading);
  EXPECT_EQ(states[1].fraction, 0);
  EXPECT_FALSE(states[1].speed);
  EXPECT_EQ(states.back().state, Case::completed);
  EXPECT_EQ(states.back().location, destination());
  EXPECT_TRUE(testing::holdsBytes(destination(), content_));
  EXPECT_FALSE(std::filesystem::exists(incomplete()));
  ASSERT_EQ(gets().size(), 1u);
  EXPECT_FALSE(gets()[0].headers.value("Range"));
  // One progress state per written chunk, after the opening one.
  EXPECT_EQ(states.size(), 2 + kFileSize / 4096 + 1);

  // A subscriber that joins afterwards hears the outcome at once.
  EXPECT_EQ(statesUntilFinal(downloader->subscribe()).front().state, Case::completed);
}

TEST_F(DownloaderTest, ResumesFromTheBytesTheIncompleteFileHolds) {
  // A quarter of the file, 16384 bytes, is held, so the first downloading state reports 0.25 and
  // the only GET asks for bytes=16384-.
  auto downloader = makeDownloader(content_.substr(0, kFileSize / 4));
  const auto states =
      statesUntilFinal(downloader->startDownload(url(), std::nullopt, std::nullopt, kFileSize));
  EXPECT_EQ(states[1].state, Case::downloading);
  EXPECT_DOUBLE_EQ(states[1].fraction, 0.25);
  EXPECT_EQ(states.back().state, Case::completed);
  EXPECT_TRUE(testing::holdsBytes(destination(), content_));
  ASSERT_EQ(gets().size(), 1u);
  EXPECT_EQ(gets()[0].headers.value("Range"), "bytes=16384-");
}

// The first two bodies break after 10000 bytes each. The second request resumes at 10000 and adds
// another 10000, and the third resumes at 20000 and completes.
TEST_F(DownloaderTest, ABodyCutInTheMiddleIsFetchedAgainFromItsLastByte) {
  server_.cutBodies(10000, /*times=*/2);
  auto downloader = makeDownloader();
  const auto states =
      statesUntilFinal(downloader->startDownload(url(), std::nullopt, std::nullopt, kFileSize));
  EXPECT_EQ(states.back().state, Case::completed);
  EXPECT_TRUE(testing::holdsBytes(destination(), content_));
  const auto requests = gets();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].headers.value("Range"), "bytes=10000-");
  EXPECT_EQ(requests[2].headers.value("Range"), "bytes=20000-");
}

// With one retry, three cuts at 5000 bytes would exhaust it. Each attempt writes a full 4096-byte
// chunk, though, which restores the retry, so four GETs finish the file. The 10 is the idle limit.
TEST_F(DownloaderTest, AWrittenChunkRestoresTheRetries) {
  server_.cutBodies(5000, /*times=*/3);
  auto downloader = makeDownloader();
  const auto states = statesUntilFinal(downloader->startDownload(url(), std::nullopt, std::nullopt,
                                                                 kFileSize, 10, /*numRetries=*/1));
  EXPECT_EQ(states.back().state, Case::completed);
  EXPECT_TRUE(testing::holdsBytes(destination(), content_));
  std::vector<std::string> ranges;
  for (const auto& request : gets())
    ranges.push_back(request.headers.value("Range").value_or("none"));
  EXPECT_EQ(ranges,
            (std::vector<std::string>{"none", "bytes=5000-", "bytes=10000-", "bytes=15000-"}));
}

// A cut after 100 bytes never completes a 4096-byte chunk, so no retry is restored. The first GET
// and two retries make three requests, the transport error is reported, and the incomplete file
// stays for a later resume.
TEST_F(DownloaderTest, GivesUpAfterTheLastRetryWithTheTransportError) {
  server_.cutBodies(100, /*times=*/10);
  auto downloader = makeDownloader();
  const auto states = statesUntilFinal(downloader->startDownload(url(), std::nullopt, std::nullopt,
                                                                 kFileSize, 10, /*numRetries=*/2));
  ASSERT_EQ(states.back().state, Case::failed);
  const auto error = errorOf<UrlError>(states.back());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), UrlError::Case::networkConnectionLost);
  EXPECT_EQ(gets().size(), 3u);
  EXPECT_TRUE(std::filesystem::exists(incomplete()));
}

// A body that stops, even right after the response's headers, is fetched again from the last
// written chunk: only a failure to obtain the response at all is final.
struct InterruptionCase {
  const char* name;
  bool stall;  // stall until the idle limit, else close the connection
  // Bytes of the body sent before it breaks; 0 breaks right after the headers.
  std::size_t after;
  const char* resumedRange;  // of the second request; "" for none
};

// The idle limit of the transfers these cases break: it ends each stall, yet a healthy transfer
// must never wait that long for a byte. A loaded machine was seen to keep one waiting past 0.2 s
// before its first bytes, which ended it as a stall would (and, before a response, for good).
constexpr double kIdleLimit = 2;

// Makes the server's next body break off as the case says.
void interrupt(testsupport::HubTestServer& server, const InterruptionCase& c) {
  // The cut is limited to one body, so the second request can complete.
  if (c.stall)
    server.stallBody(c.after);
  else
    server.cutBodies(c.after, 1);
}

class DownloaderInterruptionTest : public DownloaderTest,
                                   public ::testing::WithParamInterface<InterruptionCase> {};

// A break at byte 0 leaves nothing to resume, so the second GET carries no Range. A break at 10000
// resumes with bytes=10000-.
TEST_P(DownloaderInterruptionTest, ResumesAndEndsWithTheRightBytes) {
  const InterruptionCase& c = GetParam();
  interrupt(server_, c);
  auto downloader = makeDownloader();
  const auto states = statesUntilFinal(
      downloader->startDownload(url(), std::nullopt, std::nullopt, kFileSize, kIdleLimit));
  EXPECT_EQ(states.back().state, Case::completed);
  EXPECT_TRUE(testing::holdsBytes(destination(), content_));
  const auto requests = gets();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].headers.value("Range").value_or(""), c.resumedRange);
}

INSTANTIATE_TEST_SUITE_P(Downloader, DownloaderInterruptionTest,
                         ::testing::Values(InterruptionCase{"stallAfterHeaders", true, 0, ""},
                                           InterruptionCase{"stallInBody", true, 10000,
                                                            "bytes=10000-"},
                                           InterruptionCase{"cutAfterHeaders", false, 0, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// A transfer that fails keeps every byte that arrived before the failure, even less than a chunk,
// and a later transfer resumes right after them.
class DownloaderFailedTransferTest : public DownloaderTest,
                                     public ::testing::WithParamInterface<InterruptionCase> {};

TEST_P(DownloaderFailedTransferTest, KeepsTheBytesThatArrivedForTheResume) {
  const InterruptionCase& c = GetParam();
  interrupt(server_, c);
  {
    // A 1 MiB chunk is larger than the whole file, so the bytes kept here come from the partial
    // chunk alone, and with no retries the first break is final. The braces end this downloader
    // before another one opens the same incomplete file.
    auto downloader = makeDownloader("", /*chunkSize=*/1 << 20);
    const auto states = statesUntilFinal(downloader->startDownload(
        url(), std::nullopt, std::nullopt, kFileSize, kIdleLimit, /*numRetries=*/0));
    ASSERT_EQ(states.back().state, Case::failed);
    EXPECT_TRUE(errorOf<UrlError>(states.back()));
  }
  EXPECT_TRUE(testing::holdsBytes(incomplete(), content_.substr(0, c.after)));

  // Built directly, not through makeDownloader, which would overwrite the incomplete file with
  // empty bytes and lose what the failure kept.
  Downloader resumed(destination(), incomplete(), false, 1 << 20);
  EXPECT_EQ(statesUntilFinal(resumed.startDownload(url(), std::nullopt, std::nullopt, kFileSize))
                .back()
                .state,
            Case::completed);
  EXPECT_TRUE(testing::holdsBytes(destination(), content_));
  const auto requests = gets();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].headers.value("Range").value_or(""), c.resumedRange);
}

INSTANTIATE_TEST_SUITE_P(Downloader, DownloaderFailedTransferTest,
                         ::testing::Values(InterruptionCase{"cut", false, 10000, "bytes=10000-"},
                                           InterruptionCase{"stall", true, 777, "bytes=777-"},
                                           InterruptionCase{"cutAfterHeaders", false, 0, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// Incomplete files that can never be resumed, and servers that ignore Range, restart from zero.
struct RestartCase {
  const char* name;
  std::size_t heldBytes;
  bool serverIgnoresRange;
  bool expectRange;
};

class DownloaderRestartTest : public DownloaderTest,
                              public ::testing::WithParamInterface<RestartCase> {};

TEST_P(DownloaderRestartTest, EndsWithTheRightBytes) {
  const RestartCase& c = GetParam();
  server_.ignoreRange(c.serverIgnoresRange);
  // A held size above kFileSize stands for a file longer than expected, made by appending text to
  // the full content.
  std::string held =
      c.heldBytes <= kFileSize ? content_.substr(0, c.heldBytes) : content_ + "trailing junk";
  if (c.heldBytes == kFileSize) held[0] ^= 1;  // a complete-looking but wrong file
  auto downloader = makeDownloader(held);
  const auto states =
      statesUntilFinal(downloader->startDownload(url(), std::nullopt, std::nullopt, kFileSize));
  EXPECT_EQ(states.back().state, Case::completed);
  EXPECT_TRUE(testing::holdsBytes(destination(), content_));
  ASSERT_EQ(gets().size(), 1u);
  // Only the case whose held bytes can be resumed sends Range. The complete-looking and longer
  // files start again without one.
  EXPECT_EQ(gets()[0].headers.value("Range").has_value(), c.expectRange);
}

// rangeIgnored holds 1000 bytes and asks for the rest, but the server answers with the whole body,
// which must be written from zero rather than appended.
INSTANTIATE_TEST_SUITE_P(Downloader, DownloaderRestartTest,
                         ::testing::Values(RestartCase{"complete", kFileSize, false, false},
                                           RestartCase{"longer", kFileSize + 1, false, false},
                                           RestartCase{"rangeIgnored", 1000, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A resumed transfer whose answer starts elsewhere than asked must never append those bytes.
struct RangeFaultCase {
  const char* name;
  testsupport::HubTestServer::RangeFault fault;
  bool completes;  // else fails on the SHA-256 and deletes the incomplete file
};

class DownloaderRangeFaultTest : public DownloaderTest,
                                 public ::testing::WithParamInterface<RangeFaultCase> {};

TEST_P(DownloaderRangeFaultTest, NeverKeepsMisplacedBytes) {
  const RangeFaultCase& c = GetParam();
  server_.misanswerRange(c.fault);
  auto downloader = makeDownloader(content_.substr(0, kFileSize / 4));
  // The expected SHA-256 comes from the served file, so misplaced bytes surface as a hash
  // mismatch.
  downloader->setExpectedSha256(
      HubApi::computeFileHash(folder_.path() / "served/models/owner/repo/file.bin"));
  const auto states =
      statesUntilFinal(downloader->startDownload(url(), std::nullopt, std::nullopt, kFileSize));
  // The otherRange answer is discarded and the file is fetched again from zero without Range. The
  // bytesFromZero answer is caught only by the hash, which fails the transfer with
  // fileIntegrityError and removes both the destination and the incomplete file.
  if (c.completes) {
    ASSERT_EQ(states.back().state, Case::completed);
    EXPECT_TRUE(testing::holdsBytes(destination(), content_));
    const auto requests = gets();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[1].headers.value("Range"));
    return;
  }
  ASSERT_EQ(states.back().state, Case::failed);
  const auto error = errorOf<HubApi::EnvironmentError>(states.back());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->errorCase(), HubApi::EnvironmentError::Case::fileIntegrityError);
  EXPECT_STREQ(error->what(), "File integrity check failed: Hash mismatch for file.bin");
  EXPECT_FALSE(std::filesystem::exists(destination()));
  EXPECT_FALSE(std::filesystem::exists(incomplete()));
}

INSTANTIATE_TEST_SUITE_P(
    Downloader, DownloaderRangeFaultTest,
    ::testing::Values(RangeFaultCase{"otherRange",
                                     testsupport::HubTestServer::RangeFault::rangeFromZero, true},
                      RangeFaultCase{"bytesFromZero",
                                     testsupport::HubTestServer::RangeFault::bytesFromZero, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloaderTest, AServerThatIgnoresRangeAndBreaksEveryBodyUsesUpTheRetries) {
  // Every attempt restarts from zero and writes one chunk before the cut: no progress past the
  // first attempt, so no new retries.
  server_.ignoreRange(true);
  // 100 cuts outlast any number of requests here, so the outcome depends on the retries alone.
  server_.cutBodies(5000, /*times=*/100);
  auto downloader = makeDownloader();
  const auto states = statesUntilFinal(downloader->startDownload(url(), std::nullopt, std::nullopt,
                                                                 kFileSize, 10, /*numRetries=*/2));
  ASSERT_EQ(states.back().state, Case::failed);
  const auto error = errorOf<UrlError>(states.back());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), UrlError::Case::networkConnectionLost);
  EXPECT_EQ(gets().size(), 3u);
}

// This asks for one byte more than is served. All 65536 bytes arrive, but the size check fails
// with unexpectedError, and the bytes stay in the incomplete file instead of reaching the
// destination.
TEST_F(DownloaderTest, AFinalSizeOtherThanExpectedFailsAndKeepsTheBytes) {
  auto downloader = makeDownloader();
  const auto states =
      statesUntilFinal(downloader->startDownload(url(), std::nullopt, std::nullopt, kFileSize + 1));
  ASSERT_EQ(states.back().state, Case::failed);
  const auto error = errorOf<Downloader::DownloadError>(states.back());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->errorCase(), Downloader::DownloadError::Case::unexpectedError);
  EXPECT_TRUE(testing::holdsBytes(incomplete(), content_));
  EXPECT_FALSE(std::filesystem::exists(destination()));
}

// An HTTP error status is final: one GET, then a DownloadError.
TEST_F(DownloaderTest, ErrorStatusesFailWithoutRetry) {
  server_.failRequests(404, 1);
  auto downloader = makeDownloader();
  const auto states =
      statesUntilFinal(downloader->startDownload(url(), std::nullopt, std::nullopt, kFileSize));
  ASSERT_EQ(states.back().state, Case::failed);
  EXPECT_TRUE(errorOf<Downloader::DownloadError>(states.back()));
  EXPECT_EQ(gets().size(), 1u);
}

// Failures name what went wrong and the URL, never the secrets a URL may carry.
TEST_F(DownloaderTest, FailuresSayWhatWentWrongAndWhere) {
  struct MessageCase {
    const char* name;
    std::function<void(testsupport::HubTestServer&)> arrange;
    int64_t expectedSize;
    bool transport;  // a UrlError, else a DownloadError (unexpectedError)
    std::string message;
  };
  // The expected messages use the URL without the query and fragment appended below, so the token
  // in the URL must never appear.
  const std::string shown = url();
  // For the wrong size, 65536 bytes arrive against the 65537 expected. The cut's transport error
  // is matched only by its ending.
  const MessageCase cases[] = {
      {"status", [](auto& server) { server.failRequests(404, 1); }, kFileSize, false,
       "The server answered HTTP status 404 for " + shown},
      {"wrongSize", [](auto&) {}, kFileSize + 1, false,
       "The download of " + shown + " ended with 65536 bytes instead of 65537"},
      {"cut", [](auto& server) { server.cutBodies(100, 1); }, kFileSize, true, " (" + shown + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(server_);
    auto downloader = makeDownloader();
    // numRetries 0 makes the cut final at the first break.
    const auto states = statesUntilFinal(downloader->startDownload(
        url() + "?token=hf_secret#x", std::nullopt, std::nullopt, c.expectedSize, 10,
        /*numRetries=*/0));
    ASSERT_EQ(states.back().state, Case::failed);
    if (c.transport) {
      const auto error = errorOf<UrlError>(states.back());
      ASSERT_TRUE(error);
      EXPECT_EQ(error->code(), UrlError::Case::networkConnectionLost);
      const std::string text = error->what();
      // libcurl's own reason comes first.
      EXPECT_GT(text.size(), c.message.size());
      EXPECT_TRUE(text.ends_with(c.message)) << text;
    } else {
      const auto error = errorOf<Downloader::DownloadError>(states.back());
      ASSERT_TRUE(error);
      EXPECT_EQ(error->errorCase(), Downloader::DownloadError::Case::unexpectedError);
      EXPECT_EQ(error->what(), c.message);
    }
  }
}

// A server that closes every connection without answering gets one request even with five retries
// allowed, since no response was ever obtained.
TEST_F(DownloaderTest, AConnectionClosedBeforeAnyResponseFailsWithoutRetry) {
  std::atomic<int> requests = 0;
  testsupport::HttpTestServer silent(
      [&](const testsupport::TestRequest&, testsupport::TestConnection& connection) {
        ++requests;
        connection.close();
      });
  auto downloader = makeDownloader();
  const auto states = statesUntilFinal(downloader->startDownload(
      silent.baseUrl() + "/file.bin", std::nullopt, std::nullopt, kFileSize, 10, /*numRetries=*/5));
  ASSERT_EQ(states.back().state, Case::failed);
  EXPECT_TRUE(errorOf<UrlError>(states.back()));
  EXPECT_EQ(requests, 1);
}

TEST_F(DownloaderTest, SendsABearerTokenOnlyWhenOneIsGiven) {
  struct TokenCase {
    std::optional<std::string> token;
    std::optional<std::string> header;
  };
  // An empty token is treated like no token and sends no Authorization header.
  for (const auto& c : {TokenCase{std::nullopt, std::nullopt}, TokenCase{"", std::nullopt},
                        TokenCase{"abc", "Bearer abc"}}) {
    // Each case starts with an empty request log and without the destination the case before
    // produced.
    server_.clearRequests();
    std::filesystem::remove(destination());
    auto downloader = makeDownloader();
    statesUntilFinal(downloader->startDownload(url(), c.token, std::nullopt, kFileSize));
    ASSERT_EQ(gets().size(), 1u);
    EXPECT_EQ(gets()[0].headers.value("Authorization"), c.header);
  }
}

// An existing destination holding other bytes is overwritten by the completed transfer.
TEST_F(DownloaderTest, ReplacesAnExistingDestination) {
  writeFile(destination(), "old");
  auto downloader = makeDownloader();
  EXPECT_EQ(
      statesUntilFinal(downloader->startDownload(url(), std::nullopt, std::nullopt, kFileSize))
          .back()
          .state,
      Case::completed);
  EXPECT_TRUE(testing::holdsBytes(destination(), content_));
}

TEST_F(DownloaderTest, CancelEndsAStalledTransferWithTheCancelledError) {
  server_.stallBody(5000);
  // With 1024-byte chunks, the 5000 bytes sent before the stall complete at least one chunk. A
  // downloading state with a positive fraction therefore shows the transfer is under way when
  // cancel is called.
  auto downloader = makeDownloader("", 1024);
  auto stream = downloader->startDownload(url(), std::nullopt, std::nullopt, kFileSize);
  // Wait for the first written chunk, so the transfer is surely under way.
  while (auto state = stream.next()) {
    if (state->state == Case::completed || state->state == Case::failed)
      FAIL() << "the transfer ended uncancelled";
    if (state->state == Case::downloading && state->fraction > 0) break;
  }
  // Cancelling ends the stalled transfer with UrlError cancelled and moves no bytes to the
  // destination.
  downloader->cancel();
  const auto states = statesUntilFinal(stream);
  ASSERT_EQ(states.back().state, Case::failed);
  const auto error = errorOf<UrlError>(states.back());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), UrlError::Case::cancelled);
  EXPECT_FALSE(std::filesystem::exists(destination()));
}

// makeDownloader writes the incomplete file, so it is removed afterwards, and the transfer then
// fails before sending any GET.
TEST_F(DownloaderTest, AMissingIncompleteFileFails) {
  auto downloader = makeDownloader();
  std::filesystem::remove(incomplete());
  const auto states =
      statesUntilFinal(downloader->startDownload(url(), std::nullopt, std::nullopt, kFileSize));
  EXPECT_EQ(states.back().state, Case::failed);
  EXPECT_TRUE(gets().empty());
}

}  // namespace
}  // namespace morvane
