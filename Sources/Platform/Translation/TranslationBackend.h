// What a translation service offers: which pairs it has, and translation of texts.
#pragma once

#include <string>

#include "Platform/Translation/LanguageAvailability.h"

namespace platform::translation {

// Languages are given by their codes ("ko", "en", "id"). Calls block and throw TranslationError.
class TranslationBackend {
 public:
  virtual ~TranslationBackend() = default;

  // How far the pair `source` → `target` is available. Throws TranslationError only when the
  // service can never be asked (its address is unusable).
  virtual LanguageAvailability::Status status(const std::string& source,
                                              const std::string& target) = 0;
  // Makes the pair ready for translating; throws TranslationError(notInstalled) when the service
  // does not offer it.
  virtual void prepare(const std::string& source, const std::string& target) = 0;
  virtual std::string translate(const std::string& text, const std::string& source,
                                const std::string& target) = 0;
};

}  // namespace platform::translation
