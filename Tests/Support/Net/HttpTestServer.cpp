#include "Support/Net/HttpTestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace testsupport {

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

bool TestConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

void TestConnection::respond(int status, platform::net::HttpHeaders headers, std::string_view body,
                             bool headOnly) {
  if (!headers.value("Content-Length")) headers.set("Content-Length", std::to_string(body.size()));
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + statusText(status) + "\r\n";
  for (const auto& [name, value] : headers.fields()) head += name + ": " + value + "\r\n";
  head += "\r\n";
  if (!send(head)) return;
  if (!headOnly) send(body);
}

void TestConnection::stall() {
  while (!stopping_) {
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
    if (poll(&fd, 1, static_cast<int>(interval.count())) > 0) return false;
  }
  return true;
}

HttpTestServer::HttpTestServer(Handler handler, uint16_t port) : handler_(std::move(handler)) {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The connections a stopped server closed wait out their time on the port.
  const int reuse = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t length = sizeof address;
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
  stopping_ = true;
  if (write(wakeFds_[1], "x", 1) < 0) {
  }
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    for (int fd : openFds_) shutdown(fd, SHUT_RDWR);
  }
  for (auto& connection : connections_) connection.join();
  close(listenFd_);
  close(wakeFds_[0]);
  close(wakeFds_[1]);
}

void HttpTestServer::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (stopping_) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    openFds_.push_back(fd);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

namespace {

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
  std::string buffer;
  char chunk[4096];
  for (bool open = true; open && !stopping_;) {
    std::size_t headEnd;
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t received = recv(fd, chunk, sizeof chunk, 0);
      if (received <= 0) {
        open = false;
        break;
      }
      buffer.append(chunk, static_cast<size_t>(received));
    }
    if (!open) break;
    TestRequest request;
    const bool parsed = parseRequest(std::string_view(buffer).substr(0, headEnd), request);
    buffer.erase(0, headEnd + 4);
    TestConnection connection(fd, stopping_);
    if (!parsed) {
      connection.respond(400, {}, "");
      break;
    }
    const auto length = request.headers.value("Content-Length");
    const std::size_t bodySize = length ? std::strtoull(length->c_str(), nullptr, 10) : 0;
    while (buffer.size() < bodySize) {
      const ssize_t received = recv(fd, chunk, sizeof chunk, 0);
      if (received <= 0) break;
      buffer.append(chunk, static_cast<size_t>(received));
    }
    if (buffer.size() < bodySize) break;
    request.body = buffer.substr(0, bodySize);
    buffer.erase(0, bodySize);
    handler_(request, connection);
    const auto connectionHeader = request.headers.value("Connection");
    open = !connection.closing() &&
           !(connectionHeader && platform::net::equalsIgnoringCase(*connectionHeader, "close"));
  }
  std::lock_guard lock(mutex_);
  shutdown(fd, SHUT_RDWR);
  close(fd);
  std::erase(openFds_, fd);
}

}  // namespace testsupport
