/*
 * Talks to a LibreTranslate server over HTTP. ask sends one request, caps the answer's size while
 * it streams in, turns transport failures into TranslationError with readable messages, and parses
 * the JSON body. languages lists the server's codes with their targets; status and prepare build
 * on that listing, and translate posts one text. Messages name the address through shownBaseUrl_,
 * which has no user or password, and server text reaches callers only through shownText.
 */
#include "Platform/Translation/LibreTranslateClient.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "Platform/Concurrency/Cancellation.h"
#include "Platform/Net/HttpClient.h"
#include "Platform/Net/Url.h"
#include "Platform/Net/UrlError.h"
#include "Platform/Translation/ShownText.h"
#include "Platform/Translation/TranslationError.h"

namespace platform::translation {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kShownAddressCharacters = 200;
constexpr std::size_t kShownReasonCharacters = 300;

// "3 seconds", "1 second", "0.3 seconds".
std::string secondsText(std::chrono::milliseconds duration) {
  // Whole seconds print without decimals; otherwise one decimal is kept by truncation, so 1250 ms
  // gives "1.2 seconds" and 300 ms gives "0.3 seconds".
  const auto count = duration.count();
  if (count % 1000 == 0)
    return std::to_string(count / 1000) + (count == 1000 ? " second" : " seconds");
  return std::to_string(count / 1000) + "." + std::to_string(count % 1000 / 100) + " seconds";
}

TranslationError tooLarge(std::size_t maxBytes) {
  // Whole mebibytes: the listing limit prints 1 MB and the translation limit 4 MB.
  return TranslationError(TranslationError::Case::malformedAnswer,
                          "The translation server sent an answer larger than " +
                              std::to_string(maxBytes >> 20) + " MB.");
}

TranslationError invalidAddress(const std::string& shownAddress) {
  return TranslationError(
      TranslationError::Case::invalidAddress,
      "The translation server address \"" + shownAddress +
          "\" is not a valid http or https URL; set QUIBRANT_TRANSLATION_URL to "
          "one such as http://127.0.0.1:5000.");
}

TranslationError malformed(const std::string& what) {
  return TranslationError(TranslationError::Case::malformedAnswer,
                          "The translation server sent " + what + ".");
}

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset, so the default applies.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

using Language = LibreTranslateClient::Language;

const Language* find(const std::vector<Language>& languages, const std::string& code) {
  const auto found = std::find_if(languages.begin(), languages.end(),
                                  [&](const Language& language) { return language.code == code; });
  // The pointer points into languages and stays valid only while that vector lives unchanged.
  return found == languages.end() ? nullptr : &*found;
}

bool pairs(const std::vector<Language>& languages, const std::string& source,
           const std::string& target) {
  const Language* from = find(languages, source);
  // Only the source's own target list is searched; the target need not appear as a language
  // itself.
  return from != nullptr &&
         std::find(from->targets.begin(), from->targets.end(), target) != from->targets.end();
}

// One request of the client and its limits.
struct Exchange {
  std::string_view path;
  std::optional<std::string> body;  // POSTed as JSON; a GET without
  // idle and deadline become the request's timeout and deadline; maxBytes caps the body collected.
  std::chrono::milliseconds idle;
  std::chrono::milliseconds deadline;
  std::size_t maxBytes;
};

// Sends `exchange` to the server at `baseUrl` (`shownBaseUrl` in messages) and returns the
// parsed JSON answer.
Json ask(const std::string& baseUrl, const std::string& shownBaseUrl, Exchange exchange) {
  net::HttpRequest request;
  try {
    // A base address that appendingPath rejects fails as invalidAddress before anything is sent.
    request.url = net::appendingPath(baseUrl, exchange.path);
  } catch (const net::UrlError&) {
    throw invalidAddress(shownBaseUrl);
  }
  // Without a body the request keeps the method and headers that HttpRequest starts with.
  if (exchange.body) {
    request.method = "POST";
    request.headers.set("Content-Type", "application/json");
    request.headers.set("Accept", "application/json");
    request.body = std::move(exchange.body);
  }
  request.timeout = exchange.idle;
  request.deadline = exchange.deadline;
  const std::size_t maxBytes = exchange.maxBytes;

  std::string answer;
  net::HttpResponse response;
  const Clock::time_point start = Clock::now();
  try {
    // Refused as soon as the answer is known to be too large, so that memory stays bounded.
    response = net::HttpClient().send(
        request,
        [&](const net::HttpResponse& head) {
          const auto length = head.headers.value("Content-Length");
          // A Content-Length that strtoull cannot read gives 0 and passes; the chunk check below
          // still applies.
          if (length && std::strtoull(length->c_str(), nullptr, 10) > maxBytes) {
            throw tooLarge(maxBytes);
          }
        },
        [&](std::string_view data) {
          // Written as a subtraction so it cannot overflow: answer never grows past maxBytes, so
          // the difference never wraps. With a 1 MB cap and 10 bytes held, a chunk of 1 MB minus 9
          // bytes is refused.
          if (data.size() > maxBytes - answer.size()) throw tooLarge(maxBytes);
          answer.append(data);
        });
  } catch (const net::UrlError& error) {
    switch (error.code()) {
      case net::UrlError::Case::cancelled:
        throw CancellationError();
      case net::UrlError::Case::badURL:
      case net::UrlError::Case::unsupportedURL:
        throw invalidAddress(shownBaseUrl);
      case net::UrlError::Case::timedOut: {
        // Elapsed time tells which limit was hit: for the listing (idle 3 s, deadline 5 s) a
        // silent server is reported as 3 seconds, a slow but steady one as 5.
        const bool late = Clock::now() - start >= exchange.deadline;
        throw TranslationError(TranslationError::Case::serverUnavailable,
                               "The translation server at " + shownBaseUrl +
                                   " did not answer within " +
                                   secondsText(late ? exchange.deadline : exchange.idle) + ".");
      }
      default:
        // What a user can do about it, rather than the transport's own words.
        throw TranslationError(TranslationError::Case::serverUnavailable,
                               "The translation server at " + shownBaseUrl +
                                   " cannot be reached. Start a LibreTranslate server there (the "
                                   "README says how), or set QUIBRANT_TRANSLATION_URL to the "
                                   "address of one.");
    }
  }
  // Parsing does not throw: bad JSON becomes a discarded value, checked only after the status so
  // that an error status with a non-JSON body still reports its status.
  Json json = Json::parse(answer, nullptr, /*allow_exceptions=*/false);
  if (response.statusCode != 200) {
    std::string reason =
        "The translation server answered with status " + std::to_string(response.statusCode);
    if (json.is_object() && json.contains("error") && json["error"].is_string()) {
      // The server's own error text is appended, cleaned and cut to 300 characters.
      reason += ": " + shownText(json["error"].get<std::string>(), {kShownReasonCharacters});
    }
    throw TranslationError(TranslationError::Case::requestFailed, reason + ".");
  }
  if (json.is_discarded()) {
    throw TranslationError(TranslationError::Case::malformedAnswer,
                           "The translation server sent an answer that is not JSON.");
  }
  return json;
}

}  // namespace

LibreTranslateClient::LibreTranslateClient(std::string baseUrl, std::optional<std::string> apiKey,
                                           Timeouts timeouts)
    : baseUrl_(std::move(baseUrl)),
      shownBaseUrl_(shownText(withoutUserInfo(baseUrl_), {kShownAddressCharacters})),
      apiKey_(std::move(apiKey)),
      timeouts_(timeouts) {}

std::shared_ptr<LibreTranslateClient> LibreTranslateClient::fromEnvironment() {
  return std::make_shared<LibreTranslateClient>(
      environment("QUIBRANT_TRANSLATION_URL").value_or("http://127.0.0.1:5000"),
      environment("QUIBRANT_TRANSLATION_API_KEY"));
}

std::vector<LibreTranslateClient::Language> LibreTranslateClient::languages() const {
  const Json json =
      ask(baseUrl_, shownBaseUrl_,
          {"languages", std::nullopt, timeouts_.list, timeouts_.listDeadline, maxListingBytes});
  if (!json.is_array()) throw malformed("a language list that is not a list");
  std::vector<Language> languages;
  for (const Json& entry : json) {
    // One entry without a string code fails the whole listing; missing or non-array targets give
    // an empty list, and non-string targets are skipped.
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
  } catch (const TranslationError& error) {
    // An address that is no URL never answers: said at once, as no set-up can mend it.
    if (error.kind() == TranslationError::Case::invalidAddress) throw;
    // Not knowing yet lets the user ask for set-up, whose preparation then tells why it fails.
    return LanguageAvailability::Status::supported;
  } catch (const CancellationError&) {
    return LanguageAvailability::Status::supported;  // the cancelled caller drops the answer
  }
  // Either code missing from the listing gives unsupported before the pair is looked at.
  if (find(known, source) == nullptr || find(known, target) == nullptr) {
    return LanguageAvailability::Status::unsupported;
  }
  return pairs(known, source, target) ? LanguageAvailability::Status::installed
                                      : LanguageAvailability::Status::supported;
}

void LibreTranslateClient::prepare(const std::string& source, const std::string& target) {
  // A fresh listing each call; its failures, and those of the warm-up below, reach the caller.
  if (!pairs(languages(), source, target)) {
    throw TranslationError(TranslationError::Case::notInstalled,
                           "The language pair " + source + " → " + target +
                               " is not installed on the translation server.");
  }
  // The warm-up's result is discarded; only whether it fails matters.
  translate("Hello.", source, target);
}

std::string LibreTranslateClient::translate(const std::string& text, const std::string& source,
                                            const std::string& target) {
  Json query = {{"q", text}, {"source", source}, {"target", target}, {"format", "text"}};
  // The key goes only into translation requests, never into the listing.
  if (apiKey_) query["api_key"] = *apiKey_;
  const Json json = ask(baseUrl_, shownBaseUrl_,
                        {"translate", query.dump(-1, ' ', false, Json::error_handler_t::replace),
                         timeouts_.translate, timeouts_.translateDeadline, maxTranslationBytes});
  if (!json.is_object() || !json.contains("translatedText") ||
      !json["translatedText"].is_string()) {
    throw malformed("a translation without a translated text");
  }
  // Cleaned like any server text, line breaks kept, and cut after 1000 characters with an
  // ellipsis.
  return shownText(json["translatedText"].get<std::string>(),
                   {maxTranslationCharacters, /*keepsLineBreaks=*/true});
}

}  // namespace platform::translation
