/*
 * Answers pair availability by forwarding to one backend, fixed at construction: the one given, or
 * the environment's LibreTranslate client when none is given.
 */
#include "Platform/Translation/LanguageAvailability.h"

#include "Platform/Translation/LibreTranslateClient.h"

namespace platform::translation {

LanguageAvailability::LanguageAvailability(std::shared_ptr<TranslationBackend> backend)
    : backend_(backend ? std::move(backend) : LibreTranslateClient::fromEnvironment()) {}

LanguageAvailability::Status LanguageAvailability::status(const std::string& source,
                                                          const std::string& target) const {
  return backend_->status(source, target);
}

}  // namespace platform::translation
