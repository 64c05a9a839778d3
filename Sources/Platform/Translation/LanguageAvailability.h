// Whether a language pair can be translated on this machine.
#pragma once

#include <memory>
#include <string>

namespace platform::translation {

class TranslationBackend;

class LanguageAvailability {
 public:
  enum class Status {
    installed,    // the pair can be translated now
    supported,    // both languages are known, the pair is not ready
    unsupported,  // a language is unknown
  };

  // Asks `backend` (the LibreTranslate client of the environment when null).
  explicit LanguageAvailability(std::shared_ptr<TranslationBackend> backend = nullptr);

  Status status(const std::string& source, const std::string& target) const;

 private:
  std::shared_ptr<TranslationBackend> backend_;
};

}  // namespace platform::translation
