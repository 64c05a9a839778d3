#include "Support/Net/TranslationTestServer.h"

#include <nlohmann/json.hpp>

namespace testsupport {

using nlohmann::json;

TranslationTestServer::TranslationTestServer(std::map<std::string, std::vector<std::string>> pairs)
    : pairs_(std::move(pairs)) {
  start();
}

void TranslationTestServer::start() {
  if (server_) return;
  server_ = std::make_unique<HttpTestServer>(
      [this](const TestRequest& request, TestConnection& connection) {
        handle(request, connection);
      },
      port_);
  port_ = server_->port();
  baseUrl_ = server_->baseUrl();
}

void TranslationTestServer::stop() {
  server_.reset();
}

void TranslationTestServer::setTranslation(const std::string& text, const std::string& translated) {
  std::lock_guard lock(mutex_);
  translations_[text] = translated;
}

void TranslationTestServer::answerNext(int status, std::string body) {
  std::lock_guard lock(mutex_);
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

void TranslationTestServer::handle(const TestRequest& request, TestConnection& connection) {
  platform::net::HttpHeaders jsonHeaders;
  jsonHeaders.set("Content-Type", "application/json");
  std::unique_lock lock(mutex_);
  paths_.push_back(request.path);
  if (request.method == "POST" && request.path == "/translate") {
    translateBodies_.push_back(request.body);
  }
  if (stallNext_) {
    stallNext_ = false;
    lock.unlock();
    connection.stall();
    connection.close();
    return;
  }
  if (!scripted_.empty()) {
    auto [status, body] = scripted_.front();
    scripted_.erase(scripted_.begin());
    lock.unlock();
    connection.respond(status, jsonHeaders, body);
    return;
  }
  if (request.method == "GET" && request.path == "/languages") {
    json languages = json::array();
    for (const auto& [code, targets] : pairs_) {
      languages.push_back({{"code", code}, {"name", code}, {"targets", targets}});
    }
    lock.unlock();
    connection.respond(200, jsonHeaders, languages.dump());
    return;
  }
  if (request.method == "POST" && request.path == "/translate") {
    const json query = json::parse(request.body, nullptr, false);
    if (!query.is_object() || !query.contains("q") || !query["q"].is_string()) {
      lock.unlock();
      connection.respond(400, jsonHeaders,
                         json{{"error", "Invalid request: missing q parameter"}}.dump());
      return;
    }
    const std::string text = query["q"];
    const auto fixed = translations_.find(text);
    const std::string translated = fixed != translations_.end()
                                       ? fixed->second
                                       : query.value("target", std::string()) + ": " + text;
    lock.unlock();
    connection.respond(200, jsonHeaders, json{{"translatedText", translated}}.dump());
    return;
  }
  lock.unlock();
  connection.respond(404, jsonHeaders, json{{"error", "Not Found"}}.dump());
}

}  // namespace testsupport
