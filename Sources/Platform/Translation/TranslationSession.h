// A language pair bound to a translation service: prepared once, then translating texts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform::translation {

class TranslationBackend;

class TranslationSession {
 public:
  // The pair a session is wanted for. Invalidating keeps the pair and asks for a new session.
  struct Configuration {
    std::string source;
    std::string target;
    uint64_t version = 0;

    void invalidate() { ++version; }
    friend bool operator==(const Configuration&, const Configuration&) = default;
  };

  struct Response {
    std::string sourceText;
    std::string targetText;
  };

  // A session of `configuration`'s pair with `backend` (the LibreTranslate client of the
  // environment when null).
  explicit TranslationSession(Configuration configuration,
                              std::shared_ptr<TranslationBackend> backend = nullptr);

  const Configuration& configuration() const { return configuration_; }

  // Makes the pair ready; throws TranslationError, whose reason says "not installed" when the
  // service lacks the pair.
  void prepareTranslation();
  // Throws TranslationError.
  Response translate(const std::string& text);

 private:
  Configuration configuration_;
  std::shared_ptr<TranslationBackend> backend_;
};

}  // namespace platform::translation
