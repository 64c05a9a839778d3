/*
 * Fakes a translation server on an HttpTestServer whose handler records each request and then
 * picks one answer in a fixed order: a stall, an endless chunked body, a scripted answer, else the
 * usual answer. A pending drip applies only to the last two. The one-shot settings live under
 * mutex_ and are taken there, but every send happens after unlocking, so a slow or stalled client
 * never blocks the test's setters. stop() and start() keep the settings and port_, so the base URL
 * stays the same.
 */
#include "Support/Net/TranslationTestServer.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>

namespace testsupport {

using nlohmann::json;

TranslationTestServer::TranslationTestServer(std::map<std::string, std::vector<std::string>> pairs)
    : pairs_(std::move(pairs)) {
  start();
}

void TranslationTestServer::start() {
  // A second start() while running does nothing.
  if (server_) return;
  server_ = std::make_unique<HttpTestServer>(
      [this](const TestRequest& request, TestConnection& connection) {
        handle(request, connection);
      },
      port_);
  // The first start passes port_ 0 and keeps the port the server got; later starts ask for that
  // same port.
  port_ = server_->port();
  baseUrl_ = server_->baseUrl();
}

void TranslationTestServer::stop() {
  // Only the listener and its connections go; translations, scripts and records stay in place for
  // the next start().
  server_.reset();
}

void TranslationTestServer::setTranslation(const std::string& text, const std::string& translated) {
  std::lock_guard lock(mutex_);
  translations_[text] = translated;
}

void TranslationTestServer::answerNext(int status, std::string body) {
  std::lock_guard lock(mutex_);
  // Scripted answers are queued: two calls answer the next two requests, in order.
  scripted_.emplace_back(status, std::move(body));
}

void TranslationTestServer::stallNext() {
  std::lock_guard lock(mutex_);
  stallNext_ = true;
}

std::vector<std::string> TranslationTestServer::translateBodies() const {
  std::lock_guard lock(mutex_);
  return translateBodies_;
}

std::vector<std::string> TranslationTestServer::paths() const {
  std::lock_guard lock(mutex_);
  return paths_;
}

void TranslationTestServer::dripNext(bool headersToo, std::chrono::milliseconds interval) {
  std::lock_guard lock(mutex_);
  // A second call before a request arrives replaces the pending drip; only one is ever pending.
  dripNext_.emplace(headersToo, interval);
}

void TranslationTestServer::answerNextWithoutEnd(std::string opening, std::string repeated,
                                                 std::string closing) {
  std::lock_guard lock(mutex_);
  withoutEnd_ = {std::move(opening), std::move(repeated), std::move(closing)};
}

namespace {

std::string chunk(std::string_view data) {
  char size[32];
  // The chunk size is hexadecimal: 26 bytes give "1a\r\n"; empty data gives "0\r\n\r\n", the chunk
  // that ends the body.
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + std::string(data) + "\r\n";
}

// Sends the chunked body until the client leaves or `limit` bytes went out.
void sendWithoutEnd(TestConnection& connection, const std::array<std::string, 3>& parts) {
  constexpr std::size_t limit = 64 << 20;
  std::string repeated;
  while (repeated.size() < (64 << 10)) repeated += parts[1];
  if (!connection.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                       "Transfer-Encoding: chunked\r\n\r\n") ||
      !connection.send(chunk(parts[0])))
    return;
  // Counts only the repeated blocks, so with 64 KiB blocks about 1024 go out before the limit.
  for (std::size_t sent = 0; sent < limit; sent += repeated.size()) {
    if (!connection.send(chunk(repeated))) return;
  }
  connection.send(chunk(parts[2]) + chunk(""));
}

}  // namespace

void TranslationTestServer::handle(const TestRequest& request, TestConnection& connection) {
  platform::net::HttpHeaders jsonHeaders;
  jsonHeaders.set("Content-Type", "application/json");
  std::unique_lock lock(mutex_);
  // Recorded before any fault is applied, so stalled and scripted requests also show in paths().
  paths_.push_back(request.path);
  if (request.method == "POST" && request.path == "/translate") {
    translateBodies_.push_back(request.body);
  }
  // A stall takes precedence and consumes only itself; a pending endless body or script waits for
  // the following requests.
  if (stallNext_) {
    stallNext_ = false;
    lock.unlock();
    connection.stall();
    connection.close();
    return;
  }
  if (withoutEnd_) {
    const auto parts = *std::exchange(withoutEnd_, std::nullopt);
    lock.unlock();
    sendWithoutEnd(connection, parts);
    connection.close();
    return;
  }
  std::pair<int, std::string> answer;
  // A scripted answer replaces the usual one for any path and method.
  if (!scripted_.empty()) {
    answer = scripted_.front();
    scripted_.erase(scripted_.begin());
  } else {
    answer = usualAnswer(request);
  }
  // Taken together with the answer, so a drip also applies to a scripted answer.
  const auto drip = std::exchange(dripNext_, std::nullopt);
  lock.unlock();
  const auto& [status, body] = answer;
  if (!drip) {
    connection.respond(status, jsonHeaders, body);
    return;
  }
  const auto [headersToo, interval] = *drip;
  // Built by hand because drip sends raw bytes; Content-Length comes from the body, so the client
  // knows the length before it arrives.
  const std::string head =
      "HTTP/1.1 " + std::to_string(status) + " " + statusText(status) +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n";
  if (headersToo) {
    connection.drip(head + body, interval);
  } else if (connection.send(head)) {
    connection.drip(body, interval);
  }
  connection.close();
}

std::pair<int, std::string> TranslationTestServer::usualAnswer(const TestRequest& request) const {
  if (request.method == "GET" && request.path == "/languages") {
    json languages = json::array();
    for (const auto& [code, targets] : pairs_) {
      languages.push_back({{"code", code}, {"name", code}, {"targets", targets}});
    }
    return {200, languages.dump()};
  }
  if (request.method == "POST" && request.path == "/translate") {
    // Parsing without exceptions yields a discarded value on bad JSON, which is not an object and
    // so answers 400.
    const json query = json::parse(request.body, nullptr, false);
    if (!query.is_object() || !query.contains("q") || !query["q"].is_string()) {
      return {400, json{{"error", "Invalid request: missing q parameter"}}.dump()};
    }
    const std::string text = query["q"];
    const auto fixed = translations_.find(text);
    // A fixed translation wins whatever the target; otherwise target "de" and q "Hi" give "de:
    // Hi", and a missing target gives ": Hi".
    const std::string translated = fixed != translations_.end()
                                       ? fixed->second
                                       : query.value("target", std::string()) + ": " + text;
    return {200, json{{"translatedText", translated}}.dump()};
  }
  return {404, json{{"error", "Not Found"}}.dump()};
}

}  // namespace testsupport
