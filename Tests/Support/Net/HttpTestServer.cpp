/*
 * Runs a loopback HTTP/1.1 server whose handler writes raw bytes through a TestConnection. The
 * constructor binds and listens, then starts an accept thread. Each accepted socket gets a thread
 * that, over https, first does a TLS handshake, then parses requests one after another from a
 * buffer and passes each to the handler. openFds_ and connections_ are shared between these
 * threads under mutex_. Shutdown sets stopping_, wakes the acceptor through a pipe, shuts down
 * every open socket so blocked reads return, and joins all threads.
 */
#include "Support/Net/HttpTestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

namespace testsupport {
namespace {

// A certificate for 127.0.0.1, valid from an hour ago for a day, signed by its own key: its name
// and dates are right, so a client refuses it only for want of trust.
std::shared_ptr<SSL_CTX> selfSignedContext() {
  const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  const std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), X509_free);
  std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (!key || !certificate || !context) throw std::runtime_error("test server: no TLS context");
  X509* cert = certificate.get();
  X509_set_version(cert, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, key.get());
  X509V3_CTX extensions;
  X509V3_set_ctx_nodb(&extensions);
  // Subject and issuer are the same certificate, which makes it self-signed and lets the
  // subjectAltName extension be built against it.
  X509V3_set_ctx(&extensions, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* address =
      X509V3_EXT_conf_nid(nullptr, &extensions, NID_subject_alt_name, "IP:127.0.0.1");
  const bool made = address && X509_add_ext(cert, address, -1) == 1 &&
                    X509_sign(cert, key.get(), EVP_sha256()) > 0 &&
                    SSL_CTX_use_certificate(context.get(), cert) == 1 &&
                    SSL_CTX_use_PrivateKey(context.get(), key.get()) == 1;
  // Freed on every path: X509_add_ext keeps its own copy, and freeing a null extension does
  // nothing.
  X509_EXTENSION_free(address);
  if (!made) throw std::runtime_error("test server: cannot make its certificate");
  return context;
}

}  // namespace

// Any code not listed gets the word "Status", so 418 goes out as "HTTP/1.1 418 Status".
std::string statusText(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 302:
      return "Found";
    case 307:
      return "Temporary Redirect";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 416:
      return "Range Not Satisfiable";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// Loops because one write may take only part of the bytes. MSG_NOSIGNAL keeps a plain socket from
// raising SIGPIPE; SSL_write has no such flag, which is why serve() blocks that signal in TLS
// threads.
bool TestConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = tls_ ? SSL_write(tls_, bytes.data(), static_cast<int>(bytes.size()))
                              : ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

void TestConnection::respond(int status, platform::net::HttpHeaders headers, std::string_view body,
                             bool headOnly) {
  // A Content-Length the handler set stays, so a head can announce more than `body` holds, as
  // serveBody does when it streams the content itself; a body of "Not Found" gets 9.
  if (!headers.value("Content-Length")) headers.set("Content-Length", std::to_string(body.size()));
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + statusText(status) + "\r\n";
  for (const auto& [name, value] : headers.fields()) head += name + ": " + value + "\r\n";
  head += "\r\n";
  if (!send(head)) return;
  if (!headOnly) send(body);
}

void TestConnection::stall() {
  while (!stopping_) {
    // The 20 ms timeout is how soon a stop is noticed. MSG_PEEK looks at the next byte without
    // taking it, and a result of 0 means the client closed its end.
    pollfd fd{fd_, POLLIN | POLLRDHUP, 0};
    if (poll(&fd, 1, 20) > 0) {
      char byte;
      if ((fd.revents & (POLLRDHUP | POLLHUP | POLLERR)) || recv(fd_, &byte, 1, MSG_PEEK) <= 0)
        return;
    }
  }
}

bool TestConnection::drip(std::string_view bytes, std::chrono::milliseconds interval) {
  for (const char byte : bytes) {
    if (stopping_ || !send(std::string_view(&byte, 1))) return false;
    // Wakes early when the client hangs up, so that a dripping server never outlives it by much.
    pollfd fd{fd_, POLLRDHUP, 0};
    // Any event ends the drip, including POLLHUP and POLLERR, which poll reports even unasked;
    // "abc" at 50 ms otherwise takes about 150 ms.
    if (poll(&fd, 1, static_cast<int>(interval.count())) > 0) return false;
  }
  return true;
}

HttpTestServer::HttpTestServer(Handler handler, uint16_t port, Scheme scheme)
    : handler_(std::move(handler)) {
  if (scheme == Scheme::https) tls_ = selfSignedContext();
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The connections a stopped server closed wait out their time on the port.
  const int reuse = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t length = sizeof address;
  // getsockname reads back the port the system picked when `port` is 0.
  if (listenFd_ < 0 ||
      bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listenFd_, 64) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      pipe2(wakeFds_, O_CLOEXEC) != 0) {
    throw std::runtime_error("test server: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

HttpTestServer::~HttpTestServer() {
  // stopping_ is set before the pipe write, so the acceptor that the write wakes sees it and
  // returns.
  stopping_ = true;
  if (write(wakeFds_[1], "x", 1) < 0) {
  }
  // The acceptor is joined before connections_ is read, since only it appends to that list.
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    // Shutting down the sockets makes blocked recv or SSL_read calls in serve() return, so the
    // joins below finish.
    for (int fd : openFds_) shutdown(fd, SHUT_RDWR);
  }
  for (auto& connection : connections_) connection.join();
  close(listenFd_);
  close(wakeFds_[0]);
  close(wakeFds_[1]);
}

std::string HttpTestServer::baseUrl() const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

void HttpTestServer::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (stopping_) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The fd and its thread are added under mutex_, so the destructor's shutdown pass sees each
    // socket whose thread it will join.
    std::lock_guard lock(mutex_);
    openFds_.push_back(fd);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

namespace {

// Splits the request line at its first and last space: "GET /a?b=1 HTTP/1.1" gives method GET,
// target /a?b=1 and path /a, and a line with fewer than two spaces fails. Header lines without a
// colon are skipped, and leading spaces are trimmed from values.
bool parseRequest(std::string_view head, TestRequest& request) {
  const std::size_t lineEnd = head.find("\r\n");
  const std::string_view line = head.substr(0, lineEnd);
  const std::size_t first = line.find(' '), second = line.rfind(' ');
  if (first == std::string_view::npos || second == first) return false;
  request.method = line.substr(0, first);
  request.target = line.substr(first + 1, second - first - 1);
  request.path = request.target.substr(0, request.target.find('?'));
  std::size_t start = lineEnd + 2;
  while (start < head.size()) {
    const std::size_t end = head.find("\r\n", start);
    const std::string_view field = head.substr(start, end - start);
    if (const std::size_t colon = field.find(':'); colon != std::string_view::npos) {
      std::string_view value = field.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      request.headers.add(field.substr(0, colon), value);
    }
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  return true;
}

}  // namespace

void HttpTestServer::serve(int fd) {
  if (!tls_) {
    serve(fd, nullptr);
  } else {
    // TLS writes to a client that hung up raise SIGPIPE; blocked, it stays with this thread.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // pthread_sigmask changes only this thread's mask, so other threads still get SIGPIPE as
    // before.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    const std::unique_ptr<SSL, decltype(&SSL_free)> tls(SSL_new(tls_.get()), SSL_free);
    if (tls && SSL_set_fd(tls.get(), fd) == 1 && SSL_accept(tls.get()) == 1) serve(fd, tls.get());
  }
  // Closing and erasing under one lock means the destructor never shuts down a descriptor number
  // that was closed here and reused.
  std::lock_guard lock(mutex_);
  shutdown(fd, SHUT_RDWR);
  close(fd);
  std::erase(openFds_, fd);
}

// The buffer keeps bytes past the current request, so pipelined requests are read in turn: with
// Content-Length 3 and "abcGET /x" after the head, the body is "abc" and "GET /x" waits for the
// next pass. The loop ends when the client goes away, the body comes short, the handler closes, or
// the client sends Connection: close.
void HttpTestServer::serve(int fd, SSL* tls) {
  std::string buffer;
  char chunk[4096];
  const auto receive = [&] {
    const ssize_t received =
        tls ? SSL_read(tls, chunk, sizeof chunk) : recv(fd, chunk, sizeof chunk, 0);
    if (received > 0) buffer.append(chunk, static_cast<size_t>(received));
    return received > 0;
  };
  for (bool open = true; open && !stopping_;) {
    std::size_t headEnd;
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
      // A TLS hello on the plain port gets the 400 that web servers answer it with.
      if (!tls && buffer.starts_with('\x16')) {
        TestConnection(fd, tls, stopping_).respond(400, {}, "");
        return;
      }
      if (!receive()) return;
    }
    TestRequest request;
    const bool parsed = parseRequest(std::string_view(buffer).substr(0, headEnd), request);
    buffer.erase(0, headEnd + 4);
    TestConnection connection(fd, tls, stopping_);
    if (!parsed) {
      connection.respond(400, {}, "");
      break;
    }
    const auto length = request.headers.value("Content-Length");
    // A missing or non-numeric Content-Length gives a body size of 0.
    const std::size_t bodySize = length ? std::strtoull(length->c_str(), nullptr, 10) : 0;
    while (buffer.size() < bodySize && receive()) {
    }
    if (buffer.size() < bodySize) break;
    request.body = buffer.substr(0, bodySize);
    buffer.erase(0, bodySize);
    handler_(request, connection);
    const auto connectionHeader = request.headers.value("Connection");
    open = !connection.closing() &&
           !(connectionHeader && platform::net::equalsIgnoringCase(*connectionHeader, "close"));
  }
}

// The server is destroyed on return, so nothing listens on its port once the URL is handed back.
std::string closedAddress() {
  HttpTestServer gone([](const TestRequest&, TestConnection& connection) { connection.close(); });
  return gone.baseUrl();
}

}  // namespace testsupport
