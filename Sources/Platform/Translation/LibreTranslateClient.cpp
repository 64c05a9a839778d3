#include "Platform/Translation/LibreTranslateClient.h"

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "Platform/Concurrency/Cancellation.h"
#include "Platform/Net/HttpClient.h"
#include "Platform/Net/Url.h"
#include "Platform/Net/UrlError.h"
#include "Platform/Translation/TranslationError.h"

namespace platform::translation {
namespace {

using Json = nlohmann::json;

// Sends `request` and returns the parsed JSON answer; every failure becomes a TranslationError
// whose text tells the user what went wrong.
Json askServer(const net::HttpRequest& request, const std::string& baseUrl) {
  std::pair<std::string, net::HttpResponse> answer;
  try {
    answer = net::HttpClient().fetch(request);
  } catch (const net::UrlError& error) {
    if (error.code() == net::UrlError::Case::cancelled) throw CancellationError();
    if (error.code() == net::UrlError::Case::timedOut) {
      throw TranslationError(TranslationError::Case::serverUnavailable,
                             "The translation server at " + baseUrl + " did not answer within " +
                                 std::to_string(request.timeout.count() / 1000) + " seconds.");
    }
    throw TranslationError(
        TranslationError::Case::serverUnavailable,
        "The translation server at " + baseUrl + " cannot be reached: " + error.what());
  }
  const auto& [body, response] = answer;
  Json json = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (response.statusCode != 200) {
    std::string reason =
        "The translation server answered with status " + std::to_string(response.statusCode);
    if (json.is_object() && json.contains("error") && json["error"].is_string()) {
      reason += ": " + json["error"].get<std::string>();
    }
    throw TranslationError(TranslationError::Case::requestFailed, reason + ".");
  }
  if (json.is_discarded()) {
    throw TranslationError(TranslationError::Case::malformedAnswer,
                           "The translation server sent an answer that is not JSON.");
  }
  return json;
}

TranslationError malformed(const std::string& what) {
  return TranslationError(TranslationError::Case::malformedAnswer,
                          "The translation server sent " + what + ".");
}

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

using Language = LibreTranslateClient::Language;

const Language* find(const std::vector<Language>& languages, const std::string& code) {
  const auto found = std::find_if(languages.begin(), languages.end(),
                                  [&](const Language& language) { return language.code == code; });
  return found == languages.end() ? nullptr : &*found;
}

bool pairs(const std::vector<Language>& languages, const std::string& source,
           const std::string& target) {
  const Language* from = find(languages, source);
  return from != nullptr &&
         std::find(from->targets.begin(), from->targets.end(), target) != from->targets.end();
}

}  // namespace

LibreTranslateClient::LibreTranslateClient(std::string baseUrl, std::optional<std::string> apiKey,
                                           Timeouts timeouts)
    : baseUrl_(std::move(baseUrl)), apiKey_(std::move(apiKey)), timeouts_(timeouts) {}

std::shared_ptr<LibreTranslateClient> LibreTranslateClient::fromEnvironment() {
  return std::make_shared<LibreTranslateClient>(
      environment("QUIBRANT_TRANSLATION_URL").value_or("http://127.0.0.1:5000"),
      environment("QUIBRANT_TRANSLATION_API_KEY"));
}

std::vector<LibreTranslateClient::Language> LibreTranslateClient::languages() const {
  net::HttpRequest request(net::appendingPath(baseUrl_, "languages"));
  request.timeout = timeouts_.list;
  const Json json = askServer(request, baseUrl_);
  if (!json.is_array()) throw malformed("a language list that is not a list");
  std::vector<Language> languages;
  for (const Json& entry : json) {
    if (!entry.is_object() || !entry.contains("code") || !entry["code"].is_string()) {
      throw malformed("a language without a code");
    }
    Language language;
    language.code = entry["code"].get<std::string>();
    if (entry.contains("targets") && entry["targets"].is_array()) {
      for (const Json& target : entry["targets"]) {
        if (target.is_string()) language.targets.push_back(target.get<std::string>());
      }
    }
    languages.push_back(std::move(language));
  }
  return languages;
}

LanguageAvailability::Status LibreTranslateClient::status(const std::string& source,
                                                          const std::string& target) {
  std::vector<Language> known;
  try {
    known = languages();
  } catch (const TranslationError&) {
    // Not knowing yet lets the user ask for set-up, whose preparation then tells why it fails.
    return LanguageAvailability::Status::supported;
  }
  if (find(known, source) == nullptr || find(known, target) == nullptr) {
    return LanguageAvailability::Status::unsupported;
  }
  return pairs(known, source, target) ? LanguageAvailability::Status::installed
                                      : LanguageAvailability::Status::supported;
}

void LibreTranslateClient::prepare(const std::string& source, const std::string& target) {
  if (!pairs(languages(), source, target)) {
    throw TranslationError(TranslationError::Case::notInstalled,
                           "The language pair " + source + " → " + target +
                               " is not installed on the translation server.");
  }
  translate("Hello.", source, target);
}

std::string LibreTranslateClient::translate(const std::string& text, const std::string& source,
                                            const std::string& target) {
  Json query = {{"q", text}, {"source", source}, {"target", target}, {"format", "text"}};
  if (apiKey_) query["api_key"] = *apiKey_;
  net::HttpRequest request(net::appendingPath(baseUrl_, "translate"), "POST");
  request.headers.set("Content-Type", "application/json");
  request.headers.set("Accept", "application/json");
  request.body = query.dump(-1, ' ', false, Json::error_handler_t::replace);
  request.timeout = timeouts_.translate;
  const Json json = askServer(request, baseUrl_);
  if (!json.is_object() || !json.contains("translatedText") ||
      !json["translatedText"].is_string()) {
    throw malformed("a translation without a translated text");
  }
  return json["translatedText"].get<std::string>();
}

}  // namespace platform::translation
