/*
 * Runs HttpClient against a local HttpTestServer whose handler scripts each response, down to
 * partial bodies, stalls, slow drips and closed connections. fetch() returns the body with the
 * response, while send() streams through separate header and body callbacks. Each failure is
 * checked by its UrlError case through errorCaseOf. The tests cover redirects, header injection,
 * the idle limit against the overall deadline, TLS failures, the missing CA bundle, cancellation
 * through a Task, and bounds that must hold while a slow resolver keeps a name lookup pending.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "Platform/Concurrency/Task.h"
#include "Platform/Net/HttpClient.h"
#include "Platform/Net/UrlError.h"
#include "Support/Net/HttpTestServer.h"
#include "Support/Net/SlowResolver.h"
#include "Support/Net/WithoutCaBundle.h"

namespace platform::net {
namespace {

using namespace std::chrono_literals;
using testsupport::HttpTestServer;
using testsupport::TestConnection;
using testsupport::TestRequest;

// Returns the case of a thrown UrlError and lets other exceptions propagate. When nothing is
// thrown it records a failure and returns unknown, so the caller's comparison fails as well.
UrlError::Case errorCaseOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const UrlError& error) {
    return error.code();
  }
  ADD_FAILURE() << "no UrlError";
  return UrlError::Case::unknown;
}

TEST(HttpClient, ReturnsStatusHeadersAndBodyAndSendsTheGivenHeaders) {
  std::string seenAuthorization;
  // The header set as "Authorization" is read here as "authorization", and "X-Thing" is read back
  // as "x-thing" below, so header names must match without regard to case.
  HttpTestServer server([&](const TestRequest& request, TestConnection& connection) {
    seenAuthorization = request.headers.value("authorization").value_or("");
    connection.respond(203, {{"X-Thing", "value"}}, "hello");
  });
  HttpRequest request{server.baseUrl() + "/x"};
  request.headers.set("Authorization", "Bearer abc");
  auto [body, response] = HttpClient().fetch(request);
  EXPECT_EQ(response.statusCode, 203);
  EXPECT_EQ(response.headers.value("x-thing"), "value");
  EXPECT_EQ(body, "hello");
  EXPECT_EQ(seenAuthorization, "Bearer abc");
}

TEST(HttpClient, HeadRequestsReadHeadersWithoutABody) {
  HttpTestServer server([&](const TestRequest& request, TestConnection& connection) {
    EXPECT_EQ(request.method, "HEAD");
    // Content-Length announces 42 bytes, but headOnly sends no body, so the client must not wait
    // for one.
    connection.respond(200, {{"Content-Length", "42"}}, "", /*headOnly=*/true);
  });
  HttpRequest request{server.baseUrl() + "/x", "HEAD"};
  auto [body, response] = HttpClient().fetch(request);
  EXPECT_EQ(response.headers.value("Content-Length"), "42");
  EXPECT_TRUE(body.empty());
}

TEST(HttpClient, RedirectsComeBackUnlessFollowing) {
  HttpTestServer server([&](const TestRequest& request, TestConnection& connection) {
    if (request.path == "/from") return connection.respond(302, {{"Location", "/to"}}, "");
    connection.respond(200, {}, "arrived");
  });
  HttpRequest request{server.baseUrl() + "/from"};
  // Without maxRedirects set, the 302 itself comes back; with 5, it is followed and response.url
  // names where it ended.
  EXPECT_EQ(HttpClient().fetch(request).second.statusCode, 302);
  request.maxRedirects = 5;
  auto [body, response] = HttpClient().fetch(request);
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_EQ(body, "arrived");
  EXPECT_EQ(response.url, server.baseUrl() + "/to");
}

TEST(HttpClient, RefusesLineBreaksInHeaderValues) {
  HttpTestServer server(
      [&](const TestRequest&, TestConnection& connection) { connection.respond(200, {}, ""); });
  // A trailing bare LF and a CRLF followed by a would-be extra header line must both be refused as
  // invalidHeader.
  for (const char* value : {"Bearer abc\n", "a\r\nX-Injected: 1"}) {
    HttpRequest request{server.baseUrl() + "/x"};
    request.headers.set("Authorization", value);
    EXPECT_EQ(errorCaseOf([&] { HttpClient().fetch(request); }), UrlError::Case::invalidHeader);
  }
}

TEST(HttpClient, AStalledBodyFailsAfterTheIdleLimit) {
  HttpTestServer server([&](const TestRequest&, TestConnection& connection) {
    // Three of the 100 announced bytes arrive and then nothing does, so the 200 ms idle limit ends
    // the request, yet those three bytes must already have reached the body handler.
    connection.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
    connection.stall();
  });
  HttpRequest request{server.baseUrl() + "/x"};
  request.timeout = 200ms;
  std::string received;
  EXPECT_EQ(errorCaseOf([&] {
              HttpClient().send(request, {}, [&](std::string_view d) { received += d; });
            }),
            UrlError::Case::timedOut);
  EXPECT_EQ(received, "abc");
}

// Bytes every 50 ms never leave the request idle for its limit; the deadline ends it all the same.
TEST(HttpClient, ADeadlineEndsARequestWhoseBytesKeepComing) {
  HttpTestServer server([&](const TestRequest&, TestConnection& connection) {
    // Gaps of 50 ms stay far under the 2 s idle limit, so only the 500 ms deadline can end this
    // request.
    connection.drip("HTTP/1.1 200 OK\r\nContent-Length: 60\r\n\r\n" + std::string(60, 'x'), 50ms);
    connection.close();
  });
  HttpRequest request{server.baseUrl() + "/x"};
  request.timeout = 2s;
  request.deadline = 500ms;
  EXPECT_EQ(errorCaseOf([&] { HttpClient().fetch(request); }), UrlError::Case::timedOut);
}

TEST(HttpClient, TheResponseArrivesAsSoonAsItsHeadersEnd) {
  HttpTestServer server([&](const TestRequest&, TestConnection& connection) {
    // The interim 100 Continue must not reach the response handler; only the 206 does, and it
    // arrives before the stalled body times out.
    connection.send(
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 206 Partial Content\r\nContent-Length: 100\r\n\r\n");
    connection.stall();
  });
  HttpRequest request{server.baseUrl() + "/x"};
  request.timeout = 200ms;
  std::vector<long> statuses;
  EXPECT_EQ(errorCaseOf([&] {
              HttpClient().send(
                  request,
                  [&](const HttpResponse& response) { statuses.push_back(response.statusCode); },
                  {});
            }),
            UrlError::Case::timedOut);
  EXPECT_EQ(statuses, std::vector<long>{206});
}

TEST(HttpClient, ABodyCutShortIsAConnectionLoss) {
  HttpTestServer server([&](const TestRequest&, TestConnection& connection) {
    connection.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
    connection.close();
  });
  HttpRequest request{server.baseUrl() + "/x"};
  // A close before all 100 announced bytes arrive is an error, not a short success.
  EXPECT_EQ(errorCaseOf([&] { HttpClient().fetch(request); }),
            UrlError::Case::networkConnectionLost);
}

TEST(HttpClient, ConnectionRefusedIsReported) {
  std::string url;
  {
    // The server is gone before the fetch, so its port refuses the connection.
    HttpTestServer server([](const TestRequest&, TestConnection&) {});
    url = server.baseUrl() + "/x";
  }
  EXPECT_EQ(errorCaseOf([&] { HttpClient().fetch(HttpRequest{url}); }),
            UrlError::Case::cannotConnectToHost);
}

TEST(HttpClient, TlsFailuresHaveCasesOfTheirOwn) {
  const auto answer = [](const TestRequest&, TestConnection& connection) {
    connection.respond(200, {}, "abc");
  };
  // A self-signed HTTPS server fails certificate checking, while a plain server addressed as HTTPS
  // fails the handshake itself; each has its own case.
  HttpTestServer selfSigned(answer, 0, HttpTestServer::Scheme::https);
  HttpTestServer plain(answer);
  struct Case {
    const char* name;
    std::string url;
    UrlError::Case expected;
  };
  const Case cases[] = {
      {"aSelfSignedCertificate", selfSigned.baseUrl() + "/x",
       UrlError::Case::serverCertificateUntrusted},
      {"aPlainServerAddressedAsHttps", "https://127.0.0.1:" + std::to_string(plain.port()) + "/x",
       UrlError::Case::secureConnectionFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorCaseOf([&] { HttpClient().fetch(HttpRequest{c.url}); }), c.expected);
  }
}

TEST(HttpClient, WithoutACaBundleNoHttpsServerCanBeChecked) {
  // Runs only where withoutCaBundle() holds; elsewhere the test returns and passes.
  if (!testsupport::withoutCaBundle()) return;
  HttpTestServer server([](const TestRequest&, TestConnection&) {}, 0,
                        HttpTestServer::Scheme::https);
  try {
    HttpClient().fetch(HttpRequest{server.baseUrl() + "/x"});
    ADD_FAILURE() << "no UrlError";
  } catch (const UrlError& error) {
    EXPECT_EQ(error.code(), UrlError::Case::cannotLoadTrustedCertificates);
    // The message must name the bundle file the client tried to load.
    EXPECT_THAT(error.what(), testing::HasSubstr("/etc/ssl/certs/ca-certificates.crt"));
  }
}

TEST(HttpClient, CancellingTheTaskEndsAStalledRequest) {
  HttpTestServer server(
      [&](const TestRequest&, TestConnection& connection) { connection.stall(); });
  // The server never answers, so only the cancel can end the fetch; waitFor bounds the wait at 10
  // s.
  platform::Task<UrlError::Case> task([&] {
    return errorCaseOf([&] { HttpClient().fetch(HttpRequest{server.baseUrl() + "/x"}); });
  });
  task.cancel();
  ASSERT_TRUE(task.waitFor(10s));
  EXPECT_EQ(task.value(), UrlError::Case::cancelled);
}

struct LookupCase {
  const char* what;
  std::function<void(HttpRequest&)> bound;
  bool cancel;
  UrlError::Case expected;
};

// A request ends at its deadline, its idle limit or its cancellation even while its host name is
// still being looked up, rather than when the look-up ends.
TEST(HttpClient, ARequestEndsAtItsBoundWhileItsNameIsStillLookedUp) {
  // Each case bounds the request in one way: by deadline, by idle limit or by cancelling its task.
  const LookupCase cases[] = {
      {"the deadline", [](HttpRequest& request) { request.deadline = 300ms; }, false,
       UrlError::Case::timedOut},
      {"the idle limit", [](HttpRequest& request) { request.timeout = 300ms; }, false,
       UrlError::Case::timedOut},
      {"a cancel", [](HttpRequest&) {}, true, UrlError::Case::cancelled},
  };
  // Where the name leads once it is found.
  HttpTestServer server(
      [](const TestRequest&, TestConnection& connection) { connection.respond(200, {}, "late"); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::SlowResolver resolver;
    HttpRequest request{"http://" + std::string(testsupport::SlowResolver::kName) + ":" +
                        std::to_string(server.port()) + "/x"};
    c.bound(request);
    platform::Task<UrlError::Case> task(
        [&] { return errorCaseOf([&] { HttpClient().fetch(request); }); });
    // Cancelling only once the lookup has begun makes the cancel land in the lookup phase.
    ASSERT_TRUE(resolver.awaitLookup(10s)) << "the name was never looked up";
    if (c.cancel) task.cancel();
    // The look-up is held far longer than the bound, until it is released here.
    const bool ended = task.waitFor(10s);
    const bool stillLookingUp = resolver.holding();
    resolver.release();
    ASSERT_TRUE(task.waitFor(10s));
    EXPECT_TRUE(ended && stillLookingUp) << "the request waited for its name's look-up";
    EXPECT_EQ(task.value(), c.expected);
  }
}

TEST(HttpClient, ExceptionsFromTheBodyHandlerEndTheTransfer) {
  HttpTestServer server(
      [&](const TestRequest&, TestConnection& connection) { connection.respond(200, {}, "abc"); });
  // An exception from the body handler leaves send() as the same type, not wrapped in a UrlError.
  EXPECT_THROW(HttpClient().send(HttpRequest{server.baseUrl() + "/x"}, {},
                                 [](std::string_view) { throw std::runtime_error("disk full"); }),
               std::runtime_error);
}

}  // namespace
}  // namespace platform::net
