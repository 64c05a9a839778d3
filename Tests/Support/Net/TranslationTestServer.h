// A small translation server speaking the LibreTranslate HTTP API, on 127.0.0.1, that misbehaves
// on demand.
//   GET  /languages   [{"code":..,"name":..,"targets":[..]}, ...]
//   POST /translate   {"q","source","target","format"[,"api_key"]} -> {"translatedText": ...}
// A translation is "<target>: <q>" unless `translations` holds the text.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Support/Net/HttpTestServer.h"

namespace testsupport {

class TranslationTestServer {
 public:
  // `pairs`: each language code with the codes it translates into.
  explicit TranslationTestServer(std::map<std::string, std::vector<std::string>> pairs);

  // The same across stop() and start().
  std::string baseUrl() const { return baseUrl_; }

  // Stops listening and drops every connection, as a killed server would; nothing changes while
  // nobody is listening.
  void stop();
  // Listens again on the same port, with the same pairs and translations.
  void start();

  // Fixed translations of texts, whatever the pair.
  void setTranslation(const std::string& text, const std::string& translated);
  // The next answer (to any request) has this status and raw body.
  void answerNext(int status, std::string body);
  // The next request gets no answer until the client leaves.
  void stallNext();
  // The next answer is the usual one, sent a byte at a time `interval` apart: from its status line
  // with `headersToo`, else from the first byte of its body.
  void dripNext(bool headersToo, std::chrono::milliseconds interval);
  // The next answer has status 200 and a chunked body: `opening`, then `repeated` again and again
  // until the client leaves or 64 MB were sent, then `closing`.
  void answerNextWithoutEnd(std::string opening, std::string repeated, std::string closing);

  // The bodies of the POST /translate requests received, and the paths of all requests.
  std::vector<std::string> translateBodies() const;
  std::vector<std::string> paths() const;

 private:
  void handle(const TestRequest& request, TestConnection& connection);
  // The answer the server gives when nothing is scripted.
  std::pair<int, std::string> usualAnswer(const TestRequest& request) const;

  std::map<std::string, std::vector<std::string>> pairs_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> translations_;
  std::vector<std::pair<int, std::string>> scripted_;
  bool stallNext_ = false;
  std::optional<std::pair<bool, std::chrono::milliseconds>> dripNext_;
  std::optional<std::array<std::string, 3>> withoutEnd_;
  std::vector<std::string> translateBodies_;
  std::vector<std::string> paths_;
  std::unique_ptr<HttpTestServer> server_;
  std::string baseUrl_;
  uint16_t port_ = 0;
};

}  // namespace testsupport
