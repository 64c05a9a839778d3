// A client of a local translation server speaking the LibreTranslate HTTP API:
// GET /languages and POST /translate.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Translation/TranslationBackend.h"

namespace platform::translation {

// Idle limits of the two requests: no byte moving for this long fails the request.
struct TranslationTimeouts {
  std::chrono::milliseconds list{3000};
  std::chrono::milliseconds translate{15000};
};

class LibreTranslateClient : public TranslationBackend {
 public:
  struct Language {
    std::string code;
    std::vector<std::string> targets;
  };

  using Timeouts = TranslationTimeouts;

  // `baseUrl` such as "http://127.0.0.1:5000"; `apiKey` is sent with every translation.
  explicit LibreTranslateClient(std::string baseUrl, std::optional<std::string> apiKey = {},
                                Timeouts timeouts = {});

  // The server of QUIBRANT_TRANSLATION_URL (default http://127.0.0.1:5000) with the key of
  // QUIBRANT_TRANSLATION_API_KEY.
  static std::shared_ptr<LibreTranslateClient> fromEnvironment();

  // The server's languages with the targets each translates into. Throws TranslationError.
  std::vector<Language> languages() const;

  // installed: `target` among the targets of `source`; supported: both known but not paired, or
  // the server cannot be asked; unsupported: a code the server does not know.
  LanguageAvailability::Status status(const std::string& source,
                                      const std::string& target) override;
  // Lists the languages again and makes one short warm-up translation.
  void prepare(const std::string& source, const std::string& target) override;
  std::string translate(const std::string& text, const std::string& source,
                        const std::string& target) override;

 private:
  std::string baseUrl_;
  std::optional<std::string> apiKey_;
  Timeouts timeouts_;
};

}  // namespace platform::translation
