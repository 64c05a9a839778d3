/*
 * Binds one configured source and target pair to a backend: prepareTranslation and translate
 * forward with that pair, and translate returns the original text together with the backend's
 * translation. Nothing here requires prepareTranslation to be called before translate.
 */
#include "Platform/Translation/TranslationSession.h"

#include "Platform/Translation/LibreTranslateClient.h"

namespace platform::translation {

TranslationSession::TranslationSession(Configuration configuration,
                                       std::shared_ptr<TranslationBackend> backend)
    : configuration_(std::move(configuration)),
      backend_(backend ? std::move(backend) : LibreTranslateClient::fromEnvironment()) {}

void TranslationSession::prepareTranslation() {
  backend_->prepare(configuration_.source, configuration_.target);
}

TranslationSession::Response TranslationSession::translate(const std::string& text) {
  return {text, backend_->translate(text, configuration_.source, configuration_.target)};
}

}  // namespace platform::translation
