// A small HTTP/1.1 server for tests: 127.0.0.1 only, a port the system picks, one thread per
// connection, and raw control over what goes on the wire. Over https it holds a self-signed
// certificate that it makes at start, which no client here trusts.
#pragma once

#include <openssl/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Platform/Net/HttpHeaders.h"

namespace testsupport {

struct TestRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // target without the query, still percent-encoded
  platform::net::HttpHeaders headers;
  std::string body;  // the content its Content-Length announced
};

class TestConnection {
 public:
  // `tls` carries the bytes over https, nullptr over plain http.
  TestConnection(int fd, SSL* tls, const std::atomic<bool>& stopping)
      : fd_(fd), tls_(tls), stopping_(stopping) {}

  // Writes raw bytes; false once the peer is gone.
  bool send(std::string_view bytes);

  // Status line, the headers, a Content-Length of the body (unless the headers hold one), then the
  // body unless `headOnly`.
  void respond(int status, platform::net::HttpHeaders headers, std::string_view body,
               bool headOnly = false);

  // Waits until the client hangs up or the server stops, sending nothing.
  void stall();

  // Sends `bytes` one at a time, `interval` apart, until all are sent, the client hangs up or the
  // server stops; false when not all were sent.
  bool drip(std::string_view bytes, std::chrono::milliseconds interval);

  // Closes the connection after the handler returns.
  void close() { closeAfter_ = true; }
  bool closing() const { return closeAfter_; }

 private:
  int fd_;
  SSL* tls_;
  const std::atomic<bool>& stopping_;
  bool closeAfter_ = false;
};

class HttpTestServer {
 public:
  using Handler = std::function<void(const TestRequest&, TestConnection&)>;
  enum class Scheme { http, https };

  // `port` 0 lets the system pick one; a fixed one lets a test start a server again where a
  // stopped one was.
  explicit HttpTestServer(Handler handler, uint16_t port = 0, Scheme scheme = Scheme::http);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  uint16_t port() const { return port_; }
  std::string baseUrl() const;

 private:
  void acceptLoop();
  void serve(int fd);
  void serve(int fd, SSL* tls);

  Handler handler_;
  std::shared_ptr<SSL_CTX> tls_;  // null over plain http
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<int> openFds_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

std::string statusText(int status);

// The address of a server that has just gone away: nothing listens there.
std::string closedAddress();

}  // namespace testsupport
