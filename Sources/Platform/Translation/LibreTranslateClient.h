// A client of a local translation server speaking the LibreTranslate HTTP API:
// GET /languages and POST /translate.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Translation/TranslationBackend.h"

namespace platform::translation {

// Limits of the two requests. Idle: no byte moving for this long fails the request. Deadline: a
// request not done this long after it started fails, however steadily its bytes come, so that a
// live run never waits long on one utterance.
struct TranslationTimeouts {
  std::chrono::milliseconds list{3000};
  std::chrono::milliseconds translate{10000};
  std::chrono::milliseconds listDeadline{5000};
  std::chrono::milliseconds translateDeadline{10000};
};

class LibreTranslateClient : public TranslationBackend {
 public:
  struct Language {
    std::string code;
    std::vector<std::string> targets;
  };

  using Timeouts = TranslationTimeouts;

  // Answers past these sizes are refused: a listing and the translation of one utterance are
  // small.
  static constexpr std::size_t maxListingBytes = 1 << 20;
  static constexpr std::size_t maxTranslationBytes = 4 << 20;
  // A translation longer than this is cut (the texts the pipeline sends are a few seconds of
  // speech).
  static constexpr std::size_t maxTranslationCharacters = 1000;

  // `baseUrl` such as "http://127.0.0.1:5000"; `apiKey` is sent with every translation. Any text
  // is taken: one that is not an http(s) URL fails each request with
  // TranslationError(invalidAddress). Messages name the address without its user and password.
  explicit LibreTranslateClient(std::string baseUrl, std::optional<std::string> apiKey = {},
                                Timeouts timeouts = {});

  // The server of QUIBRANT_TRANSLATION_URL (default http://127.0.0.1:5000) with the key of
  // QUIBRANT_TRANSLATION_API_KEY.
  static std::shared_ptr<LibreTranslateClient> fromEnvironment();

  // The server's languages with the targets each translates into. Throws TranslationError, and
  // nothing else but platform::CancellationError.
  std::vector<Language> languages() const;

  // installed: `target` among the targets of `source`; supported: both known but not paired, or
  // the server cannot be asked (or the asking task was cancelled); unsupported: a code the server
  // does not know. Throws only TranslationError(invalidAddress).
  LanguageAvailability::Status status(const std::string& source,
                                      const std::string& target) override;
  // Lists the languages again and makes one short warm-up translation.
  void prepare(const std::string& source, const std::string& target) override;
  // The translated text without control characters (line breaks kept), cut to
  // maxTranslationCharacters.
  std::string translate(const std::string& text, const std::string& source,
                        const std::string& target) override;

 private:
  std::string baseUrl_;
  std::string shownBaseUrl_;  // fit for messages: without user and password
  std::optional<std::string> apiKey_;
  Timeouts timeouts_;
};

}  // namespace platform::translation
